# Single-penalty linear fits against the one dense solve the block path
# cannot avoid: solve(I + lambda L, [Y, X]) in plain R.
source("bench/common.R")
p <- 10
rows <- list()
for (n in c(500, 1000, 2000)) {
  L <- bench_laplacian(n, deg = 10)
  set.seed(n)
  X <- matrix(rnorm(n * p), n, p)
  Y <- matrix(rnorm(n))
  Q <- diag(0.1, p)
  I <- diag(n)
  Wd <- diag(runif(n, 0.5, 2))
  reps <- if (n >= 2000) 3 else 5
  t_dense <- bench_median(function() solve(I + 1 * L, cbind(Y, X)), reps)
  t_block <- bench_median(function() rnc_solver(X, Y, L, Q, I, 1), reps)
  t_diag <- bench_median(function() rnc_solver(X, Y, L, Q, Wd, 1), reps)
  t_naive <- bench_median(function() rnc_solver_naive(X, Y, L, Q, I, 1), reps)
  add <- function(case, t) {
    rows[[length(rows) + 1]] <<- data.frame(n = n, case = case, seconds = t,
                                            ratio_to_dense_solve = t / t_dense)
  }
  add("R solve(A, [Y, X])", t_dense)
  add("rnc_solver, W = I", t_block)
  add("rnc_solver, diagonal W", t_diag)
  add("rnc_solver_naive, W = I", t_naive)
}
bench_report("ls", do.call(rbind, rows), notes = c(
  "p = 10, random graph with average degree about 10, lambda = 1; median of 3-5 runs.",
  "Targets at n = 2000: W = I at most 1.3x the dense solve; diagonal W at most 1.5x."))
