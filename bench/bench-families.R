# The families through the one reweighted engine against the build before
# it: Gaussian and binomial (0/1, logit) fits of rnc() on the matrix
# interface at 10^5 and 10^6 nodes with both builds, and, with this build
# only, the Poisson fit at 10^6 nodes beside the binomial one on the same
# network. The graph is an Erdos-Renyi G(n, m) graph of m = 5n edges
# (average degree 10, a few isolated nodes) drawn by igraph, its Laplacian
# made with Matrix, one observation per node, p = 10. Every measurement is a
# fresh Rscript; the builds (and the two families) alternate, and which goes
# first alternates by round. Each set of runs is done on all cores and again
# under `taskset -c 0,1`.
#
#   TARNWICK_LIB_BEFORE=/tmp/oldlib Rscript bench/bench-families.R
#
# TARNWICK_LIB_AFTER defaults to .lib; TARNWICK_BENCH_ROUNDS (default 3);
# TARNWICK_BENCH_CPUS: comma-separated sets to run on, "all" or a taskset
# list with "-" for "," (default "all,0-1", i.e. all cores and cores 0 and 1).
args <- commandArgs(TRUE)

if (length(args) >= 1 && args[1] == "--child") {
  lib <- args[2]
  n <- as.numeric(args[3])
  families <- strsplit(args[4], "+", fixed = TRUE)[[1]]
  out <- args[5]
  suppressPackageStartupMessages(library(tarnwick, lib.loc = lib))
  source("bench/common.R")
  p <- 10
  set.seed(1)
  L <- laplacian_of_edges(igraph::as_edgelist(igraph::sample_gnm(n, 5 * n),
                                              names = FALSE), n)
  X <- matrix(rnorm(n * p), n)
  beta <- seq(0.3, -0.3, length.out = p)
  eta <- smooth_over(L, sd = 1) + drop(X %*% beta)
  y <- list(
    gaussian = eta + rnorm(n),
    binomial = rbinom(n, 1, plogis(eta)),
    poisson = {
      eta_count <- eta + log(2) - log(mean(exp(eta)))  # mean count about 2
      rpois(n, exp(eta_count))
    })
  fit_one <- function(family) {
    fit <- NULL
    t <- system.time(suppressWarnings(
      fit <- rnc(X, y[[family]], network = L, lambda = 1, penalty = 0.1,
                 type = "laplacian", family = family)))[["elapsed"]]
    list(seconds = t, fit = fit)
  }
  # Small fits are timed as the median of three after a warm-up; a 10^6 fit
  # (1.5-7 s) once, after a warm-up Gaussian fit that loads the code paths.
  reps <- if (n < 1e6) 3 else 1
  if (n >= 1e6) invisible(fit_one("gaussian"))
  res <- lapply(stats::setNames(families, families), function(family) {
    if (n < 1e6) invisible(fit_one(family))
    runs <- lapply(seq_len(reps), function(i) fit_one(family))
    fit <- runs[[1]]$fit
    list(seconds = median(vapply(runs, `[[`, 0, "seconds")),
         iter = if (is.null(fit$iter)) NA else fit$iter,
         beta = unname(coef(fit)[seq_len(p)]),
         mean_count = mean(y[[family]]))
  })
  saveRDS(list(res = res, package = find.package("tarnwick"),
               isolated = sum(Matrix::diag(L) == 0),
               load = strsplit(readLines("/proc/loadavg"), " ")[[1]][1]), out)
  quit(save = "no")
}

before <- Sys.getenv("TARNWICK_LIB_BEFORE")
after <- Sys.getenv("TARNWICK_LIB_AFTER", normalizePath(".lib"))
suppressPackageStartupMessages(library(tarnwick, lib.loc = after))
source("bench/common.R")
rounds <- as.integer(Sys.getenv("TARNWICK_BENCH_ROUNDS", "3"))
cpu_sets <- env_list("TARNWICK_BENCH_CPUS", c("all", "0-1"))
if (!nzchar(before)) stop("set TARNWICK_LIB_BEFORE to the library of the earlier build")
load_start <- readLines("/proc/loadavg")
started <- Sys.time()

# One fresh Rscript fitting `families` (joined by "+") at n nodes with the
# build in `lib`, on the cores of `cpus`; the child's result list.
run_child <- function(lib, n, families, cpus) {
  f <- tempfile(fileext = ".rds")
  cmd <- c("bench/bench-families.R", "--child", lib, format(n, scientific = FALSE),
           families, f)
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- if (cpus == "all") system2(rscript, cmd)
            else system2("taskset", c("-c", gsub("-", ",", cpus), rscript, cmd))
  if (status != 0 || !file.exists(f)) stop("child failed: ", paste(cmd, collapse = " "))
  got <- readRDS(f)
  stopifnot(startsWith(got$package, sub("/+$", "", lib)))
  got
}

