# Fits whose time is mostly the block conjugate gradients, before and after
# a change of the solver: rnc(X, y, network = L, lambda = 1, penalty = 0.1,
# type = "laplacian") with p = 10 on the Laplacian L of a random graph
# (5n edges drawn plus a ring through all nodes, average degree about 12),
# Gaussian at 10^5 and 10^6 nodes and binomial at 10^6, each fit in a fresh
# Rscript per build, the builds alternating which goes first.
#
#   TARNWICK_BENCH_FIT_LIBS="before=/path/lib,after=.lib" \
#   OMP_NUM_THREADS=2 taskset -c 2,3 Rscript bench/bench-cg-fits.R [reps]
args <- commandArgs(TRUE)

if (length(args) >= 1 && args[1] == "--case") {
  # --case <gaussian|binomial> <graph.rds> <out.rds>, in the build on R_LIBS
  suppressPackageStartupMessages({library(tarnwick); library(Matrix)})
  L <- readRDS(args[3])
  n <- nrow(L)
  set.seed(2)
  p <- 10
  X <- matrix(rnorm(n * p), n)
  y <- if (args[2] == "binomial") rbinom(n, 1, plogis(X[, 1] - X[, 2]))
       else drop(X %*% rnorm(p)) + rnorm(n)
  invisible(gc())
  t0 <- proc.time()[["elapsed"]]
  fit <- rnc(X, y, network = L, lambda = 1, penalty = 0.1, type = "laplacian",
             family = if (args[2] == "binomial") binomial() else gaussian())
  seconds <- proc.time()[["elapsed"]] - t0
  saveRDS(list(seconds = seconds, beta = coef(fit)[seq_len(p)]), args[4])
  quit(save = "no")
}

source("bench/common.R")
source("bench/graph_data.R")
reps <- if (length(args) >= 1) as.integer(args[1]) else 2
libs <- env_list("TARNWICK_BENCH_FIT_LIBS", "this=.lib")
libs <- stats::setNames(sub("^[^=]*=", "", libs), sub("=.*$", "", libs))
topic <- Sys.getenv("TARNWICK_BENCH_FIT_TOPIC", "cg-fits")
load_start <- readLines("/proc/loadavg")

graph_file <- function(n) {
  set.seed(1)
  f <- tempfile(fileext = ".rds")
  saveRDS(graph_laplacian(scale_graph(n, ring = TRUE)), f)
  f
}

run_case <- function(family, file, lib) {
  out <- tempfile(fileext = ".rds")
  lib <- normalizePath(lib)
  status <- system2("Rscript", c("bench/bench-cg-fits.R", "--case", family, file, out),
                    env = paste0("R_LIBS=", lib))
  if (status != 0 || !file.exists(out)) return(NULL)
  readRDS(out)
}

cases <- list(list(family = "gaussian", n = 1e5), list(family = "gaussian", n = 1e6),
              list(family = "binomial", n = 1e6))
files <- list()
rows <- list()
for (case in cases) {
  key <- format(case$n)
  if (is.null(files[[key]])) files[[key]] <- graph_file(case$n)
  got <- list()
  for (r in seq_len(reps)) {
    for (b in if (r %% 2 == 1) names(libs) else rev(names(libs)))
      got[[b]][[r]] <- run_case(case$family, files[[key]], libs[[b]])
  }
  secs <- lapply(got, function(g) vapply(g, function(x) if (is.null(x)) NA else x$seconds, 0))
  ref <- got[[1]][[1]]$beta
  row <- data.frame(family = case$family, n = case$n)
  for (b in names(libs)) row[[paste0(b, "_s")]] <- paste(sprintf("%.2f", secs[[b]]), collapse = ", ")
  if (length(libs) == 2) {
    row$ratio <- round(median(secs[[2]]) / median(secs[[1]]), 3)
    row$agreement <- signif(max(abs(got[[2]][[1]]$beta - ref)) / max(abs(ref)), 2)
  }
  rows[[length(rows) + 1]] <- row
}
bench_report(topic, do.call(rbind, rows), notes = c(
  sprintf("Builds: %s; seconds of the rnc() call alone, one figure per repetition (%d); ratio: the median of the second build over the first's; agreement: the largest difference of the coefficients between them, relative.",
          paste(sprintf("%s = %s", names(libs), libs), collapse = "; "), reps),
  sprintf("Threads: OMP_NUM_THREADS = %s, OPENBLAS_NUM_THREADS = %s.", Sys.getenv("OMP_NUM_THREADS"), Sys.getenv("OPENBLAS_NUM_THREADS")),
  sprintf("Load average at the start %s, at the end %s (a shared machine).", load_start, readLines("/proc/loadavg"))))
