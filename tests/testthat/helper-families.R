# Fixtures for the exponential-family fits (Poisson, binomial with trials,
# probit and complementary log-log links): count and trial data on a small
# network, and a plain-R Newton oracle of the penalised deviance.

# d^2 mu / d eta^2 of each link, in terms of eta and mu = linkinv(eta).
link_curvature <- list(
  identity = function(eta, mu) 0 * eta,
  log = function(eta, mu) mu,
  logit = function(eta, mu) mu * (1 - mu) * (1 - 2 * mu),
  probit = function(eta, mu) -eta * stats::dnorm(eta),
  cloglog = function(eta, mu) exp(eta) * (1 - mu) * (1 - exp(eta))
)

# dV / dmu of each family's variance function.
variance_slope <- list(
  gaussian = function(mu) 0 * mu,
  poisson = function(mu) 1 + 0 * mu,
  quasipoisson = function(mu) 1 + 0 * mu,
  binomial = function(mu) 1 - 2 * mu
)

# Newton's method, in plain R with dense solves, for
#   F(a, b) = sum_i family$dev.resids(y_i, mu_i, w_i) + lambda a'La + b'Qb,
#   mu_i = linkinv(offset_i + a[node_i] + x_i'b),
# y as glm() takes it inside (binomial: proportions, with the trials as the
# prior weights w). The Hessian is the exact one of the deviance,
#   d^2 D_i / d eta^2 = 2 w_i (mu'^2 (1/V + (y - mu) V'/V^2) - (y - mu) mu''/V)
# (Fisher scoring only for a step where that matrix is not positive
# definite, far from the optimum with a non-canonical link); each step is
# halved until F does not rise, except near the optimum, where F's rounding
# cannot judge a step and the full one is taken. The start is one penalised
# weighted least-squares step from glm()'s starting means. The network
# penalty and its gradient are summed over edges, as lambda w_ij (a_i -
# a_j)^2, so that a large lambda does not swamp them in rounding. Stops when
# the largest gradient entry is below `gtol` times the largest sum of
# absolute deviance terms it holds (at least 1), or after three full steps
# at rounding's floor. Returns the intercepts, coefficients, linear
# predictors, means, deviance, penalised objective, final gradient (and that
# scale), Newton steps, and the Fisher information of the halved objective,
# Z'WZ + P (the basis of edf and vcov).
oracle_glm_fit <- function(X, y, node, L, lambda, Q, family, weights = NULL, offset = NULL,
                           gtol = 1e-12, max_iter = 200) {
  if (is.function(family)) family <- family()
  n <- length(y); m <- nrow(L); p <- ncol(X)
  w <- if (is.null(weights)) rep(1, n) else weights
  off <- if (is.null(offset)) rep(0, n) else offset
  Z <- cbind(diag(m)[node, , drop = FALSE], X)
  P <- matrix(0, m + p, m + p)
  P[seq_len(m), seq_len(m)] <- lambda * L
  if (p > 0) P[m + seq_len(p), m + seq_len(p)] <- Q
  A <- -L
  diag(A) <- 0
  excess <- diag(L) - rowSums(A)
  ia <- seq_len(m); ib <- m + seq_len(p)
  # P theta, with the network part as sums of differences
  penalty_times <- function(theta) {
    a <- theta[ia]
    c(lambda * (rowSums(A * outer(a, a, "-")) + excess * a),
      drop(Q %*% theta[ib]))
  }
  penalty_value <- function(theta) {
    a <- theta[ia]
    lambda * (sum(A * outer(a, a, "-")^2) / 2 + sum(excess * a^2)) +
      sum(theta[ib] * (Q %*% theta[ib]))
  }
  curv <- link_curvature[[family$link]]
  vslope <- variance_slope[[family$family]]
  objective <- function(theta) {
    mu <- family$linkinv(off + drop(Z %*% theta))
    sum(family$dev.resids(y, mu, w)) + penalty_value(theta)
  }
  fisher_weights <- function(eta) {
    w * family$mu.eta(eta)^2 / family$variance(family$linkinv(eta))
  }
  init <- list2env(list(y = y, weights = w, nobs = n, etastart = NULL, mustart = NULL,
                        start = NULL))
  eval(family$initialize, init)
  eta0 <- family$linkfun(init$mustart)
  W0 <- fisher_weights(eta0)
  theta <- drop(solve(crossprod(Z, Z * W0) + P, crossprod(Z, W0 * (eta0 - off))))
  f <- objective(theta)
  floor_steps <- 0
  for (iter in seq_len(max_iter)) {
    eta <- off + drop(Z %*% theta)
    mu <- family$linkinv(eta)
    d1 <- family$mu.eta(eta)
    V <- family$variance(mu)
    r <- y - mu
    u <- -2 * w * r * d1 / V
    grad <- drop(crossprod(Z, u)) + 2 * penalty_times(theta)
    scale <- max(1, crossprod(abs(Z), abs(u)))
    if (max(abs(grad)) < gtol * scale || floor_steps >= 3) break
    h <- 2 * w * (d1^2 * (1 / V + r * vslope(mu) / V^2) - r * curv(eta, mu) / V)
    H <- crossprod(Z, Z * h) + 2 * P
    if (inherits(try(chol(H), silent = TRUE), "try-error"))
      H <- crossprod(Z, Z * (2 * w * d1^2 / V)) + 2 * P
    step <- drop(solve(H, grad))
    at_floor <- sum(grad * step) / 2 < 1e-11 * (1 + abs(f))
    floor_steps <- floor_steps + at_floor
    t <- 1
    repeat {
      cand <- theta - t * step
      fc <- objective(cand)
      if (at_floor || (is.finite(fc) && fc <= f) || t < 1e-12) break
      t <- t / 2
    }
    if (!is.finite(fc) || (!at_floor && fc > f)) break  # no step lowers F
    theta <- cand
    f <- fc
  }
  eta <- off + drop(Z %*% theta)
  mu <- family$linkinv(eta)
  list(alpha = theta[ia], beta = theta[ib], eta = eta, mu = mu,
       deviance = sum(family$dev.resids(y, mu, w)), objective = f,
       gradient = max(abs(grad)), gradient_scale = scale, iter = iter,
       information = crossprod(Z, Z * fisher_weights(eta)) + P, Z = Z, weights = w, y = y,
       family = family)
}

