# The package's block conjugate gradients (rnc_sparse_solve forced to "cg",
# strict) against Eigen's Jacobi-preconditioned conjugate gradients
# (bench/cg_reference.cpp), one column at a time and with Eigen's solve of a
# dense right-hand side, on A = diag(c) + lambda L for graph Laplacians L:
# c = 1 or unequal, lambda = 1 or 10, k = 1 or 11 right-hand sides. Eigen
# stops each column on the package's rule (||r|| <= tau margin ||x||, tau
# from the reported condition bound), and every solution is compared with a
# reference solved to a few rounding errors. The methods alternate within
# one process, since this machine is shared.
# Each system is timed with every thread count asked for: one thread
# compares the kernels alone; two is what each solver does by default on
# this machine. TARNWICK_BENCH_CG_FAMILIES (random, lattice, geometric),
# TARNWICK_BENCH_CG_NODES (1e5, 1e6), TARNWICK_BENCH_CG_DIAG (1, 0.2-5),
# TARNWICK_BENCH_CG_REPS (3) and TARNWICK_BENCH_CG_THREADS (1, 2) set the
# cases, for a quick run or one in parts, and TARNWICK_BENCH_CG_TOPIC (cg)
# the name of the results file.
source("bench/common.R")
suppressPackageStartupMessages(library(Matrix))
rnc_sparse_solve <- getFromNamespace("rnc_sparse_solve", "tarnwick")
Rcpp::sourceCpp("bench/cg_reference.cpp")

env_list <- function(name, default) strsplit(Sys.getenv(name, default), ",")[[1]]
families <- env_list("TARNWICK_BENCH_CG_FAMILIES", "random,lattice,geometric")
sizes <- as.numeric(env_list("TARNWICK_BENCH_CG_NODES", "1e5,1e6"))
reps <- as.integer(Sys.getenv("TARNWICK_BENCH_CG_REPS", "3"))
diags <- env_list("TARNWICK_BENCH_CG_DIAG", "1,0.2-5")
threads <- as.integer(env_list("TARNWICK_BENCH_CG_THREADS", "1,2"))
topic <- Sys.getenv("TARNWICK_BENCH_CG_TOPIC", "cg")
load_start <- readLines("/proc/loadavg")

# The random graph has n * 5 edges drawn (5 x 10^6 at 10^6 nodes).
graph <- function(family, n) {
  if (family == "random") random_graph(n, 10, 1) else family_laplacian(family, n)
}

colnorms <- function(M) sqrt(colSums(M^2))
# Largest relative error of a column of X against the reference Xr.
rel_error <- function(X, Xr) max(colnorms(X - Xr) / colnorms(Xr))

# The three solves of A X = B, alternating in a rotating order, `reps`
# times each. Eigen's tolerances come from the package's stopping rule:
# column j is done once ||r_j|| <= tau margin ||x_j||, which for Eigen's
# relative residual is tau margin ||x_j|| / ||b_j|| (x_j the reference).
time_system <- function(A, B, Xr) {
  first <- rnc_sparse_solve(A, B, method = "cg", strict = TRUE)
  tau <- max(1e-12, 64 * .Machine$double.eps * first$kappa)
  d <- Matrix::diag(A)
  margin <- min(d - (Matrix::rowSums(abs(A)) - abs(d)))
  tol <- tau * margin * colnorms(Xr) / colnorms(B)
  B0 <- 0 * B
  calls <- list(
    hand = function() rnc_sparse_solve(A, B, method = "cg", strict = TRUE),
    # The same call with nothing to iterate on: its checks, the scan that
    # certifies A and the solver's set-up.
    setup = function() rnc_sparse_solve(A, B0, method = "cg", strict = TRUE),
    columns = function() eigen_cg_columns(A, B, tol),
    block = function() eigen_cg_block(A, B, min(tol)))
  secs <- matrix(NA_real_, reps, length(calls), dimnames = list(NULL, names(calls)))
  out <- list()
  for (r in seq_len(reps)) {
    for (m in names(calls)[(seq_along(calls) + r - 2) %% length(calls) + 1]) {
      secs[r, m] <- system.time(res <- calls[[m]]())[["elapsed"]]
      if (r == 1) out[[m]] <- res
    }
  }
  t <- apply(secs, 2, median)
  data.frame(
    tau = tau,
    hand_s = t[["hand"]], hand_its = out$hand$iterations,
    hand_err = rel_error(out$hand$x, Xr), hand_setup_s = t[["setup"]],
    eigen_s = t[["columns"]], eigen_its = max(out$columns$iterations),
    eigen_err = rel_error(out$columns$x, Xr),
    eigen_block_s = t[["block"]], eigen_block_err = rel_error(out$block$x, Xr),
    ratio = t[["hand"]] / t[["columns"]],
    ratio_block = t[["hand"]] / t[["block"]])
}

