# Posterior spread of intercepts and predictions, intervals, posterior
# draws and simulated responses, against dense plain-R inverses, mgcv and lm.

# The dense posterior covariance sigma^2 A^-1 of (alpha, beta) of a fit.
dense_posterior <- function(fit) {
  m <- length(fit$intercepts)
  n <- length(fit$y)
  w <- if (fit$family$iterative) fit$working_weights else if (is.null(fit$weights)) rep(1, n)
       else fit$weights
  ZX <- cbind(outer(fit$node_index, seq_len(m), "=="), fit$x)
  A <- crossprod(ZX, w * ZX)
  A[1:m, 1:m] <- A[1:m, 1:m] + fit$lambda * as.matrix(fit$laplacian)
  p <- ncol(fit$x)
  if (p) A[m + 1:p, m + 1:p] <- A[m + 1:p, m + 1:p] + fit$penalty
  sigma(fit)^2 * solve(A)
}

# A node-id Gaussian fixture: family_data() with a response y.
gaussian_fixture <- function(m = 30, seed = 3) {
  fx <- family_data(m, per = 2:4, seed = seed)
  set.seed(seed)
  fx$d$y <- sin(fx$index / 4) + 0.5 * fx$d$x1 - 0.3 * fx$d$x2 + rnorm(nrow(fx$d), sd = 0.4)
  fx
}

test_that("intercept sds match the dense inverse and mgcv's Vp, exact and by selected inversion", {
  skip_if_not_installed("mgcv")
  fx <- gaussian_fixture()
  d <- fx$d
  net <- fx$net$A
  lambda <- 0.7
  fit <- rnc(y ~ x1 + x2, data = d, network = net, lambda = lambda, nodes = node)
  V <- dense_posterior(fit)
  m <- length(fit$intercepts)
  for (method in c("exact", "selected")) {
    ne <- node_effects(fit, method = method)
    expect_equal(ne$std.error, unname(sqrt(diag(V))[1:m]), tolerance = 1e-10, info = method)
    expect_identical(attr(ne, "method"), method)
  }
  # mgcv: intercept of node j = parametric intercept + smooth at j
  nm <- fx$net$names
  L <- fx$net$L
  dimnames(L) <- list(nm, nm)
  dat <- data.frame(y = d$y, x1 = d$x1, x2 = d$x2, node = factor(d$node, levels = nm))
  form <- y ~ x1 + x2 + s(node, bs = "mrf", xt = list(penalty = L))
  sc <- mgcv::gam(form, data = dat, fit = FALSE)$smooth[[1]]$S.scale
  gm <- mgcv::gam(form, data = dat, sp = lambda * sc)
  Xp <- predict(gm, data.frame(x1 = 0, x2 = 0, node = factor(nm, levels = nm)), type = "lpmatrix")
  expect_equal(node_effects(fit)$std.error, unname(sqrt(rowSums((Xp %*% gm$Vp) * Xp))),
               tolerance = 1e-6)
  # predictions at training nodes: link and (trivially) response scale
  nd <- d[c(1, 5, 40), ]
  pg <- predict(gm, transform(nd, node = factor(node, levels = nm)), se.fit = TRUE)
  for (type in c("link", "response")) {
    p <- predict(fit, nd, nodes = node, se.fit = TRUE, type = type)
    expect_equal(unname(p$se.fit), as.vector(pg$se.fit), tolerance = 1e-6, info = type)
    expect_equal(p$residual.scale, sigma(fit))
  }
})

