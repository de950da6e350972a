# Node-id solver and node-id path on many observations over few nodes, timed
# against one dense solve of the observation count; peak memory per call.
source("bench/common.R")

n <- 20000; m <- 500; p <- 10; K <- 50

# Runs one case in a fresh R process: builds its inputs, resets the peak
# resident size (writing 5 to /proc/self/clear_refs), times `reps` calls and
# reads VmHWM from /proc/self/status. Returns seconds (median), the resident
# size before the calls and the peak during them, in MiB.
run_case <- function(case, size, reps) {
  callr::r(function(case, n, m, p, K, reps) {
    source("bench/common.R")
    status_mb <- function(key) {
      line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line)) / 1024
    }
    set.seed(1)
    if (case == "dense") {
      A <- matrix(rnorm(n * n), n, n) + diag(n, n)
      b <- matrix(rnorm(n), n, 1)
      f <- function() solve(A, b)
    } else {
      X <- matrix(rnorm(n * p), n, p)
      Y <- matrix(rnorm(n), n, 1)
      ids <- sample(c(seq_len(m), sample.int(m, n - m, TRUE)))
      Z <- matrix(0, n, m)
      Z[cbind(seq_len(n), ids)] <- 1
      L <- bench_laplacian(m)
      if (case == "solver") {
        W <- diag(n)
        f <- function() rnc_nodeids_solver(X, Y, L, diag(p), W, Z, 0.5)
      } else {
        gammas <- lapply(seq_len(K), function(s) rep(10^(s / 10 - 2), p))
        f <- function() rnc_nodeids_solver_path(X, Y, L, 0.5, gammas, Z)
      }
    }
    invisible(gc())
    before <- status_mb("VmRSS")
    writeLines("5", "/proc/self/clear_refs")
    secs <- vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0)
    c(seconds = median(secs), rss_before = before, peak = status_mb("VmHWM"))
  }, args = list(case = case, n = size, m = m, p = p, K = K, reps = reps))
}

dense2k <- run_case("dense", 2000, 5)
dense4k <- run_case("dense", 4000, 3)
solver <- run_case("solver", n, 3)
path <- run_case("path", n, 3)

dense_n <- dense2k[["seconds"]] * (n / 2000)^3
dense_n_4k <- dense4k[["seconds"]] * (n / 4000)^3
nn_mb <- 8 * n^2 / 2^20

rows <- data.frame(
  case = c("dense solve, n = 2000 (measured)",
           "dense solve, n = 4000 (measured)",
           sprintf("dense solve, n = %d (extrapolated from n = 2000 by n^3)", n),
           sprintf("rnc_nodeids_solver, n = %d, m = %d, p = %d, W = I", n, m, p),
           sprintf("rnc_nodeids_solver_path, same data, K = %d", K)),
  seconds = c(dense2k[["seconds"]], dense4k[["seconds"]], dense_n,
              solver[["seconds"]], path[["seconds"]]),
  pct_of_dense_n = c(NA, NA, 100, 100 * solver[["seconds"]] / dense_n,
                     100 * path[["seconds"]] / dense_n),
  rss_before_MiB = c(dense2k[["rss_before"]], dense4k[["rss_before"]], NA,
                    solver[["rss_before"]], path[["rss_before"]]),
  peak_MiB = c(dense2k[["peak"]], dense4k[["peak"]], NA,
              solver[["peak"]], path[["peak"]]),
  extra_MiB = c(dense2k[["peak"]] - dense2k[["rss_before"]],
               dense4k[["peak"]] - dense4k[["rss_before"]], NA,
               solver[["peak"]] - solver[["rss_before"]],
               path[["peak"]] - path[["rss_before"]])
)

bench_report("nodeids", rows, notes = c(
  "Each measured case runs in a fresh R process (callr): the inputs are built,",
  "the peak resident size is reset by writing 5 to /proc/self/clear_refs, the",
  "call is timed (median of the reps) and VmHWM is read from /proc/self/status.",
  "rss_before_MiB is the resident size with the inputs in place (for the solver",
  sprintf("it holds the caller's dense n x n W, %.0f MiB); extra_MiB = peak_MiB - rss_before_MiB", nn_mb),
  sprintf("is what the call itself adds. An n x n double matrix is %.0f MiB (8 n^2 bytes = 3.2 GB).", nn_mb),
  sprintf("The dense solve of size n = %d is extrapolated from n = 2000 by n^3 (%.1f s);",
          n, dense_n),
  sprintf("extrapolating from the n = 4000 measurement instead gives %.1f s,", dense_n_4k),
  sprintf("which puts the solver at %.2f%% and the path at %.2f%%.",
          100 * solver[["seconds"]] / dense_n_4k, 100 * path[["seconds"]] / dense_n_4k),
  "The dense solve is R's solve(A, b) on a general n x n matrix, same BLAS/LAPACK."
))
