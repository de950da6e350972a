# Demo: the R interface on the simulated network of three communities:
# one fit, the coefficient path, cross-validation, prediction for new nodes,
# a 0/1 response, counts over exposures, survival times and tree features.
library(tarnwick)
data(netsim)
cat("Network: ", nrow(netsim), " nodes in three communities, ", nrow(netsim_edges),
    " edges\n\n", sep = "")

fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
           lambda = 0.1, penalty = 0.1, nodes = node)
print(fit)
cat("\nMean fitted intercept per community (true: -2, 0, 2):\n")
print(round(tapply(coef(fit, type = "intercepts")[netsim$node], netsim$community, mean), 3))

set.seed(1)
cv <- cv_rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
             lambda = 0.1, nfolds = 5, nodes = node)
cat("\n")
print(cv)
cat("\nCoefficients at the one-standard-error penalty (true: 1.5, -1, 0.5, 1):\n")
print(round(coef(cv), 3))

held <- seq(5, 150, by = 5)   # every fifth node is new
train <- netsim[-held, ]
test <- netsim[held, ]
inside <- netsim_edges$from %in% train$node & netsim_edges$to %in% train$node
fit_train <- rnc(y ~ x1 + x2 + x3, data = train, network = netsim_edges[inside, ],
                 vertices = train$node, lambda = 0.1, penalty = 0.1, nodes = node)
pred <- predict(fit_train, test, nodes = test$node, network = netsim_edges)
ols <- predict(lm(y ~ x1 + x2 + x3, data = train), test)
cat("\nPrediction for 30 new nodes, root mean squared error:\n")
print(round(c(network = sqrt(mean((pred - test$y)^2)), lm = sqrt(mean((ols - test$y)^2))), 3))

fitb <- rnc(yb ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
            lambda = 0.1, penalty = 0.1, nodes = node, family = "binomial")
cat("\nBinomial fit: ", if (fitb$converged) "converged" else "did not converge",
    " after ", fitb$iter, " iterations\n", sep = "")
print(round(coef(fitb), 3))

# counts over exposures, and survival times, on the same network
set.seed(2)
netsim$exposure <- runif(nrow(netsim), 1, 3)
netsim$count <- rpois(nrow(netsim), netsim$exposure * exp(0.4 * netsim$x1 - 0.2 * netsim$x2))
fitp <- rnc(count ~ x1 + x2 + offset(log(exposure)), data = netsim, network = netsim_edges,
            lambda = 0.1, nodes = node, family = poisson)
cat("\nPoisson fit of counts over exposures (true coefficients: 0.4, -0.2):\n")
print(round(summary(fitp)$coefficients, 3))
netsim$time <- rexp(nrow(netsim), exp(0.5 * netsim$x1))
netsim$status <- rbinom(nrow(netsim), 1, 0.8)
fitc <- rnc(survival::Surv(time, status) ~ x1 + x2, data = netsim, network = netsim_edges,
            lambda = 1, nodes = node, family = "cox")
cat("\nCox fit of survival times (true coefficients: 0.5, 0):\n")
print(round(summary(fitc)$coefficients, 3))

rf <- ranger::ranger(y ~ x1 + x2 + x3, data = netsim, num.trees = 5, max.depth = 3,
                     respect.unordered.factors = "partition", seed = 1)
psi <- tree_psi(rf, netsim, trees = 1:2)
cat("\nPsi features of two trees: ", paste(sapply(psi, ncol), collapse = " and "),
    " split nodes; first rows of tree 1:\n", sep = "")
print(head(psi$tree1, 4))

# A larger network: 200000 nodes with about 1 million edges (two random
# neighbours per node plus a ring), smooth intercepts along the ring.
set.seed(7)
n_big <- 200000
edges_big <- rbind(cbind(seq_len(n_big), c(2:n_big, 1)),
                   cbind(sample.int(n_big, 4 * n_big, TRUE), sample.int(n_big, 4 * n_big, TRUE)))
edges_big <- edges_big[edges_big[, 1] != edges_big[, 2], ]
# each edge once, whichever way it was drawn
edges_big <- cbind(pmin(edges_big[, 1], edges_big[, 2]), pmax(edges_big[, 1], edges_big[, 2]))
edges_big <- edges_big[!duplicated(edges_big), ]
X_big <- matrix(rnorm(2 * n_big), n_big, 2, dimnames = list(NULL, c("x1", "x2")))
y_big <- drop(X_big %*% c(1, -0.5)) + sin(seq_len(n_big) / 2000) + rnorm(n_big, sd = 0.5)
t_big <- system.time(fit_big <- rnc(X_big, y_big, edges_big, lambda = 1, penalty = 0.1))
cat(sprintf("\nNetwork of %d nodes and %d edges: fitted in %.1f s; coefficients (true: 1, -0.5):\n",
            n_big, nrow(edges_big), t_big[["elapsed"]]))
print(round(coef(fit_big), 3))
