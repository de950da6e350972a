# The restricted and marginal likelihood of the network penalty: against a
# plain-R mixed-model oracle, against mgcv's REML and ML, and the search.

reml_case <- function(seed, m = 30, reps = 3, excess = FALSE, split = FALSE) {
  set.seed(seed)
  L <- make_laplacian(m, seed = seed)
  if (split) {
    # two components: cut the edges between the halves
    h <- seq_len(m / 2)
    L[h, -h] <- 0; L[-h, h] <- 0
    diag(L) <- 0; diag(L) <- -rowSums(L)
  }
  if (excess) L[1, 1] <- L[1, 1] + 0.5
  node <- sample(rep(seq_len(m), reps))
  n <- length(node)
  X <- cbind(rnorm(n), rnorm(n), runif(n))
  y <- as.numeric(sin(node / 4) + X %*% c(0.5, -0.3, 0.2) + rnorm(n, sd = 0.5))
  list(L = L, node = node, X = X, y = y, w = runif(n, 0.5, 2))
}

test_that("the Gaussian REML and ML scores are the mixed model's likelihoods", {
  cases <- list(
    "ridge on two covariates, one free" = list(case = reml_case(1), Q = diag(c(0.3, 2, 0))),
    "two components" = list(case = reml_case(2, split = TRUE), Q = diag(c(0.5, 0.5, 0.5))),
    "diagonal excess" = list(case = reml_case(3, excess = TRUE), Q = diag(c(0, 0, 1))),
    "full Q" = list(case = reml_case(4), Q = crossprod(matrix(c(1, 0.5, 0, 0.2, 1, 0.3), 2)))
  )
  for (nm in names(cases)) {
    k <- cases[[nm]]$case; Q <- cases[[nm]]$Q
    for (lambda in c(0.05, 2)) {
      fit <- rnc(k$X, k$y, k$L, lambda = lambda, penalty = Q, weights = k$w, nodes = k$node,
                 type = "laplacian")
      for (method in c("reml", "ml")) {
        expect_equal(reml_score(fit, method)$value,
                     oracle_reml(k$y, k$node, k$X, k$L, lambda, Q, k$w, method),
                     tolerance = 1e-9, info = paste(nm, lambda, method))
      }
    }
  }
})

test_that("scores and choices are mgcv's REML and ML for the mrf smooth", {
  skip_if_not_installed("mgcv")
  L <- named_laplacian(40, seed = 3)
  nm <- rownames(L)
  ev <- eigen(L, symmetric = TRUE, only.values = TRUE)$values
  log_pdet <- sum(log(ev[ev > 1e-8]))
  node <- factor(sample(rep(nm, 3)), levels = nm)
  x <- rnorm(length(node))
  eta <- 1.5 * sin(as.integer(node) / 5) + 0.5 * x
  dats <- list(gaussian = data.frame(y = 1 + eta + rnorm(length(x)), x, node),
               binomial = data.frame(y = rbinom(length(x), 1, plogis(eta)), x, node),
               poisson = data.frame(y = rpois(length(x), exp(eta)), x, node))
  for (family in names(dats)) for (method in c("REML", "ML")) {
    info <- paste(family, method)
    dat <- dats[[family]]
    g <- mgcv::gam(y ~ x + s(node, bs = "mrf", xt = list(penalty = L)), data = dat,
                   method = method, family = family)
    lambda <- g$sp / g$smooth[[1]]$S.scale
    fit <- rnc(y ~ x, data = dat, network = L, nodes = node, lambda = tolower(method),
               family = family)
    expect_lt(abs(log(fit$lambda / lambda)), 1e-3, label = info)
    expect_true(is.na(fit$lambda_search$limit), label = info)
    at <- rnc(y ~ x, data = dat, network = L, nodes = node, lambda = lambda, family = family)
    expect_equal(reml_score(at, tolower(method))$value, as.numeric(g$gcv.ubre) + log_pdet / 2,
                 tolerance = 1e-6, info = info)
  }
})

test_that("the Cox REML choice is mgcv's cox.ph REML choice", {
  skip_if_not_installed("mgcv")
  skip_if_not_installed("survival")
  L <- named_laplacian(30, seed = 5)
  nm <- rownames(L)
  node <- factor(sample(rep(nm, 6)), levels = nm)
  x <- rnorm(length(node))
  t <- rexp(length(x), exp(sin(as.integer(node) / 4) + 0.5 * x))
  cens <- rexp(length(x), 0.3)
  dat <- data.frame(time = pmin(t, cens), status = as.numeric(t <= cens), x, node)
  g <- mgcv::gam(time ~ x + s(node, bs = "mrf", xt = list(penalty = L)), data = dat,
                 family = mgcv::cox.ph(), weights = status, method = "REML")
  lambda <- g$sp / g$smooth[[1]]$S.scale
  fit <- rnc(survival::Surv(time, status) ~ x, data = dat, network = L, nodes = node,
             lambda = "reml", family = cox_ph("breslow"))
  expect_lt(abs(log(fit$lambda / lambda)), 1e-3)
  # the score differs from mgcv's by a constant only
  diffs <- vapply(c(0.3, 3), function(k) {
    f <- rnc(survival::Surv(time, status) ~ x, data = dat, network = L, nodes = node,
             lambda = lambda * k, family = cox_ph("breslow"))
    g2 <- mgcv::gam(time ~ x + s(node, bs = "mrf", xt = list(penalty = L)), data = dat,
                    family = mgcv::cox.ph(), weights = status, method = "REML",
                    sp = g$sp * k)
    reml_score(f)$value - as.numeric(g2$gcv.ubre)
  }, 0)
  expect_equal(diffs[1], diffs[2], tolerance = 1e-6)
  expect_error(reml_score(fit, "ml"), class = "tarnwick_not_available")
})

