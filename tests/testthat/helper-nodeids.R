# Fixtures for the node-id solvers and the node-id path: observation-to-node
# matrices, weight matrices and the penalty of one path step in plain R.

# n x m 0/1 matrix putting observation i on node ids[i]; every node gets at
# least one observation. The ids are returned as attribute "ids".
make_node_matrix <- function(n, m, seed = 1) {
  set.seed(seed)
  ids <- sample(c(seq_len(m), sample.int(m, n - m, TRUE)))
  Z <- matrix(0, n, m)
  Z[cbind(seq_len(n), ids)] <- 1
  attr(Z, "ids") <- ids
  Z
}

# n observations on m nodes with p covariates and k responses.
make_nodeids_data <- function(n, m, p, k = 1, seed = 1) {
  d <- make_data(n, p, k, seed)
  Z <- make_node_matrix(n, m, seed)
  ids <- attr(Z, "ids")
  attr(Z, "ids") <- NULL
  c(d, list(Z = Z, ids = ids, L = make_laplacian(m, seed = seed)))
}

make_weights <- function(kind, n, seed = 1) {
  set.seed(seed)
  switch(kind,
         identity = diag(n),
         diagonal = diag(runif(n, 0.2, 3), n),
         dense = make_spd(n, seed))
}

# Coefficient penalty of a node-id path step: V diag(gamma) V' with V the
# eigenvectors of T = X'(I - Z (Z'Z + lambda L)^-1 Z') X, ordered by
# ascending eigenvalue.
path_penalty <- function(X, L, lambda, Z, gamma) {
  M <- diag(nrow(X)) - Z %*% solve(crossprod(Z) + lambda * L, t(Z))
  e <- eigen(t(X) %*% M %*% X, symmetric = TRUE)
  V <- e$vectors[, rev(seq_along(e$values)), drop = FALSE]
  V %*% diag(gamma, length(gamma)) %*% t(V)
}

# Runs f() with the numeric library's console warnings captured; returns
# list(value, messages).
with_console_warnings <- function(f) {
  msgs <- capture.output(value <- f(), type = "message")
  list(value = value, messages = msgs)
}