test_that("selected inversion equals the dense inverse across families, shapes and unbounded nodes", {
  fx <- family_data(40, per = 1:3, seed = 5)
  d <- fx$d
  net <- fx$net$A
  d$y <- d$x1 + rnorm(nrow(d))
  d$zero <- d$succ
  cases <- list(
    "gaussian, no covariates" = quote(rnc(y ~ 0, data = d, network = net, lambda = 2, nodes = node)),
    "gaussian, ridge" = quote(rnc(y ~ x1 + x2, data = d, network = net, lambda = 0.3, penalty = 1,
                                  nodes = node)),
    "binomial" = quote(rnc(cbind(succ, fail) ~ x1 + x2, data = d, network = net, lambda = 0.5,
                           nodes = node, family = "binomial")),
    "quasipoisson" = quote(rnc(count ~ x1 + x2 + offset(log(expo)), data = d, network = net,
                               lambda = 0.5, nodes = node, family = "quasipoisson")))
  for (nm in names(cases)) {
    fit <- eval(cases[[nm]])
    V <- dense_posterior(fit)
    m <- length(fit$intercepts)
    ex <- node_effects(fit, method = "exact")
    expect_equal(ex$std.error, unname(sqrt(diag(V))[1:m]), tolerance = 1e-8, info = nm)
    expect_equal(node_effects(fit, method = "selected")$std.error, ex$std.error,
                 tolerance = 1e-10, info = nm)
  }
  # a component whose responses are all 0 is unbounded: NA spread there,
  # the rest as the fit without that component
  L <- as.matrix(Matrix::bdiag(fx$net$L, path_laplacian(6)))
  y <- c(d$y > 0, rep(0, 6))
  node <- c(fx$index, 40 + 1:6)
  x <- c(d$x1, rnorm(6))
  fit <- suppressWarnings(rnc(cbind(x = x), y, network = L, lambda = 1, nodes = node,
                              family = "binomial"))
  ne <- node_effects(fit, method = "selected")
  expect_true(all(is.na(ne$std.error[41:46])))
  rest <- rnc(cbind(x = x[1:nrow(d)]), y[1:nrow(d)], network = fx$net$L, lambda = 1,
              nodes = fx$index, family = "binomial")
  expect_equal(ne$std.error[1:40], node_effects(rest)$std.error, tolerance = 1e-6)
})

test_that("the compiled selected inversion takes any Cholesky factor and refuses malformed ones", {
  A <- make_spd(25, seed = 2)
  F <- methods::as(t(chol(A)), "CsparseMatrix")
  F <- methods::as(Matrix::drop0(F), "dtCMatrix")
  expect_equal(tarnwick:::rnc_selected_inverse_diagonal(F@p, F@i, F@x, 25L), diag(solve(A)),
               tolerance = 1e-10)
  # malformed factors in a child process: a refused one must not crash it
  res <- run_child(function() {
    sel <- function(p, i, x, n) tryCatch({ tarnwick:::rnc_selected_inverse_diagonal(p, i, x, n); "ran" },
                                         error = conditionMessage)
    list(short = sel(c(0L, 2L), c(0L, 1L), c(1, 0.5), 2L),
         overrun = sel(c(0L, 9L, 10L), c(0L, 1L), c(1, 0.5), 2L),
         negative = sel(c(0L, 1L, 2L), c(0L, 1L), c(-1, 1), 2L),
         # entries (3, 1) and (2, 1) but not (3, 2): not a filled pattern
         open = sel(c(0L, 3L, 4L, 5L), c(0L, 1L, 2L, 1L, 2L), c(2, 0.5, 0.5, 2, 2), 3L))
  })
  out <- expect_child_ok(res, "selected inversion of malformed factors")
  expect_match(out$short, "p must have n + 1", fixed = TRUE)
  expect_match(out$overrun, "do not describe one compressed-column matrix", fixed = TRUE)
  expect_match(out$negative, "positive diagonal entry", fixed = TRUE)
  expect_match(out$open, "not closed in column 1", fixed = TRUE)
})

