# rnc() for the Gaussian family: agreement with a dense oracle and with the
# low-level routines, the formula interface, methods and input errors.

test_that("Gaussian fits match the dense oracle for every penalty form and weights", {
  net <- iface_network(25, seed = 4)
  d <- iface_data(25, seed = 4)
  X <- as.matrix(d[, c("x1", "x2")])
  cases <- list(
    list(penalty = 0.5, Q = diag(0.5, 2), w = NULL),
    list(penalty = c(0.1, 2), Q = diag(c(0.1, 2)), w = NULL),
    list(penalty = matrix(c(1, 0.3, 0.3, 2), 2), Q = matrix(c(1, 0.3, 0.3, 2), 2), w = NULL),
    list(penalty = 0, Q = matrix(0, 2, 2), w = runif(25, 0.5, 2)),
    list(penalty = 0.2, Q = diag(0.2, 2), w = c(0, rep(1, 24)))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    fit <- rnc(X, d$y, net$A, lambda = 1.3, penalty = cs$penalty, weights = cs$w)
    w <- if (is.null(cs$w)) rep(1, 25) else cs$w
    ref <- oracle_fit(X, d$y, net$L, cs$Q, 1.3, w)
    expect_lt(rel_diff(coef(fit), ref$beta), 1e-8)
    expect_lt(rel_diff(coef(fit, type = "intercepts"), ref$alpha), 1e-8)
    expect_equal(unname(fitted(fit)), ref$alpha + drop(X %*% ref$beta), tolerance = 1e-8)
    expect_equal(unname(residuals(fit)), d$y - unname(fitted(fit)))
  }
  expect_identical(names(coef(fit)), c("x1", "x2"))
  expect_identical(names(coef(fit, type = "intercepts")), net$names)
})

test_that("the fit is the low-level routine's, and the node-id form the node-id routine's", {
  net <- iface_network(20, seed = 5)
  d <- iface_data(20, seed = 5)
  X <- as.matrix(d[, c("x1", "x2")])
  fit <- rnc(X, d$y, net$L, lambda = 0.7, penalty = 0.3)
  low <- rnc_solver(X, matrix(d$y), net$L, diag(0.3, 2), diag(20), 0.7)
  expect_equal(unname(coef(fit)), low$beta[, 1], tolerance = 1e-12)
  expect_equal(unname(coef(fit, type = "intercepts")), low$alpha[, 1], tolerance = 1e-12)
  expect_identical(fit$form, "observation")

  # 40 observations on the 20 nodes, one node without observations
  set.seed(6)
  idx <- sample(c(1:19, sample(19, 21, TRUE)))
  Xo <- matrix(rnorm(80), 40, 2)
  yo <- rnorm(40) + idx / 10
  fitn <- rnc(Xo, yo, net$A, lambda = 0.7, penalty = 0.3, nodes = net$names[idx])
  N <- diag(20)[idx, ]
  ref <- oracle_fit(Xo, yo, net$L, diag(0.3, 2), 0.7, N = N)
  expect_identical(fitn$form, "node")
  expect_lt(rel_diff(unname(coef(fitn)), ref$beta), 1e-8)
  expect_lt(rel_diff(unname(coef(fitn, type = "intercepts")), ref$alpha), 1e-8)
  expect_equal(unname(fitted(fitn)), drop(N %*% ref$alpha + Xo %*% ref$beta), tolerance = 1e-8)
  # node numbers instead of names give the same fit
  expect_equal(coef(rnc(Xo, yo, net$L, lambda = 0.7, penalty = 0.3, nodes = idx)),
               coef(fitn), tolerance = 1e-12)
})

test_that("rows in any order give the same fit when nodes say where they belong", {
  net <- iface_network(15, seed = 7)
  d <- iface_data(15, seed = 7)
  fit <- rnc(y ~ x1 + x2 + f, data = d, network = net$edges, vertices = d$node, lambda = 2,
             penalty = 0.1)
  shuffled <- d[c(15:8, 1:7), ]
  fit2 <- rnc(y ~ x1 + x2 + f, data = shuffled, network = net$edges, lambda = 2,
              penalty = 0.1, nodes = node)
  expect_identical(fit2$form, "observation")
  expect_equal(coef(fit2), coef(fit), tolerance = 1e-10)
  # intercepts named by node, the nodes of the edge list in the order of `nodes`
  expect_identical(names(coef(fit2, type = "intercepts")), shuffled$node)
  expect_equal(coef(fit2, type = "intercepts")[d$node], coef(fit, type = "intercepts")[d$node],
               tolerance = 1e-10)
  expect_equal(unname(fitted(fit2)), unname(fitted(fit)[c(15:8, 1:7)]), tolerance = 1e-10)
})

