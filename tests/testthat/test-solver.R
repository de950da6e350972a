# rnc_solver: the block path for an identity W, the general path otherwise,
# against the augmented-system solver and a plain-R dense solve.

test_that("rnc_solver agrees with rnc_solver_naive and the dense solve", {
  n <- 30; p <- 3
  L <- make_laplacian(n, seed = 3)
  weights <- list(
    "identity" = diag(n),
    "identity within 1e-12" = diag(n) + 1e-13 * (row(diag(n)) == 2),
    "2I" = 2 * diag(n),
    "unequal diagonal" = diag(runif(n, 0.1, 4)),
    "dense spd" = make_spd(n, seed = 3)
  )
  for (k in c(1, 2)) for (nm in names(weights)) {
    if (k > 1 && grepl("identity", nm)) next
    d <- make_data(n, p, k, seed = k)
    W <- weights[[nm]]
    Q <- diag(c(0.5, 1, 2))
    info <- sprintf("W = %s, k = %d", nm, k)
    fit <- rnc_solver(d$X, d$Y, L, Q, W, 0.8)
    expect_fit_equal(fit, rnc_solver_naive(d$X, d$Y, L, Q, W, 0.8), info = info)
    expect_fit_equal(fit, oracle_rnc(d$X, d$Y, L, Q, W, 0.8), info = info)
  }
})

test_that("the block path ignores what W holds within the tolerance", {
  d <- make_data(8, 2)
  L <- path_laplacian(8)
  W <- diag(8)
  W[3, 5] <- 1e-12
  expect_identical(rnc_solver(d$X, d$Y, L, diag(2), W, 1),
                   rnc_solver(d$X, d$Y, L, diag(2), diag(8), 1))
})

test_that("an entry of W or L is seen wherever it lies in its column", {
  # 13 rows: one full block of eight, then five more; the scans test whole
  # blocks at once and the rest entry by entry.
  n <- 13
  d <- make_data(n, 2, seed = 5)
  Q <- diag(2)
  L <- matrix(0, n, n)
  for (e in list(c(1, 2), c(8, 9), c(12, 13))) {
    L[e[1], e[2]] <- L[e[2], e[1]] <- -1
  }
  diag(L) <- -rowSums(L)
  for (pos in list(c(2, 1), c(8, 1), c(9, 1), c(13, 12), c(1, 13), c(9, 8))) {
    W <- diag(n)
    W[pos[1], pos[2]] <- W[pos[2], pos[1]] <- 0.3
    info <- sprintf("W[%d, %d]", pos[1], pos[2])
    expect_fit_equal(rnc_solver(d$X, d$Y, L, Q, W, 1),
                     oracle_rnc(d$X, d$Y, L, Q, W, 1), info = info)
    expect_fit_equal(rnc_nodeids_solver(d$X, d$Y, L, Q, W, diag(n), 1),
                     oracle_rnc(d$X, d$Y, L, Q, W, 1), info = info)
  }
  # Negative zeros are zeros (2I takes the general path).
  W <- 2 * diag(n)
  W[3, 11] <- W[11, 3] <- -0
  expect_identical(rnc_solver(d$X, d$Y, L, Q, W, 1),
                   rnc_solver(d$X, d$Y, L, Q, 2 * diag(n), 1))
})

test_that("three-node path graph reproduces the full system's fitted values", {
  X <- matrix(c(0.3, -1.2, 2.0))
  Y <- matrix(c(1.0, 0.5, -0.7))
  L <- path_laplacian(3)
  for (lambda in c(0.1, 1, 25)) {
    fit <- rnc_solver(X, Y, L, matrix(0), diag(3), lambda)
    ref <- oracle_rnc(X, Y, L, matrix(0), diag(3), lambda)
    expect_lt(rel_diff(fit$alpha + X %*% fit$beta, ref$alpha + X %*% ref$beta), 1e-8)
  }
})

test_that("lambda = 0 leaves the intercepts at Y minus X beta", {
  d <- make_data(10, 2)
  L <- make_laplacian(10)
  fit <- rnc_solver(d$X, d$Y, L, diag(2), diag(10), 0)
  expect_equal(fit$beta, matrix(0, 2, 1))
  expect_equal(fit$alpha, d$Y)
  # Q = 0 makes the coefficient system singular: a warning, then the
  # approximate (zero) solution.
  msgs <- capture.output(fit0 <- rnc_solver(d$X, d$Y, L, matrix(0, 2, 2), diag(10), 0),
                         type = "message")
  expect_true(any(grepl("^warning: solve\\(\\): system is singular", msgs)))
  expect_equal(fit0$beta, matrix(0, 2, 1))
  expect_equal(fit0$alpha, d$Y)
})

