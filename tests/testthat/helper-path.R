# Fixtures for the path tests: training and new observations cut from one
# joint network, and plain-R oracles of the path and its prediction errors.

# n training and n_new new observations on one connected random graph; L,
# L22 and L21 are the training, new-new and new-training blocks of its
# Laplacian.
make_path_data <- function(n, p, n_new, seed = 1) {
  Lj <- make_laplacian(n + n_new, seed = seed)
  tr <- seq_len(n)
  nw <- n + seq_len(n_new)
  d <- make_data(n + n_new, p, seed = seed)
  list(X = d$X[tr, , drop = FALSE], Y = d$Y[tr, , drop = FALSE],
       L = Lj[tr, tr, drop = FALSE],
       Xnew = d$X[nw, , drop = FALSE], Ynew = d$Y[nw, , drop = FALSE],
       L22 = Lj[nw, nw, drop = FALSE], L21 = Lj[nw, tr, drop = FALSE])
}

# Path penalties: K vectors of length p with entries in [0.1, 3].
make_gammas <- function(K, p, seed = 1) {
  set.seed(seed)
  lapply(seq_len(K), function(s) runif(p, 0.1, 3))
}

# Each step solved as its own dense system with Q_s = V diag(gamma_s) V',
# V the eigenvectors of X'(X - (I + lambda L)^-1 X) for ascending
# eigenvalues (gamma_s[i] goes with the i-th smallest). Returns
# list(alpha n x K, beta p x K); K >= 1.
oracle_path <- function(X, Y, L, lambda, gammas) {
  n <- nrow(X)
  Tm <- crossprod(X, X - solve(diag(n) + lambda * L, X))
  V <- eigen((Tm + t(Tm)) / 2, symmetric = TRUE)$vectors[, ncol(X):1]
  fits <- lapply(gammas, function(g) {
    oracle_rnc(X, Y, L, V %*% diag(g, length(g)) %*% t(V), diag(n), lambda)
  })
  list(alpha = do.call(cbind, lapply(fits, `[[`, "alpha")),
       beta = do.call(cbind, lapply(fits, `[[`, "beta")))
}

# Mean squared prediction error per path step, the new intercepts carried
# over by L22 alpha_new = -L21 alpha.
oracle_errs <- function(fit, Xnew, Ynew, L22, L21) {
  alpha_new <- solve(L22, -L21 %*% fit$alpha)
  pred <- alpha_new + Xnew %*% fit$beta
  matrix(colMeans((pred - Ynew[seq_len(nrow(Xnew))])^2), ncol = 1)
}

# Calls rnc_solver_path_predict on a fixture, with named overrides.
call_predict <- function(fx, gammas, lambda = 1, return_fit = TRUE, ...) {
  a <- modifyList(fx, list(...))
  rnc_solver_path_predict(a$X, a$Y, a$L, a$Xnew, a$Ynew, a$L22, a$L21,
                          lambda, gammas, return_fit)
}

# Value of expr with the linear-algebra warnings on R's error console
# swallowed (an empty system or right-hand side makes the solver warn).
quiet <- function(expr) {
  utils::capture.output(value <- expr, type = "message")
  value
}