test_that("the stochastic estimate is unbiased within its reported errors on a 2000-node random graph", {
  set.seed(11)
  m <- 2000
  e <- cbind(sample.int(m, 5 * m, TRUE), sample.int(m, 5 * m, TRUE))
  e <- e[e[, 1] != e[, 2], ]
  A <- Matrix::sparseMatrix(i = e[, 1], j = e[, 2], x = 1, dims = c(m, m))
  A <- (A + Matrix::t(A)) > 0
  node <- sample.int(m, 3000, TRUE)
  x <- rnorm(3000)
  y <- 0.5 * x + rnorm(3000)
  fit <- rnc(cbind(x = x), y, network = A * 1, lambda = 0.5, nodes = node)
  exact <- node_effects(fit, method = "exact")
  seed_before <- .Random.seed
  st <- node_effects(fit, method = "stochastic")
  expect_identical(.Random.seed, seed_before)
  expect_identical(attr(st, "method"), "stochastic")
  # at the default number of draws, every sd within 5%; unbiased variances,
  # their mean relative error over the nodes is ~1e-4
  expect_lt(max(abs(st$std.error / exact$std.error - 1)), 0.05)
  expect_lt(abs(mean(st$std.error^2 / exact$std.error^2 - 1)), 2e-3)
  # the reported errors are themselves estimates from the draws, so their
  # z-scores have tails a little heavier than the normal's
  z <- with(node_effects(fit, method = "stochastic", samples = 100),
            (std.error - exact$std.error) / mc.error)
  expect_lt(quantile(abs(z), 0.999), 4.5)
  expect_identical(node_effects(fit, method = "stochastic"), st)
})

test_that("se.fit at training and new nodes matches the dense computation, on both scales", {
  fx <- family_data(30, per = 2:4, seed = 7)
  d <- fx$d
  train_nodes <- fx$net$names[1:24]
  tr <- d[d$node %in% train_nodes, ]
  te <- d[!d$node %in% train_nodes, ][1:8, ]
  te <- rbind(te, tr[1:3, ])
  keep <- fx$net$edges$from %in% train_nodes & fx$net$edges$to %in% train_nodes
  edges <- fx$net$edges
  cases <- list(
    gaussian = quote(rnc(x1 ~ x2, data = tr, network = edges[keep, ], lambda = 0.4,
                         penalty = 0.2, nodes = node)),
    binomial = quote(rnc(cbind(succ, fail) ~ x1 + x2, data = tr, network = edges[keep, ],
                         lambda = 0.4, nodes = node, family = "binomial")))
  for (nm in names(cases)) {
    fit <- eval(cases[[nm]])
    V <- dense_posterior(fit)
    m <- length(fit$intercepts)
    # the joint Laplacian's blocks, training nodes in the fit's order
    Lj <- graph_laplacian(edges)
    pos <- match(names(fit$intercepts), rownames(Lj))
    new <- setdiff(seq_len(nrow(Lj)), pos)
    M <- -solve(as.matrix(Lj[new, new]), as.matrix(Lj[new, pos]))
    rownames(M) <- rownames(Lj)[new]
    R <- t(vapply(te$node, function(v) if (v %in% names(fit$intercepts))
      as.numeric(names(fit$intercepts) == v) else M[v, ], numeric(m)))
    X <- model.matrix(fit)[1:nrow(te), , drop = FALSE]
    X[] <- as.matrix(te[colnames(X)])
    RX <- cbind(R, X)
    se <- sqrt(rowSums((RX %*% V) * RX))
    eta <- drop(RX %*% c(fit$intercepts, fit$coefficients))
    p <- predict(fit, te, nodes = node, network = edges, se.fit = TRUE)
    expect_equal(unname(p$fit), unname(eta), tolerance = 1e-8, info = nm)
    expect_equal(unname(p$se.fit), unname(se), tolerance = 1e-8, info = nm)
    pr <- predict(fit, te, nodes = node, network = edges, se.fit = TRUE, type = "response")
    expect_equal(unname(pr$se.fit), unname(se * fit$family$mu.eta(eta)), tolerance = 1e-8,
                 info = nm)
  }
})

