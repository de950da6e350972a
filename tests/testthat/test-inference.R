# Inference for fits of rnc(): effective degrees of freedom, scale,
# likelihood, covariance and the summaries built on them, against lm(),
# glm() and a dense plain-R hat matrix.

# Fits whose penalties vanish, each with the lm() or glm() fit of the same
# model: a very large lambda on a connected network (one intercept for all)
# and lambda = 0 with node ids (node fixed effects), no coefficient penalty,
# some weights 0.
unpenalised_cases <- function() {
  n <- 200
  net <- iface_network(n, seed = 3)
  d <- iface_data(n, seed = 3)
  set.seed(4)
  d$w <- sample(1:3, n, TRUE)
  d$w[c(5, 17)] <- 0
  m <- 25
  netm <- iface_network(m, seed = 5)
  dm <- iface_data(2 * n, seed = 6)
  dm$node <- netm$names[rep_len(seq_len(m), 2 * n)][sample.int(2 * n)]
  dm$y <- dm$y + 2 * sin(match(dm$node, netm$names))
  dm$w <- rep(d$w, 2)
  # glm's covariance uses the working weights of its last iteration
  tight <- glm.control(epsilon = 1e-14, maxit = 50)
  list(
    "gaussian, lambda 1e8" = list(
      fit = rnc(y ~ x1 + x2 + f, data = d, network = net$A, lambda = 1e8, weights = w),
      ref = lm(y ~ x1 + x2 + f, data = d, weights = w)),
    "binomial, lambda 1e8" = list(
      fit = rnc(yb ~ x1 + x2, data = d, network = net$A, lambda = 1e8, weights = w,
                family = "binomial"),
      ref = glm(yb ~ x1 + x2, family = binomial, data = d, weights = w, control = tight)),
    "gaussian, node ids, lambda 0" = list(
      fit = rnc(y ~ x1 + x2, data = dm, network = netm$A, lambda = 0, nodes = node,
                weights = w),
      ref = lm(y ~ x1 + x2 + factor(node), data = dm, weights = w)),
    "binomial, node ids, lambda 0" = list(
      fit = rnc(yb ~ x1 + x2, data = dm, network = netm$A, lambda = 0, nodes = node,
                family = "binomial"),
      ref = glm(yb ~ x1 + x2 + factor(node), family = binomial, data = dm, control = tight)))
}

test_that("with vanishing penalties the inference is that of lm() and glm()", {
  for (nm in names(cases <- unpenalised_cases())) {
    fit <- cases[[nm]]$fit
    ref <- cases[[nm]]$ref
    binomial <- inherits(ref, "glm")
    x <- names(coef(fit))
    expect_equal(unname(coef(fit)), unname(coef(ref)[x]), tolerance = 1e-6, info = nm)
    e <- edf(fit, method = "exact")
    p <- length(x)
    expect_equal(e$total, ref$rank, tolerance = 1e-5, info = nm)
    expect_equal(e$coefficients, p, tolerance = 1e-5, info = nm)
    expect_equal(e$intercepts, ref$rank - p, tolerance = 1e-5, info = nm)
    expect_equal(df.residual(fit), df.residual(ref), tolerance = 1e-5, info = nm)
    expect_equal(sigma(fit), if (binomial) 1 else sigma(ref), tolerance = 1e-5, info = nm)
    ll <- logLik(fit)
    expect_equal(as.numeric(ll), as.numeric(logLik(ref)), tolerance = 1e-5, info = nm)
    expect_equal(attr(ll, "df"), attr(logLik(ref), "df"), tolerance = 1e-5, info = nm)
    expect_equal(attr(ll, "nobs"), nobs(ref), info = nm)
    expect_equal(AIC(fit), AIC(ref), tolerance = 1e-5, info = nm)
    # glm's logLik counts observations of zero weight in BIC's n; nobs() does not
    expect_equal(BIC(fit), AIC(ref) + (log(nobs(ref)) - 2) * attr(logLik(ref), "df"),
                 tolerance = 1e-5, info = nm)
    expect_equal(vcov(fit), vcov(ref)[x, x], tolerance = 1e-5, info = nm)
    expect_equal(summary(fit)$coefficients, coef(summary(ref))[x, ], tolerance = 1e-5,
                 info = nm)
    ci <- if (binomial) confint.default(ref, x, level = 0.9) else confint(ref, x, level = 0.9)
    expect_equal(confint(fit, level = 0.9), ci, tolerance = 1e-5, info = nm)
  }
})

