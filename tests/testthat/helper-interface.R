# Fixtures for the R interface: a small network in several forms, a data
# frame on its nodes, and a plain-R oracle of the fits.

# A connected weighted network of n nodes named "v1".."vn": its adjacency
# matrix and the same edges as a data frame.
iface_network <- function(n, seed = 1) {
  L <- make_laplacian(n, seed = seed)
  A <- -L
  diag(A) <- 0
  nm <- paste0("v", seq_len(n))
  dimnames(A) <- list(nm, nm)
  e <- which(upper.tri(A) & A != 0, arr.ind = TRUE)
  list(A = A, L = unname(L), names = nm,
       edges = data.frame(from = nm[e[, 1]], to = nm[e[, 2]], weight = A[e],
                          stringsAsFactors = FALSE))
}

# A data frame of n observations on the nodes of iface_network(n): two
# numeric covariates, a factor, a continuous and a 0/1 response.
iface_data <- function(n, seed = 1) {
  set.seed(seed)
  x1 <- rnorm(n); x2 <- rnorm(n)
  f <- factor(sample(c("a", "b", "c"), n, TRUE), levels = c("a", "b", "c"))
  eta <- sin(seq_len(n) / 3) + x1 - 0.5 * x2 + (f == "b")
  data.frame(node = paste0("v", seq_len(n)), x1 = x1, x2 = x2, f = f,
             y = eta + rnorm(n, sd = 0.3), yb = rbinom(n, 1, plogis(eta)),
             stringsAsFactors = FALSE)
}

# Dense oracle of a Gaussian fit: node intercepts and coefficients of the
# penalised weighted least squares with N the observation-to-node matrix.
oracle_fit <- function(X, y, L, Q, lambda, w = rep(1, nrow(X)), N = diag(nrow(X))) {
  r <- oracle_rnc(X, matrix(y), L, Q, diag(w, nrow(X)), lambda, N = N)
  list(alpha = unname(r$alpha[, 1]), beta = unname(r$beta[, 1]))
}

# Error condition of expr (NULL when there is none).
error_of <- function(expr) tryCatch({ expr; NULL }, error = identity)

# Runs a table of failing calls: each case a call (as a function) and a
# fixed string the message must hold; the condition class is checked too.
expect_input_errors <- function(cases) {
  for (nm in names(cases)) {
    err <- error_of(cases[[nm]]$call())
    expect_s3_class(err, "tarnwick_input_error")
    expect_match(conditionMessage(err), cases[[nm]]$msg, fixed = TRUE, info = nm)
  }
}

# Newton's method, in plain R, for the logistic fit's objective
# sum_i w_i d_i / 2 + (lambda a'La + b'Qb) / 2, d_i the Bernoulli deviance of
# observation i at eta_i = offset_i + (N a)_i + x_i'b, with prior weights w
# and N the observation-to-node matrix.
oracle_logistic <- function(X, y, L, Q, lambda, offset = 0, w = rep(1, nrow(X)),
                            N = diag(nrow(X))) {
  m <- ncol(N); p <- ncol(X)
  Z <- cbind(N, X)
  P <- matrix(0, m + p, m + p)
  P[1:m, 1:m] <- lambda * L
  P[m + 1:p, m + 1:p] <- Q
  theta <- numeric(m + p)
  for (k in 1:100) {
    mu <- plogis(drop(Z %*% theta) + offset)
    grad <- crossprod(Z, w * (mu - y)) + P %*% theta
    H <- crossprod(Z, Z * (w * mu * (1 - mu))) + P
    step <- solve(H, grad)
    theta <- theta - drop(step)
    if (max(abs(step)) < 1e-13) break
  }
  list(alpha = theta[1:m], beta = theta[m + 1:p])
}

# A binomial node-id fixture on iface_network(m): n observations on nodes
# drawn with repeats from all but node `empty`, which has none, prior weights
# with a zero at observation `zero`, and an offset. N is the
# observation-to-node matrix and X the covariates.
binomial_nodes_data <- function(n = 24, m = 8, seed = 61, empty = 7, zero = 3) {
  net <- iface_network(m, seed = seed)
  set.seed(seed)
  node <- sample(setdiff(seq_len(m), empty), n, TRUE)
  x1 <- rnorm(n); x2 <- rnorm(n)
  off <- rnorm(n, sd = 0.5)
  w <- runif(n, 0.5, 2)
  w[zero] <- 0
  yb <- rbinom(n, 1, plogis(sin(node) + x1 - 0.5 * x2 + off))
  list(net = net, N = diag(m)[node, ], X = cbind(x1 = x1, x2 = x2),
       d = data.frame(node = net$names[node], x1 = x1, x2 = x2, off = off, w = w, yb = yb,
                      stringsAsFactors = FALSE))
}
