# Cox fits against a plain-R Newton iteration of the penalised partial
# likelihood with its exact Hessian, and against coxph() where the model
# reduces to it.

cox_fixture <- function(m = 20, per = 3, seed = 5) {
  set.seed(seed)
  net <- iface_network(m, seed = seed)
  n <- m * per
  node <- rep(net$names, each = per)
  x1 <- rnorm(n); x2 <- rnorm(n)
  a <- sin(seq_len(m) / 3)[match(node, net$names)]
  time <- round(rexp(n, exp(a + 0.6 * x1 - 0.4 * x2)), 1)   # rounded: tied times
  d <- data.frame(node, x1, x2, time, status = rbinom(n, 1, 0.75),
                  w = runif(n, 0.5, 2), off = rnorm(n, sd = 0.3))
  list(d = d, net = net, L = as.matrix(net$L))
}

test_that("Cox fits are the optimum of the penalised partial likelihood", {
  skip_if_not_installed("survival")
  fx <- cox_fixture()
  d <- fx$d
  idx <- match(d$node, fx$net$names)
  cases <- list(
    efron = list(ties = "efron", lambda = 0.8, penalty = 0),
    breslow = list(ties = "breslow", lambda = 0.8, penalty = 0.3),
    "weights and offset" = list(ties = "efron", lambda = 2, penalty = 0.1, w = TRUE, off = TRUE))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- rnc(survival::Surv(time, status) ~ x1 + x2, data = d, network = fx$net$A,
               lambda = cs$lambda, penalty = cs$penalty, nodes = node,
               weights = if (isTRUE(cs$w)) w, offset = if (isTRUE(cs$off)) off,
               family = cox_ph(cs$ties), tol = 1e-12)
    ref <- oracle_cox_fit(d$time, d$status, cbind(d$x1, d$x2), idx, fx$L, cs$lambda,
                          diag(cs$penalty, 2), weights = if (isTRUE(cs$w)) d$w,
                          offset = if (isTRUE(cs$off)) d$off, ties = cs$ties)
    expect_true(fit$converged, info = nm)
    expect_equal(unname(coef(fit)), ref$beta, tolerance = 1e-8, info = nm)
    expect_equal(unname(coef(fit, type = "intercepts")), ref$alpha, tolerance = 1e-8, info = nm)
    expect_equal(deviance(fit) + cs$lambda * drop(ref$alpha %*% fx$L %*% ref$alpha) +
                   cs$penalty * sum(ref$beta^2), ref$objective, tolerance = 1e-10, info = nm)
    expect_equal(family(fit)$family, "cox")
  }
})

test_that("Cox fits reduce to coxph() with node fixed effects and with one level", {
  skip_if_not_installed("survival")
  fx <- cox_fixture(m = 8, per = 8, seed = 7)
  d <- fx$d
  for (ties in c("efron", "breslow")) {
    fixed <- rnc(survival::Surv(time, status) ~ x1 + x2, data = d, network = fx$net$A,
                 lambda = 0, nodes = node, family = cox_ph(ties), tol = 1e-12)
    ref <- survival::coxph(survival::Surv(time, status) ~ x1 + x2 + factor(node), data = d,
                           ties = ties, control = survival::coxph.control(eps = 1e-10,
                             toler.chol = 1e-12, iter.max = 100))
    expect_equal(unname(coef(fixed)), unname(coef(ref)[1:2]), tolerance = 1e-8, info = ties)
    a <- coef(fixed, type = "intercepts")
    expect_equal(unname(a[-1] - a[1]), unname(coef(ref)[-(1:2)]), tolerance = 1e-7, info = ties)
    expect_equal(deviance(fixed), -2 * ref$loglik[2], tolerance = 1e-10, info = ties)
    # the inference of the exact Hessian: coxph's, one level going to the baseline
    expect_equal(unname(vcov(fixed)), unname(vcov(ref)[1:2, 1:2]), tolerance = 1e-6, info = ties)
    expect_equal(edf(fixed)$total, 8 - 1 + 2, tolerance = 1e-8, info = ties)
    expect_equal(as.numeric(logLik(fixed)), ref$loglik[2], tolerance = 1e-10, info = ties)
    expect_identical(colnames(summary(fixed)$coefficients)[3], "z value")
    one <- rnc(survival::Surv(time, status) ~ x1 + x2, data = d, network = fx$net$A,
               lambda = 1e9, nodes = node, family = cox_ph(ties), tol = 1e-12)
    ref1 <- survival::coxph(survival::Surv(time, status) ~ x1 + x2, data = d, ties = ties)
    expect_equal(unname(coef(one)), unname(coef(ref1)), tolerance = 1e-6, info = ties)
    # centred: the baseline takes the overall level
    expect_lt(abs(mean(coef(one, type = "intercepts"))), 1e-10)
  }
})

