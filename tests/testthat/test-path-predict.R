# Prediction along a path: new intercepts through the network, per-step
# errors against a plain-R computation, result layouts and size errors.

test_that("errs match a plain-R computation and the fit is the path's", {
  cases <- expand.grid(n = c(5, 30), p = c(1, 3), n_new = c(1, 6), K = c(1, 4))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(names(cs), cs, collapse = " ")
    fx <- make_path_data(cs$n, cs$p, cs$n_new, seed = 20 + i)
    gammas <- make_gammas(cs$K, cs$p, seed = i)
    path <- rnc_solver_path(fx$X, fx$Y, fx$L, 1.7, gammas)
    res <- call_predict(fx, gammas, lambda = 1.7)
    expect_identical(names(res), c("alpha", "beta", "errs"), info = info)
    expect_identical(res[c("alpha", "beta")], path, info = info)
    ref <- oracle_errs(oracle_path(fx$X, fx$Y, fx$L, 1.7, gammas),
                       fx$Xnew, fx$Ynew, fx$L22, fx$L21)
    expect_identical(dim(res$errs), c(as.integer(cs$K), 1L), info = info)
    expect_lt(rel_diff(res$errs, ref), 1e-8)
    short <- call_predict(fx, gammas, lambda = 1.7, return_fit = FALSE)
    expect_identical(short, res["errs"], info = info)
  }
})

test_that("with L21 = 0 the predictions are Xnew beta alone", {
  fx <- make_path_data(20, 3, 5, seed = 31)
  gammas <- make_gammas(3, 3, seed = 31)
  res <- call_predict(fx, gammas, L21 = matrix(0, 5, 20))
  pred <- fx$Xnew %*% res$beta
  expect_equal(res$errs, matrix(colMeans((pred - c(fx$Ynew))^2)),
               tolerance = 1e-10)
})

test_that("a new node with one edge copies its neighbour's intercept", {
  fx <- make_path_data(15, 2, 0, seed = 32)
  gammas <- make_gammas(4, 2, seed = 32)
  nb <- c(3, 11, 3)
  w <- c(0.5, 2, 7)
  L21 <- matrix(0, 3, 15)
  L21[cbind(1:3, nb)] <- -w
  Xnew <- matrix(0, 3, 2)
  res <- call_predict(fx, gammas, Xnew = Xnew, Ynew = matrix(0, 3, 1),
                      L22 = diag(w), L21 = L21)
  # With Xnew = 0 and Ynew = 0 each error is the mean square of the new
  # intercepts, here those of the neighbours.
  expect_equal(res$errs, matrix(colMeans(res$alpha[nb, ]^2)), tolerance = 1e-12)
  set.seed(32)
  Xnew <- matrix(rnorm(6), 3, 2)
  Ynew <- matrix(rnorm(3), 3, 1)
  res <- call_predict(fx, gammas, Xnew = Xnew, Ynew = Ynew,
                      L22 = diag(w), L21 = L21)
  pred <- res$alpha[nb, ] + Xnew %*% res$beta
  expect_equal(res$errs, matrix(colMeans((pred - c(Ynew))^2)), tolerance = 1e-12)
})

test_that("empty lists and no new observations give empty or NaN errors", {
  fx <- make_path_data(10, 2, 4, seed = 33)
  res <- quiet(call_predict(fx, list()))
  expect_identical(names(res), c("alpha", "beta", "errs"))
  expect_identical(lapply(res, dim),
                   list(alpha = c(10L, 0L), beta = c(2L, 0L), errs = c(0L, 1L)))
  expect_identical(dim(quiet(call_predict(fx, list(), return_fit = FALSE))$errs),
                   c(0L, 1L))
  # The solve for the new intercepts is still made.
  expect_error(call_predict(fx, list(), L22 = fx$L22[, 1:3]),
               "spsolve(): matrix A must be square sized", fixed = TRUE)

  none <- list(Xnew = fx$Xnew[0, , drop = FALSE], Ynew = matrix(0, 0, 1),
               L22 = matrix(0, 0, 0), L21 = matrix(0, 0, 10))
  res <- quiet(do.call(call_predict, c(list(fx, make_gammas(3, 2)), none)))
  expect_identical(dim(res$errs), c(3L, 1L))
  expect_true(all(is.nan(res$errs)))
})

test_that("Ynew is read in storage order and must hold n_new elements", {
  fx <- make_path_data(12, 2, 4, seed = 34)
  gammas <- make_gammas(2, 2, seed = 34)
  ref <- call_predict(fx, gammas)$errs
  wide <- call_predict(fx, gammas, Ynew = cbind(fx$Ynew, 100))
  expect_identical(wide$errs, ref)
  long <- call_predict(fx, gammas, Ynew = rbind(fx$Ynew, 100))
  expect_identical(long$errs, ref)
  for (Ynew in list(fx$Ynew[1:3, , drop = FALSE], matrix(0, 0, 1),
                    matrix(fx$Ynew[1:2], 1, 2))) {
    for (gs in list(gammas, list())) {
      err <- quiet(tryCatch(call_predict(fx, gs, Ynew = Ynew), error = identity))
      expect_identical(class(err)[1], "std::logic_error")
      expect_identical(conditionMessage(err),
                       sprintf("rnc_solver_path_predict(): Ynew holds %d elements for 4 new observations",
                               length(Ynew)))
    }
  }
})

test_that("faults of the training path and wrong shapes end the call", {
  fx <- make_path_data(8, 2, 3, seed = 35)
  g <- make_gammas(2, 2, seed = 35)
  cases <- list(
    list(args = list(Y = cbind(fx$Y, fx$Y)), class = "std::invalid_argument",
         msg = "rnc_solver_path(): Y must have exactly one column, not 2"),
    list(args = list(gammas = list(c(1, 1), "x")), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(L21 = fx$L21[, 1:7]), class = "std::logic_error",
         msg = "matrix multiplication: incompatible matrix dimensions: 3x7 and 8x2"),
    list(args = list(L21 = fx$L21[1:2, ]), class = "std::logic_error",
         msg = "solve(): number of rows in given matrices must be the same"),
    list(args = list(Xnew = fx$Xnew[, 1, drop = FALSE]), class = "std::logic_error",
         msg = "matrix multiplication: incompatible matrix dimensions: 3x1 and 2x1"),
    list(args = list(Xnew = fx$Xnew[1:2, ]), class = "std::logic_error",
         msg = "addition: incompatible matrix dimensions: 3x1 and 2x1")
  )
  for (cs in cases) {
    gammas <- if (is.null(cs$args$gammas)) g else cs$args$gammas
    cs$args$gammas <- NULL
    err <- tryCatch(do.call(call_predict, c(list(fx, gammas), cs$args)),
                    error = identity)
    expect_identical(conditionMessage(err), cs$msg)
    expect_identical(class(err)[1], cs$class)
  }
})
