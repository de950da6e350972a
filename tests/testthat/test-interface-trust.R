# The interface gives the right fit or an error naming the cause: nodes matched
# by name, networks read only as what they are, model frames as in lm/glm,
# fits whose solution is not unique refused before solving.

# A path of n nodes whose names are a permutation of 1..n, so that reading
# numbers as positions instead of names changes the answer.
permuted_network <- function(n = 8, seed = 21) {
  set.seed(seed)
  nm <- as.character(sample(n))
  A <- matrix(0, n, n, dimnames = list(nm, nm))
  for (i in seq_len(n - 1)) A[i, i + 1] <- A[i + 1, i] <- 1 + i / 4
  e <- which(upper.tri(A) & A != 0, arr.ind = TRUE)
  list(A = A, L = diag(rowSums(A)) - A, names = nm,
       edges = data.frame(from = nm[e[, 1]], to = nm[e[, 2]], weight = A[e],
                          stringsAsFactors = FALSE))
}

test_that("numeric and character nodes are matched by name on named networks", {
  net <- permuted_network()
  set.seed(22)
  ids <- c(1:8, 3, 5, 8)                 # node names, as numbers
  X <- matrix(rnorm(22), 11, dimnames = list(NULL, c("a", "b")))
  y <- rnorm(11) + ids / 4
  N <- diag(8)[match(as.character(ids), net$names), ]
  ref <- oracle_fit(X, y, unname(net$L), diag(0.3, 2), 1.2, N = N)
  forms <- list(adjacency = net$A, "edge list" = net$edges,
                Laplacian = Matrix::Matrix(net$L, sparse = TRUE))
  if (requireNamespace("igraph", quietly = TRUE))
    forms$igraph <- igraph::graph_from_data_frame(net$edges, directed = FALSE)
  for (nm in names(forms)) {
    for (nodes in list(ids, as.character(ids), factor(ids))) {
      fit <- rnc(X, y, forms[[nm]], lambda = 1.2, penalty = 0.3, nodes = nodes)
      expect_lt(rel_diff(unname(coef(fit)), ref$beta), 1e-8)
      alpha <- coef(fit, type = "intercepts")[net$names]
      expect_lt(rel_diff(unname(alpha), ref$alpha), 1e-8)
      expect_equal(unname(fitted(fit)), drop(N %*% ref$alpha + X %*% ref$beta),
                   tolerance = 1e-8, info = nm)
    }
  }
  # one observation per node: the same by name, whatever the row order
  fit1 <- rnc(X[1:8, ], y[1:8], net$A, lambda = 1.2, penalty = 0.3, nodes = 1:8)
  ref1 <- oracle_fit(X[1:8, ], y[1:8], unname(net$L), diag(0.3, 2), 1.2,
                     N = diag(8)[match(as.character(1:8), net$names), ])
  expect_lt(rel_diff(unname(fitted(fit1)),
                     drop(diag(8)[match(as.character(1:8), net$names), ] %*% ref1$alpha +
                            X[1:8, ] %*% ref1$beta)), 1e-8)
  # without nodes the pairing is by position, and the fit records it by name
  fit0 <- rnc(X[1:8, ], y[1:8], net$A, lambda = 1.2, penalty = 0.3)
  ref0 <- oracle_fit(X[1:8, ], y[1:8], unname(net$L), diag(0.3, 2), 1.2)
  expect_identical(names(coef(fit0, type = "intercepts")), net$names)
  expect_lt(rel_diff(unname(coef(fit0, type = "intercepts")), ref0$alpha), 1e-8)
  # an unnamed network takes numbers as positions
  fitp <- rnc(X, y, unname(net$L), lambda = 1.2, penalty = 0.3, nodes = ids)
  refp <- oracle_fit(X, y, unname(net$L), diag(0.3, 2), 1.2, N = diag(8)[ids, ])
  expect_lt(rel_diff(unname(coef(fitp)), refp$beta), 1e-8)
})