test_that("binomial se.fit matches mgcv on link and response scale", {
  skip_if_not_installed("mgcv")
  fx <- family_data(30, per = 2:4, seed = 9)
  case <- family_cases()[["binomial, cbind(successes, failures)"]]
  lambda <- 0.8
  fit <- fit_family_case(case, fx, lambda, 0)
  nm <- fx$net$names
  L <- fx$net$L
  dimnames(L) <- list(nm, nm)
  g <- case$glm(fx$d)
  dat <- data.frame(y = g$y, wt = g$weights, x1 = fx$d$x1, x2 = fx$d$x2,
                    node = factor(fx$d$node, levels = nm))
  form <- y ~ x1 + x2 + s(node, bs = "mrf", xt = list(penalty = L))
  sc <- mgcv::gam(form, family = binomial(), data = dat, weights = wt, fit = FALSE)$smooth[[1]]$S.scale
  gm <- mgcv::gam(form, family = binomial(), data = dat, weights = wt, sp = lambda * sc,
                  control = mgcv::gam.control(epsilon = 1e-12))
  nd <- fx$d[c(2, 17, 50), ]
  for (type in c("link", "response")) {
    p <- predict(fit, nd, nodes = node, se.fit = TRUE, type = type)
    pg <- predict(gm, transform(nd, node = factor(node, levels = nm)), se.fit = TRUE, type = type)
    expect_equal(unname(p$fit), as.vector(pg$fit), tolerance = 1e-5, info = type)
    expect_equal(unname(p$se.fit), as.vector(pg$se.fit), tolerance = 1e-5, info = type)
  }
})

test_that("with lambda = 0, se.fit and intervals are those of lm with node fixed effects", {
  fx <- gaussian_fixture(20, seed = 4)
  d <- fx$d
  fit <- rnc(y ~ x1 + x2, data = d, network = fx$net$A, lambda = 0, nodes = node)
  lmfit <- lm(y ~ 0 + factor(node, levels = fx$net$names) + x1 + x2, data = d)
  nd <- d[c(3, 9, 30), ]
  for (interval in c("confidence", "prediction")) {
    ours <- predict(fit, nd, interval = interval, se.fit = TRUE)
    ref <- predict(lmfit, nd, interval = interval, se.fit = TRUE)
    expect_equal(unname(ours$fit), unname(ref$fit), tolerance = 1e-8, info = interval)
    expect_equal(unname(ours$se.fit), unname(ref$se.fit), tolerance = 1e-8, info = interval)
    expect_equal(ours$residual.scale, ref$residual.scale, tolerance = 1e-8)
  }
  # the fitted values' own se.fit, with the nodes taken from the fit
  expect_equal(unname(predict(fit, se.fit = TRUE)$se.fit),
               unname(predict(lmfit, se.fit = TRUE)$se.fit), tolerance = 1e-8)
  expect_equal(unname(predict(fit, nd)), unname(predict(lmfit, nd)), tolerance = 1e-8)
  expect_equal(confint(fit, type = "intercepts")[, 1],
               unname(confint(lmfit)[1:20, 1]), tolerance = 1e-8, ignore_attr = TRUE)
})

test_that("intervals and tidy data frames of the intercepts, and exponentiated estimates", {
  fx <- family_data(25, per = 2:3, seed = 2)
  d <- fx$d
  pois <- rnc(count ~ x1 + x2 + offset(log(expo)), data = d, network = fx$net$A, lambda = 0.5,
              nodes = node, family = "poisson")
  ne <- node_effects(pois, level = 0.9)
  q <- qnorm(0.95)
  expect_equal(ne$conf.high - ne$estimate, q * ne$std.error)
  ci <- confint(pois, parm = c("v3", "v1"), level = 0.9, type = "intercepts")
  expect_equal(unname(ci), unname(as.matrix(ne[c(3, 1), c("conf.low", "conf.high")])))
  expect_identical(rownames(ci), c("v3", "v1"))
  ti <- tidy(pois, type = "intercepts", conf.int = TRUE, conf.level = 0.9, exponentiate = TRUE)
  expect_equal(ti$estimate, exp(ne$estimate))
  expect_equal(ti$conf.low, exp(ne$conf.low))
  expect_equal(ti$std.error, ne$std.error)
  tc <- tidy(pois, conf.int = TRUE, exponentiate = TRUE)
  expect_equal(tc$conf.high, unname(exp(confint(pois)[, 2])))
  # quasipoisson: t on the residual degrees of freedom
  qp <- rnc(count ~ x1 + x2 + offset(log(expo)), data = d, network = fx$net$A, lambda = 0.5,
            nodes = node, family = "quasipoisson")
  ne <- node_effects(qp)
  expect_equal(ne$conf.high - ne$estimate, qt(0.975, df.residual(qp)) * ne$std.error)
  err <- error_of(tidy(rnc(x1 ~ x2, data = d, network = fx$net$A, lambda = 1, nodes = node),
                       exponentiate = TRUE))
  expect_s3_class(err, "tarnwick_input_error")
  expect_match(conditionMessage(err), "log or logit link", fixed = TRUE)
})

