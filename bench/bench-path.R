# A solution path of K steps and path prediction against one rnc_solver fit
# (W = I) on the same training data.
source("bench/common.R")

n <- 2000
p <- 20
K <- 100
n_new <- 200
reps <- 7

Lj <- bench_laplacian(n + n_new, deg = 10, seed = 1)
tr <- seq_len(n)
nw <- n + seq_len(n_new)
set.seed(2)
X <- matrix(rnorm(n * p), n, p)
Y <- matrix(rnorm(n), n, 1)
Xnew <- matrix(rnorm(n_new * p), n_new, p)
Ynew <- matrix(rnorm(n_new), n_new, 1)
L <- Lj[tr, tr]
L22 <- Lj[nw, nw]
L21 <- Lj[nw, tr]
W <- diag(n)
Q <- diag(1, p)
lambda <- 1
gammas <- lapply(10^seq(-2, 2, length.out = K), function(c) runif(p, 0.5, 1.5) * c)

runs <- list(
  fit = function() rnc_solver(X, Y, L, Q, W, lambda),
  path = function() rnc_solver_path(X, Y, L, lambda, gammas),
  predict = function() rnc_solver_path_predict(X, Y, L, Xnew, Ynew, L22, L21,
                                               lambda, gammas, TRUE)
)

# The three are timed in turn within each repetition, so that load on the
# shared machine falls on all of them alike.
for (f in runs) f()
times <- replicate(reps, vapply(runs, function(f) system.time(f())[["elapsed"]], 0))
med <- apply(times, 1, median)
ratio <- apply(sweep(times[-1, , drop = FALSE], 2, times["fit", ], "/"), 1, median)

rows <- data.frame(
  case = c(sprintf("rnc_solver, W = I (n = %d, p = %d)", n, p),
           sprintf("rnc_solver_path, K = %d", K),
           sprintf("rnc_solver_path_predict, K = %d, n_new = %d", K, n_new)),
  seconds = unname(med),
  ratio_to_fit = c(1, unname(ratio)),
  target = c("", "<= 1.2", "<= 1.3")
)
bench_report("path", rows, notes = c(
  sprintf("Median of %d interleaved repetitions; ratio_to_fit is the median of the per-repetition ratios.", reps),
  sprintf("Graph: random, average degree about 10, on %d nodes; the first %d are training, the last %d new.", n + n_new, n, n_new)
))
