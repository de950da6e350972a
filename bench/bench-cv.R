# Tuning at scale: the full two-dimensional cross-validation (network
# penalty x coefficient penalty) on a 10^5-node random graph, sequentially
# and on two and four multisession workers, against the bound of the
# machine: k sequential cross-validations started at once, one a core,
# take T_k each, so k workers can at best take T_k / k. Every run is a fresh
# R process pinned with taskset (the sequential run and each run of the
# bound to one core, a run on k workers to k cores, its parent among them),
# runs alternate between the builds and the cases, and the table holds
# medians. Then a binomial node-id fit against the Gaussian fit of the same
# data.
#
#   Rscript bench/bench-cv.R              this build (.lib)
#   TARNWICK_BENCH_BASE=/path/to/.lib     also an earlier build, alternating
#   TARNWICK_BENCH_CORES=11,12,13,14      the cores to pin to (default 0-3)
#   TARNWICK_BENCH_REPS=3                 repetitions
source("bench/common.R")

n <- 1e5
p <- 10

# One cross-validation in this process, on `workers` multisession workers
# (sequential for 1); prints its elapsed seconds and iterations and saves
# its error surface to `out`. With `start`, waits until that time (seconds
# since the epoch), so that the runs of a bound start together.
child <- function(workers, out, start = NA) {
  L <- random_graph(n, 10, 1)
  set.seed(2)
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X %*% rnorm(p)) + rnorm(n)
  foldid <- sample(rep_len(1:5, n))
  if (workers > 1) {
    future::plan(future::multisession, workers = workers)
    # the workers started and the package loaded before the clock runs, as
    # for any cross-validation after the first under the plan
    invisible(future.apply::future_lapply(seq_len(workers), function(i) loadNamespace("tarnwick")))
  }
  if (!is.na(start)) while (as.numeric(Sys.time()) < start) Sys.sleep(0.005)
  t <- system.time(cv <- suppressWarnings(cv_rnc(X, y, L, nlambda = 10, foldid = foldid)))
  saveRDS(list(seconds = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]],
               iterations = cv$iterations, cvm = cv$cvm), out)
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "child") {
  child(as.integer(args[2]), args[3], if (length(args) > 3) as.numeric(args[4]) else NA)
  quit(save = "no")
}
if (length(args) && args[1] == "binomial") {
  m <- 1e5
  nobs <- 1e6
  Lm <- random_graph(m, 10, 3)
  set.seed(4)
  node <- sample.int(m, nobs, TRUE)
  Xb <- matrix(rnorm(nobs * p), nobs, p)
  alpha <- rnorm(m, sd = 0.5)
  eta <- alpha[node] + drop(Xb %*% rnorm(p, sd = 0.3))
  yb <- rbinom(nobs, 1, plogis(eta))
  yg <- eta + rnorm(nobs)
  tg <- system.time(rnc(Xb, yg, Lm, lambda = 1, penalty = 1, nodes = node))[["elapsed"]]
  tb <- system.time(fb <- rnc(Xb, yb, Lm, lambda = 1, penalty = 1, nodes = node,
                              family = "binomial"))[["elapsed"]]
  saveRDS(data.frame(gaussian = tg, binomial = tb, iterations = fb$iter), args[2])
  quit(save = "no")
}

cores <- as.integer(env_list("TARNWICK_BENCH_CORES", c("0", "1", "2", "3")))
reps <- as.integer(Sys.getenv("TARNWICK_BENCH_REPS", "3"))
builds <- c(this = normalizePath(".lib"))
base <- Sys.getenv("TARNWICK_BENCH_BASE", "")
if (nzchar(base)) builds <- c(base = normalizePath(base), builds)
tmp <- tempfile("bench-cv")
dir.create(tmp)

# Starts one child on `cores` with the library `lib`, in the background.
launch <- function(lib, cores, workers, out, start = NA) {
  env <- c(sprintf("R_LIBS=%s", lib), sprintf("OMP_NUM_THREADS=%d", length(cores)),
           sprintf("OPENBLAS_NUM_THREADS=%d", length(cores)))
  system2("env", c(env, "taskset", "-c", paste(cores, collapse = ","), "Rscript",
                   "bench/bench-cv.R", "child", workers, out, if (!is.na(start)) start), wait = FALSE)
}
wait_for <- function(files) {
  while (!all(file.exists(files))) Sys.sleep(0.05)
  Sys.sleep(0.1)
  lapply(files, readRDS)
}
# The runs of one case: `workers` workers on the first `workers` cores, or,
# with `bound`, that many sequential runs at once, one a core.
run_case <- function(lib, workers, bound = FALSE) {
  k <- if (bound) workers else 1
  files <- file.path(tmp, sprintf("%s-%d-%d-%d.rds", basename(dirname(lib)), workers, bound, seq_len(k)))
  unlink(files)
  start <- as.numeric(Sys.time()) + 8   # past every child's data and start-up
  if (bound) {
    for (i in seq_len(k)) launch(lib, cores[i], 1, files[i], start)
  } else {
    launch(lib, cores[seq_len(workers)], workers, files[1])
  }
  wait_for(files)
}