test_that("predict and augment take new rows with their nodes from newdata, and refuse unknown arguments", {
  fx <- gaussian_fixture(20, seed = 8)
  d <- fx$d
  fit <- rnc(y ~ x1 + x2, data = d, network = fx$net$A, lambda = 0.5, nodes = node)
  three <- d[c(4, 11, 30), ]
  expected <- predict(fit, three, nodes = three$node)
  expect_equal(predict(fit, three, nodes = node), expected)
  expect_equal(predict(fit, three), expected)
  au <- augment(fit, newdata = three)
  expect_identical(nrow(au), 3L)
  expect_equal(au$.fitted, unname(expected))
  expect_equal(au$.resid, three$y - unname(expected))
  expect_equal(augment(fit, newdata = three, nodes = node)$.fitted, unname(expected))
  expect_input_errors(list(
    unknown = list(call = function() predict(fit, three, nodes = node, intervals = "x"),
                   msg = "unused argument: `intervals`"),
    interval_binomial = list(
      call = function() predict(rnc(cbind(succ, fail) ~ x1, data = d, network = fx$net$A,
                                    lambda = 1, nodes = node, family = "binomial"),
                                three, interval = "confidence"),
      msg = "`interval` is for Gaussian fits"),
    level = list(call = function() predict(fit, three, se.fit = TRUE, level = 1),
                 msg = "`level` must be below 1"),
    samples = list(call = function() node_effects(fit, method = "stochastic", samples = 1),
                   msg = "`samples` must be at least 2"),
    method = list(call = function() node_effects(fit, method = "dense"),
                  msg = "`method` must be one of"),
    parm = list(call = function() confint(fit, parm = "nope", type = "intercepts"),
                msg = "`parm` must name nodes of the fit")))
})

test_that("Cox intercepts have their spread about the network's level; draws and simulations are refused", {
  skip_if_not_installed("survival")
  fx <- cox_fixture(40)
  x <- cbind(x = fx$eta)
  L <- make_laplacian(20)
  node <- rep(1:20, 2)
  fit <- rnc(x, survival::Surv(fx$time, fx$status), network = L, lambda = 1,
             nodes = node, penalty = 0.1, family = "cox")
  # the penalised Hessian of the partial likelihood in (intercepts, x) by
  # dense sums over the risk sets; its pseudo-inverse is the posterior
  # covariance about the common level, which no observation sees
  H <- r_cox(fx$time, fx$status, fit$linear.predictors)$hess
  J <- cbind(diag(20)[node, ], x)
  A <- crossprod(J, H %*% J)
  A[1:20, 1:20] <- A[1:20, 1:20] + L
  A[21, 21] <- A[21, 21] + 0.1
  e <- eigen((A + t(A)) / 2, symmetric = TRUE)
  keep <- e$values > 1e-10 * max(e$values)
  V <- e$vectors[, keep] %*% (t(e$vectors[, keep]) / e$values[keep])
  ne <- node_effects(fit)
  expect_equal(ne$std.error, sqrt(diag(V)[1:20]), tolerance = 1e-8)
  expect_equal(ne$conf.high - ne$estimate, qnorm(0.975) * ne$std.error)
  for (call in list(function() predict(fit, se.fit = TRUE), function() posterior_draws(fit, 5),
                    function() simulate(fit))) {
    expect_s3_class(error_of(call()), "tarnwick_not_available")
  }
})