test_that("a Cox path is its steps' fits, its inference that of the exact Hessian, its survival curves the Breslow baseline's", {
  skip_if_not_installed("survival")
  fx <- cox_fixture()
  d <- fx$d
  path <- rnc_path(survival::Surv(time, status) ~ x1 + x2, data = d, network = fx$net$A,
                   lambda = 0.5, penalties = c(2, 0.2), nodes = node, family = "cox",
                   tol = 1e-12)
  for (k in 1:2) {
    fit <- rnc(survival::Surv(time, status) ~ x1 + x2, data = d, network = fx$net$A,
               lambda = 0.5, penalty = c(2, 0.2)[k], nodes = node, family = "cox", tol = 1e-12)
    expect_equal(unname(path$beta[, k]), unname(coef(fit)), tolerance = 1e-8)
  }
  fit <- rnc(survival::Surv(time, status) ~ x1 + x2, data = d, network = fx$net$A,
             lambda = 0.5, nodes = node, family = cox_ph("breslow"))
  # martingale residuals of the Breslow baseline sum to 0
  expect_equal(sum(residuals(fit)), 0, tolerance = 1e-8)
  expect_equal(unname(predict(fit, d[1:4, ], nodes = d$node[1:4], type = "response")),
               unname(exp(predict(fit, d[1:4, ], nodes = d$node[1:4]))))
  # a penalised fit's covariance against the oracle's inverse Hessian
  ref <- oracle_cox_fit(d$time, d$status, cbind(d$x1, d$x2), match(d$node, fx$net$names), fx$L,
                        0.5, diag(0, 2), ties = "breslow")
  eta <- ref$eta
  H <- tarnwick:::cox_kernel_cpp(d$time, d$status, integer(), numeric(), eta, "breslow", TRUE,
                                 numeric())$hess
  J <- cbind(outer(match(d$node, fx$net$names), seq_len(nrow(fx$L)), "==") * 1, d$x1, d$x2)
  A <- crossprod(J, H %*% J)
  m <- nrow(fx$L)
  A[1:m, 1:m] <- A[1:m, 1:m] + 0.5 * fx$L
  # the pseudo-inverse: A is singular along the intercepts' constant u only
  u <- c(rep(1, m), 0, 0) / sqrt(m)
  expect_lt(max(abs(A %*% u)), 1e-8)
  Ai <- solve(A + tcrossprod(u)) - tcrossprod(u)
  expect_equal(unname(vcov(fit)), Ai[m + 1:2, m + 1:2], tolerance = 1e-6)
  expect_equal(edf(fit)$total, sum(diag(Ai %*% crossprod(J, H %*% J))), tolerance = 1e-6)
  # survival curves through the Breslow baseline, sum over event times up to
  # t of the events over the risk set's total risk
  times <- c(0, 0.5, 2)
  S <- predict(fit, d[1:3, ], nodes = d$node[1:3], type = "survival", times = times)
  r <- exp(fit$linear.predictors)
  H <- vapply(times, function(t) {
    ev <- sort(unique(d$time[d$status == 1 & d$time <= t]))
    sum(vapply(ev, function(u) sum(d$status == 1 & d$time == u) / sum(r[d$time >= u]), 0))
  }, 0)
  expect_equal(unname(S), exp(-outer(unname(r[1:3]), H)), tolerance = 1e-10)
  expect_input_errors(list(
    "not Surv" = list(call = function() rnc(time ~ x1, data = d, network = fx$net$A, lambda = 1,
                                            nodes = node, family = "cox"),
                      msg = "must be a survival::Surv() object"),
    "no events" = list(call = function() rnc(survival::Surv(time, 0 * status) ~ x1, data = d,
                                             network = fx$net$A, lambda = 1, nodes = node,
                                             family = "cox"),
                       msg = "has no events"),
    "ties" = list(call = function() cox_ph("exact"), msg = "`ties` must be one of")))
})

