# The Cox partial-likelihood kernels against survival::coxph, central
# differences and the dense plain-R sums of helper-cox.R; the edge cases of
# the data; and the penalised Newton oracle against coxph.

test_that("the deviance is coxph's -2 log partial likelihood, with ties, weights and strata", {
  skip_if_not_installed("survival")
  fx <- cox_fixture()
  expect_true(any(fx$weights == 0) && any(fx$weights %% 1 != 0))
  cases <- list(ties_only = list(), weights = list(weights = fx$weights),
                strata = list(strata = fx$strata),
                both = list(strata = fx$strata, weights = fx$weights))
  for (ties in c("breslow", "efron")) {
    for (nm in names(cases)) {
      args <- c(list(time = fx$time, status = fx$status, eta = fx$eta, ties = ties),
                cases[[nm]])
      got <- do.call(cox_kernel, args)$deviance
      expect_equal(got, -2 * do.call(coxph_loglik, args), tolerance = 1e-12,
                   info = paste(ties, nm))
    }
  }
})

test_that("gradient, working weights and Hessian are the derivatives of the deviance", {
  fx <- cox_fixture(n = 30, seed = 2)
  v <- sin(seq_along(fx$time))
  for (ties in c("breslow", "efron")) {
    info <- ties
    k <- cox_kernel(fx$time, fx$status, fx$eta, fx$strata, fx$weights, ties,
                    hessian = TRUE, v = v)
    grad_at <- function(e) cox_kernel(fx$time, fx$status, e, fx$strata, fx$weights, ties)$grad
    dev_at <- function(e) cox_kernel(fx$time, fx$status, e, fx$strata, fx$weights, ties)$deviance
    expect_equal(k$grad, -0.5 * drop(central_jacobian(dev_at, fx$eta)), tolerance = 1e-7,
                 info = info)
    expect_equal(k$hess, -central_jacobian(grad_at, fx$eta), tolerance = 1e-7, info = info)
    dense <- r_cox(fx$time, fx$status, fx$eta, fx$strata, fx$weights, ties)
    expect_equal(k$grad, dense$grad, tolerance = 1e-12, info = info)
    expect_equal(k$hess, dense$hess, tolerance = 1e-12, info = info)
    expect_equal(k$hdiag, diag(k$hess), tolerance = 1e-14, info = info)
    expect_equal(k$hv, drop(k$hess %*% v), tolerance = 1e-12, info = info)
    expect_gt(min(eigen(k$hess, symmetric = TRUE, only.values = TRUE)$values), -1e-12)
    # Observations of zero weight count nowhere: the rest is the fit without them.
    zero <- fx$weights == 0
    expect_true(all(k$grad[zero] == 0 & k$hdiag[zero] == 0 & k$hess[zero, ] == 0))
    sub <- cox_kernel(fx$time[!zero], fx$status[!zero], fx$eta[!zero], fx$strata[!zero],
                      fx$weights[!zero], ties, hessian = TRUE)
    expect_equal(k$hess[!zero, !zero], sub$hess, tolerance = 1e-14, info = info)
    expect_equal(k$deviance, sub$deviance, tolerance = 1e-14, info = info)
  }
})

test_that("the baseline cumulative hazard is basehaz()'s, tie-corrected for Efron", {
  skip_if_not_installed("survival")
  fx <- cox_fixture()
  set.seed(3)
  x <- rnorm(length(fx$time))
  keep <- fx$weights > 0
  dat <- data.frame(time = fx$time, status = fx$status, x = x, s = fx$strata,
                    w = fx$weights)[keep, ]
  for (ties in c("breslow", "efron")) {
    fit <- survival::coxph(survival::Surv(time, status) ~ x + strata(s), data = dat,
                           weights = w, ties = ties, init = 0.7,
                           control = survival::coxph.control(iter.max = 0, timefix = FALSE))
    ref <- survival::basehaz(fit, centered = FALSE)
    got <- cox_kernel(fx$time, fx$status, 0.7 * x, fx$strata, fx$weights, ties)$baseline
    # basehaz() also lists the censoring times, where the hazard does not move.
    at <- match(paste0("s=", got$stratum, " ", got$time), paste(ref$strata, ref$time))
    expect_false(anyNA(at))
    expect_equal(got$cumhaz, ref$hazard[at], tolerance = 1e-12, info = ties)
    events <- unique(dat[dat$status == 1, c("s", "time")])
    expect_equal(length(got$time), nrow(events), info = ties)
  }
})