test_that("prediction matches new observations to nodes by name as well", {
  net <- permuted_network()
  set.seed(23)
  X <- matrix(rnorm(16), 8)
  y <- rnorm(8)
  fit <- rnc(X, y, net$A, lambda = 1, penalty = 0.2, nodes = net$names)
  alpha <- coef(fit, type = "intercepts")
  new <- matrix(rnorm(6), 3)
  p <- predict(fit, new, nodes = c(2, 7, 2))
  expect_equal(unname(p), unname(alpha[c("2", "7", "2")] + drop(new %*% coef(fit))),
               tolerance = 1e-12)
  expect_error(predict(fit, new, nodes = c(2, 9, 2)), "Read as positions",
               class = "tarnwick_input_error")
})

test_that("node ids the network does not hold are errors for every form", {
  net <- permuted_network()
  X <- matrix(rnorm(16), 8)
  y <- rnorm(8)
  num_edges <- data.frame(from = 1:7, to = 2:8)
  cases <- list(
    "number that is not a name" = list(call = function()
      rnc(X, y, net$A, lambda = 1, nodes = c(1:7, 9)),
      msg = "1 of them (9) is not a node name. Read as positions instead, 1, 2, 3 would be nodes"),
    "typo, edge list" = list(call = function()
      rnc(X, y, net$edges, lambda = 1, nodes = c(net$names[-8], "zzz")),
      msg = "`nodes` names 1 node that the network does not hold: \"zzz\""),
    "typo, adjacency" = list(call = function()
      rnc(X, y, net$A, lambda = 1, nodes = c(net$names[-8], "zzz")),
      msg = "does not hold: \"zzz\""),
    "beyond a numeric edge list" = list(call = function()
      rnc(X, y, num_edges, lambda = 1, nodes = c(1:7, 9)),
      msg = "node numbers from 1 to 8, but it holds 9"),
    "edge outside vertices" = list(call = function()
      graph_laplacian(net$edges, vertices = net$names[-1]),
      msg = sprintf("edges at 1 node that `vertices` does not list: \"%s\"", net$names[1])),
    "vertices with a matrix" = list(call = function()
      rnc(X, y, net$A, lambda = 1, vertices = net$names),
      msg = "`vertices` lists the nodes of an edge list"),
    "position against an edge list's order" = list(call = function()
      rnc(X, y, net$edges, lambda = 1),
      msg = "cannot be paired with its nodes by position: give `nodes`"),
    "numeric codes as ids" = list(call = function()
      graph_laplacian(data.frame(from = c(1e9, 25), to = c(25, 7))),
      msg = "numeric node ids up to 1000000000 but only 3 distinct ones")
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    g <- igraph::graph_from_data_frame(net$edges, directed = FALSE)
    cases$igraph <- list(call = function() rnc(X, y, g, lambda = 1, nodes = c(net$names[-8], "zzz")),
                         msg = "does not hold: \"zzz\"")
  }
  expect_input_errors(cases)

  # an isolated node comes from `vertices`: the same fit as the full adjacency
  A <- net$A
  A[7, 8] <- A[8, 7] <- 0
  inner <- net$edges[-7, ]
  fv <- rnc(X, y, inner, lambda = 1, penalty = 0.2, nodes = net$names, vertices = net$names)
  ref <- oracle_fit(X, y, diag(rowSums(A)) - unname(A), diag(0.2, 2), 1)
  expect_lt(rel_diff(unname(coef(fv)), ref$beta), 1e-8)
  expect_identical(rownames(graph_laplacian(inner, vertices = data.frame(id = net$names))),
                   net$names)
  # whole numbers are the same node however they print
  big <- data.frame(from = c(1e5, 2e5), to = c(2e5, 3e5))
  Lb <- graph_laplacian(big, vertices = c(100000L, 200000L, 300000L, 400000L))
  expect_identical(rownames(Lb), c("100000", "200000", "300000", "400000"))
  if (requireNamespace("igraph", quietly = TRUE)) {
    gb <- igraph::graph_from_data_frame(big, directed = FALSE)   # names "1e+05", ...
    fb <- rnc(matrix(c(1, 2, 4)), c(0.5, 1, 3), gb, lambda = 1, penalty = 1,
              nodes = c(300000, 100000, 200000))
    fa <- rnc(matrix(c(1, 2, 4)), c(0.5, 1, 3), Lb[1:3, 1:3], lambda = 1, penalty = 1,
              nodes = c(300000, 100000, 200000))
    expect_equal(unname(fitted(fb)), unname(fitted(fa)), tolerance = 1e-12)
  }
})

