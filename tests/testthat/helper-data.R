# Seeded fixtures shared by the tests: random graphs, Laplacians, designs,
# and a plain-R dense oracle of the network-cohesion normal equations.

# Laplacian of a random graph on n nodes with about `deg` edges per node,
# joined into one path so that it is connected; edge weights in [0.5, 2].
make_laplacian <- function(n, deg = 4, seed = 1, weighted = TRUE) {
  set.seed(seed)
  A <- matrix(0, n, n)
  if (n > 1) {
    for (i in seq_len(n - 1)) A[i, i + 1] <- 1
    m <- max(0, round(n * deg / 2) - (n - 1))
    if (m > 0) {
      e <- cbind(sample.int(n, m, TRUE), sample.int(n, m, TRUE))
      e <- e[e[, 1] != e[, 2], , drop = FALSE]
      A[e] <- 1
    }
    A <- pmax(A, t(A))
    if (weighted) {
      Wt <- matrix(runif(n * n, 0.5, 2), n, n)
      Wt <- (Wt + t(Wt)) / 2
      A <- A * Wt
    }
  }
  diag(rowSums(A), n) - A
}

# Path graph Laplacian on n nodes.
path_laplacian <- function(n) {
  A <- matrix(0, n, n)
  for (i in seq_len(n - 1)) A[i, i + 1] <- A[i + 1, i] <- 1
  diag(rowSums(A), n) - A
}

make_data <- function(n, p, k = 1, seed = 1) {
  set.seed(seed)
  list(X = matrix(rnorm(n * p), n, p), Y = matrix(rnorm(n * k), n, k))
}

# A dense symmetric positive definite matrix.
make_spd <- function(n, seed = 1) {
  set.seed(seed)
  B <- matrix(rnorm(n * n), n, n)
  crossprod(B) / n + diag(n)
}

# Plain-R dense solve of (Z'WZ + P) theta = Z'WY, Z = [N, X], P =
# blockdiag(lambda L, Q); N is the observation-to-intercept map (identity by
# default). Returns list(alpha, beta).
oracle_rnc <- function(X, Y, L, Q, W, lambda, N = diag(nrow(X))) {
  a <- ncol(N); p <- ncol(X)
  Z <- cbind(N, X)
  P <- matrix(0, a + p, a + p)
  P[seq_len(a), seq_len(a)] <- lambda * L
  if (p > 0) P[a + seq_len(p), a + seq_len(p)] <- Q
  theta <- solve(t(Z) %*% W %*% Z + P, t(Z) %*% W %*% Y)
  list(alpha = theta[seq_len(a), , drop = FALSE],
       beta = theta[a + seq_len(p), , drop = FALSE])
}

# Relative difference scaled by the larger magnitude.
rel_diff <- function(a, b) {
  max(abs(a - b)) / max(1, max(abs(a)), max(abs(b)))
}

expect_fit_equal <- function(fit, ref, tol = 1e-8, info = NULL) {
  expect_identical(names(fit), names(ref), info = info)
  for (nm in names(ref)) {
    expect_true(is.matrix(fit[[nm]]), info = info)
    expect_identical(dim(fit[[nm]]), dim(ref[[nm]]), info = info)
    expect_lt(rel_diff(fit[[nm]], ref[[nm]]), tol)
  }
}