# The effective degrees of freedom of an oracle fit, tr(Z A^-1 Z' W), and the
# covariance of its coefficients, the coefficient block of A^-1, with A its
# Fisher information (Z'WZ + P at the Fisher weights W).
oracle_glm_inference <- function(o) {
  Ai <- solve(o$information)
  eta <- o$eta
  W <- o$weights * o$family$mu.eta(eta)^2 / o$family$variance(o$mu)
  m <- length(o$alpha); p <- length(o$beta)
  b <- m + seq_len(p)
  list(edf = sum(diag(Ai %*% crossprod(o$Z, o$Z * W))), vcov = Ai[b, b, drop = FALSE])
}

# glm()'s log-likelihood of an oracle fit at its means, as logLik.glm()
# reads it off the family's aic (prior weights as glm() takes them).
oracle_loglik <- function(o) {
  -o$family$aic(o$y, rep(1, length(o$y)), o$mu, o$weights, o$deviance) / 2
}

# Count and trial data on the nodes of iface_network(m): `per` observations
# at each node (one per node, in node order, for the observation form),
# covariates x1, x2, exposures `expo`, prior weights `w`, Poisson counts
# `count` with mean expo * exp(1 + eta), and binomial successes `succ` out of
# `trials` (failures `fail`, proportions `prop`) with logit eta, eta a smooth
# node level plus 0.5 x1 - 0.3 x2. `index` is each observation's node.
family_data <- function(m = 30, per = 2:4, seed = 1) {
  net <- iface_network(m, seed = seed)
  set.seed(seed)
  k <- if (length(per) == 1) rep(per, m) else sample(per, m, TRUE)
  index <- rep(seq_len(m), k)
  n <- length(index)
  x1 <- rnorm(n); x2 <- rnorm(n)
  expo <- runif(n, 1, 3)
  eta <- sin(seq_len(m) / 4)[index] + 0.5 * x1 - 0.3 * x2
  trials <- sample(5:15, n, TRUE)
  succ <- rbinom(n, trials, plogis(eta))
  d <- data.frame(node = net$names[index], x1 = x1, x2 = x2, expo = expo,
                  w = runif(n, 0.5, 2), count = rpois(n, expo * exp(1 + eta)),
                  succ = succ, fail = trials - succ, trials = trials, prop = succ / trials,
                  stringsAsFactors = FALSE)
  list(d = d, net = net, index = index, X = cbind(x1 = x1, x2 = x2))
}