test_that("posterior draws have the posterior's mean and covariance, from a fixed seed", {
  fx <- gaussian_fixture(15, seed = 6)
  fit <- rnc(y ~ x1 + x2, data = fx$d, network = fx$net$A, lambda = 0.5, penalty = 0.3,
             nodes = node)
  V <- dense_posterior(fit)
  seed_before <- .Random.seed
  dr <- posterior_draws(fit, 6000, seed = 3)
  expect_identical(.Random.seed, seed_before)
  theta <- rbind(dr$intercepts, dr$coefficients)
  expect_identical(dim(theta), c(17L, 6000L))
  expect_identical(rownames(dr$coefficients), c("x1", "x2"))
  # 6000 draws: sds within about 1.3% (one standard error), covariances
  # within about 0.013 sd_i sd_j
  sd <- sqrt(diag(V))
  expect_lt(max(abs(rowMeans(theta) - c(fit$intercepts, fit$coefficients)) / sd), 0.06)
  expect_lt(max(abs(cov(t(theta)) - V) / outer(sd, sd)), 0.07)
  expect_identical(posterior_draws(fit, 6000, seed = 3), dr)
})

test_that("simulate draws the fitted model's responses for each family", {
  fx <- family_data(20, per = 3, seed = 12)
  d <- fx$d
  d$y <- d$x1 + rnorm(nrow(d))
  nsim <- 4000
  fits <- list(
    gaussian = rnc(y ~ x1, data = d, network = fx$net$A, lambda = 1, nodes = node, weights = w),
    binomial = rnc(cbind(succ, fail) ~ x1, data = d, network = fx$net$A, lambda = 1, nodes = node,
                   family = "binomial"),
    poisson = rnc(count ~ x1, data = d, network = fx$net$A, lambda = 1, nodes = node,
                  family = "poisson"))
  spread <- list(gaussian = sigma(fits$gaussian) / sqrt(d$w),
                 binomial = sqrt(fitted(fits$binomial) * (1 - fitted(fits$binomial)) / d$trials),
                 poisson = sqrt(fitted(fits$poisson)))
  for (nm in names(fits)) {
    before <- .Random.seed
    s <- simulate(fits[[nm]], nsim = nsim, seed = 42)
    expect_identical(.Random.seed, before, info = nm)
    expect_identical(dim(s), c(nrow(d), as.integer(nsim)))
    expect_identical(names(s)[1:2], c("sim_1", "sim_2"))
    z <- (rowMeans(s) - fitted(fits[[nm]])) / (spread[[nm]] / sqrt(nsim))
    expect_lt(max(abs(z)), 4.5, label = nm)
    expect_lt(max(abs(apply(s, 1, sd) / spread[[nm]] - 1)), 0.08, label = nm)
    expect_identical(simulate(fits[[nm]], nsim = 2, seed = 42), s[, 1:2], ignore_attr = TRUE)
  }
  counts <- as.matrix(simulate(fits$binomial, 3, seed = 1)) * d$trials
  expect_equal(counts, round(counts))
})

test_that("hatvalues are lm's at lambda = 0 and sum to the edf", {
  fx <- gaussian_fixture(15, seed = 8)
  d <- fx$d
  free <- rnc(y ~ x1 + x2, data = d, network = fx$net$A, lambda = 0, nodes = node, weights = w)
  ref <- lm(y ~ 0 + factor(node) + x1 + x2, data = d, weights = w)
  expect_equal(unname(hatvalues(free)), unname(hatvalues(ref)), tolerance = 1e-8)
  for (family in c("gaussian", "binomial", "poisson")) {
    y <- switch(family, gaussian = d$y, binomial = as.numeric(d$prop > 0.5), poisson = d$count)
    fit <- rnc(cbind(x1 = d$x1, x2 = d$x2), y, fx$net$A, lambda = 0.7, penalty = 0.2,
               nodes = d$node, family = family)
    h <- hatvalues(fit)
    expect_equal(sum(h), edf(fit, method = "exact")$total, tolerance = 1e-8, info = family)
    expect_true(all(h >= 0 & h <= 1 + 1e-12), info = family)
  }
  expect_error(hatvalues(free, type = "x"), class = "tarnwick_input_error")
})
