# Fits that reach the optimum of their penalised criterion on legal input:
# binomial fits with probabilities very near 0 and 1, components whose
# responses are all equal, small systems that conjugate gradients do not
# finish, covariates in any units, weights of any scale and lambda up to the
# range the fit resolves.

# The Boston tracts' contiguity as an adjacency matrix and a 0/1 response.
boston_fixture <- function() {
  e <- new.env()
  utils::data("boston", package = "spData", envir = e)
  nb <- e$boston.soi
  A <- matrix(0, length(nb), length(nb))
  for (i in seq_along(nb)) if (nb[[i]][1] != 0) A[i, nb[[i]]] <- 1
  A <- pmax(A, t(A))
  nm <- paste0("t", seq_along(nb))
  dimnames(A) <- list(nm, nm)
  b <- e$boston.c
  X <- scale(cbind(LSTAT = b$LSTAT, RM = b$RM, CRIM = b$CRIM))
  attr(X, "scaled:center") <- attr(X, "scaled:scale") <- NULL
  list(A = A, L = diag(rowSums(A)) - A, X = X, y = as.numeric(b$CMEDV > 25))
}

test_that("binomial fits on the Boston tracts reach the penalised optimum", {
  skip_if_not_installed("spData")
  fx <- boston_fixture()
  for (lambda in c(0.1, 0.3)) {
    expect_no_warning(fit <- rnc(fx$X, fx$y, network = fx$A, lambda = lambda,
                                 family = "binomial"))
    ref <- oracle_logistic(fx$X, fx$y, fx$L, diag(0, 3), lambda)
    expect_identical(fit$stop_reason, "converged")
    expect_lt(rel_diff(coef(fit), ref$beta), 1e-10)
    expect_lt(max(abs(coef(fit, type = "intercepts") - ref$alpha)), 1e-9)
    # its probabilities reach far beyond [1e-8, 1 - 1e-8]
    expect_lt(min(fitted(fit), 1 - fitted(fit)), 1e-8)
  }
})

test_that("components whose responses are all 0 or all 1 are fitted at their limit", {
  # two connected parts of iface_network(12) and two more components: nodes
  # 13:14 all 0 and node 15 (isolated) 1
  net <- iface_network(12, seed = 7)
  A <- matrix(0, 15, 15)
  A[1:12, 1:12] <- net$A
  A[13, 14] <- A[14, 13] <- 1
  nm <- paste0("v", 1:15)
  dimnames(A) <- list(nm, nm)
  set.seed(7)
  d <- data.frame(node = nm[c(1:15, 1:12)], x1 = rnorm(27))
  d$yb <- rbinom(27, 1, plogis(d$x1))
  d$yb[d$node %in% c("v13", "v14")] <- 0
  d$yb[d$node == "v15"] <- 1
  d$yb[1:2] <- c(0, 1)
  w <- expect_warning(fit <- rnc(yb ~ x1, data = d, network = A, lambda = 0.5, nodes = node,
                                 family = "binomial", penalty = 0.1),
                      class = "tarnwick_unbounded_intercepts")
  expect_setequal(w$nodes, c("v13", "v15"))
  expect_setequal(w$direction[order(w$nodes)], c(-1, 1))
  a <- coef(fit, type = "intercepts")
  expect_identical(unname(a[c("v13", "v14", "v15")]), c(-Inf, -Inf, Inf))
  expect_identical(fit$stop_reason, "converged")
  # the rest is the optimum of the other observations on their own network
  keep <- d$node %in% nm[1:12]
  N <- diag(12)[match(d$node[keep], nm), ]
  ref <- oracle_logistic(cbind(x1 = d$x1[keep]), d$yb[keep], net$L, diag(0.1, 1), 0.5, N = N)
  expect_lt(rel_diff(coef(fit), ref$beta), 1e-9)
  expect_lt(max(abs(a[1:12] - ref$alpha)), 1e-9)
  expect_equal(unname(fitted(fit)[!keep]), as.numeric(d$yb[!keep]))
  # the inference is that of the bounded part, whose observations alone
  # carry working weight
  expect_true(is.finite(edf(fit)$total))
  expect_true(all(is.finite(vcov(fit))))
  expect_output(print(summary(fit)), "besides 2 at -Inf and 1 at Inf")
  expect_identical(unname(summary(fit)$unbounded), c(2L, 1L))
  expect_true(all(is.finite(summary(fit)$intercepts)))
  expect_identical(unname(residuals(fit, type = "pearson")[!keep]), rep(0, sum(!keep)))
  # a new node joined to v15 alone carries its limit over
  A2 <- rbind(cbind(A, 0), 0)
  A2[16, 15] <- A2[15, 16] <- 1
  dimnames(A2) <- list(c(nm, "v16"), c(nm, "v16"))
  p <- predict(fit, newdata = data.frame(x1 = 0.3, node = "v16"), nodes = "v16",
               network = A2, type = "response")
  expect_identical(unname(p), 1)
})

