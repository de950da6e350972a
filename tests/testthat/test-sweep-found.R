# Faults the malformed-input sweep found, kept as direct cases. Each read
# an empty column or transposed an empty product, which hands Armadillo a null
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

test_that("the node-id path without nodes, covariates or observations", {
  ridge <- list(rep(0.5, 3), rep(2, 3))
  # No nodes: ridge regressions of Y on X.
  a <- sweep_nodeids_path_args(20, 0, 3)
  fit <- do.call(rnc_nodeids_solver_path, replace(a, "gammas", list(ridge)))
  expect_identical(dim(fit$alpha_nodeids), c(0L, 2L))
  expect_equal(fit$alpha, matrix(0, 20, 2))
  ref <- sapply(ridge, function(g) solve(crossprod(a$X) + diag(g), crossprod(a$X, a$Y)))
  expect_equal(fit$beta, ref, tolerance = 1e-8)

  # No covariates: the node intercepts alone.
  a <- sweep_nodeids_path_args(20, 6, 0)
  fit <- do.call(rnc_nodeids_solver_path,
                 replace(a, "gammas", list(list(numeric(0), numeric(0)))))
  nodes <- solve(crossprod(a$Z) + a$lambda * a$L, crossprod(a$Z, a$Y))
  expect_equal(fit$alpha_nodeids, cbind(nodes, nodes), tolerance = 1e-8)
  expect_equal(fit$alpha, a$Z %*% cbind(nodes, nodes), tolerance = 1e-8)
  expect_identical(dim(fit$beta), c(0L, 2L))

  # No observations: everything zero, the observation intercepts empty.
  a <- sweep_nodeids_path_args(0, 6, 3)
  fit <- quiet(do.call(rnc_nodeids_solver_path, replace(a, "gammas", list(ridge))))
  expect_identical(dim(fit$alpha), c(0L, 2L))
  expect_equal(fit$alpha_nodeids, matrix(0, 6, 2))
  expect_equal(fit$beta, matrix(0, 3, 2))
})
