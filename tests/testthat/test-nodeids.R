# The node-id eliminating and augmented-system solvers against plain-R
# oracles, against each other and against the per-observation solvers.

test_that("both node-id solvers solve the dense normal equations", {
  cases <- expand.grid(p = c(1, 3), k = c(1, 3),
                       W = c("identity", "diagonal", "dense"),
                       Z = c("ids", "real"), stringsAsFactors = FALSE)
  n <- 40; m <- 8; lambda <- 1.7
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(names(cs), cs, collapse = " ")
    d <- make_nodeids_data(n, m, cs$p, cs$k, seed = i)
    Z <- if (cs$Z == "ids") d$Z else d$Z + matrix(rnorm(n * m, sd = 0.3), n, m)
    W <- make_weights(cs$W, n, seed = i)
    Q <- diag(seq_len(cs$p) / 3, cs$p)
    ref <- oracle_rnc(d$X, d$Y, d$L, Q, W, lambda, N = Z)
    fit <- rnc_nodeids_solver(d$X, d$Y, d$L, Q, W, Z, lambda)
    naive <- rnc_nodeids_solver_naive(d$X, d$Y, d$L, Q, W, Z, lambda)
    expect_fit_equal(fit, ref, info = info)
    expect_fit_equal(naive, ref, info = info)
    expect_fit_equal(fit, naive, info = info)
  }
})

test_that("with Z = I the node-id solvers give the per-observation fits", {
  n <- 25; p <- 3
  d <- make_data(n, p, seed = 4)
  L <- make_laplacian(n, seed = 4)
  Q <- diag(0.4, p)
  for (kind in c("identity", "diagonal", "dense")) {
    W <- make_weights(kind, n, seed = 4)
    args <- list(d$X, d$Y, L, Q, W)
    ref <- do.call(rnc_solver, c(args, 0.9))
    ref_naive <- do.call(rnc_solver_naive, c(args, 0.9))
    expect_fit_equal(do.call(rnc_nodeids_solver, c(args, list(diag(n), 0.9))),
                     ref, info = kind)
    expect_fit_equal(do.call(rnc_nodeids_solver_naive, c(args, list(diag(n), 0.9))),
                     ref_naive, info = kind)
  }
})

test_that("observations on one node share its intercept, as in lm()", {
  # Without the network and coefficient penalties the node-id model is the
  # one-way analysis of covariance: one intercept per node, shared slopes.
  d <- make_nodeids_data(60, 5, 2, seed = 8)
  for (kind in c("identity", "diagonal")) {
    W <- make_weights(kind, 60, seed = 8)
    ref <- lm(d$Y ~ 0 + factor(d$ids) + d$X, weights = diag(W))
    for (solver in list(rnc_nodeids_solver, rnc_nodeids_solver_naive)) {
      fit <- solver(d$X, d$Y, d$L, matrix(0, 2, 2), W, d$Z, 0)
      expect_identical(dim(fit$alpha), c(5L, 1L))
      expect_lt(rel_diff(fit$alpha, coef(ref)[1:5]), 1e-8)
      expect_lt(rel_diff(fit$beta, coef(ref)[6:7]), 1e-8)
    }
  }
})

test_that("k response columns are solved together, column by column", {
  d <- make_nodeids_data(30, 6, 2, k = 3, seed = 5)
  W <- make_weights("diagonal", 30, seed = 5)
  for (solver in list(rnc_nodeids_solver, rnc_nodeids_solver_naive)) {
    fit <- solver(d$X, d$Y, d$L, diag(2), W, d$Z, 0.8)
    expect_identical(dim(fit$alpha), c(6L, 3L))
    expect_identical(dim(fit$beta), c(2L, 3L))
    for (j in 1:3) {
      one <- solver(d$X, d$Y[, j, drop = FALSE], d$L, diag(2), W, d$Z, 0.8)
      expect_lt(rel_diff(fit$alpha[, j], one$alpha), 1e-10)
      expect_lt(rel_diff(fit$beta[, j], one$beta), 1e-10)
    }
  }
})

test_that("no nodes or no covariates: the eliminating solver fits the rest", {
  n <- 20
  d <- make_nodeids_data(n, 4, 2, k = 2, seed = 6)
  W <- make_weights("diagonal", n, seed = 6)
  Q <- diag(0.5, 2)
  # m = 0: a weighted ridge regression without intercepts.
  res <- with_console_warnings(function()
    rnc_nodeids_solver(d$X, d$Y, matrix(0, 0, 0), Q, W, d$Z[, 0, drop = FALSE], 1))
  expect_identical(dim(res$value$alpha), c(0L, 2L))
  expect_lt(rel_diff(res$value$beta,
                     solve(t(d$X) %*% W %*% d$X + Q, t(d$X) %*% W %*% d$Y)), 1e-8)
  expect_length(res$messages, 0)
  # p = 0: intercepts only.
  X0 <- d$X[, 0, drop = FALSE]
  res <- with_console_warnings(function()
    rnc_nodeids_solver(X0, d$Y, d$L, matrix(0, 0, 0), W, d$Z, 1))
  ref <- oracle_rnc(X0, d$Y, d$L, matrix(0, 0, 0), W, 1, N = d$Z)
  expect_lt(rel_diff(res$value$alpha, ref$alpha), 1e-8)
  expect_identical(dim(res$value$beta), c(0L, 2L))
})

