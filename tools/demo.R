# Demo: fit the network-cohesion model on a small network with three
# communities and print the fitted intercepts and coefficients.
library(tarnwick)
set.seed(42)
n <- 30
community <- rep(1:3, each = 10)
A <- matrix(0, n, n)
for (i in 1:(n - 1)) for (j in (i + 1):n) {
  prob <- if (community[i] == community[j]) 0.5 else 0.02
  if (runif(1) < prob) A[i, j] <- A[j, i] <- 1
}
L <- diag(rowSums(A)) - A
X <- cbind(x1 = rnorm(n), x2 = rnorm(n))
true_alpha <- c(-2, 0, 2)[community]
Y <- matrix(true_alpha + X %*% c(1.5, -0.5) + rnorm(n, sd = 0.3))

fit <- rnc_solver(X, Y, L, Q = diag(0.01, 2), W = diag(n), lambda = 2)
cat("Network: ", n, " nodes, ", sum(A) / 2, " edges, three communities\n", sep = "")
cat("\nMean fitted intercept per community (true: -2, 0, 2):\n")
print(round(tapply(fit$alpha[, 1], community, mean), 3))
cat("\nIntercepts of the first five nodes:\n")
print(round(fit$alpha[1:5, 1], 3))
cat("\nCoefficients (true: 1.5, -0.5):\n")
print(round(setNames(fit$beta[, 1], colnames(X)), 3))