test_that("the formula interface codes factors and drops the global intercept", {
  net <- iface_network(30, seed = 8)
  d <- iface_data(30, seed = 8)
  fit <- rnc(y ~ x1 + f, data = d, network = net$A, lambda = 1, penalty = 0.2)
  X <- model.matrix(~ x1 + f, d)[, -1]
  ref <- rnc(X, d$y, net$A, lambda = 1, penalty = 0.2)
  expect_identical(names(coef(fit)), c("x1", "fb", "fc"))
  expect_equal(coef(fit), coef(ref), tolerance = 1e-12)
  expect_match(paste(capture.output(print(fit)), collapse = "\n"),
               "30 observations, 30 nodes \\(one intercept per observation\\), [0-9]+ edges, lambda = 1")
  expect_identical(fit$call[[1]], as.name("rnc"))
  # weights and nodes are looked up in the data
  d$w <- runif(30)
  fw <- rnc(y ~ x1 + f, data = d, network = net$edges, lambda = 1, penalty = 0.2,
            weights = w, nodes = node)
  expect_equal(coef(fw), coef(rnc(X, d$y, net$A, lambda = 1, penalty = 0.2, weights = d$w)),
               tolerance = 1e-10)
})

test_that("a very large lambda on a connected network is least squares with one intercept", {
  net <- iface_network(40, seed = 9)
  d <- iface_data(40, seed = 9)
  fit <- rnc(y ~ x1 + x2, data = d, network = net$A, lambda = 1e7)
  ols <- lm(y ~ x1 + x2, data = d)
  expect_equal(coef(fit), coef(ols)[-1], tolerance = 1e-5)
  expect_equal(unname(coef(fit, type = "intercepts")), rep(unname(coef(ols)[1]), 40),
               tolerance = 1e-5)
})

test_that("a fit without covariates smooths the response over the network", {
  net <- iface_network(10, seed = 10)
  d <- iface_data(10, seed = 10)
  fit <- rnc(y ~ 1, data = d, network = net$A, lambda = 0.8)
  expect_length(coef(fit), 0)
  expect_equal(unname(coef(fit, type = "intercepts")),
               drop(solve(diag(10) + 0.8 * net$L, d$y)), tolerance = 1e-10)
})

test_that("prediction: training nodes as fitted, new nodes through the network", {
  net <- iface_network(30, seed = 11)
  d <- iface_data(30, seed = 11)
  tr <- 1:22
  nw <- 23:30
  keep <- net$edges$from %in% d$node[tr] & net$edges$to %in% d$node[tr]
  fit <- rnc(y ~ x1 + x2, data = d[tr, ], network = net$edges[keep, ], lambda = 1.5,
             penalty = 0.1, nodes = node, vertices = d$node[tr])
  expect_equal(predict(fit), fitted(fit))
  expect_equal(unname(predict(fit, d[3:1, ], nodes = d$node[3:1])),
               unname(fitted(fit)[3:1]), tolerance = 1e-12)
  # new nodes: L22 a = -L21 alpha on the joint Laplacian, by names
  alpha <- coef(fit, type = "intercepts")
  Lj <- net$L
  a_new <- solve(Lj[nw, nw], -Lj[nw, match(names(alpha), net$names)] %*% alpha)
  expected <- drop(a_new) + drop(as.matrix(d[nw, c("x1", "x2")]) %*% coef(fit))
  pred <- predict(fit, d[nw, ], nodes = d$node[nw], network = net$edges)
  expect_equal(unname(pred), unname(expected), tolerance = 1e-10)
  # without names: training nodes first, then one node per new observation
  fit_m <- rnc(as.matrix(d[tr, c("x1", "x2")]), d$y[tr], net$L[tr, tr] - diag(rowSums(net$L[tr, tr])),
               lambda = 1.5, penalty = 0.1, type = "laplacian")
  Lpos <- net$L
  pred_m <- predict(fit_m, as.matrix(d[nw, c("x1", "x2")]), network = Lpos)
  alpha_m <- coef(fit_m, type = "intercepts")
  expected_m <- drop(solve(Lpos[nw, nw], -Lpos[nw, tr] %*% alpha_m)) +
    drop(as.matrix(d[nw, c("x1", "x2")]) %*% coef(fit_m))
  expect_equal(unname(pred_m), unname(expected_m), tolerance = 1e-10)
})