test_that("wrong shapes fail with the size errors of their step", {
  d <- make_nodeids_data(10, 4, 2, seed = 7)
  Q <- diag(2); W <- diag(10)
  call <- function(solver, ...) {
    a <- modifyList(list(X = d$X, Y = d$Y, L = d$L, Q = Q, W = W, Z = d$Z), list(...))
    solver(a$X, a$Y, a$L, a$Q, a$W, a$Z, 1)
  }
  cases <- list(
    list(solver = "naive", args = list(L = matrix(0, 0, 0), Z = d$Z[, 0, drop = FALSE]),
         msg = "Mat::submat(): indices out of bounds or incorrectly used"),
    list(solver = "naive", args = list(X = d$X[, 0, drop = FALSE], Q = matrix(0, 0, 0)),
         msg = "Mat::submat(): indices out of bounds or incorrectly used"),
    list(solver = "eliminating", args = list(L = d$L[1:3, 1:3]),
         msg = "addition: incompatible matrix dimensions: 4x4 and 3x3"),
    list(solver = "naive", args = list(L = d$L[1:3, 1:3]),
         msg = "addition: incompatible matrix dimensions: 6x6 and 5x5"),
    list(solver = "eliminating", args = list(W = diag(9)),
         msg = "matrix multiplication: incompatible matrix dimensions: 4x10 and 9x9"),
    list(solver = "naive", args = list(W = diag(9)),
         msg = "matrix multiplication: incompatible matrix dimensions: 6x10 and 9x9"),
    list(solver = "eliminating", args = list(Q = diag(3)),
         msg = "addition: incompatible matrix dimensions: 2x2 and 3x3"),
    list(solver = "naive", args = list(Q = diag(3)),
         msg = "copy into submatrix: incompatible matrix dimensions: 2x2 and 3x3"),
    list(solver = "naive", args = list(Z = d$Z[-1, ]),
         msg = "join_rows() / join_horiz(): number of rows must be the same")
  )
  for (cs in cases) {
    solver <- if (cs$solver == "naive") rnc_nodeids_solver_naive else rnc_nodeids_solver
    err <- tryCatch(do.call(call, c(list(solver), cs$args)), error = identity)
    info <- paste(cs$solver, cs$msg)
    expect_identical(conditionMessage(err), cs$msg, info = info)
    expect_identical(class(err)[2:4], c("C++Error", "error", "condition"), info = info)
  }
})

test_that("a node block of NaN is refused before any solve", {
  d <- make_nodeids_data(10, 4, 2, seed = 9)
  for (solver in list(rnc_nodeids_solver, rnc_nodeids_solver_naive)) {
    err <- tryCatch(solver(d$X, d$Y, d$L * NaN, diag(2), diag(10), d$Z, 1),
                    error = identity)
    expect_identical(class(err)[1], "std::invalid_argument")
    expect_identical(conditionMessage(err), "L[1, 1] is NaN: the entries of L must be finite")
  }
})

test_that("the augmented solver names the step whose shapes do not fit", {
  set.seed(1)
  X <- matrix(rnorm(12), 6)
  Y <- matrix(rnorm(6))
  L <- matrix(c(2, -1, -1, -1, 2, -1, -1, -1, 2), 3)
  Z <- diag(3)[rep(1:3, 2), ]
  cases <- list(
    list(Z = Z[1:5, ], msg = "join_rows() / join_horiz(): number of rows must be the same"),
    list(W = diag(5), msg = "matrix multiplication: incompatible matrix dimensions: 5x6 and 5x5"),
    list(W = diag(6)[, 1:5], msg = "matrix multiplication: incompatible matrix dimensions: 5x5 and 6x5"),
    list(L = diag(4), msg = "addition: incompatible matrix dimensions: 5x5 and 6x6"),
    list(Y = Y[1:5, , drop = FALSE],
         msg = "matrix multiplication: incompatible matrix dimensions: 5x6 and 5x1"))
  for (cs in cases) {
    args <- utils::modifyList(list(X = X, Y = Y, L = L, Q = diag(2), W = diag(6), Z = Z,
                                   lambda = 1), cs[names(cs) != "msg"])
    err <- tryCatch(do.call(rnc_nodeids_solver_naive, args), error = identity)
    expect_s3_class(err, "std::logic_error")
    expect_identical(conditionMessage(err), cs$msg)
  }
})
