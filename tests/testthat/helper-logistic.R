# Fixtures for the logistic fit: 0/1 data on a graph, the literal logistic
# function, a plain-R reweighted least-squares reference and the progress
# lines the fit prints.

# n observations, p covariates, a connected weighted graph; Y drawn from a
# smooth intercept plus X beta. Penalties keep the fit away from separation.
make_logistic_data <- function(n, p, seed = 1, lambda = 2, q = 0.5) {
  d <- make_data(n, p, seed = seed)
  L <- make_laplacian(n, seed = seed)
  set.seed(seed + 1000)
  eta <- sin(seq_len(n) / 3) + d$X %*% seq(0.5, -0.5, length.out = p)
  list(X = d$X, Y = matrix(rbinom(n, 1, plogis(eta))), L = L,
       Q = diag(q, p), lambda = lambda)
}

# exp(eta) / (exp(eta) + 1) in that form; 1 where exp(eta) overflows.
logit_lit <- function(eta) {
  E <- exp(eta)
  ifelse(is.infinite(E) & E > 0, 1, E / (E + 1))
}

loglike_ref <- function(Y, mu) {
  c <- pmin(pmax(mu, 1e-8), 0.99999999)
  sum((1 - Y) * log(1 - c) + Y * log(c))
}

eta_ref <- function(theta, X) {
  n <- nrow(X)
  theta[seq_len(n), 1] + X %*% theta[n + seq_len(ncol(X)), 1]
}

# Working response and weights at theta.
working_ref <- function(theta, d) {
  eta <- eta_ref(theta, d$X)
  mu <- logit_lit(eta)
  w <- mu * (1 - mu)
  list(z = eta + (d$Y - mu) / w, w = as.vector(w), mu = mu)
}

# `steps` reweighted solves from theta, each a dense solve of the weighted
# normal equations. Returns the final theta and the log-likelihood after
# every step.
irls_ref <- function(d, theta, steps) {
  ll <- numeric(steps)
  for (s in seq_len(steps)) {
    wk <- working_ref(theta, d)
    fit <- oracle_rnc(d$X, wk$z, d$L, d$Q, diag(wk$w, nrow(d$X)), d$lambda)
    theta <- rbind(fit$alpha, fit$beta)
    ll[s] <- loglike_ref(d$Y, logit_lit(eta_ref(theta, d$X)))
  }
  list(theta = theta, ll = ll)
}

split_theta <- function(theta, n) {
  list(alpha = theta[seq_len(n), , drop = FALSE],
       beta = theta[-seq_len(n), , drop = FALSE])
}

# Runs the fit and captures what it prints.
run_logistic <- function(d, theta_init = matrix(0, nrow(d$X) + ncol(d$X)),
                         max_iter = 100L, tol = 1e-10, verbose = TRUE) {
  lines <- capture.output(
    fit <- rnc_logistic_solver(d$X, d$Y, d$L, d$Q, d$lambda, theta_init,
                               max_iter, tol, verbose))
  list(fit = fit, lines = lines)
}

finish_line <- function(i, ll) {
  sprintf("Finish iteration %d with loglikelihood %g", i, ll)
}
cap_line <- "Maximum iteraction reached before converge!"