test_that("prediction fails clearly for a node without a path to the training nodes", {
  net <- iface_network(12, seed = 12)
  d <- iface_data(12, seed = 12)
  fit <- rnc(y ~ x1, data = d, network = net$edges, lambda = 1, nodes = node)
  joint <- rbind(net$edges, data.frame(from = "new1", to = "new2", weight = 1))
  nd <- data.frame(x1 = c(0.1, 0.2))
  expect_error(predict(fit, nd, nodes = c("v1", "new2"), network = joint),
               "new node \"new2\" has no path to any training node", class = "tarnwick_input_error")
  expect_error(predict(fit, nd, nodes = c("v1", "zz")), "does not hold: \"zz\"",
               class = "tarnwick_input_error")
  expect_error(predict(fit, nd), "give `nodes`", class = "tarnwick_input_error")
  # a new node linked to v3 alone copies v3's intercept
  # (whatever the weight: 1e-100 is as good as 4)
  for (w in c(4, 1e-100)) {
    joint2 <- rbind(net$edges, data.frame(from = "new1", to = "v3", weight = w))
    p <- predict(fit, data.frame(x1 = 0), nodes = "new1", network = joint2)
    expect_equal(unname(p), unname(coef(fit, type = "intercepts")["v3"]), tolerance = 1e-12)
  }
})

test_that("input errors name the argument and the sizes", {
  net <- iface_network(10, seed = 13)
  d <- iface_data(10, seed = 13)
  X <- as.matrix(d[, c("x1", "x2")])
  dna <- d
  dna$x1[4] <- NA
  cases <- list(
    "short y" = list(call = function() rnc(X, d$y[-1], net$A, lambda = 1),
                     msg = "`y` has 9 rows but `x` has 10"),
    "network size" = list(call = function() rnc(X[-1, ], d$y[-1], net$A, lambda = 1),
                          msg = "`network` has 10 nodes but `x` has 9 rows"),
    "weights" = list(call = function() rnc(X, d$y, net$A, lambda = 1, weights = 1:3),
                     msg = "`weights` has 3 elements but `x` has 10 rows"),
    "negative weight" = list(call = function() rnc(X, d$y, net$A, lambda = 1, weights = rep(-1, 10)),
                             msg = "`weights` must be finite and non-negative"),
    "penalty length" = list(call = function() rnc(X, d$y, net$A, lambda = 1, penalty = 1:3),
                            msg = "`penalty` has 3 elements but `x` has 2 columns"),
    "penalty matrix" = list(call = function() rnc(X, d$y, net$A, lambda = 1, penalty = diag(3)),
                            msg = "`penalty` is a 3 x 3 matrix but `x` has 2 columns"),
    "penalty asymmetric" = list(call = function() rnc(X, d$y, net$A, lambda = 1,
                                                      penalty = matrix(c(1, 1, 0, 1), 2)),
                                msg = "`penalty` must be a symmetric matrix"),
    "negative lambda" = list(call = function() rnc(X, d$y, net$A, lambda = -1),
                             msg = "`lambda` must be >= 0, not -1"),
    "two lambdas" = list(call = function() rnc(X, d$y, net$A, lambda = 1:2),
                         msg = "`lambda` must be one finite number"),
    "missing covariate" = list(call = function() rnc(y ~ x1, data = dna, network = net$A, lambda = 1),
                               msg = "`data` has missing values in x1 (row 4)"),
    "infinite x" = list(call = function() rnc(replace(X, 3, Inf), d$y, net$A, lambda = 1),
                        msg = "`x` must be finite, but row 3, column 1 is Inf"),
    "factor in x" = list(call = function() rnc(d[, c("x1", "f")], d$y, net$A, lambda = 1),
                         msg = "non-numeric columns (f)"),
    "nodes length" = list(call = function() rnc(X, d$y, net$A, lambda = 1, nodes = 1:3),
                          msg = "`nodes` has 3 elements but `x` has 10 rows"),
    "unknown nodes" = list(call = function() rnc(X, d$y, net$A, lambda = 1, nodes = paste0("w", 1:10)),
                           msg = "`nodes` names 10 nodes that the network does not hold"),
    "node number" = list(call = function() rnc(X, d$y, net$L, lambda = 1, nodes = c(1:9, 11)),
                         msg = "node numbers from 1 to 10, but it holds 11"),
    "node number, named network" = list(call = function() rnc(X, d$y, net$A, lambda = 1, nodes = 1:10),
                                        msg = "10 of them (1, 2, 3, 4, 5) are not node names"),
    "binomial y" = list(call = function() rnc(X, d$y, net$A, lambda = 1, family = "binomial"),
                        msg = "must hold proportions in [0, 1]"),
    "extra argument" = list(call = function() rnc(X, d$y, net$A, lambda = 1, penalti = 1),
                            msg = "unused argument: `penalti`"),
    "quoted nodes" = list(call = function() rnc(y ~ x1, data = d, network = net$A, lambda = 1,
                                                nodes = "node"),
                          msg = "`nodes` is the string \"node\"; give the column itself, without quotes: nodes = node"),
    "quoted weights" = list(call = function() rnc(y ~ x1, data = d, network = net$A, lambda = 1,
                                                  weights = "my w"),
                            msg = "weights = `my w`"),
    "quoted offset" = list(call = function() rnc_path(y ~ x1, data = d, network = net$A,
                                                      lambda = 1, offset = "x2"),
                           msg = "`offset` is the string \"x2\"")
  )
  expect_input_errors(cases)
})

