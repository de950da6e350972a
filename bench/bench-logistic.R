# Logistic fit: cost of one reweighted iteration against one unweighted
# block solve (rnc_solver with W = I) on the same data.
source("bench/common.R")

n <- 2000
p <- 10
reps <- 5
set.seed(1)
L <- bench_laplacian(n, deg = 10)
X <- matrix(rnorm(n * p), n, p)
eta <- sin(seq_len(n) / 50) + X %*% seq(0.5, -0.5, length.out = p)
Y <- matrix(rbinom(n, 1, plogis(eta)))
Q <- diag(0.1, p)
W <- diag(n)
lambda <- 1
theta0 <- matrix(0, n + p)
tol <- 1e-8

lines <- capture.output(
  fit <- rnc_logistic_solver(X, Y, L, Q, lambda, theta0, 100L, tol, TRUE))
iters <- length(lines)
stopifnot(!any(grepl("Maximum", lines)))

fits <- list(
  reference = function() rnc_solver(X, Y, L, Q, W, lambda),
  one_step = function() rnc_logistic_solver(X, Y, L, Q, lambda, theta0, 1L, tol, FALSE),
  full_fit = function() rnc_logistic_solver(X, Y, L, Q, lambda, theta0, 100L, tol, FALSE)
)
# Alternate the three so that load on the shared machine hits them alike.
for (f in fits) f()
times <- matrix(NA_real_, reps, length(fits), dimnames = list(NULL, names(fits)))
for (r in seq_len(reps)) {
  for (nm in names(fits)) {
    times[r, nm] <- bench_median(fits[[nm]], reps = 1, warmup = FALSE)
  }
}
med <- apply(times, 2, median)
per_iter <- med[["full_fit"]] / iters
ref <- med[["reference"]]

rows <- data.frame(
  case = c("rnc_solver, W = I (reference)",
           "rnc_logistic_solver, max_iter = 1",
           sprintf("rnc_logistic_solver to convergence (%d iterations), per iteration", iters)),
  iterations = c(NA, 1, iters),
  seconds = c(ref, med[["one_step"]], per_iter),
  ratio_to_reference = c(1, med[["one_step"]] / ref, per_iter / ref)
)
bench_report("logistic", rows, notes = c(
  sprintf("n = %d, p = %d, lambda = %g, Q = 0.1 I, tol = %g, start theta = 0; medians of %d alternating runs.",
          n, p, lambda, tol, reps),
  "Target: per-iteration cost at most 1.3x the reference."))