# A dense plain-R oracle of the working hat matrix: its trace split into the
# intercepts' and coefficients' shares, and the coefficient block of A^-1.
oracle_inference <- function(X, L, Q, lambda, w, N) {
  m <- ncol(N); p <- ncol(X)
  Z <- cbind(N, X)
  P <- matrix(0, m + p, m + p)
  P[1:m, 1:m] <- lambda * L
  P[m + seq_len(p), m + seq_len(p)] <- Q
  Ainv <- solve(crossprod(Z, w * Z) + P)
  B <- Ainv %*% t(w * Z)                       # theta = B y
  list(intercepts = sum(diag(N %*% B[1:m, ])),
       coefficients = if (p) sum(diag(X %*% B[m + 1:p, , drop = FALSE])) else 0,
       cov = unname(Ainv[m + seq_len(p), m + seq_len(p), drop = FALSE]))
}

test_that("the exact edf and the covariance match a dense hat matrix", {
  bn <- binomial_nodes_data()
  net <- iface_network(40, seed = 8)
  d <- iface_data(40, seed = 8)
  Qfull <- matrix(c(2, 0.5, 0.5, 1), 2)
  cases <- list(
    "gaussian, observations" = list(
      fit = rnc(cbind(x1 = d$x1, x2 = d$x2), d$y, net$A, lambda = 0.7, penalty = Qfull),
      N = diag(40)),
    "gaussian, no covariates" = list(
      fit = rnc(matrix(0, 40, 0), d$y, net$A, lambda = 0.7), N = diag(40)),
    "gaussian, nodes, weights, an empty node" = list(
      fit = rnc(bn$X, bn$d$yb + bn$d$x1, bn$net$A, lambda = 2, penalty = c(0, 0.3),
                nodes = bn$d$node, weights = bn$d$w, offset = bn$d$off),
      N = bn$N),
    "binomial, nodes, weights, an empty node" = list(
      fit = rnc(bn$X, bn$d$yb, bn$net$A, lambda = 2, penalty = 0.3, nodes = bn$d$node,
                weights = bn$d$w, offset = bn$d$off, family = "binomial"),
      N = bn$N))
  for (nm in names(cases)) {
    fit <- cases[[nm]]$fit
    binomial <- family(fit)$family == "binomial"
    mu <- fitted(fit)
    w0 <- if (is.null(fit$weights)) rep(1, length(mu)) else fit$weights
    w <- if (binomial) w0 * mu * (1 - mu) else w0
    o <- oracle_inference(fit$x, as.matrix(fit$laplacian), fit$penalty, fit$lambda, w,
                          cases[[nm]]$N)
    e <- edf(fit, method = "exact")
    expect_equal(e$intercepts, o$intercepts, tolerance = 1e-8, info = nm)
    expect_equal(e$coefficients, o$coefficients, tolerance = 1e-8, info = nm)
    expect_equal(e$total, o$intercepts + o$coefficients, tolerance = 1e-8, info = nm)
    s2 <- if (binomial) 1 else sum(w * residuals(fit)^2) / (sum(w0 > 0) - e$total)
    expect_equal(unname(vcov(fit)), s2 * o$cov, tolerance = 1e-8, info = nm)
  }
})

test_that("the stochastic edf agrees with the exact one within its standard error", {
  n <- 3000
  L <- graph_laplacian(cbind(c(1:(n - 1), sample.int(n, n)), c(2:n, sample.int(n, n))))
  set.seed(11)
  X <- matrix(rnorm(2 * n), n, 2)
  y <- sin(seq_len(n) / 50) + X %*% c(1, -1) + rnorm(n)
  fit <- rnc(X, y, L, lambda = 2, penalty = 0.5)
  exact <- edf(fit)
  expect_identical(exact$method, "exact")
  state <- .Random.seed
  est <- edf(fit, method = "stochastic", probes = 40)
  expect_identical(.Random.seed, state)
  expect_identical(est$method, "stochastic")
  expect_gt(est$se, 0)
  expect_lt(abs(est$total - exact$total), 3 * est$se)
  expect_equal(est$coefficients, exact$coefficients)
  # the same probes every time, other probes from another seed
  expect_identical(edf(fit, method = "stochastic", probes = 40), est)
  expect_false(edf(fit, method = "stochastic", probes = 40, seed = 2)$total == est$total)
})

