# Faults the malformed-input sweep found, kept as direct cases. Each took an
# empty column out of a matrix without rows, which hands Armadillo a null
# pointer (undefined behaviour, reported by the sanitize command).

test_that("fits without observations give empty intercepts and zero coefficients", {
  a <- sweep_ls_args(0, 3)
  fit <- rnc_solver(a$X, a$Y, a$L, a$Q, diag(0), a$lambda)
  expect_identical(dim(fit$alpha), c(0L, 1L))
  expect_equal(fit$beta, matrix(0, 3, 1))

  pa <- sweep_path_args(0, 3, K = 4)
  path <- quiet(rnc_solver_path(pa$X, pa$Y, pa$L, pa$lambda, pa$gammas))
  expect_identical(dim(path$alpha), c(0L, 4L))
  expect_equal(path$beta, matrix(0, 3, 4))
})

test_that("prediction for no new observations gives one NaN per path step", {
  pa <- sweep_predict_args(n_new = 0, K = 40)
  res <- quiet(do.call(rnc_solver_path_predict, pa))
  expect_identical(dim(res$errs), c(40L, 1L))
  expect_true(all(is.nan(res$errs)))
})