# The families of the fits, each with the rnc() formula and its further
# arguments (calls on the columns of family_data()), and the response,
# prior weights and offset as glm() takes them inside (binomial: the
# proportions, the trials as weights).
family_cases <- function() {
  pois <- function(d) list(y = d$count, weights = NULL, offset = log(d$expo))
  trials <- function(d) list(y = d$prop, weights = d$trials, offset = NULL)
  list(
    "poisson, offset() term" = list(
      formula = count ~ x1 + x2 + offset(log(expo)), args = list(), family = stats::poisson(),
      glm = pois),
    "poisson, offset argument" = list(
      formula = count ~ x1 + x2, args = list(offset = quote(log(expo))),
      family = stats::poisson(), glm = pois),
    "poisson, prior weights" = list(
      formula = count ~ x1 + x2, args = list(weights = quote(w)), family = stats::poisson(),
      glm = function(d) list(y = d$count, weights = d$w, offset = NULL)),
    "binomial, cbind(successes, failures)" = list(
      formula = cbind(succ, fail) ~ x1 + x2, args = list(), family = stats::binomial(),
      glm = trials),
    "binomial, proportions with trials as weights" = list(
      formula = prop ~ x1 + x2, args = list(weights = quote(trials)),
      family = stats::binomial(), glm = trials),
    "binomial, probit link" = list(
      formula = cbind(succ, fail) ~ x1 + x2, args = list(),
      family = stats::binomial(link = "probit"), glm = trials),
    "binomial, cloglog link" = list(
      formula = cbind(succ, fail) ~ x1 + x2, args = list(),
      family = stats::binomial(link = "cloglog"), glm = trials)
  )
}

# rnc() of a family case on fixture fx (from family_data()); `nodes` says
# whether the node ids are given (the node-id form) or the observations are
# the network's nodes in order (the observation form).
fit_family_case <- function(case, fx, lambda, penalty, nodes = TRUE, family = case$family,
                            tol = 1e-12) {
  d <- fx$d
  net <- fx$net$A
  args <- c(list(case$formula, data = quote(d), network = quote(net), lambda = lambda,
                 penalty = penalty, family = family, tol = tol),
            case$args, if (nodes) list(nodes = quote(node)))
  eval(as.call(c(list(quote(rnc)), args)))
}

# The oracle of a family case on fixture fx.
oracle_family_case <- function(case, fx, lambda, penalty, keep = seq_len(nrow(fx$d))) {
  g <- case$glm(fx$d)
  sub <- function(v) if (is.null(v)) NULL else v[keep]
  oracle_glm_fit(fx$X[keep, , drop = FALSE], g$y[keep], fx$index[keep], fx$net$L, lambda,
                 diag(penalty, ncol(fx$X)), case$family, sub(g$weights), sub(g$offset))
}

# glm() with one intercept per node (lambda = 0) or one in all (group =
# FALSE, the limit of a large lambda on a connected network) for a family
# case, fitted to the precision of the oracle.
glm_family_case <- function(case, fx, nodes = TRUE) {
  g <- case$glm(fx$d)
  dat <- data.frame(y = g$y, x1 = fx$d$x1, x2 = fx$d$x2,
                    node = factor(fx$index, levels = seq_len(nrow(fx$net$L))))
  dat$wt <- if (is.null(g$weights)) 1 else g$weights
  dat$off <- if (is.null(g$offset)) 0 else g$offset
  form <- if (nodes) y ~ 0 + node + x1 + x2 else y ~ x1 + x2
  stats::glm(form, family = case$family, data = dat, weights = wt, offset = off,
             control = stats::glm.control(epsilon = 1e-16, maxit = 100))
}

# mgcv's gam() for a family case at network penalty lambda: the global
# intercept plus an mrf smooth over the nodes (levels in the network's
# order), whose values under mgcv's sum-to-zero constraint add up to the
# node intercepts. mgcv minimises the deviance plus sp b'Sb / S.scale, so
# sp = lambda * S.scale is the penalty lambda a'La. The offset goes in as
# gam()'s argument, which its predictions leave out: the intercepts are the
# predictions at x = 0.
gam_family_case <- function(case, fx, lambda) {
  g <- case$glm(fx$d)
  nm <- fx$net$names
  L <- fx$net$L
  dimnames(L) <- list(nm, nm)
  dat <- data.frame(y = g$y, x1 = fx$d$x1, x2 = fx$d$x2, node = factor(fx$d$node, levels = nm))
  dat$wt <- if (is.null(g$weights)) 1 else g$weights
  dat$off <- if (is.null(g$offset)) 0 else g$offset
  form <- y ~ x1 + x2 + s(node, bs = "mrf", xt = list(penalty = L))
  S.scale <- mgcv::gam(form, family = case$family, data = dat, weights = wt, offset = off,
                       fit = FALSE)$smooth[[1]]$S.scale
  gm <- mgcv::gam(form, family = case$family, data = dat, weights = wt, offset = off,
                  sp = lambda * S.scale, control = mgcv::gam.control(epsilon = 1e-14, maxit = 200))
  alpha <- stats::predict(gm, newdata = data.frame(x1 = 0, x2 = 0, node = factor(nm, levels = nm)))
  list(alpha = unname(alpha), beta = unname(stats::coef(gm)[c("x1", "x2")]),
       deviance = stats::deviance(gm))
}

# Expects the largest difference of a and b, relative to their larger
# magnitude (at least 1), below tol; `what` names the comparison.
expect_close <- function(a, b, tol, what) {
  expect_lt(rel_diff(unname(a), unname(b)), tol, label = sprintf("difference (%s)", what))
}