test_that("lambda = \"gcv\" and \"aic\" find the minimum of a brute-force grid", {
  net <- iface_network(60, seed = 21)
  d <- iface_data(180, seed = 21)
  d$node <- net$names[rep(1:60, 3)]
  d$y <- d$y + sin(rep(1:60, 3) / 5)
  for (criterion in c("gcv", "aic")) {
    fit <- rnc(y ~ x1 + x2, data = d, network = net$A, lambda = criterion, penalty = 0.1,
               nodes = node)
    s <- fit$lambda_search
    expect_identical(s$criterion, criterion)
    score <- function(f) if (criterion == "gcv") gcv(f) else AIC(f)
    expect_equal(score(fit), s$value, tolerance = 1e-10, info = criterion)
    expect_equal(fit$lambda, s$evaluations$lambda[which.min(s$evaluations$criterion)])
    grid <- exp(seq(log(s$interval[1]), log(s$interval[2]), length.out = 41))
    values <- vapply(grid, function(l) {
      score(rnc(y ~ x1 + x2, data = d, network = net$A, lambda = l, penalty = 0.1, nodes = node))
    }, 0)
    best <- which.min(values)
    expect_lte(s$value, min(values) + 1e-6 * abs(min(values)))
    expect_gte(fit$lambda, grid[max(best - 1, 1)], label = criterion)
    expect_lte(fit$lambda, grid[min(best + 1, 41)], label = criterion)
    expect_match(paste(capture.output(print(fit)), collapse = "\n"),
                 sprintf("minimises %s", toupper(criterion)), fixed = TRUE)
  }
  # the binomial AIC of these data falls all the way to lambda -> Inf
  expect_warning(fitb <- rnc(yb ~ x1 + x2, data = d, network = net$A, lambda = "aic",
                             nodes = node, family = "binomial"),
                 class = "tarnwick_lambda_at_limit")
  expect_identical(fitb$lambda_search$limit, "infinity")
  expect_equal(AIC(fitb), fitb$lambda_search$value, tolerance = 1e-10)
  expect_lte(fitb$lambda_search$value, min(fitb$lambda_search$evaluations$criterion))
})

test_that("standardize = TRUE penalises scaled covariates and reports the original scale", {
  net <- iface_network(60, seed = 31)
  d <- iface_data(60, seed = 31)
  X <- cbind(a = d$x1 * 100, b = d$x2 / 10 + 3)
  w <- seq(0.5, 2, length.out = 60)
  s <- apply(X, 2, function(v) sqrt(sum(w * (v - sum(w * v) / sum(w))^2) / sum(w)))
  fit <- rnc(X, d$y, net$A, lambda = 0.5, penalty = 2, weights = w, standardize = TRUE)
  scaled <- rnc(sweep(X, 2, s, "/"), d$y, net$A, lambda = 0.5, penalty = 2, weights = w)
  expect_equal(coef(fit), coef(scaled) / s, tolerance = 1e-8)
  expect_equal(coef(fit, "intercepts"), coef(scaled, "intercepts"), tolerance = 1e-8)
  expect_equal(sqrt(diag(vcov(fit))), sqrt(diag(vcov(scaled))) / s, tolerance = 1e-8)
  expect_equal(edf(fit)$total, edf(scaled)$total, tolerance = 1e-8)
  expect_equal(fit$scale, s, tolerance = 1e-12, ignore_attr = TRUE)
  expect_match(paste(capture.output(print(fit)), collapse = "\n"),
               "ridge 2 on the standardised covariates", fixed = TRUE)
  plain <- rnc(X, d$y, net$A, lambda = 0.5, penalty = 2, weights = w)
  expect_null(plain$scale)
  expect_false(isTRUE(all.equal(coef(plain), coef(fit))))
})

# Gaussian and binomial node-id fits on a network of two components (the
# last ten nodes joined only among themselves), one observation per node,
# and the data with a missing covariate whose row na.exclude keeps aside.
two_component_fits <- function() {
  net <- iface_network(50, seed = 41)
  d <- iface_data(50, seed = 41)
  d$x2[7] <- NA
  A <- net$A
  A[41:50, 1:40] <- A[1:40, 41:50] <- 0
  A[cbind(41:49, 42:50)] <- A[cbind(42:50, 41:49)] <- 1
  fits <- lapply(c(gaussian = "gaussian", binomial = "binomial"), function(family) {
    f <- if (family == "gaussian") y ~ x1 + x2 else yb ~ x1 + x2
    rnc(f, data = d, network = A, lambda = 0.3, nodes = node, family = family,
        na.action = na.exclude)
  })
  list(fits = fits, d = d, A = A)
}

test_that("summary holds the fit's numbers and prints them", {
  fx <- two_component_fits()
  A <- fx$A
  for (family in names(fx$fits)) {
    fit <- fx$fits[[family]]
    s <- summary(fit)
    expect_identical(c(s$nodes, s$edges, s$components), c(50L, sum(A[upper.tri(A)] != 0), 2L),
                     info = family)
    expect_equal(s$edf$total, edf(fit)$total, info = family)
    expect_equal(s$aic, AIC(fit), info = family)
    expect_equal(s$bic, BIC(fit), info = family)
    expect_equal(s$gcv, gcv(fit), info = family)
    expect_equal(s$coefficients[, 2], sqrt(diag(vcov(fit))), info = family)
    expect_equal(unname(s$intercepts[c("Min", "Max", "SD")]),
                 c(range(coef(fit, "intercepts")), sd(coef(fit, "intercepts"))), info = family)
    out <- paste(capture.output(print(s)), collapse = "\n")
    for (piece in c("2 connected components", "Effective degrees of freedom",
                    if (family == "binomial") "Converged after" else "Residual standard error"))
      expect_match(out, piece, fixed = TRUE, info = family)
  }
})