test_that("a matrix is read as a Laplacian only when it is one", {
  A <- matrix(c(0, 2, 0, 1, 2, 0, 3, 0, 0, 3, 0, 1, 1, 0, 1, 0), 4)
  L <- diag(rowSums(A)) - A
  neg <- A
  neg[1, 2] <- neg[2, 1] <- -1
  Lplus <- L + diag(c(0.5, 0, 0, 0.1))
  cases <- list(
    "adjacency with a negative weight" = list(call = function() graph_laplacian(neg),
      msg = "neither an adjacency matrix nor a Laplacian: it has negative entries off the diagonal (so they are not edge weights) and positive ones"),
    "penalty under auto" = list(call = function() graph_laplacian(Lplus),
      msg = "its rows do not sum to 0 as a Laplacian's do (row 1 sums to 0.5)"),
    "positive entry as Laplacian" = list(call = function() graph_laplacian(neg, type = "laplacian"),
      msg = "`network` is not a Laplacian: entry [4, 1] off the diagonal is 1"),
    "indefinite Laplacian" = list(call = function() graph_laplacian(L - diag(c(1, 0, 0, 0)), type = "laplacian"),
      msg = "row 1 sums to -1"),
    "duplicated names" = list(call = function()
      graph_laplacian(`dimnames<-`(A, rep(list(c("a", "b", "a", "c")), 2))),
      msg = "names two nodes \"a\" (nodes 1 and 3)"),
    "edge weights adding up to Inf" = list(call = function()
      graph_laplacian(data.frame(from = c(1, 1), to = c(2, 2), weight = c(1e308, 1e308))),
      msg = "add up to more than the largest number"),
    "huge node id" = list(call = function() graph_laplacian(cbind(1, 2^31)),
      msg = "whole numbers from 1 to 2147483647, but 2147483648 is one")
  )
  expect_input_errors(cases)
  expect_equal(unname(as.matrix(graph_laplacian(Lplus, type = "laplacian"))), Lplus)
  # an invalid sparse matrix is refused before any operation on it
  B <- methods::as(methods::as(Matrix::Matrix(L, sparse = TRUE), "generalMatrix"), "CsparseMatrix")
  B@i[1] <- 10L
  expect_error(graph_laplacian(B), "is not a valid dgCMatrix", class = "tarnwick_input_error")
  # a penalty that adds a diagonal fits like the oracle with that penalty
  set.seed(24)
  X <- matrix(rnorm(8), 4)
  y <- rnorm(4)
  fit <- rnc(X, y, Lplus, lambda = 2, type = "laplacian")
  ref <- oracle_fit(X, y, Lplus, matrix(0, 2, 2), 2)
  expect_lt(rel_diff(unname(coef(fit)), ref$beta), 1e-8)
})

test_that("near-symmetric networks are made exactly symmetric, one-way edges are directed", {
  set.seed(31)
  A <- matrix(runif(36), 6)
  A <- A + t(A)
  diag(A) <- 0
  A[1, 2] <- A[1, 2] * (1 + 1e-12)
  G <- graph_laplacian(A)
  expect_true(Matrix::isSymmetric(G, tol = 0))
  fit <- rnc(matrix(rnorm(6)), rnorm(6), A, 1, penalty = 1, directed = "symmetrise")
  expect_s3_class(fit, "rnc")
  B <- matrix(0, 3, 3)
  B[1, 2] <- 1e-11
  B[2, 3] <- B[3, 2] <- 1e-11
  expect_error(graph_laplacian(B), "directed network", class = "tarnwick_input_error")
})

