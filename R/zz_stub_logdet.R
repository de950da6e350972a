# TEMPORARY until the log-determinant work lands.
node_logdet <- function(c, L, lambda, method = "auto", probes = 30L, seed = 1L, ...) {
  K <- Matrix::forceSymmetric(as_dgc(lambda * L + Matrix::Diagonal(x = c)))
  list(value = as.numeric(Matrix::determinant(K, logarithm = TRUE)$modulus), se = 0,
       method = "cholesky")
}