test_that("small node-id systems that conjugate gradients do not finish are factored", {
  skip_if_not_installed("igraph")
  set.seed(11)
  pref <- matrix(0.002, 4, 4)
  diag(pref) <- 0.05
  cases <- list(
    er = list(g = igraph::sample_gnp(300, 0.02), share = 0.5, lambda = 1e5),
    er_dense = list(g = igraph::sample_gnp(300, 0.02), share = 0.9, lambda = 1e5),
    blocks = list(g = igraph::sample_sbm(500, pref, rep(125, 4)), share = 0.8, lambda = 1e3))
  for (k in names(cases)) {
    cs <- cases[[k]]
    m <- igraph::vcount(cs$g)
    nm <- paste0("n", seq_len(m))
    igraph::V(cs$g)$name <- nm
    L <- as.matrix(igraph::laplacian_matrix(cs$g))
    obs <- sort(sample(m, round(cs$share * m)))
    d <- data.frame(node = nm[obs], x = rnorm(length(obs)))
    d$y <- d$x + rnorm(length(obs))
    d$yb <- rbinom(length(obs), 1, plogis(d$x))
    fit <- rnc(y ~ x, data = d, network = cs$g, nodes = node, lambda = cs$lambda)
    ref <- oracle_fit(cbind(x = d$x), d$y, unname(L), diag(0, 1), cs$lambda,
                      N = diag(m)[obs, ])
    expect_lt(rel_diff(coef(fit), ref$beta), 1e-8, label = k)
    expect_lt(max(abs(coef(fit, type = "intercepts") - ref$alpha)), 1e-7, label = k)
    expect_true(is.finite(edf(fit)$total), label = k)
    fb <- suppressWarnings(rnc(yb ~ x, data = d, network = cs$g, nodes = node,
                               lambda = cs$lambda / 10, family = "binomial"))
    expect_true(is.finite(edf(fb)$total), label = k)
  }
})

test_that("a covariate in other units gives the same fit, rescaled", {
  data(netsim)
  for (family in c("gaussian", "binomial")) {
    y <- if (family == "gaussian") "y" else "yb"
    base <- rnc(stats::reformulate(c("x1", "x2"), y), data = netsim, network = netsim_edges,
                lambda = 0.1, nodes = node, family = family)
    for (k in c(-8, -3, 3, 8)) {
      d <- netsim
      d$x1 <- d$x1 * 10^k
      fit <- rnc(stats::reformulate(c("x1", "x2"), y), data = d, network = netsim_edges,
                 lambda = 0.1, nodes = node, family = family)
      info <- paste(family, k)
      expect_lt(rel_diff(coef(fit) * c(10^k, 1), coef(base)), 1e-9, label = info)
      expect_lt(rel_diff(sqrt(diag(vcov(fit))) * c(10^k, 1), sqrt(diag(vcov(base)))), 1e-7,
                label = info)
    }
  }
})

test_that("weights of any scale give the fit of unit weights at the matching lambda", {
  data(netsim)
  base <- coef(rnc(y ~ x1 + x2, data = netsim, network = netsim_edges, lambda = 0.1,
                   nodes = node))
  for (s in c(1e-12, 3e-5, 7e8, 1e45, 1e100)) {
    d <- netsim
    d$w <- s
    fit <- rnc(y ~ x1 + x2, data = d, network = netsim_edges, lambda = 0.1 * s, nodes = node,
               weights = w)
    expect_lt(rel_diff(coef(fit), base), 1e-9, label = format(s))
  }
  # weights far above lambda: the limit of lambda -> 0, as unit weights give it
  small <- coef(rnc(y ~ x1 + x2, data = netsim, network = netsim_edges, lambda = 1e-60,
                    nodes = node))
  d <- netsim
  d$w <- 1e45
  expect_lt(rel_diff(coef(rnc(y ~ x1 + x2, data = d, network = netsim_edges, lambda = 0.1,
                              nodes = node, weights = w)), small), 1e-9)
})