test_that("a directed Laplacian is symmetrised through its adjacency matrix", {
  A <- matrix(0, 4, 4)
  A[1, 2] <- 2; A[2, 3] <- 1; A[3, 4] <- 3; A[4, 1] <- 1
  Ld <- diag(rowSums(A)) - A
  S <- (A + t(A)) / 2
  for (directed in c("symmetrise", "symmetrize")) {
    G <- as.matrix(graph_laplacian(Ld, directed = directed))
    expect_equal(unname(G), diag(rowSums(S)) - S, info = directed)
    expect_gte(min(eigen(G, only.values = TRUE)$values), -1e-12)
  }
})

test_that("fits whose solution is not unique stop before solving, naming the cause", {
  data(netsim, package = "tarnwick", envir = environment())
  d <- netsim
  d$x1b <- d$x1
  d$one <- 1
  set.seed(25)
  X1 <- cbind(matrix(rnorm(400), 200), 1)
  y1 <- rnorm(200)
  path_edges <- cbind(1:199, 2:200)
  edges <- data.frame(from = c("a", "b", "d"), to = c("b", "c", "e"))
  Lthird <- as.matrix(graph_laplacian(cbind(1:9, 2:10))) / 3
  dn <- data.frame(y = c(0.3, -1, 2, 0.5), x = c(1, 0.2, -0.5, 1.4), node = c("a", "b", "c", "d"))
  fit_netsim <- function(formula, ...) {
    rnc(formula, data = d, network = netsim_edges, nodes = node, ...)
  }
  cases <- list(
    "lambda 0, one observation per node" = list(
      call = function() fit_netsim(y ~ x1 + x2, lambda = 0),
      cause = "too_few_observations", columns = c("x1", "x2"),
      msg = "150 observations of positive weight cannot determine 152 unpenalised parameters"),
    "duplicated covariate" = list(
      call = function() fit_netsim(y ~ x1 + x1b, lambda = 1),
      cause = "collinear_columns", columns = c("x1", "x1b"),
      msg = "covariates x1, x1b are collinear"),
    "full dummy coding" = list(
      call = function() fit_netsim(y ~ x3 + x1 - 1, lambda = 1),
      cause = "collinear_with_intercepts", columns = c("x3low", "x3mid", "x3high"),
      msg = "collinear with the network intercepts"),
    "constant column" = list(
      call = function() fit_netsim(y ~ x1 + one, lambda = 1, penalty = c(1, 0)),
      cause = "collinear_with_intercepts", columns = "one",
      msg = "covariate one is collinear with the network intercepts"),
    "covariate zero where weights are positive" = list(
      call = function() rnc(y ~ x1 + zx, data = transform(d, zx = ifelse(x1 > 0, x1, 0)),
                            network = netsim_edges, nodes = node, lambda = 1,
                            weights = as.numeric(d$x1 <= 0)),
      cause = "collinear_columns", columns = "zx",
      msg = "covariate zx is zero on every observation of positive weight"),
    "one row" = list(
      call = function() rnc(y ~ x1, data = d[1, ], network = matrix(0, 1, 1), lambda = 1),
      cause = "too_few_observations", columns = "x1",
      msg = "1 observation of positive weight cannot determine 2 unpenalised parameters"),
    "nodes without observations, lambda 0" = list(
      call = function() rnc(y ~ x, data = dn, network = edges, lambda = 0, nodes = node,
                            penalty = 1),
      cause = "unobserved_nodes", nodes = "e",
      msg = "1 network node (\"e\") has no observation of positive weight"),
    "path step without penalty" = list(
      call = function() rnc_path(X1, y1, path_edges, 0.5, penalties = c(1, 0)),
      cause = "collinear_with_intercepts", columns = "x3",
      msg = "step 2: covariate x3 is collinear with the network intercepts"),
    "path step, lambda 0" = list(
      call = function() rnc_path(X1[, 1:2], y1, path_edges, 0, penalties = c(1, 0)),
      cause = "too_few_observations", columns = c("x1", "x2"),
      msg = "step 2: 200 observations"),
    "cross-validation fold" = list(
      call = function() cv_rnc(X1, y1, path_edges, 0.5, penalties = c(1, 0), nfolds = 2),
      cause = "collinear_with_intercepts", columns = "x3", msg = "step 2:"),
    "binomial" = list(
      call = function() fit_netsim(yb ~ x1 + x1b, lambda = 1, family = "binomial"),
      cause = "collinear_columns", columns = c("x1", "x1b"), msg = "are collinear"),
    "Laplacian rounded to 10 digits" = list(
      call = function() rnc(cbind(x = X1[1:10, 1], one = 1), y1[1:10], round(Lthird, 10), 1),
      cause = "collinear_with_intercepts", columns = "one", msg = "covariate one is collinear"),
    "full penalty with a null direction the data cancel" = list(
      call = function() rnc(cbind(a = X1[, 1], b = X1[, 1]), y1, path_edges, 1,
                            penalty = matrix(0.5, 2, 2)),
      cause = "collinear_columns", columns = c("a", "b"), msg = "covariates a, b are collinear"),
    "negligible ridge on a duplicated column" = list(
      call = function() rnc(cbind(X1[, 1:2], dup = X1[, 1]), y1, path_edges, 1,
                            penalty = c(0, 0, 1e-20)),
      cause = "collinear_columns", columns = c("x1", "dup"), msg = "are collinear"),
    "path step with a negligible ridge" = list(
      call = function() rnc_path(cbind(X1[, 1:2], dup = X1[, 1]), y1, path_edges, 1,
                                 penalties = c(1, 1e-16)),
      cause = "collinear_columns", columns = c("x1", "dup"), msg = "step 2: covariates x1, dup")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    out <- capture.output(err <- error_of(cs$call()), type = "message")
    expect_s3_class(err, "tarnwick_unidentified")
    expect_identical(err$cause, cs$cause, info = nm)
    expect_match(conditionMessage(err), cs$msg, fixed = TRUE, info = nm)
    if (!is.null(cs$columns)) expect_identical(err$columns, cs$columns, info = nm)
    if (!is.null(cs$nodes)) expect_identical(err$nodes, cs$nodes, info = nm)
    expect_false(any(grepl("singular", out)), info = nm)
  }
  # a penalty on the same columns makes the fits unique, and they are exact
  fit <- fit_netsim(y ~ x1 + x1b, lambda = 1, penalty = 0.5)
  ref <- oracle_fit(as.matrix(d[, c("x1", "x1b")]), d$y,
                    as.matrix(graph_laplacian(netsim_edges))[d$node, d$node],
                    diag(0.5, 2), 1)
  expect_lt(rel_diff(unname(coef(fit)), ref$beta), 1e-8)
  expect_equal(unname(coef(fit)[1]), unname(coef(fit)[2]), tolerance = 1e-10)
  path <- rnc_path(X1, y1, path_edges, 0.5, penalties = c(1, 0.1))
  expect_true(all(abs(path$beta) < 10))
  # identified, but weights lost in rounding against lambda times the
  # Laplacian: refused before the solve, with the range that the fit resolves
  dw <- transform(dn, node = c("a", "b", "d", "e"))
  err <- tryCatch(rnc(y ~ x, data = dw, network = edges, nodes = node, lambda = 1e3,
                      weights = rep(1e-30, 4)), error = identity)
  expect_s3_class(err, c("tarnwick_lambda_range", "tarnwick_input_error"))
  expect_lt(err$limit, 1e3)
  expect_match(conditionMessage(err), "beyond the range that the fit resolves")
})