test_that("networks beyond the reach of dense n x n matrices are fitted", {
  n <- 70000
  set.seed(3)
  x <- rnorm(n)
  y <- 0.5 * x + sin(seq_len(n) / 500) + rnorm(n, sd = 0.1)
  edges <- cbind(1:(n - 1), 2:n)
  fit <- rnc(matrix(x, dimnames = list(NULL, "x")), y, edges, lambda = 2, penalty = 0.1)
  # Plain sparse elimination with the Matrix package's Cholesky.
  A <- Matrix::Diagonal(n) + 2 * graph_laplacian(edges)
  S <- as.matrix(Matrix::solve(A, cbind(y, x)))
  beta <- (sum(x * y) - sum(x * S[, 1])) / (sum(x * x) + 0.1 - sum(x * S[, 2]))
  expect_equal(unname(coef(fit)), beta, tolerance = 1e-8)
  expect_equal(unname(coef(fit, type = "intercepts")), S[, 1] - S[, 2] * beta,
               tolerance = 1e-8)
})

test_that("intercepts that no observation determines are named in an error", {
  edges <- data.frame(from = c("a", "b", "d"), to = c("b", "c", "e"))
  d <- data.frame(y = c(0.3, -1, 2, 0.5, 1.1, -0.4), x = c(1, 0.2, -0.5, 1.4, 0.3, -2),
                  node = c("a", "a", "b", "c", "c", "b"))
  d1 <- data.frame(y = c(0.3, -1, 2, 0.5, 1.1), x = c(1, 0.2, -0.5, 1.4, 0.3),
                   node = c("a", "b", "c", "d", "e"))
  msg <- "2 network nodes (\"d\", \"e\") lie in components without any observation of positive weight"
  cases <- list(
    "unobserved component" = list(call = function()
      rnc(y ~ x, data = d, network = edges, lambda = 1, nodes = node), msg = msg),
    "unobserved nodes, lambda 0" = list(call = function()
      rnc(y ~ x, data = d, network = edges, lambda = 0, nodes = node),
      msg = "2 network nodes (\"d\", \"e\") have no observation of positive weight, and with lambda = 0"),
    "path" = list(call = function()
      rnc_path(y ~ x, data = d, network = edges, lambda = 1, nodes = node), msg = msg),
    "zero weights" = list(call = function()
      rnc(y ~ x, data = d1, network = edges, lambda = 1, nodes = node,
          weights = c(1, 1, 1, 0, 0)), msg = msg)
  )
  expect_input_errors(cases)
  # One observed node in the second component is enough.
  d$node[6] <- "e"
  expect_s3_class(rnc(y ~ x, data = d, network = edges, lambda = 1, nodes = node), "rnc")
})
