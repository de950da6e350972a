# Intervals that count the uncertainty of a lambda chosen by REML: against
# mgcv's unconditional covariance and its first-order term.

test_that("the first-order correction is mgcv's, and the whole within its second-order term", {
  skip_if_not_installed("mgcv")
  set.seed(4)
  L <- named_laplacian(40, seed = 3)
  nm <- rownames(L)
  node <- factor(sample(rep(nm, 3)), levels = nm)
  x <- rnorm(length(node))
  dat <- data.frame(y = 1 + 1.5 * sin(as.integer(node) / 5) + 0.5 * x + rnorm(length(x)),
                    x, node)
  g <- mgcv::gam(y ~ x + s(node, bs = "mrf", xt = list(penalty = L)), data = dat,
                 method = "REML")
  fit <- rnc(y ~ x, data = dat, network = L, nodes = node, lambda = "reml")
  Xp <- predict(g, data.frame(x = 0, node = factor(nm, levels = nm)), type = "lpmatrix")
  # mgcv's Hessian is over log(sp) and log(scale): its inverse's sp entry is
  # the variance of log(sp) with the scale profiled out, as ours is
  Vr <- solve(g$outer.info$hess)[1, 1]
  J <- unname((Xp %*% g$db.drho)[, 1])
  ne0 <- node_effects(fit)
  ne1 <- node_effects(fit, unconditional = TRUE)
  expect_equal(ne1$estimate, ne0$estimate)
  expect_equal(ne1$std.error^2 - ne0$std.error^2, Vr * J^2, tolerance = 1e-4)
  # mgcv adds a second-order term from the derivative of its Cholesky factor
  Vc <- unname(rowSums((Xp %*% vcov(g, unconditional = TRUE)) * Xp))
  expect_true(all(ne1$std.error >= ne0$std.error))
  expect_equal(ne1$std.error, sqrt(Vc), tolerance = 0.01)
  # the coefficient's intervals, and the intercepts' through confint()
  se_x <- sqrt(diag(vcov(fit)) + Vr * g$db.drho[2, 1]^2)
  q <- qt(0.975, df.residual(fit))
  expect_equal(unname(confint(fit, unconditional = TRUE)[1, ]),
               unname(coef(fit)[1] + c(-1, 1) * q * se_x), tolerance = 1e-6)
  ci <- confint(fit, type = "intercepts", unconditional = TRUE, parm = 1:3)
  expect_equal(unname(ci[, 1]), ne1$conf.low[1:3])
  # predictions at training nodes, and at a node new to the network
  nd <- dat[c(2, 9, 30), ]
  p0 <- predict(fit, nd, nodes = node, se.fit = TRUE)
  p1 <- predict(fit, nd, nodes = node, se.fit = TRUE, unconditional = TRUE)
  Xn <- predict(g, nd, type = "lpmatrix")
  expect_equal(unname(p1$se.fit^2 - p0$se.fit^2),
               unname(Vr * (Xn %*% g$db.drho)[, 1]^2), tolerance = 1e-4)
  pg <- predict(g, nd, se.fit = TRUE, unconditional = TRUE)
  expect_equal(unname(p1$se.fit), as.vector(pg$se.fit), tolerance = 0.01)
  # the joint network: a node "new" joined to the first two
  A <- -L
  diag(A) <- 0
  Aj <- rbind(cbind(A, 0), 0)
  Aj[41, 1:2] <- Aj[1:2, 41] <- 1
  dimnames(Aj) <- list(c(nm, "new"), c(nm, "new"))
  Lj <- graph_laplacian(Aj)
  pn0 <- predict(fit, data.frame(x = 0.3), nodes = "new", network = Lj, se.fit = TRUE)
  pn1 <- predict(fit, data.frame(x = 0.3), nodes = "new", network = Lj, se.fit = TRUE,
                 unconditional = TRUE)
  # a new node's intercept is the mean of its neighbours': so is its derivative
  d_new <- mean((Xp %*% g$db.drho)[1:2, 1]) + 0.3 * g$db.drho[2, 1]
  expect_equal(unname(pn1$se.fit^2 - pn0$se.fit^2), Vr * unname(d_new)^2, tolerance = 1e-3)
  iv <- predict(fit, nd, nodes = node, interval = "confidence", unconditional = TRUE)
  expect_equal(unname(iv[, "upr"] - iv[, "fit"]),
               unname(qt(0.975, df.residual(fit)) * p1$se.fit))
})

test_that("fits without a chosen lambda, or at its limit, or of other families, are refused", {
  set.seed(8)
  L <- make_laplacian(60, seed = 8)
  X <- matrix(rnorm(240), 240)
  node <- rep(1:60, 4)
  y <- rnorm(240) + X[, 1]
  fixed <- rnc(X, y, L, lambda = 1, nodes = node)
  expect_error(node_effects(fixed, unconditional = TRUE), class = "tarnwick_input_error",
               regexp = "lambda was given")
  gcv <- suppressWarnings(rnc(X, y + sin(node), L, lambda = "gcv", nodes = node))
  expect_error(confint(gcv, unconditional = TRUE), class = "tarnwick_input_error",
               regexp = "chosen by GCV")
  # at a limit of the search the spread is the conditional one, with a warning
  at_limit <- suppressWarnings(rnc(X, y, L, lambda = "reml", nodes = node))
  expect_warning(ne <- node_effects(at_limit, unconditional = TRUE),
                 class = "tarnwick_lambda_at_limit", regexp = "lambda -> Inf")
  expect_identical(ne, node_effects(at_limit))
  yb <- rbinom(240, 1, plogis(sin(node / 6) * 2))
  bin <- rnc(X, yb, L, lambda = "reml", nodes = node, family = "binomial")
  expect_error(node_effects(bin, unconditional = TRUE), class = "tarnwick_not_available")
  expect_error(node_effects(fixed, unconditional = NA), class = "tarnwick_input_error",
               regexp = "unconditional")
  # the same refusals of the integrated spread, by each of its entries
  cases <- list(
    list(function() node_effects(fixed, unconditional = "integrated"), "tarnwick_input_error",
         "unconditional = \"integrated\".*lambda was given"),
    list(function() confint(gcv, unconditional = "integrated"), "tarnwick_input_error",
         "chosen by GCV"),
    list(function() predict(fixed, X[1:2, , drop = FALSE], nodes = 1:2, se.fit = TRUE,
                            unconditional = "integrated"), "tarnwick_input_error", "lambda was given"),
    list(function() node_effects(bin, unconditional = "integrated"), "tarnwick_not_available",
         "binomial"),
    list(function() node_effects(fixed, unconditional = "mixture"), "tarnwick_input_error",
         "`unconditional` must be TRUE, FALSE or \"integrated\", not mixture"),
    list(function() confint(fixed, unconditional = c(TRUE, FALSE)), "tarnwick_input_error",
         "`unconditional` must be"))
  for (i in seq_along(cases))
    expect_error(cases[[i]][[1]](), class = cases[[i]][[2]], regexp = cases[[i]][[3]], info = i)
  expect_warning(ne <- node_effects(at_limit, unconditional = "integrated"),
                 class = "tarnwick_lambda_at_limit", regexp = "integrated")
  expect_equal(ne, node_effects(at_limit), ignore_attr = "lambda")
  expect_equal(attr(ne, "lambda"), data.frame(lambda = at_limit$lambda, weight = 1))
})