test_that("offsets: subtracted from a Gaussian response, added to a binomial predictor", {
  net <- iface_network(30, seed = 26)
  d <- iface_data(30, seed = 26)
  d$o <- seq(-1, 1, length.out = 30)
  X <- as.matrix(d[, c("x1", "x2")])
  ref <- oracle_fit(X[, "x2", drop = FALSE], d$y - 1.5 * d$x1 - d$o, net$L, diag(0.2, 1), 1)
  fits <- list(
    term = rnc(y ~ x2 + offset(1.5 * x1 + o), data = d, network = net$A, lambda = 1, penalty = 0.2),
    argument = rnc(y ~ x2 + offset(1.5 * x1), data = d, network = net$A, lambda = 1,
                   penalty = 0.2, offset = o),
    matrix = rnc(X[, "x2", drop = FALSE], d$y, net$A, lambda = 1, penalty = 0.2,
                 offset = 1.5 * d$x1 + d$o))
  for (nm in names(fits)) {
    f <- fits[[nm]]
    expect_lt(rel_diff(unname(coef(f)), ref$beta), 1e-8)
    expect_equal(unname(fitted(f)), ref$alpha + d$x2 * ref$beta + 1.5 * d$x1 + d$o,
                 tolerance = 1e-8, info = nm)
  }
  # predictions take the offset of the new data
  nd <- d[1:4, ]
  nd$x1 <- nd$x1 + 10
  nd$o <- 0
  expected <- ref$alpha[1:4] + nd$x2 * ref$beta + 1.5 * nd$x1
  expect_equal(unname(predict(fits$argument, nd, nodes = nd$node)), expected, tolerance = 1e-8)
  expect_equal(unname(predict(fits$matrix, as.matrix(nd["x2"]), nodes = nd$node,
                              offset = 1.5 * nd$x1)), expected, tolerance = 1e-8)
  expect_error(predict(fits$matrix, as.matrix(nd["x2"]), nodes = nd$node), "need its `offset`",
               class = "tarnwick_input_error")
  # paths and cross-validation see the same response
  path <- rnc_path(y ~ x2 + offset(1.5 * x1), data = d, network = net$A, lambda = 1,
                   penalties = c(1, 0.2), offset = o)
  expect_equal(unname(path$beta[, 2]), ref$beta, tolerance = 1e-8)
  expect_equal(unname(predict(path)[, 2]), unname(fitted(fits$term)), tolerance = 1e-8)
  cv <- cv_rnc(y ~ x2 + offset(1.5 * x1), data = d, network = net$A, lambda = 1,
               penalties = c(1, 0.2), offset = o, foldid = rep(1:3, 10))
  d$yo <- d$y - 1.5 * d$x1 - d$o
  cv0 <- cv_rnc(yo ~ x2, data = d, network = net$A, lambda = 1, penalties = c(1, 0.2),
                foldid = rep(1:3, 10))
  expect_equal(cv$cvm, cv0$cvm, tolerance = 1e-10)
  # binomial: the offset enters the linear predictor
  fb <- rnc(yb ~ x2 + offset(o), data = d, network = net$A, lambda = 0.8, penalty = 0.5,
            family = "binomial", tol = 1e-12)
  refb <- oracle_logistic(X[, "x2", drop = FALSE], d$yb, net$L, diag(0.5, 1), 0.8, offset = d$o)
  expect_lt(rel_diff(unname(coef(fb)), refb$beta), 1e-6)
  expect_equal(unname(fitted(fb)), unname(plogis(refb$alpha + d$x2 * refb$beta + d$o)),
               tolerance = 1e-6)
})

