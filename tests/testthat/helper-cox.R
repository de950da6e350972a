# Survival fixtures and plain-R oracles of the Cox partial likelihood: its
# log-likelihood, gradient and minus Hessian by dense sums over each risk
# set, and a penalised Newton fit built on them.

# coxph() takes strata() in a formula by its name and evaluates it where the
# formula was written.
if (requireNamespace("survival", quietly = TRUE)) strata <- survival::strata

# Seeded right-censored data with tied times, three strata, non-integer
# weights (some zero) and a linear predictor.
cox_fixture <- function(n = 40, seed = 1) {
  set.seed(seed)
  list(time = sample(1:12, n, replace = TRUE),
       status = rbinom(n, 1, 0.7),
       strata = sample(1:3, n, replace = TRUE),
       weights = ifelse(runif(n) < 0.15, 0, round(runif(n, 0.2, 3), 2)),
       eta = rnorm(n))
}

# The kernel at eta; strata and weights NULL for none.
cox_kernel <- function(time, status, eta, strata = NULL, weights = NULL,
                       ties = "efron", hessian = FALSE, v = NULL) {
  tarnwick:::cox_kernel_cpp(as.double(time), as.double(status),
                            as.integer(if (is.null(strata)) integer() else strata),
                            as.double(if (is.null(weights)) numeric() else weights),
                            as.double(eta), ties, hessian,
                            as.double(if (is.null(v)) numeric() else v))
}

# survival::coxph's log partial likelihood at eta (an offset, nothing
# fitted); coxph refuses zero weights, so that those observations are left
# out, as they contribute nothing.
coxph_loglik <- function(time, status, eta, strata = NULL, weights = NULL,
                         ties = "efron") {
  w <- if (is.null(weights)) rep(1, length(time)) else weights
  s <- if (is.null(strata)) rep(1, length(time)) else strata
  keep <- w > 0
  dat <- data.frame(time, status, eta, s, w)[keep, ]
  fit <- survival::coxph(survival::Surv(time, status) ~ offset(eta) + strata(s),
                         data = dat, weights = w, ties = ties,
                         control = survival::coxph.control(timefix = FALSE))
  fit$loglik[1]
}

# The tie groups with events: for each stratum and event time, the risk set
# and the events (observations of positive weight), as logical vectors.
cox_groups <- function(time, status, strata = NULL, weights = NULL) {
  n <- length(time)
  w <- if (is.null(weights)) rep(1, n) else weights
  s <- if (is.null(strata)) rep(1, n) else strata
  out <- list()
  for (st in sort(unique(s[w > 0]))) {
    for (t in sort(unique(time[s == st & status == 1 & w > 0]))) {
      out[[length(out) + 1]] <- list(risk = s == st & time >= t & w > 0,
                                     dead = s == st & time == t & status == 1 & w > 0)
    }
  }
  list(groups = out, w = w)
}

# Log partial likelihood, its gradient and minus Hessian at eta, by dense
# sums over each risk set (Efron: the k-th of d tied events against the risk
# set less k/d of the events, weighted by their mean weight), each risk set's
# exponentials shifted by its largest eta.
r_cox <- function(time, status, eta, strata = NULL, weights = NULL,
                  ties = "efron") {
  cg <- cox_groups(time, status, strata, weights)
  w <- cg$w
  n <- length(time)
  ll <- 0
  grad <- ifelse(status == 1, w, 0)
  H <- matrix(0, n, n)
  for (g in cg$groups) {
    dead <- which(g$dead)
    d <- length(dead)
    W <- sum(w[dead])
    shift <- max(eta[g$risk])
    ee <- ifelse(g$risk, w * exp(eta - shift), 0)
    ll <- ll + sum(w[dead] * eta[dead])
    fs <- if (ties == "efron") (seq_len(d) - 1) / d else rep(0, d)
    m <- W / d
    for (f in fs) {
      cvec <- ee * (g$risk - f * g$dead)
      D <- sum(cvec)
      ll <- ll - m * (shift + log(D))
      grad <- grad - m * cvec / D
      H <- H + m * (diag(cvec / D, n) - tcrossprod(cvec) / D^2)
    }
  }
  list(loglik = ll, grad = grad, hess = H)
}

# The penalised Cox fit by Newton's method with the exact Hessian of r_cox():
# the minimiser of -2 log PL(eta) + lambda a'La + b'Qb over the node
# intercepts a (m) and the coefficients b (p), eta = offset + a[node] + X b
# (node: 1-based, one per observation; X may have no columns). The partial
# likelihood does not change when every a moves by one constant, nor does
# the penalty of a Laplacian L, so the fit is held to sum(a) = 0: each
# Newton step solves the Hessian system bordered by that constraint (for an
# L whose rows do not sum to 0, the result is the optimum under the
# constraint). Steps are halved until the objective does not rise.
oracle_cox_fit <- function(time, status, X, node, L, lambda, Q, weights = NULL,
                           strata = NULL, offset = NULL,
                           ties = c("efron", "breslow"), tol = 1e-11,
                           max_iter = 100) {
  ties <- match.arg(ties)
  X <- as.matrix(X)
  n <- length(time)
  m <- nrow(L)
  p <- ncol(X)
  Z <- cbind(outer(node, seq_len(m), "==") * 1, X)
  P <- matrix(0, m + p, m + p)
  P[seq_len(m), seq_len(m)] <- lambda * L
  if (p > 0) P[m + seq_len(p), m + seq_len(p)] <- Q
  off <- if (is.null(offset)) rep(0, n) else offset
  cons <- c(rep(1, m), rep(0, p))
  objective <- function(theta) {
    eta <- off + drop(Z %*% theta)
    -2 * r_cox(time, status, eta, strata, weights, ties)$loglik +
      drop(crossprod(theta, P %*% theta))
  }
  theta <- rep(0, m + p)
  obj <- objective(theta)
  for (iter in seq_len(max_iter)) {
    eta <- off + drop(Z %*% theta)
    pc <- r_cox(time, status, eta, strata, weights, ties)
    g <- -2 * drop(crossprod(Z, pc$grad)) + 2 * drop(P %*% theta)
    H <- 2 * crossprod(Z, pc$hess %*% Z) + 2 * P
    K <- rbind(cbind(H, cons), c(cons, 0))
    step <- -solve(K, c(g, 0))[seq_len(m + p)]
    t <- 1
    repeat {
      new <- theta + t * step
      new_obj <- objective(new)
      if (new_obj <= obj + 1e-12 * abs(obj) || t < 1e-10) break
      t <- t / 2
    }
    theta <- new
    obj <- new_obj
    if (max(abs(t * step)) < tol * (1 + max(abs(theta)))) break
  }
  list(alpha = unname(theta[seq_len(m)]), beta = unname(theta[m + seq_len(p)]),
       eta = off + drop(Z %*% theta), objective = obj, iter = iter)
}

# Central differences of f (vector to vector, or number) at x, one column
# per coordinate.
central_jacobian <- function(f, x, h = 1e-5) {
  cols <- lapply(seq_along(x), function(j) {
    e <- replace(numeric(length(x)), j, h)
    (f(x + e) - f(x - e)) / (2 * h)
  })
  do.call(cbind, cols)
}
