# rnc_path(): every step is the single fit of rnc() for its penalty, through
# the path routines; selection, prediction, plot and input errors.

path_fixture <- function(n = 30, seed = 21) {
  list(net = iface_network(n, seed = seed), d = iface_data(n, seed = seed))
}

test_that("each step of a ridge path is the single fit for that penalty", {
  fx <- path_fixture()
  X <- as.matrix(fx$d[, c("x1", "x2")])
  ridge <- c(50, 3, 0.2, 0)
  path <- rnc_path(X, fx$d$y, fx$net$A, lambda = 1.1, penalties = ridge)
  expect_identical(dim(path$beta), c(2L, 4L))
  expect_identical(dim(path$intercepts), c(30L, 4L))
  steps <- paste0("s", 1:4)
  expect_identical(dimnames(path$beta), list(c("x1", "x2"), steps))
  expect_identical(colnames(path$intercepts), steps)
  for (s in seq_along(ridge)) {
    ref <- oracle_fit(X, fx$d$y, fx$net$L, diag(ridge[s], 2), 1.1)
    expect_lt(rel_diff(path$beta[, s], ref$beta), 1e-8)
    expect_lt(rel_diff(path$intercepts[, s], ref$alpha), 1e-8)
  }
  low <- rnc_solver_path(X, matrix(fx$d$y), fx$net$L, 1.1, lapply(ridge, rep, 2))
  expect_equal(unname(path$beta), low$beta, tolerance = 1e-12)
  expect_equal(unname(path$intercepts), low$alpha, tolerance = 1e-12)
})

test_that("penalty vectors are diagonal penalties, shared shapes or not, zeros included", {
  fx <- path_fixture(seed = 22)
  X <- as.matrix(fx$d[, c("x1", "x2")])
  X <- cbind(X, x3 = X[, 1] + rnorm(30, sd = 0.5))
  steps <- list(c(1, 2, 4), c(0.5, 1, 2), c(3, 0.1, 1), c(0, 1, 1), c(0, 0, 0), c(2, 2, 2))
  path <- rnc_path(X, fx$d$y, fx$net$A, lambda = 0.6, penalties = steps)
  expect_null(path$ridge)
  for (s in seq_along(steps)) {
    ref <- oracle_fit(X, fx$d$y, fx$net$L, diag(steps[[s]]), 0.6)
    expect_lt(rel_diff(path$beta[, s], ref$beta), 1e-8)
    expect_lt(rel_diff(path$intercepts[, s], ref$alpha), 1e-8)
  }
  # a path of one step, with or without a shared shape, is that step's fit
  for (s in c(1, 4)) {
    one <- rnc_path(X, fx$d$y, fx$net$A, lambda = 0.6, penalties = steps[s])
    expect_identical(dimnames(one$intercepts), list(rownames(path$intercepts), "s1"))
    expect_equal(one$intercepts[, 1], path$intercepts[, s], tolerance = 1e-10)
    expect_equal(one$beta[, 1], path$beta[, s], tolerance = 1e-10)
  }
})

test_that("a node-id path matches single node-id fits", {
  fx <- path_fixture(n = 20, seed = 23)
  set.seed(23)
  idx <- sample(20, 45, TRUE)
  X <- matrix(rnorm(90), 45, 2)
  y <- rnorm(45) + idx / 5
  steps <- list(c(4, 4), c(1, 3), c(0, 2))
  path <- rnc_path(X, y, fx$net$A, lambda = 0.9, penalties = steps, nodes = fx$net$names[idx])
  expect_identical(path$form, "node")
  N <- diag(20)[idx, ]
  for (s in seq_along(steps)) {
    ref <- oracle_fit(X, y, fx$net$L, diag(steps[[s]]), 0.9, N = N)
    expect_lt(rel_diff(path$beta[, s], ref$beta), 1e-8)
    expect_lt(rel_diff(path$intercepts[, s], ref$alpha), 1e-8)
  }
})

test_that("coef, predict, print and plot of a path", {
  fx <- path_fixture(seed = 24)
  d <- fx$d
  tr <- 1:24
  path <- rnc_path(y ~ x1 + x2, data = d[tr, ], network = fx$net$edges, lambda = 1,
                   penalties = c(10, 1, 0.1), nodes = node)
  expect_identical(rownames(coef(path)), c("x1", "x2"))
  expect_equal(coef(path, penalty = 1), coef(path)[, 2, drop = FALSE])
  expect_equal(coef(path, step = 3, type = "intercepts"), path$intercepts[, 3, drop = FALSE])
  pred <- predict(path, d[25:30, ], nodes = d$node[25:30])
  expect_identical(dim(pred), c(6L, 3L))
  for (s in 1:3) {
    fit <- rnc(y ~ x1 + x2, data = d[tr, ], network = fx$net$edges, lambda = 1,
               penalty = path$ridge[s], nodes = node)
    expect_equal(unname(pred[, s]), unname(predict(fit, d[25:30, ], nodes = d$node[25:30])),
                 tolerance = 1e-8)
  }
  expect_equal(unname(predict(path)[, 2]),
               unname(fitted(rnc(y ~ x1 + x2, data = d[tr, ], network = fx$net$edges,
                                 lambda = 1, penalty = 1, nodes = node))), tolerance = 1e-8)
  expect_output(print(path), "3 steps")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(path))
  expect_invisible(plot(rnc_path(y ~ x1 + x2, data = d, network = fx$net$edges, lambda = 1,
                                 penalties = list(c(1, 2), c(0, 1)), nodes = node)))
})

test_that("the default penalties run from strong to weak shrinkage", {
  fx <- path_fixture(seed = 25)
  path <- rnc_path(y ~ x1 + x2, data = fx$d, network = fx$net$A, lambda = 1)
  expect_gte(length(path$ridge), 30)
  expect_true(all(diff(path$ridge) < 0))
  norms <- sqrt(colSums(path$beta^2))
  expect_lt(norms[1], 0.05 * norms[length(norms)])
})

test_that("path input errors", {
  fx <- path_fixture(n = 10, seed = 26)
  d <- fx$d
  d$w <- 1
  X <- as.matrix(d[, c("x1", "x2")])
  path <- rnc_path(X, d$y, fx$net$A, lambda = 1, penalties = c(2, 1))
  cases <- list(
    "wrong vector length" = list(call = function() rnc_path(X, d$y, fx$net$A, 1, penalties = list(1:3)),
                                 msg = "`penalties[[1]]` must hold 2 finite non-negative numbers"),
    "negative ridge" = list(call = function() rnc_path(X, d$y, fx$net$A, 1, penalties = c(1, -1)),
                            msg = "`penalties` must be finite non-negative ridge values"),
    "empty list" = list(call = function() rnc_path(X, d$y, fx$net$A, 1, penalties = list()),
                        msg = "`penalties` is an empty list"),
    "no covariates" = list(call = function() rnc_path(y ~ 1, data = d, network = fx$net$A, lambda = 1),
                           msg = "needs covariates"),
    "penalty off the path" = list(call = function() coef(path, penalty = 5),
                                  msg = "penalty 5 is outside the path: its ridge values run from 1 to 2"),
    "step out of range" = list(call = function() coef(path, step = 3),
                               msg = "`step` must be step numbers from 1 to 2")
  )
  expect_input_errors(cases)
})