test_that("tidy, glance and augment hold the fit's numbers", {
  fx <- two_component_fits()
  d <- fx$d
  for (family in names(fx$fits)) {
    fit <- fx$fits[[family]]
    td <- tidy(fit, conf.int = TRUE, conf.level = 0.8)
    expect_identical(td$term, c("x1", "x2"))
    expect_equal(as.matrix(td[, 2:5]), unname(summary(fit)$coefficients), ignore_attr = TRUE,
                 info = family)
    expect_equal(cbind(td$conf.low, td$conf.high), unname(confint(fit, level = 0.8)),
                 info = family)
    ti <- tidy(fit, type = "intercepts")
    expect_identical(ti$term, names(coef(fit, "intercepts")))
    expect_equal(ti$estimate, unname(coef(fit, "intercepts")))

    g <- glance(fit)
    expect_identical(nrow(g), 1L)
    expect_equal(unlist(g[c("nobs", "edf", "sigma", "logLik", "AIC", "BIC", "deviance",
                             "lambda")]),
                 c(nobs = 49, edf = edf(fit)$total, sigma = sigma(fit),
                   logLik = as.numeric(logLik(fit)), AIC = AIC(fit), BIC = BIC(fit),
                   deviance = deviance(fit), lambda = 0.3),
                 info = family)

    a <- augment(fit, data = d)
    expect_identical(nrow(a), 50L)
    expect_true(is.na(a$.fitted[7]) && is.na(a$.intercept[7]))
    expect_equal(a$.fitted, unname(fitted(fit)), info = family)
    expect_equal(a$.resid, unname(residuals(fit)), info = family)
    expect_equal(a$.intercept[-7], unname(coef(fit, "intercepts")[d$node[-7]]), info = family)
    expect_identical(nrow(augment(fit)), 49L)
  }
  path <- rnc_path(y ~ x1, data = d, network = fx$A, lambda = 0.3, penalties = c(1, 0.1),
                   nodes = node)
  expect_identical(tidy(path), as.data.frame(path))
})

test_that("wrong arguments of the inference functions are input errors", {
  net <- iface_network(30, seed = 51)
  d <- iface_data(30, seed = 51)
  fit <- rnc(y ~ x1 + x2, data = d, network = net$A, lambda = 1)
  expect_input_errors(list(
    "method" = list(call = function() edf(fit, method = "dense"),
                    msg = "`method` must be one of \"auto\", \"exact\", \"stochastic\", not dense"),
    "one probe" = list(call = function() edf(fit, probes = 1), msg = "`probes` must be at least 2"),
    "probes not a count" = list(call = function() sigma(fit, probes = 2.5),
                                msg = "`probes` must be one whole number"),
    "not a fit" = list(call = function() edf(lm(y ~ x1, d)),
                       msg = "`object` must be a fit from rnc()"),
    "level" = list(call = function() confint(fit, level = 95), msg = "`level` must be below 1"),
    "parm" = list(call = function() confint(fit, "x3"), msg = "`parm` must name coefficients"),
    "criterion" = list(call = function() rnc(y ~ x1, data = d, network = net$A, lambda = "bic"),
                       msg = "`lambda` must be a number >= 0, \"reml\", \"ml\", \"gcv\" or \"aic\", not bic"),
    "two criteria" = list(call = function() rnc(y ~ x1, data = d, network = net$A,
                                                lambda = c("gcv", "aic")),
                          msg = "`lambda` must be a number >= 0, \"reml\", \"ml\", \"gcv\" or \"aic\""),
    "no edges to search" = list(call = function() rnc(y ~ x1, data = d, network = diag(0, 30),
                                                      lambda = "gcv"),
                                msg = "a grid of network penalties needs a network with edges"),
    "standardize" = list(call = function() rnc(y ~ x1, data = d, network = net$A, lambda = 1,
                                               standardize = NA),
                         msg = "`standardize` must be TRUE or FALSE"),
    "tidy type" = list(call = function() tidy(fit, type = "nodes"),
                       msg = "`type` must be one of \"coefficients\", \"intercepts\""),
    "augment rows" = list(call = function() augment(fit, data = d[1:10, ]),
                          msg = "`data` has 10 rows but the fit has 30 observations")))
  big <- rnc(matrix(rnorm(10001)), rnorm(10001), cbind(1:10000, 2:10001), lambda = 1)
  expect_input_errors(list(
    "exact too large" = list(call = function() edf(big, method = "exact"),
                             msg = "beyond the 10000 nodes")))
})