test_that("subset and na.action keep each row's node; the rest stay unobserved", {
  net <- iface_network(20, seed = 27)
  d <- iface_data(20, seed = 27)
  d$x1[c(4, 11)] <- NA
  keep <- setdiff(which(d$f != "c"), c(4, 11))
  N <- diag(20)[keep, ]
  ref <- oracle_fit(as.matrix(d[keep, "x2", drop = FALSE]), d$y[keep], net$L, diag(0.1, 1), 1.5, N = N)
  calls <- list(
    "subset and na.omit" = function(...) rnc(y ~ x2 + x1, data = d, network = net$A, lambda = 1.5,
                                             penalty = c(0.1, 0), subset = f != "c", na.action = na.omit),
    "by position, edge list" = function(...) rnc(y ~ x2 + x1, data = d, network = net$edges,
                                                 vertices = d$node, lambda = 1.5, penalty = c(0.1, 0),
                                                 subset = f != "c", na.action = na.omit),
    "by name" = function(...) rnc(y ~ x2 + x1, data = d, network = net$A, lambda = 1.5,
                                  penalty = c(0.1, 0), nodes = node, subset = f != "c",
                                  na.action = na.exclude))
  ref2 <- oracle_fit(as.matrix(d[keep, c("x2", "x1")]), d$y[keep], net$L, diag(c(0.1, 0)), 1.5, N = N)
  for (nm in names(calls)) {
    fit <- calls[[nm]]()
    expect_identical(fit$form, "node", info = nm)
    expect_lt(rel_diff(unname(coef(fit)), ref2$beta), 1e-8)
    expect_lt(rel_diff(unname(coef(fit, type = "intercepts")), ref2$alpha), 1e-8)
    expect_equal(nobs(fit), length(keep), info = nm)
  }
  # na.exclude pads fitted values and residuals to the rows of the data
  fx <- rnc(y ~ x2 + x1, data = d, network = net$A, lambda = 1.5, penalty = 0.1,
            na.action = na.exclude)
  expect_length(fitted(fx), 20)
  expect_true(all(is.na(residuals(fx)[c(4, 11)])))
  # the default is an error naming the rows and the variables, as before
  expect_error(rnc(y ~ x1, data = d, network = net$A, lambda = 1), "rows 4, 11",
               class = "tarnwick_input_error")
  d$node[2] <- NA
  expect_error(rnc(y ~ x2, data = d, network = net$A, lambda = 1, nodes = node),
               "missing values in nodes (row 2)", fixed = TRUE, class = "tarnwick_input_error")
  expect_error(rnc(y ~ x2, data = d, network = net$A, lambda = 1, subset = x2 > 100),
               "no rows of `data` are left after `subset`", class = "tarnwick_input_error")
  # paths and cross-validation take the same arguments
  path <- rnc_path(y ~ x2, data = d, network = net$A, lambda = 1.5, penalties = 0.1,
                   subset = keep)
  expect_equal(unname(path$beta[, 1]), ref$beta, tolerance = 1e-8)
  cv <- cv_rnc(y ~ x2, data = d, network = net$A, lambda = 1.5, penalties = c(1, 0.1),
               subset = keep, foldid = rep(1:2, 10))
  expect_identical(cv$foldid, rep(1:2, 10)[keep])
  expect_equal(unname(coef(cv$fit)[, 2]), ref$beta, tolerance = 1e-8)
})

