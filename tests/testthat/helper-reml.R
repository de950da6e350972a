# A plain-R oracle of the restricted and marginal likelihood of the network
# penalty, from the linear mixed model itself: y = F b + Z u + X_r v + e with
# e ~ N(0, phi W^-1), the intercepts' random part u ~ N(0, phi (lambda L)^+)
# on the range of L, the penalised covariate directions v ~ N(0, phi D^-1)
# (D the positive eigenvalues of Q) and the free directions F (the level of
# each component without diagonal excess, in the units of the level, and the
# unpenalised covariate directions) as fixed effects. Minus the log
# likelihood at the scale that maximises it.
oracle_reml <- function(y, node, X, L, lambda, Q, w = rep(1, length(y)),
                        method = c("reml", "ml")) {
  method <- match.arg(method)
  n <- length(y); m <- nrow(L)
  Z <- diag(m)[node, , drop = FALSE]
  eL <- eigen(L, symmetric = TRUE)
  pos <- eL$values > 1e-9 * max(eL$values)
  # the null space of L: one indicator column per free component
  N <- eL$vectors[, !pos, drop = FALSE]
  comp <- if (ncol(N)) {
    key <- apply(round(N, 8) != 0, 1, function(r) paste(which(r), collapse = ","))
    as.integer(factor(key))
  } else integer()
  lev <- if (ncol(N)) Z %*% outer(comp, seq_len(max(comp)), "==") else matrix(0, n, 0)
  Lp <- eL$vectors[, pos] %*% diag(1 / eL$values[pos], sum(pos)) %*% t(eL$vectors[, pos])
  eQ <- eigen(Q, symmetric = TRUE)
  qpos <- eQ$values > 1e-10 * max(1, abs(eQ$values))
  Xr <- X %*% eQ$vectors[, qpos, drop = FALSE]
  Fx <- cbind(lev, X %*% eQ$vectors[, !qpos, drop = FALSE])
  V <- diag(1 / w, n) + Z %*% Lp %*% t(Z) / lambda +
    Xr %*% diag(1 / eQ$values[qpos], sum(qpos)) %*% t(Xr)
  Vi <- solve(V)
  b <- solve(crossprod(Fx, Vi %*% Fx), crossprod(Fx, Vi %*% y))
  r <- y - Fx %*% b
  q <- as.numeric(crossprod(r, Vi %*% r))
  k <- if (method == "reml") n - ncol(Fx) else n
  phi <- q / k
  ldV <- as.numeric(determinant(V)$modulus)
  extra <- if (method == "reml") as.numeric(determinant(crossprod(Fx, Vi %*% Fx))$modulus) else 0
  # the package's score leaves out -log|L|_+ / 2, a constant of the network
  (k * (log(2 * pi * phi) + 1) + ldV + extra) / 2 + sum(log(eL$values[pos])) / 2
}

# An unweighted random-graph Laplacian with nodes named v1, v2, ...; the
# random number stream is left at the seed, for the data drawn next.
named_laplacian <- function(m, seed) {
  L <- make_laplacian(m, seed = seed, weighted = FALSE)
  set.seed(seed)
  nm <- paste0("v", seq_len(m))
  dimnames(L) <- list(nm, nm)
  L
}
