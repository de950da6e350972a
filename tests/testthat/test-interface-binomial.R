# rnc(family = "binomial"): the logistic routine's fit, a plain-R Newton
# oracle, glm() where the model reduces to it, and the stop reasons.

test_that("the binomial fit is the logistic routine's and solves the penalised deviance", {
  net <- iface_network(40, seed = 51)
  d <- iface_data(40, seed = 51)
  X <- as.matrix(d[, c("x1", "x2")])
  fit <- rnc(X, d$yb, net$A, lambda = 0.8, penalty = 0.5, family = "binomial", tol = 1e-12)
  expect_true(fit$converged)
  expect_identical(fit$stop_reason, "converged")
  ref <- oracle_logistic(X, d$yb, net$L, diag(0.5, 2), 0.8)
  expect_lt(rel_diff(unname(coef(fit)), ref$beta), 1e-6)
  expect_lt(rel_diff(unname(coef(fit, type = "intercepts")), ref$alpha), 1e-6)
  expect_equal(unname(fitted(fit)), unname(plogis(ref$alpha + drop(X %*% ref$beta))), tolerance = 1e-6)
  expect_equal(predict(fit, type = "response"), fitted(fit))
  expect_equal(unname(predict(fit)), unname(qlogis(fitted(fit))), tolerance = 1e-10)
  start <- matrix(c(rep(qlogis(mean(d$yb)), 40), 0, 0))
  low <- rnc_logistic_solver(X, matrix(d$yb), net$L, diag(0.5, 2), 0.8, start, 100L, 1e-12, FALSE)
  expect_equal(unname(coef(fit)), low$beta[, 1], tolerance = 1e-12)
  expect_equal(unname(coef(fit, type = "intercepts")), low$alpha[, 1], tolerance = 1e-12)
  dev <- residuals(fit, type = "deviance")
  expect_equal(sum(dev^2), -2 * sum(d$yb * log(fitted(fit)) + (1 - d$yb) * log(1 - fitted(fit))))
})

test_that("a very large lambda gives glm() with one intercept", {
  net <- iface_network(60, seed = 52)
  d <- iface_data(60, seed = 52)
  # The system's condition is about 1e9 here, so successive iterates settle
  # only to about 1e-9 of each other: the default tolerance.
  expect_silent(fit <- rnc(yb ~ x1 + x2, data = d, network = net$A, lambda = 1e7,
                           family = "binomial", tol = 1e-8))
  ref <- glm(yb ~ x1 + x2, data = d, family = binomial)
  expect_equal(coef(fit), coef(ref)[-1], tolerance = 1e-5)
  expect_equal(unname(fitted(fit)), unname(fitted(ref)), tolerance = 1e-5)
})

test_that("the fit says why it stopped and after how many iterations", {
  net <- iface_network(30, seed = 53)
  d <- iface_data(30, seed = 53)
  expect_warning(capped <- rnc(yb ~ x1, data = d, network = net$A, lambda = 1,
                               family = "binomial", max_iter = 2),
                 "reached max_iter = 2 iterations before converging")
  expect_identical(capped[c("converged", "iter", "stop_reason")],
                   list(converged = FALSE, iter = 2L, stop_reason = "max_iter"))
  expect_output(print(capped), "iteration cap \\(2 iterations\\)")
  # separable: y is 1 exactly where x1 > 0, so with x1 unpenalised the
  # optimum is infinite; the warning names the covariate
  d$ys <- as.integer(d$x1 > 0)
  w <- expect_warning(sep <- rnc(ys ~ x1, data = d, network = net$A, lambda = 1,
                                 family = "binomial"),
                      "responses are separated by x1", class = "tarnwick_not_converged")
  expect_identical(w$covariates, "x1")
  expect_true(sep$stop_reason %in% c("diverged", "max_iter"))
  expect_false(sep$converged)
  expect_gt(sep$iter, 0L)
  expect_output(print(sep), "separated")
  ok <- rnc(yb ~ x1, data = d, network = net$A, lambda = 1, family = "binomial")
  expect_output(print(ok), sprintf("Converged after %d iterations", ok$iter))
  expect_output(rnc(yb ~ x1, data = d, network = net$A, lambda = 1, family = "binomial",
                    verbose = TRUE),
                "Finish iteration 1 with loglikelihood")
  # a factor or logical response counts its second level or TRUE as 1
  d$yf <- factor(ifelse(d$yb == 1, "yes", "no"))
  expect_equal(coef(rnc(yf ~ x1, data = d, network = net$A, lambda = 1, family = "binomial")),
               coef(ok))
})

test_that("binomial input errors", {
  net <- iface_network(10, seed = 54)
  d <- iface_data(10, seed = 54)
  X <- as.matrix(d[, c("x1", "x2")])
  cases <- list(
    "cap" = list(call = function() rnc(X, d$yb, net$A, lambda = 1, family = "binomial", max_iter = 0),
                 msg = "`max_iter` must be at least 1"),
    "three levels" = list(call = function() rnc(X, d$f, net$A, lambda = 1, family = "binomial"),
                          msg = "`y` as a factor must have two levels, but it has 3")
  )
  expect_input_errors(cases)
})
