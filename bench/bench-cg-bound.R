# How near the block conjugate gradients run to what the memory allows: the
# package's strict CG solve of (I + L) X = B, B with 11 columns, on random
# graphs of average degree 10, against the memory traffic of its iterations
# alone (bench/cg_bound.cpp): one gather pass over A's pattern per column
# group, reading single-precision direction rows, and the vector streams of
# the update and the new direction. The bound per iteration is the sum of
# those passes, timed on as many threads as the solver takes.
#
#   Rscript bench/bench-cg-bound.R [sizes...]     (default 1e5 1e6 1e7)
source("bench/common.R")
suppressPackageStartupMessages(library(Matrix))
rnc_sparse_solve <- getFromNamespace("rnc_sparse_solve", "tarnwick")
Rcpp::sourceCpp("bench/cg_bound.cpp")

args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e5, 1e6, 1e7)
k <- 11
reps <- as.integer(Sys.getenv("TARNWICK_BENCH_BOUND_REPS", "3"))
load_start <- readLines("/proc/loadavg")

# The solver's layout of 11 columns: padded to one group of 16 where that
# group's directions fit its 16 MB cache budget or not even one column's
# do, else groups of 8, 2 and 1; threads once n times the stored columns
# reach 2^22.
layout_of <- function(n) {
  budget <- 16 * 2^20
  if (16 * 4 * n <= budget || 4 * n > budget) list(widths = 16, cols = 16)
  else list(widths = c(8, 2, 1), cols = 11)
}

rows <- lapply(sizes, function(n) {
  L <- random_graph(n, 10, 1)
  A <- as(Diagonal(n) + L, "generalMatrix")
  set.seed(3)
  B <- matrix(rnorm(n * k), n, k)
  B0 <- 0 * B
  lay <- layout_of(n)
  threads <- if (n * lay$cols >= 2^22) 2L else 1L
  solve_s <- setup_s <- numeric(reps)
  for (r in seq_len(reps)) {
    solve_s[r] <- system.time(res <- rnc_sparse_solve(A, B, method = "cg", strict = TRUE))[["elapsed"]]
    setup_s[r] <- system.time(rnc_sparse_solve(A, B0, method = "cg", strict = TRUE))[["elapsed"]]
  }
  its <- res$iterations
  per_it <- (median(solve_s) - median(setup_s)) / its
  gathers <- gather_pass_seconds(A, as.integer(lay$widths), 5L, threads)
  stream <- stream_pass_seconds(n, lay$cols, 5L, threads)
  bound <- sum(gathers) + stream
  data.frame(n = n, entries = length(A@x), groups = paste(lay$widths, collapse = "+"),
             threads = threads, iterations = its,
             solve_s = round(median(solve_s), 3), setup_s = round(median(setup_s), 3),
             iteration_s = signif(per_it, 3),
             gather_s = paste(signif(gathers, 3), collapse = "+"),
             stream_s = signif(stream, 3), bound_s = signif(bound, 3),
             ratio = round(per_it / bound, 2),
             solve_bound_s = round(median(setup_s) + its * bound, 2))
})

bench_report("cg-bound", do.call(rbind, rows), notes = c(
  sprintf("rnc_sparse_solve(A, B, method = \"cg\", strict = TRUE) for A = I + L (L the Laplacian of a random graph with n * 5 edges drawn), B standard normal n x 11; solve_s and setup_s are medians of %d (TARNWICK_BENCH_BOUND_REPS), setup_s the same call with B = 0 (checks, the scan that certifies A, the solver's set-up, no iteration).", reps),
  "iteration_s: (solve_s - setup_s) / iterations.",
  "gather_s: seconds of one pass per column group (bench/cg_bound.cpp): for every stored entry of A the group's row of single-precision directions is read at the entry's column, prefetched 16 entries ahead as in the package, and the sums written a row at a time; stream_s: one pass of the update's and the direction's vector traffic (x, r and q in double and p in single precision, n x the stored columns). Medians of 5, on the solver's threads.",
  "bound_s: gather_s summed + stream_s, the memory traffic of one iteration with none of its dependencies; ratio: iteration_s / bound_s; solve_bound_s: setup_s + iterations x bound_s, what the same iterations would take at that bound.",
  sprintf("Load average at the start %s, at the end %s (a shared machine).", load_start, readLines("/proc/loadavg"))))