test_that("rnc_solver reports the shapes each path cannot take", {
  d <- make_data(6, 2, k = 2)
  L <- make_laplacian(6)
  X0 <- d$X[, 0, drop = FALSE]
  cases <- list(
    "two-column Y on the block path" = list(
      args = list(d$X, d$Y, L, diag(2), diag(6), 1),
      msg = "subtraction: incompatible matrix dimensions: 6x2 and 6x1"),
    "p = 0 on the block path" = list(
      args = list(X0, d$Y[, 1, drop = FALSE], L, matrix(0, 0, 0), diag(6), 1),
      msg = "Mat::cols(): indices out of bounds or incorrectly used"),
    "Q not p x p" = list(
      args = list(d$X, d$Y[, 1, drop = FALSE], L, diag(3), diag(6), 1),
      msg = "addition: incompatible matrix dimensions: 2x2 and 3x3"),
    "L not n x n" = list(
      args = list(d$X, d$Y[, 1, drop = FALSE], L[1:5, 1:5], diag(2), diag(6), 1),
      msg = "addition: incompatible matrix dimensions: 6x6 and 5x5"),
    "W and L differ" = list(
      args = list(d$X, d$Y, L[1:5, 1:5], diag(2), 2 * diag(6), 1),
      msg = "addition: incompatible matrix dimensions: 6x6 and 5x5"),
    "Q not p x p, general path" = list(
      args = list(d$X, d$Y, L, diag(3), 2 * diag(6), 1),
      msg = "addition: incompatible matrix dimensions: 2x2 and 3x3")
  )
  for (nm in names(cases)) {
    err <- tryCatch(do.call(rnc_solver, cases[[nm]]$args), error = identity)
    expect_identical(conditionMessage(err), cases[[nm]]$msg, info = nm)
    expect_s3_class(err, "C++Error")
  }
})

test_that("the general path fits an intercept-only model when p = 0", {
  d <- make_data(7, 1, k = 2)
  L <- make_laplacian(7)
  W <- diag(runif(7, 0.5, 2))
  X0 <- matrix(0, 7, 0)
  msgs <- capture.output(fit <- rnc_solver(X0, d$Y, L, matrix(0, 0, 0), W, 1.5),
                         type = "message")
  expect_length(msgs, 0)
  expect_identical(dim(fit$beta), c(0L, 2L))
  expect_lt(rel_diff(fit$alpha, solve(W + 1.5 * L, W %*% d$Y)), 1e-8)
})

test_that("a network matrix that is not symmetric is solved as given", {
  # The elimination without cancellation holds for symmetric L only; any
  # other L takes the plain elimination, for every kind of W.
  d <- make_data(12, 2, seed = 3)
  L <- make_laplacian(12, seed = 3)
  L[1, 2] <- L[1, 2] - 0.3
  for (W in list(diag(12), diag(seq(0.5, 2, length.out = 12)), make_spd(12, seed = 3))) {
    expect_fit_equal(rnc_solver(d$X, d$Y, L, diag(2), W, 1.5),
                     oracle_rnc(d$X, d$Y, L, diag(2), W, 1.5))
  }
})

test_that("weights held dense or sparse give the same normal equations", {
  # A W with more than an eighth of its off-diagonal entries set is
  # multiplied and solved densely, a sparser one through its sparse copy;
  # either side of that line, and a W that is not symmetric, solve the
  # system as written (Z'W Z + P) theta = Z'W Y.
  n <- 24; m <- 6; p <- 2
  set.seed(11)
  spd <- make_spd(n, seed = 11)
  mask <- function(share) {
    # the share above the diagonal, mirrored below: W stays symmetric
    up <- which(row(spd) < col(spd))
    keep <- diag(n) == 1
    keep[sample(up, ceiling(share * length(up)))] <- TRUE
    spd * (keep | t(keep))
  }
  weights <- list(
    "dense" = spd + 0.1 * (function(U) U + t(U))(matrix(runif(n * n), n)),
    "a seventh of the off-diagonal set" = mask(1 / 7),
    "a ninth of the off-diagonal set" = mask(1 / 9),
    "banded" = spd * (abs(row(spd) - col(spd)) <= 1)
  )
  d <- make_data(n, p, seed = 11)
  L <- make_laplacian(n, seed = 11)
  nd <- make_nodeids_data(n, m, p, seed = 11)
  Z <- nd$Z + matrix(rnorm(n * m, sd = 0.3), n, m)
  Q <- diag(0.3, p)
  for (nm in names(weights)) {
    W <- weights[[nm]]
    expect_fit_equal(rnc_solver(d$X, d$Y, L, Q, W, 0.7),
                     oracle_rnc(d$X, d$Y, L, Q, W, 0.7), info = nm)
    expect_fit_equal(rnc_nodeids_solver(nd$X, nd$Y, nd$L, Q, W, Z, 0.7),
                     oracle_rnc(nd$X, nd$Y, nd$L, Q, W, 0.7, N = Z), info = nm)
  }
  # no nodes at all: an empty node system, solved without a word
  W <- weights[[1]]
  expect_silent(out <- capture.output(
    fit <- rnc_nodeids_solver(nd$X, nd$Y, matrix(0, 0, 0), Q, W, matrix(0, n, 0), 0.7),
    type = "message"))
  expect_length(out, 0)
  expect_identical(dim(fit$alpha), c(0L, 1L))
  expect_equal(fit$beta, solve(crossprod(nd$X, W %*% nd$X) + Q, crossprod(nd$X, W %*% nd$Y)))
})