test_that("degenerate data and extreme linear predictors give exact, finite results", {
  set.seed(4)
  n <- 8
  eta <- rnorm(n)
  cases <- list(
    all_censored = list(time = 1:n, status = rep(0, n)),
    single_event = list(time = 1:n, status = replace(rep(0, n), 3, 1)),
    all_tied = list(time = rep(5, n), status = c(1, 1, 0, 1, 1, 1, 0, 1)),
    # stratum 2 has no events: its observations are in no event's risk set
    stratum_no_events = list(time = c(1, 2, 2, 4, 1, 3, 5, 6),
                             status = c(1, 0, 1, 1, 0, 0, 0, 0),
                             strata = rep(1:2, each = 4)),
    eta_1e3 = list(time = c(1, 2, 2, 3, 4, 4, 5, 6), status = c(1, 1, 1, 0, 1, 1, 0, 1),
                   eta = 1e3 * eta),
    eta_1e5 = list(time = c(1, 2, 2, 3, 4, 4, 5, 6), status = c(1, 1, 1, 0, 1, 1, 0, 1),
                   eta = 1e5 * eta))
  for (nm in names(cases)) {
    for (ties in c("breslow", "efron")) {
      cs <- modifyList(list(eta = eta, strata = NULL), cases[[nm]])
      info <- paste(nm, ties)
      k <- cox_kernel(cs$time, cs$status, cs$eta, cs$strata, ties = ties, hessian = TRUE)
      dense <- r_cox(cs$time, cs$status, cs$eta, cs$strata, ties = ties)
      expect_true(all(is.finite(c(k$deviance, k$grad, k$hdiag, k$hess))), info = info)
      expect_equal(k$deviance, -2 * dense$loglik, tolerance = 1e-12, info = info)
      expect_equal(k$grad, dense$grad, tolerance = 1e-12, info = info)
      expect_equal(k$hess, dense$hess, tolerance = 1e-12, info = info)
      # the partial likelihood does not see one shift of eta
      shifted <- cox_kernel(cs$time, cs$status, cs$eta + 1e4, cs$strata, ties = ties)
      expect_equal(shifted$deviance, k$deviance, tolerance = 1e-10, info = info)
    }
  }
  none <- cox_kernel(1:n, rep(0, n), eta, hessian = TRUE)
  expect_identical(c(none$deviance, none$grad, none$hdiag, none$hess), rep(0, 1 + 2 * n + n^2))
  expect_length(none$baseline$time, 0)
  idle <- cox_kernel(cases$stratum_no_events$time, cases$stratum_no_events$status, eta,
                     cases$stratum_no_events$strata)
  expect_identical(c(idle$grad[5:8], idle$hdiag[5:8]), rep(0, 8))
  expect_identical(idle$baseline$stratum, rep(1L, 3))
  # with every time tied, Efron spreads the 6 events over one risk set, and
  # an event alone at the last time is certain: its term is 0
  tied <- cox_kernel(rep(1, 3), c(1, 1, 1), c(0, 0, 0))
  expect_equal(tied$deviance, -2 * (-log(3) - log(2) - log(1)), tolerance = 1e-14)
  expect_equal(cox_kernel(1:2, c(0, 1), c(-7, 30))$deviance, 0)
})

test_that("bad data are errors that name the argument, the observation and the value", {
  ok <- list(time = c(1, 2, 3), status = c(1, 0, 1), eta = c(0, 0.5, -1))
  cases <- list(
    list(list(time = c(1, -2, 3)), "time must be finite and not negative, not -2 \\(observation 2\\)"),
    list(list(time = c(1, NaN, 3)), "time must be finite and not negative, not NaN \\(observation 2\\)"),
    list(list(status = c(1, 2, 0)), "status must be 0 \\(censored\\) or 1 \\(event\\), not 2 \\(observation 2\\)"),
    list(list(status = c(1, 0)), "status must hold 3 values, one per observation, not 2"),
    list(list(weights = c(1, -0.5, 1)), "weights must be finite and not negative, not -0.5 \\(observation 2\\)"),
    list(list(weights = c(1, 1, Inf)), "weights must be finite and not negative, not Inf \\(observation 3\\)"),
    list(list(weights = 1), "weights must hold 3 values"),
    list(list(strata = 1:2), "strata must hold 3 values"),
    list(list(strata = c(1L, 0L, 1L)), "strata must be positive integers, not 0 \\(observation 2\\)"),
    list(list(eta = c(0, NA, 0)), "eta must be finite, not NaN \\(observation 2\\)"),
    list(list(eta = c(0, 1)), "eta must hold 3 values"),
    list(list(ties = "exact"), "ties must be \"breslow\" or \"efron\", not \"exact\""),
    list(list(v = 1), "v must hold 3 values"))
  for (cs in cases) {
    args <- modifyList(ok, cs[[1]])
    expect_error(do.call(cox_kernel, args), cs[[2]], class = "std::invalid_argument",
                 info = cs[[2]])
  }
})

test_that("the penalised Newton oracle is coxph with node effects at lambda 0 and without at a huge lambda", {
  skip_if_not_installed("survival")
  set.seed(5)
  n <- 60
  m <- 5
  node <- rep(1:m, length.out = n)
  X <- cbind(rnorm(n), runif(n))
  time <- sample(1:15, n, TRUE)
  status <- rbinom(n, 1, 0.75)
  w <- round(runif(n, 0.3, 2), 2)
  st <- sample(1:2, n, TRUE)
  off <- rnorm(n, sd = 0.3)
  L <- diag(c(1, 2, 2, 2, 1))
  L[cbind(1:4, 2:5)] <- L[cbind(2:5, 1:4)] <- -1
  Q0 <- matrix(0, 2, 2)
  ctl <- survival::coxph.control(eps = 1e-11, iter.max = 50, timefix = FALSE)
  for (ties in c("efron", "breslow")) {
    free <- oracle_cox_fit(time, status, X, node, L, 0, Q0, weights = w, strata = st,
                           offset = off, ties = ties)
    ref <- survival::coxph(survival::Surv(time, status) ~ X + factor(node) + strata(st) +
                             offset(off), weights = w, ties = ties, control = ctl)
    expect_equal(sum(free$alpha), 0, tolerance = 1e-12, info = ties)
    expect_equal(unname(coef(ref)), c(free$beta, free$alpha[-1] - free$alpha[1]),
                 tolerance = 1e-6, info = ties)
    expect_equal(free$objective, -2 * ref$loglik[2], tolerance = 1e-10, info = ties)
    tied <- oracle_cox_fit(time, status, X, node, L, 1e8, Q0, ties = ties)
    ref <- survival::coxph(survival::Surv(time, status) ~ X, ties = ties, control = ctl)
    expect_equal(tied$beta, unname(coef(ref)), tolerance = 1e-6, info = ties)
    expect_lt(max(abs(tied$alpha)), 1e-6)
  }
})