test_that("family, directed and weights are taken as users write them", {
  net <- iface_network(25, seed = 28)
  d <- iface_data(25, seed = 28)
  d$w <- runif(25, 0.5, 2)
  base <- coef(rnc(yb ~ x1, data = d, network = net$A, lambda = 1, penalty = 0.3,
                   family = "binomial"))
  for (family in list(binomial, binomial(), binomial(link = "logit")))
    expect_equal(coef(rnc(yb ~ x1, data = d, network = net$A, lambda = 1, penalty = 0.3,
                          family = family)), base)
  expect_input_errors(list(
    cauchit = list(call = function() rnc(yb ~ x1, data = d, network = net$A, lambda = 1,
                                         family = binomial("cauchit")),
                   msg = "the binomial family is fitted with the \"logit\", \"probit\", \"cloglog\" links, not \"cauchit\""),
    Gamma = list(call = function() rnc(yb + 1 ~ x1, data = d, network = net$A, lambda = 1,
                                       family = Gamma),
                 msg = "`family` Gamma is not supported"),
    "cross-validation with a sqrt link" = list(
      call = function() cv_rnc(yb ~ x1, data = d, network = net$A, lambda = 1,
                               family = poisson("sqrt")),
      msg = "the poisson family is fitted with the \"log\" link, not \"sqrt\""),
    "two names" = list(call = function() rnc(yb ~ x1, data = d, network = net$A, lambda = 1,
                                             family = c("binomial", "gaussian")),
                       msg = "`family` must be one name, not 2")))
  expect_equal(coef(rnc(y ~ x1, data = d, network = net$A, lambda = 1, family = gaussian())),
               coef(rnc(y ~ x1, data = d, network = net$A, lambda = 1)))
  fw <- rnc(y ~ x1, data = d, network = net$A, lambda = 1, weights = w)
  ref <- oracle_fit(as.matrix(d["x1"]), d$y, net$L, matrix(0), 1, w = d$w)
  expect_lt(rel_diff(unname(coef(fw)), ref$beta), 1e-8)
  expect_equal(deviance(fw), sum(d$w * residuals(fw)^2))
})