ratio_range <- function(r) sprintf("%.2f-%.2f", min(r), max(r))
builds <- c(before = before, after = after)
sizes <- c(1e5, 1e6)
part1 <- list()
part2 <- list()
for (cpus in cpu_sets) {
  # 1. both builds, Gaussian and binomial, at both sizes
  got <- list()
  for (r in seq_len(rounds)) {
    for (n in sizes) {
      order <- if (r %% 2 == 1) names(builds) else rev(names(builds))
      for (b in order) {
        key <- paste(b, n)
        got[[key]][[r]] <- run_child(builds[[b]], n, "gaussian+binomial", cpus)
      }
    }
  }
  for (n in sizes) for (family in c("gaussian", "binomial")) {
    pick <- function(b, what) lapply(got[[paste(b, n)]], function(g) g$res[[family]][[what]])
    tb <- unlist(pick("before", "seconds"))
    ta <- unlist(pick("after", "seconds"))
    bb <- pick("before", "beta")[[1]]
    ba <- pick("after", "beta")[[1]]
    part1[[length(part1) + 1]] <- data.frame(
      cores = cpus, case = family, n = format(n, scientific = TRUE),
      before = median(tb), after = median(ta), ratio = median(ta) / median(tb),
      round_ratios = ratio_range(ta / tb),
      iter = paste(unique(c(unlist(pick("before", "iter")), unlist(pick("after", "iter")))),
                   collapse = "/"),
      beta_agreement = signif(max(abs(ba - bb)) / max(abs(bb)), 2))
  }
  isolated <- got[[paste("after", 1e6)]][[1]]$isolated

  # 2. this build only, Poisson beside binomial at 10^6, alternating
  n <- 1e6
  pair <- lapply(seq_len(rounds), function(r) {
    fams <- if (r %% 2 == 1) c("poisson", "binomial") else c("binomial", "poisson")
    lapply(stats::setNames(fams, fams), function(f) run_child(after, n, f, cpus)$res[[f]])
  })
  tp <- vapply(pair, function(x) x$poisson$seconds, 0)
  tbin <- vapply(pair, function(x) x$binomial$seconds, 0)
  part2[[length(part2) + 1]] <- data.frame(
    cores = cpus, n = "1e+06",
    poisson = median(tp), binomial = median(tbin), ratio = median(tp) / median(tbin),
    round_ratios = ratio_range(tp / tbin),
    poisson_iter = paste(unique(vapply(pair, function(x) x$poisson$iter, 0)), collapse = "/"),
    binomial_iter = paste(unique(vapply(pair, function(x) x$binomial$iter, 0)), collapse = "/"),
    mean_count = round(pair[[1]]$poisson$mean_count, 2))
  message(sprintf("cores %s done after %.1f min", cpus,
                  as.numeric(difftime(Sys.time(), started, units = "mins"))))
}
part1 <- do.call(rbind, part1)
part2 <- do.call(rbind, part2)
print(part1, digits = 3)
print(part2, digits = 3)

bench_report("families", part1, notes = c(
  sprintf("Before: %s (commit bcfac41); after: %s; %d rounds, each build a fresh Rscript per size, the order alternating by round.",
          before, after, rounds),
  "rnc(X, y, network = L, lambda = 1, penalty = 0.1, type = \"laplacian\", family = ...) on an Erdos-Renyi G(n, 5n) graph (igraph::sample_gnm, seed 1; Laplacian made with Matrix), X n x 10 standard normal, eta = smooth network effect (common.R's smooth_over, sd 1) + X beta with beta from 0.3 to -0.3; gaussian: y = eta + N(0, 1); binomial: y ~ Bernoulli(plogis(eta)).",
  sprintf("The graph at 10^6 has %d isolated nodes; the binomial fit returns their intercepts as +-Inf with a warning (both builds).", isolated),
  "`before`, `after`: median seconds of the rnc() call alone over the rounds (at 10^5 each round's figure is itself the median of 3 calls after a warm-up; at 10^6 one call after a warm-up Gaussian fit); `ratio` = after / before of the medians, `round_ratios` the range of the per-round ratios; `iter` the reweighted iterations (one figure when both builds agree); `beta_agreement` the largest difference of the coefficients between the builds, relative. Target: ratio <= 1.05.",
  "`cores`: all = no pinning; 0-1 = `taskset -c 0,1` (OpenMP and the BLAS then run two threads).",
  "",
  "## Poisson beside binomial (this build only)",
  "",
  md_table(part2),
  "",
  "The same graph, X and eta at 10^6 nodes; poisson: y ~ Poisson(exp(eta + c)) with c setting the mean count to about 2 (`mean_count`); binomial as above. Each fit in its own fresh Rscript after a warm-up Gaussian fit, poisson and binomial alternating (which goes first alternating by round); `ratio` = poisson / binomial of the medians. Target: ratio <= 1.2.",
  "",
  sprintf("Load average (1, 5, 15 min) before the run: %s; after it: %s; total %.1f min (a shared machine).",
          paste(strsplit(load_start, " ")[[1]][1:3], collapse = ", "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", "),
          as.numeric(difftime(Sys.time(), started, units = "mins")))))
