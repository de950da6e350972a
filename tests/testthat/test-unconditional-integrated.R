# Intervals that integrate over a lambda chosen by REML: against a plain-R
# integration over a fine grid of rho = log(lambda), with the Laplace
# approximation of the restricted likelihood of the mixed model
# (oracle_reml()) as the posterior of rho, and the dense posterior of the
# intercepts and coefficients at each grid point.

# The posterior means, standard deviations and central 95% intervals,
# mixed over a grid `rho` with weights exp(log_w(rho)), of the intercepts,
# the coefficients and the linear predictors rows(R) theta, theta = (alpha,
# beta): at each rho theta is t on `df` degrees of freedom about the
# penalised fit, with that fit's scale (as sigma() gives it).
brute_force_mixture <- function(y, node, X, L, rho, R, df, log_w) {
  m <- nrow(L); p <- ncol(X); n <- length(y)
  D <- cbind(diag(m)[node, , drop = FALSE], X)
  lw <- log_w(rho)
  w <- exp(lw - max(lw))
  w <- w / sum(w)
  per <- lapply(rho, function(r) {
    A <- crossprod(D)
    A[1:m, 1:m] <- A[1:m, 1:m] + exp(r) * L
    Ai <- solve(A)
    theta <- drop(Ai %*% crossprod(D, y))
    res <- y - D %*% theta
    # the scale of the fit at that lambda: its residuals over n - edf
    phi <- sum(res^2) / (n - sum(diag(D %*% Ai %*% t(D))))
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

test_that("the integrated spread is the mixture over the Laplace posterior of log(lambda)", {
  L <- named_laplacian(30, seed = 6)
  nm <- rownames(L)
  set.seed(7)
  node <- rep(1:30, 2)
  x <- rnorm(60)
  e <- eigen(L, symmetric = TRUE)
  alpha <- drop(e$vectors[, 1:29] %*% (rnorm(29) / sqrt(e$values[1:29])))
  y <- alpha[node] + 0.4 * x + rnorm(60)
  fit <- rnc(cbind(x = x), y, L, nodes = nm[node], lambda = "reml")
  # a minimum inside the search
  expect_true(is.na(fit$lambda_search$limit))
  rho0 <- log(fit$lambda)
  nd <- list(X = cbind(x = c(-1, 0.5, 2)), node = c(3, 17, 30))
  R <- cbind(diag(30)[nd$node, ], nd$X)
  # the Laplace approximation of the likelihood of rho, its curvature by
  # differences of the mixed model's restricted likelihood
  reml <- function(r) oracle_reml(y, node, cbind(x = x), L, exp(r), matrix(0, 1, 1))
  h <- 0.01
  v_rho <- h^2 / (reml(rho0 + h) - 2 * reml(rho0) + reml(rho0 - h))
  expect_lt(v_rho, 1)  # below the cap of the quadrature's spread
  grid <- seq(rho0 - 8 * sqrt(v_rho), rho0 + 8 * sqrt(v_rho), length.out = 1601)
  bf <- brute_force_mixture(y, node, cbind(x = x), L, grid, R, df.residual(fit),
                            function(r) -(r - rho0)^2 / (2 * v_rho))
  ne0 <- node_effects(fit)
  ne <- node_effects(fit, unconditional = "integrated")
  a <- 1:30
  # seven points integrate the smooth mixture closely
  close <- function(actual, expected, sd, info, tol = 1e-3) {
    expect_lt(max(abs(actual - expected) / sd), tol, label = info)
  }
  close(ne$estimate, bf$mean[a], bf$sd[a], "means")
  close(ne$std.error, bf$sd[a], bf$sd[a], "standard deviations")
  close(cbind(ne$conf.low, ne$conf.high), bf$ends[a, ], bf$sd[a], "interval ends")
  # what the integration adds is larger than that
  expect_gt(max(abs(ne$std.error / ne0$std.error - 1)), 0.1)
  tab <- attr(ne, "lambda")
  expect_equal(nrow(tab), 7)
  expect_equal(sum(tab$weight), 1)
  expect_equal(tab$lambda[4], fit$lambda)
  # the coefficient, through confint()
  ci <- confint(fit, unconditional = "integrated")
  close(ci[1, ], bf$ends[31, ], bf$sd[31], "the coefficient's interval")
  ci_a <- confint(fit, type = "intercepts", parm = c("v2", "v9"), unconditional = "integrated")
  expect_equal(unname(ci_a), unname(as.matrix(ne[c(2, 9), c("conf.low", "conf.high")])))
  # predictions: intercept and coefficient together
  p <- predict(fit, nd$X, nodes = nm[nd$node], se.fit = TRUE, unconditional = "integrated")
  close(p$fit, bf$mean[32:34], bf$sd[32:34], "predictions")
  close(p$se.fit, bf$sd[32:34], bf$sd[32:34], "their standard errors")
  iv <- predict(fit, nd$X, nodes = nm[nd$node], interval = "confidence", unconditional = "integrated")
  close(iv[, c("lwr", "upr")], bf$ends[32:34, ], bf$sd[32:34], "their intervals")
  expect_equal(unname(iv[, "fit"]), unname(p$fit))
  # a prediction interval is wider by about a new observation's scale
  pv <- predict(fit, nd$X, nodes = nm[nd$node], interval = "prediction", unconditional = "integrated")
  q <- qt(0.975, df.residual(fit))
  expect_equal(unname(pv[, "upr"] - pv[, "lwr"]), 2 * q * sqrt(p$se.fit^2 + sigma(fit)^2),
               tolerance = 0.03)
})