test_that("deviance, nobs, plot and data frames of paths and cross-validations", {
  net <- iface_network(40, seed = 29)
  d <- iface_data(40, seed = 29)
  # a very large lambda on a connected network: lm and glm with one intercept
  fit <- rnc(y ~ x1 + x2, data = d, network = net$A, lambda = 1e7)
  expect_equal(deviance(fit), deviance(lm(y ~ x1 + x2, data = d)), tolerance = 1e-5)
  expect_identical(nobs(fit), 40L)
  fb <- rnc(yb ~ x1 + x2, data = d, network = net$A, lambda = 1e7, family = "binomial")
  expect_equal(deviance(fb), deviance(glm(yb ~ x1 + x2, binomial, data = d)), tolerance = 1e-4)
  pdf(NULL)   # a device without font libraries (which leak under the sanitizers)
  expect_identical(plot(fit), fit)
  plot(fb, which = 2)
  dev.off()
  path <- rnc_path(y ~ x1 + x2, data = d, network = net$A, lambda = 1, penalties = c(5, 1, 0.1))
  pdf <- as.data.frame(path)
  expect_identical(nrow(pdf), 6L)
  expect_equal(pdf$estimate[pdf$step == 2 & pdf$term == "x2"], unname(coef(path)["x2", 2]))
  cv <- cv_rnc(y ~ x1 + x2, data = d, network = net$A, lambda = 1, penalties = c(5, 1, 0.1),
               foldid = rep(1:4, 10))
  cdf <- as.data.frame(cv)
  expect_equal(cdf$cvm, cv$cvm)
  expect_identical(which(cdf$min), cv$index_min)
  expect_identical(which(cdf[["1se"]]), cv$index_1se)
})

test_that("verbose binomial fits print the iteration lines only", {
  net <- iface_network(30, seed = 30)
  d <- iface_data(30, seed = 30)
  out <- capture.output(fit <- rnc(yb ~ x1, data = d, network = net$A, lambda = 1,
                                   penalty = 0.5, family = "binomial", verbose = TRUE))
  expect_gt(length(out), 1)
  expect_true(all(grepl("^Finish iteration [0-9]+ with loglikelihood", out)))
})

test_that("design checks find bad entries and vanishing columns, few columns or many", {
  set.seed(4)
  few <- matrix(rnorm(30), 10)
  many <- matrix(rnorm(700), 10)
  cases <- list(
    "NaN, few columns" = list(replace(few, 23, NaN), "row 3, column 3 is NaN"),
    "Inf, many columns" = list(replace(many, 655, -Inf), "row 5, column 66 is -Inf"),
    "finite values whose sum overflows" = list(few * 1e307, "rescale `x`"),
    "tiny column, few columns" = list(cbind(few, few[, 1] * 1e-170), "column x4 has no value"),
    "tiny column, many columns" = list(cbind(many, many[, 1] * 1e-170), "column x71 has no value"))
  for (nm in names(cases)) {
    err <- tryCatch(tarnwick:::check_design(cases[[nm]][[1]]), error = identity)
    expect_s3_class(err, "tarnwick_input_error")
    expect_match(conditionMessage(err), cases[[nm]][[2]], fixed = TRUE, info = nm)
  }
  expect_identical(unname(tarnwick:::check_design(many)), many)
})