test_that("Cox cross-validation scores folds by the cross-validated partial likelihood", {
  skip_if_not_installed("survival")
  fx <- cox_fixture(m = 20, per = 4, seed = 9)
  d <- fx$d
  foldid <- rep_len(1:4, nrow(d))
  # log partial likelihood of a linear predictor, by coxph itself
  pl <- function(rows, eta) {
    survival::coxph(survival::Surv(time, status) ~ offset(eta), data = d[rows, ])$loglik
  }
  for (loss in c("deviance", "cindex")) {
    cv <- cv_rnc(survival::Surv(time, status) ~ x1 + x2, data = d, network = fx$net$A,
                 lambda = c(0.3, 3), penalties = c(1, 0.1), foldid = foldid, nodes = node,
                 family = "cox", loss = loss, tol = 1e-12)
    expect_identical(cv$loss, loss)
    tr <- which(foldid != 2); te <- which(foldid == 2)
    fit <- rnc(survival::Surv(time, status) ~ x1 + x2, data = d[tr, ], network = fx$net$A,
               lambda = 3, penalty = 0.1, nodes = node, family = "cox", tol = 1e-12)
    eta_tr <- predict(fit, d[tr, ], nodes = d$node[tr])
    eta_te <- predict(fit, d[te, ], nodes = d$node[te])
    want <- if (loss == "deviance") {
      -2 * (pl(c(tr, te), c(eta_tr, eta_te)) - pl(tr, eta_tr)) / length(te)
    } else {
      survival::concordance(survival::Surv(time, status) ~ eta, data = cbind(d[te, ], eta = eta_te),
                            reverse = TRUE)$concordance
    }
    expect_equal(cv$fold_errors[2, 2, 2], unname(want), tolerance = 1e-6, info = loss)
  }
})

test_that("strata() terms stratify the baseline, as in coxph()", {
  skip_if_not_installed("survival")
  fx <- cox_fixture(m = 8, per = 8, seed = 11)
  d <- fx$d
  d$g <- rep(c("a", "b"), length.out = nrow(d))
  strata <- survival::strata
  fit <- rnc(survival::Surv(time, status) ~ x1 + x2 + strata(g), data = d, network = fx$net$A,
             lambda = 1e9, nodes = node, family = "cox", tol = 1e-12)
  ref <- survival::coxph(survival::Surv(time, status) ~ x1 + x2 + strata(g), data = d)
  expect_equal(unname(coef(fit)), unname(coef(ref)), tolerance = 1e-6)
  expect_identical(names(coef(fit)), c("x1", "x2"))
  expect_equal(deviance(fit), -2 * ref$loglik[2], tolerance = 1e-6)
  expect_equal(unname(residuals(fit)), unname(residuals(ref, type = "martingale")),
               tolerance = 1e-5)
  fitb <- rnc(survival::Surv(time, status) ~ x1 + x2 + strata(g), data = d, network = fx$net$A,
              lambda = 1e9, nodes = node, family = cox_ph("breslow"), tol = 1e-12)
  refb <- survival::coxph(survival::Surv(time, status) ~ x1 + x2 + strata(g), data = d,
                          ties = "breslow")
  expect_equal(unname(residuals(fitb)), unname(residuals(refb, type = "martingale")),
               tolerance = 1e-5)
  ref0 <- oracle_cox_fit(d$time, d$status, cbind(d$x1, d$x2), match(d$node, fx$net$names),
                         fx$L, 0.7, diag(0, 2), strata = d$g)
  fit0 <- rnc(survival::Surv(time, status) ~ x1 + x2 + strata(g), data = d, network = fx$net$A,
              lambda = 0.7, nodes = node, family = "cox", tol = 1e-12)
  expect_equal(unname(coef(fit0)), ref0$beta, tolerance = 1e-8)
  err <- tryCatch(predict(fit0, type = "survival", times = 1), error = identity)
  expect_s3_class(err, "tarnwick_not_available")
})

test_that("a component whose observations are all censored is fitted at its limit", {
  skip_if_not_installed("survival")
  set.seed(1)
  d <- data.frame(node = rep(c("a", "b", "c", "d"), each = 10), x = rnorm(40), time = rexp(40))
  d$status <- rbinom(40, 1, 0.7)
  d$status[d$node == "d"] <- 0
  ed <- data.frame(from = c("a", "b"), to = c("b", "c"))
  expect_warning(fit <- rnc(survival::Surv(time, status) ~ x, data = d, network = ed,
                            vertices = c("a", "b", "c", "d"), lambda = 1, nodes = node,
                            family = "cox", tol = 1e-12),
                 class = "tarnwick_unbounded_intercepts")
  expect_true(fit$converged)
  expect_identical(unname(fit$intercepts[4]), -Inf)
  rest <- d$node != "d"
  ref <- rnc(survival::Surv(time, status) ~ x, data = d[rest, ], network = ed, lambda = 1,
             nodes = node, family = "cox", tol = 1e-12)
  expect_equal(coef(fit), coef(ref), tolerance = 1e-8)
  expect_equal(deviance(fit), deviance(ref), tolerance = 1e-10)
  expect_equal(vcov(fit), vcov(ref), tolerance = 1e-8)
  expect_identical(unname(residuals(fit)[!rest]), rep(0, 10))
})
