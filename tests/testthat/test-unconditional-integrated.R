# Intervals that integrate over a lambda chosen by REML: against a plain-R
# integration over a fine grid of log(lambda), with the restricted
# likelihood of the mixed model (oracle_reml()) as the posterior of
# log(lambda) and the dense posterior of the intercepts and coefficients at
# each grid point.

# The posterior means, standard deviations and central 95% intervals,
# mixed over a grid of rho = log(lambda), of the intercepts, the
# coefficients and the linear predictors rows(R) theta, theta = (alpha,
# beta): the posterior of rho is exp(-REML(rho)) times the prior
# exp(-rho / 2) (flat on the intercepts' prior standard deviation), and at
# each rho theta is t on `df` degrees of freedom about the penalised fit.
brute_force_mixture <- function(y, node, X, L, rho, R, df) {
  m <- nrow(L); p <- ncol(X); n <- length(y)
  D <- cbind(diag(m)[node, , drop = FALSE], X)
  score <- vapply(rho, function(r) oracle_reml(y, node, X, L, exp(r), matrix(0, p, p)), 0)
  lw <- -score - rho / 2
  w <- exp(lw - max(lw))
  w <- w / sum(w)
  per <- lapply(rho, function(r) {
    A <- crossprod(D)
    A[1:m, 1:m] <- A[1:m, 1:m] + exp(r) * L
    Ai <- solve(A)
    theta <- drop(Ai %*% crossprod(D, y))
    res <- y - D %*% theta
    # the REML scale: the level of the connected network and the covariate are free
    phi <- (sum(res^2) + exp(r) * sum(theta[1:m] * (L %*% theta[1:m]))) / (n - 1 - p)
    list(mean = c(theta, drop(R %*% theta)),
         var = phi * c(diag(Ai), rowSums((R %*% Ai) * R)))
  })
  M <- sapply(per, `[[`, "mean")
  S <- sqrt(sapply(per, `[[`, "var"))
  mu <- drop(M %*% w)
  ends <- t(vapply(seq_len(nrow(M)), function(i) vapply(c(0.025, 0.975), function(pr)
    uniroot(function(q) sum(w * pt((q - M[i, ]) / S[i, ], df)) - pr,
            range(M[i, ]) + c(-10, 10) * max(S[i, ]), tol = 1e-10)$root, 0), numeric(2)))
  list(mean = mu, sd = sqrt(drop((S^2 + (M - mu)^2) %*% w)), ends = ends, weights = w)
}

test_that("the integrated spread is the mixture over the REML posterior of log(lambda)", {
  L <- named_laplacian(30, seed = 6)
  nm <- rownames(L)
  set.seed(7)
  node <- rep(1:30, 2)
  x <- rnorm(60)
  e <- eigen(L, symmetric = TRUE)
  alpha <- drop(e$vectors[, 1:29] %*% (rnorm(29) / sqrt(e$values[1:29])))
  y <- alpha[node] + 0.4 * x + rnorm(60)
  fit <- rnc(cbind(x = x), y, L, nodes = nm[node], lambda = "reml")
  # a minimum inside the search, whose curvature leaves rho a standard
  # deviation below the cap of the quadrature's spread
  expect_true(is.na(fit$lambda_search$limit))
  rho0 <- log(fit$lambda)
  nd <- list(X = cbind(x = c(-1, 0.5, 2)), node = c(3, 17, 30))
  R <- cbind(diag(30)[nd$node, ], nd$X)
  # the posterior's right tail is long: as lambda -> Inf the likelihood
  # levels off, and only the prior's exp(-rho / 2) remains
  bf <- brute_force_mixture(y, node, cbind(x = x), L, seq(rho0 - 6, rho0 + 30, by = 0.01), R,
                            df.residual(fit))
  expect_lt(max(bf$weights[c(1, length(bf$weights))]), 1e-8)
  ne0 <- node_effects(fit)
  ne <- node_effects(fit, unconditional = "integrated")
  a <- 1:30
  # seven points on a normal in rho catch that tail in part: means and
  # standard deviations within a few percent of the standard deviation, the
  # ends of the intervals, which the tail moves most, within a quarter of it
  # (0.08 to 0.21 as the search's lambda moves within its tolerance)
  close <- function(actual, expected, sd, info, tol = 0.05) {
    expect_lt(max(abs(actual - expected) / sd), tol, label = info)
  }
  close(ne$estimate, bf$mean[a], bf$sd[a], "means")
  close(ne$std.error, bf$sd[a], bf$sd[a], "standard deviations")
  close(cbind(ne$conf.low, ne$conf.high), bf$ends[a, ], bf$sd[a], "interval ends", 0.25)
  # what the integration adds is larger than that
  expect_gt(max(abs(ne$std.error / ne0$std.error - 1)), 0.1)
  tab <- attr(ne, "lambda")
  expect_equal(nrow(tab), 7)
  expect_equal(sum(tab$weight), 1)
  expect_equal(tab$lambda[4], fit$lambda)
  # the coefficient, through confint()
  ci <- confint(fit, unconditional = "integrated")
  close(ci[1, ], bf$ends[31, ], bf$sd[31], "the coefficient's interval", 0.25)
  ci_a <- confint(fit, type = "intercepts", parm = c("v2", "v9"), unconditional = "integrated")
  expect_equal(unname(ci_a), unname(as.matrix(ne[c(2, 9), c("conf.low", "conf.high")])))
  # predictions: intercept and coefficient together
  p <- predict(fit, nd$X, nodes = nm[nd$node], se.fit = TRUE, unconditional = "integrated")
  close(p$fit, bf$mean[32:34], bf$sd[32:34], "predictions")
  close(p$se.fit, bf$sd[32:34], bf$sd[32:34], "their standard errors")
  iv <- predict(fit, nd$X, nodes = nm[nd$node], interval = "confidence", unconditional = "integrated")
  close(iv[, c("lwr", "upr")], bf$ends[32:34, ], bf$sd[32:34], "their intervals", 0.25)
  expect_equal(unname(iv[, "fit"]), unname(p$fit))
  # a prediction interval is wider by about a new observation's scale
  pv <- predict(fit, nd$X, nodes = nm[nd$node], interval = "prediction", unconditional = "integrated")
  q <- qt(0.975, df.residual(fit))
  expect_equal(unname(pv[, "upr"] - pv[, "lwr"]), 2 * q * sqrt(p$se.fit^2 + sigma(fit)^2),
               tolerance = 0.03)
})
