# The plan of a large solve: what counting a factor costs before its size is
# known, whether a large lattice-like graph's factor is counted before CG is
# tried, and the threads its CG iterations are priced on.

plan_of <- function(n, nnz, widest, jacobi, threads = 1, k = 11) {
  rnc_solve_costs(n = n, nnz = nnz, k = k, tau = 1e-12, jacobi = jacobi,
                  strict = TRUE, planar = TRUE, widest = widest, threads = threads)
}

test_that("counting a large graph's factor is priced at the CG iterations it takes", {
  # a random geometric graph of 10^6 rows and degree 10: its count took 2.2 s
  # on two cores, 39 of its CG iterations; a square lattice of 10^6 rows
  # 0.4 s, 9 of its iterations
  cases <- list(list(n = 1e6, nnz = 1.1e7, widest = 2174, at_least = 15),
                list(n = 1e6, nnz = 5e6, widest = 1000, at_least = 6))
  for (cs in cases) {
    p <- plan_of(cs$n, cs$nnz, cs$widest, jacobi = 59)
    expect_gt(p$count_first / p$per_iteration, cs$at_least)
    expect_lt(p$count_first / p$per_iteration, 3 * cs$at_least)
  }
  # a small graph's count stays in cache: one pass of 150 per entry, as
  # counting a factor without fill costs
  small <- plan_of(4000, 2e4, 70, jacobi = 9)
  expect_equal(small$count_first, small$count)
  expect_equal(small$count_first, 150 * 2e4)
})

test_that("a large lattice-like graph's factor is counted first only where the count can pay", {
  # shapes as measured (A = I + L, 11 right-hand sides): opening on one,
  # two, four and seven threads
  cases <- list(
    # a random geometric graph of 10^5 rows: its factor (0.28 s, the count
    # 0.09 of it) beats CG (0.46 s) on any thread count
    list(n = 1e5, nnz = 1.1e6, widest = 630, jacobi = 55,
         opening = rep("count_factor", 4)),
    # 10^6 rows: from two cores on CG wins (2.7 to 3.9 s on two, 1.45 on
    # four, against 3.3 to 5.5 for the factor, its count 2.2 of that)
    list(n = 1e6, nnz = 1.1e7, widest = 2174, jacobi = 59,
         opening = c("count_factor", "cg_probe", "cg_probe", "cg_probe")),
    # the same with a ring through its nodes: a factor of 1.4 x 10^9
    # entries whose count alone took longer than all of CG
    list(n = 1e6, nnz = 1.2e7, widest = 3944, jacobi = 53,
         opening = c("cg_probe", "cg_probe", "cg_probe", "cg_probe")),
    # a square lattice of 10^6 rows: CG beats its factor by the bound
    list(n = 1e6, nnz = 5e6, widest = 1000, jacobi = 9,
         opening = c("count_factor", "cg_probe", "cg_probe", "cg_probe")))
  for (cs in cases) {
    got <- vapply(c(1, 2, 4, 7), function(t) {
      plan_of(cs$n, cs$nnz, cs$widest, cs$jacobi, threads = t)$opening
    }, "")
    expect_identical(got, cs$opening, info = paste(cs$n, cs$nnz, cs$widest))
  }
  # without known levels the factor is counted as before
  expect_identical(rnc_solve_costs(n = 1e6, nnz = 1.1e7, k = 11, tau = 1e-12, jacobi = 59,
                                   strict = TRUE, planar = TRUE, threads = 4)$opening,
                   "count_factor")
})

test_that("CG is priced on its threads only where the system is large enough for four", {
  threads <- function(n, k, available) {
    rnc_solve_costs(n = n, nnz = 5 * n, k = k, tau = 1e-12, jacobi = 9, strict = TRUE,
                    planar = TRUE, threads = available)$cg_threads
  }
  # the solver's threads: one for each 2^19 rows times columns
  cases <- list(list(1e6, 11, 7, 7), list(1e6, 11, 64, 20), list(1e6, 11, 1, 1),
                list(2^21, 1, 8, 4), list(2^21 - 1, 1, 8, 1),
                # the 330 x 330 lattice of the fits' thread test: one, so
                # that its plan is the same on any number of threads
                list(108900, 11, 2, 1), list(108900, 11, 64, 1))
  for (cs in cases) {
    expect_identical(threads(cs[[1]], cs[[2]], cs[[3]]), cs[[4]],
                     info = paste(cs[1:3], collapse = ", "))
  }
  # and its iterations are the cheaper for them
  one <- plan_of(1e6, 1.1e7, 2174, 59, threads = 1)
  four <- plan_of(1e6, 1.1e7, 2174, 59, threads = 4)
  expect_equal(one$per_iteration / four$per_iteration, 4^0.75)
  expect_identical(four$count_first, one$count_first)
})

test_that("a large lattice whose factor CG beats is solved without a count", {
  # 160000 rows, one right-hand side: the count would cost more than the
  # share of the 44 iterations' bound that a factor must come within
  s <- 400
  P <- Matrix::bandSparse(s, k = c(0, 1), diagonals = list(c(1, rep(2, s - 2), 1), rep(-1, s - 1)),
                          symmetric = TRUE)
  I <- Matrix::Diagonal(s)
  L <- Matrix::kronecker(I, P) + Matrix::kronecker(P, I)
  A <- as(as(Matrix::Diagonal(s^2) + L, "generalMatrix"), "CsparseMatrix")
  set.seed(4)
  b <- matrix(rnorm(s^2), ncol = 1)
  shown <- capture.output(out <- rnc_sparse_solve(A, b, strict = TRUE, verbose = TRUE))
  expect_identical(out$method, "cg")
  expect_false(any(grepl("counted a Cholesky factor", shown)))
  expect_true(any(grepl("widest breadth-first level 400 of 160000 rows, lattice-like", shown)))
  ref <- as.matrix(Matrix::solve(A, b))
  expect_lt(max(abs(out$x - ref)) / max(abs(ref)), 1e-10)
})