test_that("large lambda approaches one intercept per component, and the range is classed", {
  data(netsim)
  lim <- coef(lm(y ~ x1 + x2, data = netsim))[-1]
  limb <- coef(glm(yb ~ x1 + x2, data = netsim, family = binomial))[-1]
  for (lambda in c(1e8, 1e11, 1e13)) {
    fit <- rnc(y ~ x1 + x2, data = netsim, network = netsim_edges, lambda = lambda,
               nodes = node)
    expect_lt(max(abs(coef(fit) - lim)), 1e5 / lambda, label = format(lambda))
    fb <- rnc(yb ~ x1 + x2, data = netsim, network = netsim_edges, lambda = lambda / 1000,
              nodes = node, family = "binomial")
    expect_lt(max(abs(coef(fb) - limb)), 1e7 / lambda, label = format(lambda))
    path <- rnc_path(y ~ x1 + x2, data = netsim, network = netsim_edges, lambda = lambda,
                     nodes = node, penalties = c(0, 1))
    expect_lt(max(abs(coef(path, penalty = 0) - lim)), 1e5 / lambda)
  }
  # the node best held against its degree sets the range
  deg <- Matrix::diag(graph_laplacian(netsim_edges))
  limit <- 1e15 / min(deg)
  for (lambda in c(2 * limit, 1e50, 1e140)) {
    err <- error_of(rnc(y ~ x1 + x2, data = netsim, network = netsim_edges, lambda = lambda,
                        nodes = node))
    expect_s3_class(err, "tarnwick_lambda_range")
    expect_equal(err$limit, limit)
    expect_s3_class(error_of(rnc_path(y ~ x1 + x2, data = netsim, network = netsim_edges,
                                      lambda = lambda, nodes = node)),
                    "tarnwick_lambda_range")
    expect_s3_class(error_of(rnc(yb ~ x1 + x2, data = netsim, network = netsim_edges,
                                 lambda = lambda / 1e4, nodes = node, family = "binomial")),
                    "tarnwick_lambda_range")
  }
})

test_that("edge cases of prediction and folds end in results or classed errors", {
  data(netsim)
  X <- as.matrix(netsim[, c("x1", "x2")])
  net <- graph_laplacian(netsim_edges)[netsim$node, netsim$node]
  fit <- rnc(X, netsim$y, network = net, lambda = 1, type = "laplacian")
  expect_identical(predict(fit, newdata = X[0, , drop = FALSE]), numeric(0))
  expect_s3_class(error_of(predict(fit, newdata = X[0, 1, drop = FALSE])), "tarnwick_input_error")
  # a fold number far beyond the observations is refused without a table
  # of that size
  foldid <- rep(1:2, length.out = 150)
  foldid[1] <- 1e9
  err <- error_of(cv_rnc(X, netsim$y, network = net, type = "laplacian", foldid = foldid))
  expect_s3_class(err, "tarnwick_input_error")
  expect_match(conditionMessage(err), "every fold number from 1 to 1000000000, and at least two")
})

test_that("the dense routines give the same fit whatever a covariate's units", {
  set.seed(3)
  n <- 40
  A <- matrix(rbinom(n * n, 1, 0.1), n)
  A <- pmax(A, t(A))
  diag(A) <- 0
  L <- diag(rowSums(A)) - A
  X <- cbind(rnorm(n), rnorm(n))
  y <- matrix(X %*% c(1, -1) + rnorm(n))
  W <- diag(runif(n, 0.5, 2))
  solvers <- list(
    solver = function(X) rnc_solver(X, y, L, diag(0, 2), W, 0.5)$beta,
    naive = function(X) rnc_solver_naive(X, y, L, diag(0, 2), W, 0.5)$beta,
    nodeids = function(X) rnc_nodeids_solver(X, y, L, diag(0, 2), W, diag(n), 0.5)$beta,
    nodeids_naive = function(X) rnc_nodeids_solver_naive(X, y, L, diag(0, 2), W, diag(n), 0.5)$beta,
    path = function(X) rnc_solver_path(X, y, L, 0.5, list(c(0, 0)))$beta)
  for (nm in names(solvers)) {
    base <- solvers[[nm]](X)
    for (k in c(-8, 8)) {
      Xs <- X
      Xs[, 1] <- Xs[, 1] * 10^k
      expect_lt(rel_diff(solvers[[nm]](Xs) * c(10^k, 1), base), 1e-8, label = paste(nm, k))
    }
  }
})

