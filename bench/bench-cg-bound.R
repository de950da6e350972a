# How near the block conjugate gradients run to what the memory allows: the
# package's strict CG solve of (I + L) X = B, B with 11 columns, on graphs of
# 10^6 nodes (random, power-law, block model, random geometric, lattice),
# against the bytes one iteration must move and the bandwidth this machine
# gives (bench/cg_bound.cpp: a STREAM triad on the same threads).
#
# Bytes per iteration, in the layout of 11 columns as groups of 8, 2 and 1
# (the yardstick, kept whatever the solver's layout): per group one pass
# over A's pattern (4 bytes an entry, 4 a row), and per row and column 72
# bytes of vectors (the product writes q in double and reads its own row of
# the single-precision directions p; the update reads x, p, r and q and
# writes x and r; the new direction reads r and p and writes p). The
# gather-adjusted bound adds one cache line (64 bytes) per stored entry: the
# neighbours' rows of p, read in the graph's order.
#
# Each build given runs in its own fresh R process per graph, the builds
# alternating which goes first.
#
#   TARNWICK_BENCH_BOUND_LIBS="before=/path/lib,after=.lib" \
#   TARNWICK_BENCH_BOUND_THREADS=2 TARNWICK_BENCH_BOUND_TOPIC=cg-bound \
#   taskset -c 2,3 Rscript bench/bench-cg-bound.R [n]        (default 1e6)
source("bench/common.R")
suppressPackageStartupMessages(library(Matrix))
Rcpp::sourceCpp("bench/cg_bound.cpp")

args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
k <- 11
reps <- as.integer(Sys.getenv("TARNWICK_BENCH_BOUND_REPS", "3"))
threads <- as.integer(Sys.getenv("TARNWICK_BENCH_BOUND_THREADS", "2"))
topic <- Sys.getenv("TARNWICK_BENCH_BOUND_TOPIC", "cg-bound")
families <- env_list("TARNWICK_BENCH_BOUND_FAMILIES",
                     c("random", "powerlaw", "block", "geometric", "lattice"))
libs <- env_list("TARNWICK_BENCH_BOUND_LIBS", "this=.lib")
libs <- stats::setNames(sub("^[^=]*=", "", libs), sub("=.*$", "", libs))
load_start <- readLines("/proc/loadavg")

graph <- function(family, n) {
  set.seed(1)
  switch(family,
    random = random_graph(n, 10, 1),
    powerlaw = laplacian_of_edges(
      igraph::as_edgelist(igraph::sample_pa(n, m = 5, directed = FALSE), names = FALSE), n),
    geometric = laplacian_of_edges(
      igraph::as_edgelist(igraph::sample_grg(n, sqrt(10 / (pi * n))), names = FALSE), n),
    family_laplacian(family, n))
}

# Seconds of the solve and of the same call with B = 0 (checks, the
# certifying scan, the solver's set-up, no iteration), medians of `reps`,
# in a fresh R process on the build in `lib`.
time_build <- function(lib, file, reps, threads) {
  callr::r(function(file, reps, threads) {
    suppressPackageStartupMessages(library(tarnwick))
    tarnwick_threads(threads)
    s <- readRDS(file)
    sp <- getFromNamespace("rnc_sparse_solve", "tarnwick")
    solve_s <- setup_s <- numeric(reps)
    B0 <- 0 * s$B
    for (r in seq_len(reps)) {
      solve_s[r] <- system.time(res <- sp(s$A, s$B, method = "cg", strict = TRUE))[["elapsed"]]
      setup_s[r] <- system.time(sp(s$A, B0, method = "cg", strict = TRUE))[["elapsed"]]
    }
    list(solve_s = median(solve_s), setup_s = median(setup_s),
         iterations = res$iterations, x = res$x[, 1])
  }, args = list(file, reps, threads), libpath = c(normalizePath(lib), .libPaths()),
  env = c(callr::rcmd_safe_env(), OMP_NUM_THREADS = threads,
          OPENBLAS_NUM_THREADS = threads))
}

bandwidth <- triad_gbps(2^25, 10L, threads)
rows <- list()
for (family in families) {
  L <- graph(family, n)
  nn <- nrow(L)
  A <- as(Diagonal(nn) + L, "generalMatrix")
  set.seed(3)
  B <- matrix(rnorm(nn * k), nn, k)
  file <- tempfile(fileext = ".rds")
  saveRDS(list(A = A, B = B), file)
  entries <- length(A@x)
  stream_bytes <- sum(vapply(c(8, 2, 1), function(g) 4 * entries + 4 * (nn + 1) + 72 * nn * g, 0))
  gather_bytes <- 64 * entries
  order <- if (match(family, families) %% 2 == 1) names(libs) else rev(names(libs))
  got <- lapply(stats::setNames(order, order), function(b) time_build(libs[[b]], file, reps, threads))
  for (b in names(libs)) {
    g <- got[[b]]
    per_it <- (g$solve_s - g$setup_s) / g$iterations
    rows[[length(rows) + 1]] <- data.frame(
      family = family, build = b, n = nn, entries = entries, iterations = g$iterations,
      solve_s = round(g$solve_s, 3), setup_s = round(g$setup_s, 3),
      iteration_s = signif(per_it, 3),
      gb_per_iteration = round(stream_bytes / 1e9, 3),
      gathers_gb = round(gather_bytes / 1e9, 3),
      stream_bound_s = signif(stream_bytes / bandwidth / 1e9, 3),
      gather_bound_s = signif((stream_bytes + gather_bytes) / bandwidth / 1e9, 3),
      ratio_stream = round(per_it / (stream_bytes / bandwidth / 1e9), 2),
      ratio_gather = round(per_it / ((stream_bytes + gather_bytes) / bandwidth / 1e9), 2),
      agreement = signif(max(abs(g$x - got[[1]]$x)) / max(abs(got[[1]]$x)), 2))
  }
  unlink(file)
  rm(L, A, B)
  invisible(gc())
}

bench_report(topic, do.call(rbind, rows), notes = c(
  sprintf("rnc_sparse_solve(A, B, method = \"cg\", strict = TRUE) for A = I + L, L the Laplacian of each graph (random: n * 5 edges drawn; powerlaw: igraph::sample_pa(n, m = 5); block: ten blocks of average degree 6.5 within and 1.5 across, plus a ring; geometric: igraph::sample_grg(n, sqrt(10 / (pi n))), average degree 10; lattice: square), B standard normal n x 11; solve_s and setup_s are medians of %d in a fresh R process per build and graph, on %d threads; setup_s the same call with B = 0.", reps, threads),
  sprintf("Builds: %s.", paste(sprintf("%s = %s", names(libs), libs), collapse = "; ")),
  "iteration_s: (solve_s - setup_s) / iterations.",
  sprintf("gb_per_iteration: the bytes one iteration must move in the layout of 11 columns as groups of 8, 2 and 1 (pattern only, single-precision directions; see the header of bench/bench-cg-bound.R); gathers_gb: one 64-byte line per stored entry. Bandwidth: STREAM triad on %d threads, best of 10 passes over 3 x 2^25 doubles: %.1f GB/s.", threads, bandwidth),
  "stream_bound_s, gather_bound_s: those bytes (without, with the gathers) at that bandwidth; ratio_stream, ratio_gather: iteration_s over each.",
  "agreement: largest difference of the first solution column from the first build's, relative.",
  sprintf("Load average at the start %s, at the end %s (a shared machine).", load_start, readLines("/proc/loadavg"))))
