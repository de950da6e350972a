# The solution path against per-step dense solves and the block solver.

test_that("every path step solves its own dense system", {
  cases <- expand.grid(n = c(2, 7, 40), p = c(1, 4), K = c(1, 5),
                       lambda = c(0.3, 2.5))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(names(cs), cs, collapse = " ")
    fx <- make_path_data(cs$n, cs$p, 0, seed = i)
    gammas <- make_gammas(cs$K, cs$p, seed = i)
    fit <- rnc_solver_path(fx$X, fx$Y, fx$L, cs$lambda, gammas)
    expect_fit_equal(fit, oracle_path(fx$X, fx$Y, fx$L, cs$lambda, gammas),
                     info = info)
  }
})

test_that("a constant penalty c is the ridge fit of rnc_solver with Q = cI", {
  fx <- make_path_data(30, 3, 0, seed = 4)
  cs <- c(0.05, 1, 20)
  for (lambda in c(0.5, 4)) {
    fit <- rnc_solver_path(fx$X, fx$Y, fx$L, lambda,
                           lapply(cs, function(c) rep(c, 3)))
    for (s in seq_along(cs)) {
      ref <- rnc_solver(fx$X, fx$Y, fx$L, diag(cs[s], 3), diag(30), lambda)
      step <- list(alpha = fit$alpha[, s, drop = FALSE],
                   beta = fit$beta[, s, drop = FALSE])
      expect_fit_equal(step, ref, info = paste("lambda", lambda, "c", cs[s]))
    }
  }
})

test_that("lambda = 0 gives zero coefficients and alpha = Y", {
  fx <- make_path_data(12, 3, 0, seed = 2)
  fit <- rnc_solver_path(fx$X, fx$Y, fx$L, 0, make_gammas(4, 3))
  expect_equal(fit$beta, matrix(0, 3, 4))
  expect_equal(fit$alpha, matrix(fx$Y, 12, 4), tolerance = 1e-12)
})

test_that("an empty list gives empty paths but still makes the solve", {
  fx <- make_path_data(9, 2, 0, seed = 3)
  fit <- rnc_solver_path(fx$X, fx$Y, fx$L, 1, list())
  expect_identical(names(fit), c("alpha", "beta"))
  expect_identical(dim(fit$alpha), c(9L, 0L))
  expect_identical(dim(fit$beta), c(2L, 0L))
  expect_true(is.double(fit$alpha) && is.double(fit$beta))
  L_nan <- fx$L
  L_nan[2, 3] <- NaN
  err <- tryCatch(rnc_solver_path(fx$X, fx$Y, L_nan, 1, list()), error = identity)
  expect_identical(class(err)[1], "std::invalid_argument")
  expect_identical(conditionMessage(err), "L[2, 3] is NaN: the entries of L must be finite")
  expect_error(rnc_solver_path(fx$X, fx$Y, fx$L[1:8, 1:8], 1, list()),
               "addition: incompatible matrix dimensions", fixed = TRUE)
  expect_error(rnc_solver_path(fx$X[, 0, drop = FALSE], fx$Y, fx$L, 1, list()),
               "Mat::cols(): indices out of bounds or incorrectly used",
               fixed = TRUE)
})

test_that("columns follow the list order and equal elements give equal columns", {
  fx <- make_path_data(15, 3, 0, seed = 5)
  g <- make_gammas(2, 3, seed = 5)
  fit <- rnc_solver_path(fx$X, fx$Y, fx$L, 1.5, list(g[[1]], g[[2]], g[[1]]))
  rev_fit <- rnc_solver_path(fx$X, fx$Y, fx$L, 1.5, list(g[[2]], g[[1]]))
  expect_identical(fit$alpha[, 1], fit$alpha[, 3])
  expect_identical(fit$beta[, 1], fit$beta[, 3])
  expect_false(isTRUE(all.equal(fit$beta[, 1], fit$beta[, 2])))
  expect_equal(rev_fit$alpha, fit$alpha[, 2:1], tolerance = 1e-12)
  expect_equal(rev_fit$beta, fit$beta[, 2:1], tolerance = 1e-12)
})