test_that("a Laplacian's diagonal excess, huge offsets and lambda = 0 keep the fit exact", {
  skip_if_not_installed("igraph")
  A <- as.matrix(igraph::as_adjacency_matrix(igraph::make_graph("Zachary")))
  m <- nrow(A)
  Lx <- diag(rowSums(A)) - A + diag(c(0.5, rep(0, m - 1)))
  set.seed(3)
  n <- 100
  node <- c(1:m, sample(m, n - m, TRUE))
  X <- cbind(a = rnorm(n))
  y <- drop(2 + X + node %% 3 + rnorm(n))
  N <- diag(m)[node, ]
  # the excess pins the level: recentring on the component's level does not
  # apply, and the fit stays exact under a large lambda
  for (lambda in c(1e5, 1e8)) {
    fit <- rnc(X, y, network = Lx, type = "laplacian", lambda = lambda, nodes = node)
    Z <- cbind(N, X)
    H <- crossprod(Z)
    H[1:m, 1:m] <- H[1:m, 1:m] + lambda * Lx
    s <- 1 / sqrt(diag(H))
    theta <- s * solve(H * outer(s, s), s * crossprod(Z, y))
    expect_lt(abs(coef(fit) - theta[m + 1]) / abs(theta[m + 1]), 1e-9, label = format(lambda))
  }
  # a component whose responses are all 0 but whose level the excess pins
  # has a finite optimum
  B <- matrix(0, 8, 8)
  for (i in c(1:3, 5:7)) B[i, i + 1] <- B[i + 1, i] <- 1
  Lb <- diag(rowSums(B)) - B + diag(c(0, 0, 0, 0, 0.5, 0, 0, 0))
  nb <- rep(1:8, 5)
  xb <- cbind(a = rnorm(40))
  yb <- rbinom(40, 1, 0.5)
  yb[nb >= 5] <- 0
  yb[1:2] <- c(0, 1)
  expect_no_warning(fb <- rnc(xb, yb, network = Lb, type = "laplacian", lambda = 1, nodes = nb,
                              family = "binomial"))
  ref <- oracle_logistic(xb, yb, Lb, matrix(0), 1, N = diag(8)[nb, ])
  expect_lt(max(abs(coef(fb, type = "intercepts") - ref$alpha)), 1e-9)
  # an observation made certain by a huge offset carries no weight, and the
  # fit still reaches its optimum
  yk <- rbinom(n, 1, plogis(X[, 1]))
  off <- c(800, rep(0, n - 1))
  yk[1] <- 1
  fk <- rnc(X, yk, network = A, lambda = 1, nodes = node, offset = off, family = "binomial")
  ref <- oracle_logistic(X, yk, diag(rowSums(A)) - A, matrix(0), 1, offset = off, N = N)
  expect_identical(fk$stop_reason, "converged")
  expect_lt(abs(coef(fk) - ref$beta) / abs(ref$beta), 1e-9)
  # at lambda = 0 every node is on its own: one whose responses are all 0
  # runs to -Inf, and the rest is glm() with one intercept per node
  y0 <- rbinom(n, 1, 0.5)
  y0[node == 5] <- 0
  w <- expect_warning(f0 <- rnc(X, y0, network = A, lambda = 0, nodes = node,
                                family = "binomial"),
                      "lambda = 0 leaves", class = "tarnwick_unbounded_intercepts")
  gone <- names(which(tapply(y0, node, function(v) all(v == v[1]))))
  expect_setequal(w$nodes, gone)
  keep <- !node %in% as.integer(gone)
  g <- glm(y0[keep] ~ X[keep, ] + factor(node[keep]) - 1, family = binomial,
           control = glm.control(epsilon = 1e-14, maxit = 100))
  expect_lt(abs(coef(f0) - coef(g)[1]) / abs(coef(g)[1]), 1e-7)
  expect_true(all(is.infinite(coef(f0, type = "intercepts")[as.integer(gone)])))
})