test_that("the search finds the minimum of a brute-force grid, and says when it hits a limit", {
  k <- reml_case(7, m = 40)
  fit <- rnc(k$X, k$y, k$L, lambda = "reml", penalty = 0.1, nodes = k$node)
  s <- fit$lambda_search
  expect_s3_class(s, "rnc_lambda_search")
  expect_true(is.na(s$limit))
  expect_equal(reml_score(fit)$value, s$value, tolerance = 1e-12)
  grid <- exp(seq(log(fit$lambda) - 1, log(fit$lambda) + 1, length.out = 21))
  values <- vapply(grid, function(l)
    reml_score(rnc(k$X, k$y, k$L, lambda = l, penalty = 0.1, nodes = k$node))$value, 0)
  expect_lte(s$value, min(values) + 1e-9)
  expect_gt(which.min(values), 1); expect_lt(which.min(values), 21)
  out <- paste(capture.output(print(fit), print(s)), collapse = "\n")
  expect_match(out, "minimises REML", fixed = TRUE)
  expect_match(out, "REML search over lambda", fixed = TRUE)

  # responses with no network structure at all and one observation per
  # node: the REML criterion falls towards lambda -> Inf
  set.seed(8)
  L <- make_laplacian(60, seed = 8)
  X <- matrix(rnorm(240), 240)
  node <- rep(1:60, 4)
  y <- rnorm(240) + X[, 1]
  expect_warning(fit0 <- rnc(X, y, L, lambda = "reml", nodes = node),
                      class = "tarnwick_lambda_at_limit")
  expect_identical(fit0$lambda_search$limit, "infinity")
  ev <- fit0$lambda_search$evaluations
  expect_identical(fit0$lambda, max(ev$lambda))
  expect_equal(max(ev$lambda), max(fit0$lambda_search$interval) * 1e4, tolerance = 1e-12)
  expect_true(all(diff(ev$criterion) <= 1e-8))
  cond <- tryCatch(rnc(X, y, L, lambda = "reml", nodes = node), warning = identity)
  expect_identical(cond$criterion, "reml")
  expect_identical(cond$limit, "infinity")
  expect_match(conditionMessage(cond), "lambda -> Inf", fixed = TRUE)

  # one observation per node and a smooth signal: GCV runs towards
  # interpolation on this network; the search says so rather than stop at
  # an end of its grid
  set.seed(9)
  L <- path_laplacian(50)
  y <- sin(1:50 / 3) + rnorm(50, sd = 1e-3)
  fitg <- withCallingHandlers(rnc(matrix(0, 50, 0), y, L, lambda = "gcv"),
                              tarnwick_lambda_at_limit = function(w) invokeRestart("muffleWarning"))
  expect_true(fitg$lambda_search$limit %in% c(NA, "zero"))
})

test_that("families without a likelihood and bad arguments are refused", {
  k <- reml_case(10)
  fit <- rnc(k$X, k$y, k$L, lambda = 0.5, nodes = k$node)
  cnt <- rpois(length(k$y), 3)
  expect_error(rnc(k$X, cnt, k$L, lambda = "reml", nodes = k$node, family = "quasipoisson"),
               class = "tarnwick_not_available")
  expect_error(reml_score(fit, "bic"), class = "tarnwick_input_error")
  expect_error(reml_score(lm(k$y ~ 1)), class = "tarnwick_input_error")
  expect_error(reml_score(rnc(k$X, k$y, k$L, lambda = 0, nodes = k$node)),
               "needs a positive `lambda`", class = "tarnwick_input_error")
})

test_that("penalty = \"reml\" chooses both penalties as mgcv does with a paraPen ridge", {
  skip_if_not_installed("mgcv")
  L <- named_laplacian(40, seed = 11)
  nm <- rownames(L)
  node <- factor(sample(rep(nm, 4)), levels = nm)
  X <- matrix(rnorm(length(node) * 4), ncol = 4, dimnames = list(NULL, paste0("x", 1:4)))
  y <- as.numeric(sin(as.integer(node) / 4) + X %*% c(0.4, -0.2, 0.1, 0) + rnorm(length(node)))
  g <- mgcv::gam(y ~ X + s(node, bs = "mrf", xt = list(penalty = L)),
                 paraPen = list(X = list(diag(4))), method = "REML")
  fit <- rnc(X, y, L, nodes = as.character(node), lambda = "reml", penalty = "reml")
  s <- fit$lambda_search
  expect_lt(abs(log(fit$lambda / (g$sp[2] / g$smooth[[1]]$S.scale))), 1e-3)
  expect_lt(abs(log(s$penalty / g$sp[1])), 1e-3)
  expect_equal(fit$penalty, diag(s$penalty, 4))
  expect_match(paste(capture.output(print(s)), collapse = "\n"), "lambda and the coefficient penalty")
  # lambda held: the penalty alone
  fit1 <- rnc(X, y, L, nodes = as.character(node), lambda = fit$lambda, penalty = "reml")
  expect_lt(abs(log(fit1$lambda_search$penalty / s$penalty)), 1e-3)
  expect_error(rnc(X, y, L, nodes = as.character(node), lambda = "gcv", penalty = "reml"),
               "so `lambda` must be \"reml\" or a number", class = "tarnwick_input_error")
  expect_error(rnc(X, y, L, nodes = as.character(node), lambda = 1, penalty = "bic"),
               class = "tarnwick_input_error")
})