test_that("list elements and the list itself convert like doubles", {
  fx <- make_path_data(10, 3, 0, seed = 6)
  run <- function(gammas, X = fx$X) rnc_solver_path(X, fx$Y, fx$L, 0.8, gammas)
  ref <- run(list(c(1, 2, 3), c(1, 1, 1)))
  expect_equal(run(list(1:3, c(TRUE, TRUE, TRUE))), ref, tolerance = 1e-12)
  # A numeric vector where the list is expected becomes a list of its
  # elements, one path step each; that fits a model with one covariate.
  X1 <- fx$X[, 1, drop = FALSE]
  expect_equal(run(c(0.5, 2, 7), X1), run(list(0.5, 2, 7), X1),
               tolerance = 1e-12)
  expect_identical(dim(run(c(0.5, 2, 7), X1)$beta), c(1L, 3L))
  expect_error(run(c(1, 2, 3)),
               "addition: incompatible matrix dimensions: 3x1 and 1x1",
               fixed = TRUE)
})

test_that("a bad list element fails at its own step", {
  fx <- make_path_data(8, 2, 0, seed = 7)
  g <- c(1, 2)
  cases <- list(
    "long after good" = list(gammas = list(g, g, c(g, 1)),
                             class = "std::logic_error",
                             msg = "addition: incompatible matrix dimensions: 2x1 and 3x1"),
    "short first" = list(gammas = list(1, "a"), class = "std::logic_error",
                         msg = "addition: incompatible matrix dimensions: 2x1 and 1x1"),
    "character before long" = list(gammas = list(g, c("1", "2"), 1:3),
                                   class = "Rcpp::not_compatible",
                                   msg = "Not compatible with requested type: [type=character; target=double]."),
    "list element" = list(gammas = list(g, list(1, 2)),
                          class = "Rcpp::not_compatible",
                          msg = "Not compatible with requested type: [type=list; target=double].")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    err <- tryCatch(rnc_solver_path(fx$X, fx$Y, fx$L, 1, cs$gammas),
                    error = identity)
    expect_identical(conditionMessage(err), cs$msg, info = nm)
    expect_identical(class(err)[1], cs$class, info = nm)
  }
})

test_that("a Y without exactly one column is rejected", {
  fx <- make_path_data(6, 2, 0, seed = 8)
  for (k in c(0, 2, 3)) {
    Y <- matrix(rnorm(6 * k), 6, k)
    for (gammas in list(list(), list(c(1, 1)))) {
      err <- tryCatch(rnc_solver_path(fx$X, Y, fx$L, 1, gammas),
                      error = identity)
      expect_identical(class(err),
                       c("std::invalid_argument", "C++Error", "error", "condition"))
      expect_identical(conditionMessage(err),
                       sprintf("rnc_solver_path(): Y must have exactly one column, not %d", k))
    }
  }
})

test_that("other wrong shapes fail with the library's size errors", {
  fx <- make_path_data(6, 2, 0, seed = 9)
  g <- list(c(1, 1))
  cases <- list(
    list(args = list(fx$X, fx$Y[1:5, , drop = FALSE], fx$L, 1, g),
         msg = "join_rows() / join_horiz(): number of rows must be the same"),
    list(args = list(fx$X, fx$Y, fx$L[, 1:5], 1, g),
         msg = "addition: incompatible matrix dimensions: 6x6 and 6x5"),
    list(args = list(fx$X, fx$Y[0, , drop = FALSE], fx$L, 1, g),
         msg = "join_rows() / join_horiz(): number of rows must be the same")
  )
  for (cs in cases) {
    expect_error(do.call(rnc_solver_path, cs$args), cs$msg, fixed = TRUE)
  }
})