rows <- list()
checks <- character()
write_table <- function() {
  notes <- c(
    sprintf("Machine: shared, noisy, 2 cores; another benchmark may have run at the same time. Load average at the start %s, at the end %s.",
            load_start, readLines("/proc/loadavg")),
    sprintf("BLAS (extSoftVersion): %s. Eigen %s (RcppEigen %s), both solvers built with the same flags (-O2, OpenMP).",
            extSoftVersion()[["BLAS"]], "3.3.9", packageVersion("RcppEigen")),
    "threads: OpenMP threads of both solvers (the package's solver takes one for each 2^19 of n k, k as its layout pads it; Eigen's product with A whenever A has over 20000 entries).",
    sprintf("Seconds: medians of %d runs of each method, alternating in a rotating order in one R process.", reps),
    "A = diag(c) + lambda L; c = 1, or c log-uniform on [0.2, 5]; B standard normal (n x k).",
    "hand: rnc_sparse_solve(A, B, method = \"cg\", strict = TRUE); its iterations are the block's, for all columns at once.",
    "eigen: Eigen::ConjugateGradient<SparseMatrix<double>, Lower|Upper, DiagonalPreconditioner<double>> column by column, each at its own relative residual tau margin ||x_j|| / ||b_j||; its iterations are the largest of a column.",
    "eigen_block: the same solver's solve of the dense B (Eigen loops over the columns itself), all at the smallest of those tolerances.",
    "err: largest relative error of a column against a reference solution (Eigen at 1e-10, then two corrections from residuals summed in extended precision).",
    "hand_setup: the hand call with B = 0, which stops before the first iteration (argument checks, the scan that certifies A, the solver's set-up).",
    "ratio: hand / eigen seconds (below 1: the package's solver is faster).",
    checks)
  invisible(capture.output(bench_report(topic, do.call(rbind, rows), notes)))
}

for (n in sizes) {
  for (family in families) {
    L <- graph(family, n)
    nn <- nrow(L)
    edges <- (Matrix::nnzero(L) - nn) / 2
    set.seed(5)
    cs <- list("1" = rep(1, nn), "0.2-5" = exp(runif(nn, log(0.2), log(5))))
    for (cname in diags) {
      for (lambda in c(1, 10)) {
        A <- as(as(Diagonal(x = cs[[cname]]) + lambda * L, "CsparseMatrix"),
                "generalMatrix")
        for (k in c(1, 11)) {
          set.seed(6)
          B <- matrix(rnorm(nn * k), nn, k)
          set_threads(max(threads))
          Xr <- reference_solve(A, B)
          if (nn <= 1e5 && family != "random" && cname == "1" && lambda == 10 &&
              k == 11) {
            # The reference against Matrix's sparse Cholesky, where that fits.
            ch <- as.matrix(solve(Cholesky(forceSymmetric(A)), B))
            checks <- c(checks, sprintf(
              "Reference against Matrix's sparse Cholesky (%s, n = %d, c = 1, lambda = 10, k = 11): largest relative difference %.2g.",
              family, nn, rel_error(ch, Xr)))
          }
          for (th in threads) {
            set_threads(th)
            row <- cbind(data.frame(family = family, n = nn, edges = edges,
                                    c = cname, lambda = lambda, k = k,
                                    threads = th),
                         time_system(A, B, Xr))
            print(row)
            rows[[length(rows) + 1]] <- row
            write_table()
          }
        }
      }
    }
    rm(L, A)
    gc()
  }
}