load <- character()
rows <- list()
surfaces <- list()
for (r in seq_len(reps)) {
  for (b in names(builds)) {
    lib <- builds[[b]]
    load <- c(load, readLines("/proc/loadavg"))
    for (case in list(c(1, 0), c(2, 0), c(2, 1), c(4, 0), c(4, 1))) {
      out <- run_case(lib, case[1], case[2] == 1)
      secs <- vapply(out, function(o) o$seconds, 0)
      rows[[length(rows) + 1]] <- data.frame(
        rep = r, build = b, workers = case[1], bound = case[2] == 1,
        seconds = if (case[2] == 1) mean(secs) / case[1] else secs,
        slowest = max(secs), cpu = sum(vapply(out, function(o) o$cpu, 0)),
        iterations = out[[1]]$iterations)
      if (case[2] == 0) surfaces[[sprintf("%s-%d", b, case[1])]] <- out[[1]]$cvm
    }
  }
}
all_rows <- do.call(rbind, rows)
print(all_rows)
for (b in names(builds)) {
  same <- vapply(c(2, 4), function(w) identical(surfaces[[sprintf("%s-%d", b, w)]],
                                                surfaces[[sprintf("%s-1", b)]]), TRUE)
  if (!all(same)) stop(sprintf("build %s: the workers' error surface differs from the sequential one", b))
}

med <- function(b, w, bound) {
  z <- all_rows[all_rows$build == b & all_rows$workers == w & all_rows$bound == bound, ]
  median(z$seconds)
}
table <- do.call(rbind, lapply(names(builds), function(b) {
  seq_s <- med(b, 1, FALSE)
  do.call(rbind, lapply(c(1, 2, 4), function(w) {
    s <- med(b, w, FALSE)
    bound <- if (w == 1) seq_s else med(b, w, TRUE)
    data.frame(build = b, case = if (w == 1) "sequential" else sprintf("multisession, %d workers", w),
               seconds = s, bound = bound, of_bound = s / bound, of_sequential = s / seq_s)
  }))
}))

binom <- do.call(rbind, lapply(seq_len(reps), function(r) {
  f <- file.path(tmp, sprintf("binomial-%d.rds", r))
  system2("env", c(sprintf("R_LIBS=%s", builds[["this"]]), "OMP_NUM_THREADS=1",
                   "OPENBLAS_NUM_THREADS=1", "taskset", "-c", cores[1], "Rscript",
                   "bench/bench-cv.R", "binomial", f))
  readRDS(f)
}))
table <- rbind(table,
  data.frame(build = "this", case = "node-id Gaussian fit, 1e6 obs", seconds = median(binom$gaussian),
             bound = NA, of_bound = NA, of_sequential = NA),
  data.frame(build = "this", case = "node-id binomial fit, 1e6 obs", seconds = median(binom$binomial),
             bound = NA, of_bound = NA, of_sequential = median(binom$binomial / binom$gaussian)))
it <- all_rows[!all_rows$bound & all_rows$workers == 1, ]
bench_report("cv", table, c(
  sprintf("2-D CV: %d nodes, average degree 10, p = %d, 5 folds, 10 network penalties x 30 coefficient penalties; medians of %d runs, each a fresh process, alternating between builds and cases; the multisession workers started and the package loaded before the timing.",
          n, p, reps),
  sprintf("Cores %s (taskset): the sequential run on %d, the k-worker runs (parent and workers) on the first k, the k runs of a bound one a core; OMP_NUM_THREADS and OPENBLAS_NUM_THREADS = the cores of the run. `bound` is the mean time of k sequential runs started at once, divided by k; `of_bound` is the run's time over it.",
          paste(cores, collapse = ","), cores[1]),
  sprintf("Load (/proc/loadavg) before each build's cases: %s.", paste(unique(load), collapse = "; ")),
  if (nzchar(base)) sprintf("base: the build at %s; this: .lib of this tree.", base),
  sprintf("Conjugate-gradient iterations over the folds, by build: %s.",
          paste(sprintf("%s %s", it$build, it$iterations), collapse = ", ")),
  "Every run's error surface on workers is identical to the sequential one of its build.",
  sprintf("Binomial node-id fit: 10^5 nodes, 10^6 observations, lambda = 1, ridge 1, on core %d; IRLS iterations %s.",
          cores[1], paste(binom$iterations, collapse = "/"))))
