# The log-determinant of the node system diag(c) + lambda L and its
# derivative tr(K^-1 L), against dense determinants and traces in plain R;
# and the log-determinant and reduced block that the fit entries return.

logdet_laplacian <- function(graph) {
  methods::as(igraph::laplacian_matrix(graph, sparse = TRUE), "generalMatrix")
}

# A table of node systems: a lattice, a random graph of 2000 nodes (both
# with some nodes of weight 0) and a lattice whose Laplacian has excess on
# its diagonal at a few nodes of weight 0.
logdet_cases <- function() {
  set.seed(11)
  lat <- logdet_laplacian(igraph::make_lattice(c(30, 40)))
  rg <- logdet_laplacian(igraph::sample_gnm(2000, 10000))
  rg <- rg + Matrix::Diagonal(2000, x = 0)  # keeps isolated nodes' diagonal
  ex <- logdet_laplacian(igraph::make_lattice(c(25, 20)))
  c_ex <- runif(500, 0.5, 2)
  c_ex[1:5] <- 0
  ex <- ex + Matrix::Diagonal(500, x = c(rep(0.3, 5), rep(0, 495)))
  c_lat <- runif(1200, 0.5, 2)
  c_lat[sample(1200, 50)] <- 0
  c_rg <- runif(2000, 0.5, 2)
  list(lattice = list(c = c_lat, L = lat, lambda = 2),
       random = list(c = c_rg, L = rg, lambda = 0.7),
       excess = list(c = c_ex, L = as_general(ex), lambda = 5))
}

as_general <- function(M) methods::as(methods::as(M, "CsparseMatrix"), "generalMatrix")

dense_logdet <- function(cs, lambda = cs$lambda) {
  K <- as.matrix(Matrix::Diagonal(x = cs$c) + lambda * cs$L)
  as.numeric(determinant(K)$modulus)
}

dense_trace <- function(cs) {
  K <- as.matrix(Matrix::Diagonal(x = cs$c) + cs$lambda * cs$L)
  sum(diag(solve(K, as.matrix(cs$L))))
}

test_that("the factor's log-determinant and trace are those of the dense system", {
  for (nm in names(cases <- logdet_cases())) {
    cs <- cases[[nm]]
    r <- node_logdet(cs$c, cs$L, cs$lambda, method = "cholesky")
    expect_identical(r$method, "cholesky", info = nm)
    expect_equal(r$value, dense_logdet(cs), tolerance = 1e-10, info = nm)
    expect_equal(r$se, 0, info = nm)
    expect_equal(r$derivative, dense_trace(cs), tolerance = 1e-9, info = nm)
    # the derivative in lambda, by a central difference of the determinant
    h <- 1e-4 * cs$lambda
    fd <- (dense_logdet(cs, cs$lambda + h) - dense_logdet(cs, cs$lambda - h)) / (2 * h)
    expect_equal(r$derivative, fd, tolerance = 1e-6, info = nm)
  }
})

test_that("the stochastic estimates are within four of their standard errors", {
  for (nm in names(cases <- logdet_cases())) {
    cs <- cases[[nm]]
    r <- node_logdet(cs$c, cs$L, cs$lambda, method = "stochastic", probes = 40L)
    expect_identical(r$method, "stochastic", info = nm)
    expect_identical(r$probes, 40L, info = nm)
    expect_gt(r$se, 0)
    expect_lt(abs(r$value - dense_logdet(cs)), 4 * r$se, label = nm)
    expect_lt(abs(r$derivative - dense_trace(cs)), 4 * r$derivative_se, label = nm)
    # the spread is a small part of the value: the quadrature is not noise
    expect_lt(r$se, 1e-2 * abs(dense_logdet(cs)), label = nm)
  }
})

test_that("Hutchinson's trace with the factor, beyond the exact trace's size", {
  set.seed(5)
  L <- logdet_laplacian(igraph::make_lattice(c(70, 70)))
  cs <- list(c = runif(4900, 0.5, 2), L = L, lambda = 3)
  r <- node_logdet(cs$c, cs$L, cs$lambda, method = "cholesky", probes = 30L)
  expect_equal(r$value, dense_logdet(cs), tolerance = 1e-10)
  expect_identical(r$probes, 30L)
  expect_gt(r$derivative_se, 0)
  expect_lt(abs(r$derivative - dense_trace(cs)), 4 * r$derivative_se)
})

test_that("with fixed probes the estimate is smooth in lambda and the seed is honoured", {
  cs <- logdet_cases()$random
  lambdas <- cs$lambda * (1 + seq(-0.05, 0.05, by = 0.01))
  est <- lapply(lambdas, function(l) node_logdet(cs$c, cs$L, l, method = "stochastic"))
  v <- vapply(est, `[[`, 0, "value")
  d <- vapply(est, `[[`, 0, "derivative")
  exact <- vapply(lambdas, function(l) dense_logdet(cs, l), 0)
  # the error of fixed probes moves smoothly with lambda: its second
  # differences are tiny beside the spread over the probes (fresh probes at
  # each lambda would move it by about a standard error)
  expect_lt(max(abs(diff(v - exact, differences = 2))), 1e-3 * est[[6]]$se)
  # and the slope of the estimate is the estimated derivative, to the
  # latter's spread
  slope <- diff(v) / diff(lambdas)
  mid <- (d[-1] + d[-length(d)]) / 2
  expect_lt(max(abs(slope - mid)), 4 * est[[6]]$derivative_se)
  a <- node_logdet(cs$c, cs$L, cs$lambda, method = "stochastic", seed = 1L)
  b <- node_logdet(cs$c, cs$L, cs$lambda, method = "stochastic", seed = 2L)
  expect_identical(node_logdet(cs$c, cs$L, cs$lambda, method = "stochastic", seed = 1L), a)
  expect_false(a$value == b$value)
  # the session's random numbers are left alone
  set.seed(3)
  before <- .Random.seed
  node_logdet(cs$c, cs$L, cs$lambda, method = "stochastic")
  expect_identical(.Random.seed, before)
})

test_that("auto takes the factor where the fits' solve would, and gives its answer", {
  set.seed(2)
  lat <- logdet_laplacian(igraph::make_lattice(c(40, 40)))
  rg <- logdet_laplacian(igraph::sample_gnm(5000, 25000))
  rg <- rg + Matrix::Diagonal(5000, x = 0)
  cases <- list(
    # a lattice under a large lambda: ill-conditioned, cheap to factor
    list(c = runif(1600, 0.5, 2), L = lat, lambda = 100, method = "cholesky"),
    # a random graph: well conditioned, its factor fills in
    list(c = runif(5000, 0.5, 2), L = as_general(rg), lambda = 1, method = "stochastic"))
  for (cs in cases) {
    a <- node_logdet(cs$c, cs$L, cs$lambda)
    expect_identical(a$method, cs$method)
    expect_identical(a, node_logdet(cs$c, cs$L, cs$lambda, method = cs$method))
  }
})

test_that("at lambda = 0 and on dense or symmetric-class input the values are exact", {
  cs <- logdet_cases()$lattice
  cs$c[cs$c == 0] <- 1
  r <- node_logdet(cs$c, cs$L, 0, method = "stochastic")
  expect_equal(r$value, sum(log(cs$c)), tolerance = 1e-12)
  expect_equal(r$derivative, sum(Matrix::diag(cs$L) / cs$c), tolerance = 1e-12)
  expect_identical(r$se, 0)
  small <- logdet_laplacian(igraph::make_graph("Zachary"))
  c34 <- seq(0.5, 2, length.out = 34)
  ref <- node_logdet(c34, small, 0.5, method = "cholesky")
  expect_equal(ref$value, dense_logdet(list(c = c34, L = small, lambda = 0.5)), tolerance = 1e-12)
  for (form in list(as.matrix(small), Matrix::forceSymmetric(small)))
    expect_equal(node_logdet(c34, form, 0.5, method = "cholesky"), ref)
})

test_that("bad input is refused with a classed error that names it", {
  L <- logdet_laplacian(igraph::make_ring(6))
  c6 <- rep(1, 6)
  two <- logdet_laplacian(igraph::make_graph(~ 1-2, 3-4-5-6))
  asym <- as.matrix(L)
  asym[1, 2] <- -0.5
  pos <- as.matrix(L)
  pos[1, 3] <- pos[3, 1] <- 0.5
  short <- as.matrix(L)
  diag(short)[2] <- 1
  bad <- list(
    list(c = c(1, 1, NA, 1, 1, 1), L = L, lambda = 1, msg = "c\\[3\\] is NA"),
    list(c = c(1, -1, 1, 1, 1, 1), L = L, lambda = 1, msg = "c\\[2\\] is -1"),
    list(c = matrix(1, 6, 1), L = L, lambda = 1, msg = "`c` must be a numeric vector"),
    list(c = c6, L = L, lambda = -1, msg = "`lambda` must be >= 0"),
    list(c = c6, L = L, lambda = Inf, msg = "`lambda` must be one finite number"),
    list(c = rep(1, 5), L = L, lambda = 1, msg = "must be 5 x 5"),
    list(c = c6, L = "L", lambda = 1, msg = "`L` must be a numeric matrix"),
    list(c = c6, L = asym, lambda = 1, msg = "`L` must be symmetric"),
    list(c = c6, L = pos, lambda = 1, msg = "L\\[3, 1\\] is 0.5"),
    list(c = c6, L = short, lambda = 1, msg = "row 2 sums to -1"),
    list(c = c6, L = L, lambda = 1, probes = 1, msg = "`probes` must be at least 2"),
    list(c = c6, L = L, lambda = 1, steps = 0, msg = "`steps` must be at least 1"),
    list(c = c6, L = L, lambda = 1, method = "exact", msg = "`method` must be one of"),
    # a component without weight: singular, with either method
    list(c = c(1, 1, 0, 0, 0, 0), L = two, lambda = 1, msg = "component of node 3"),
    list(c = c(1, 1, 0, 0, 0, 0), L = two, lambda = 1, method = "stochastic",
         msg = "component of node 3"),
    list(c = c(1, 0, 1, 1, 1, 1), L = L, lambda = 0, msg = "component of node 2"))
  for (b in bad) {
    args <- b[setdiff(names(b), "msg")]
    expect_error(do.call(node_logdet, args), b$msg, class = "tarnwick_input_error",
                 info = b$msg)
  }
})

test_that("the compiled entry refuses malformed arguments without crashing", {
  res <- run_child(function() {
    ns <- asNamespace("tarnwick")
    L <- methods::as(Matrix::Diagonal(3, x = 2) - Matrix::sparseMatrix(
      c(1, 2, 1), c(2, 3, 3), x = 1, dims = c(3, 3), symmetric = TRUE), "generalMatrix")
    calls <- list(
      length = function() ns$rnc_node_logdet(c(1, 1), L, 1, "auto", 4L, 1, 10L, 1e-4, TRUE),
      lambda = function() ns$rnc_node_logdet(c(1, 1, 1), L, 0, "stochastic", 4L, 1, 10L, 1e-4, TRUE),
      probes = function() ns$rnc_node_logdet(c(1, 1, 1), L, 1, "stochastic", 0L, 1, 10L, 1e-4, TRUE),
      method = function() ns$rnc_node_logdet(c(1, 1, 1), L, 1, "lu", 4L, 1, 10L, 1e-4, TRUE),
      network = function() ns$rnc_node_logdet(c(1, 1, 1), matrix(1, 3, 3), 1, "auto", 4L, 1,
                                              10L, 1e-4, TRUE))
    vapply(calls, function(f) tryCatch({ f(); "no error" },
                                       error = function(e) conditionMessage(e)), "")
  })
  expect_child_ok(res, "rnc_node_logdet")
  expect_match(res$value[["length"]], "c has 2 values for 3 nodes")
  expect_match(res$value[["lambda"]], "lambda must be finite and positive")
  expect_match(res$value[["probes"]], "probes and steps must be at least 1")
  expect_match(res$value[["method"]], "method must be auto, cholesky or stochastic")
  expect_false(res$value[["network"]] == "no error")
})

# The node system of weights w over node ids on L in plain R: log|K| and the
# reduced block G = X'WX + Q - X'WZ K^-1 Z'WX.
plain_node_system <- function(X, L, Q, lambda, w, ids) {
  m <- nrow(L)
  Z <- Matrix::sparseMatrix(seq_along(ids), ids, x = 1, dims = c(length(ids), m))
  W <- Matrix::Diagonal(x = as.numeric(w))
  K <- as.matrix(Matrix::Diagonal(x = as.numeric(Matrix::colSums(W %*% Z))) + lambda * L)
  ZWX <- as.matrix(Matrix::t(Z) %*% W %*% X)
  list(logdet = as.numeric(determinant(K)$modulus),
       G = as.matrix(t(X) %*% W %*% X) + Q - t(ZWX) %*% solve(K, ZWX))
}

test_that("the fit entry returns log|K| and G at its final weights", {
  set.seed(4)
  L <- logdet_laplacian(igraph::make_lattice(c(20, 25)))
  m <- nrow(L)
  n <- 1500
  ids <- sample(m, n, TRUE)
  X <- matrix(rnorm(3 * n), n)
  w <- runif(n, 0.5, 2)
  Q <- diag(0.1, 3)
  eta <- drop(X %*% c(0.5, -0.5, 0.2))
  families <- list(
    gaussian = list(link = "identity", y = eta + rnorm(n), weight = function(mu) w),
    binomial = list(link = "logit", y = rbinom(n, 1, plogis(eta)),
                    weight = function(mu) w * mu * (1 - mu)),
    poisson = list(link = "log", y = rpois(n, exp(eta)), weight = function(mu) w * mu))
  for (fam in names(families)) {
    f <- families[[fam]]
    r <- tarnwick:::rnc_fit_sparse(X, matrix(f$y), L, Q, 2, fam, f$link,
                                   matrix(0, m + 3, 1), 50L, 1e-10, FALSE, numeric(), w,
                                   as.integer(ids))
    lp <- r$alpha[ids] + drop(X %*% r$beta)
    mu <- switch(fam, gaussian = lp, binomial = plogis(lp), poisson = exp(lp))
    ref <- plain_node_system(X, L, Q, 2, f$weight(mu), ids)
    expect_equal(r$logdet, ref$logdet, tolerance = 1e-10, info = fam)
    expect_equal(r$G, ref$G, tolerance = 1e-10, info = fam)
  }
  # weights, penalty and lambda far from 1: the solve scales the system to
  # near 1 first, and the determinant back
  for (s in c(1e-25, 1e25)) {
    y <- families$gaussian$y
    r <- tarnwick:::rnc_fit_sparse(X, matrix(y), L, Q * s, 2 * s, "gaussian", "identity",
                                   matrix(0, 0, 0), 1L, 0, FALSE, numeric(), w * s,
                                   as.integer(ids))
    ref <- plain_node_system(X, L, Q * s, 2 * s, w * s, ids)
    expect_equal(r$logdet, ref$logdet, tolerance = 1e-12, info = s)
  }
})

test_that("the fit entry's log|K| is NA where its solve took conjugate gradients", {
  set.seed(6)
  rg <- logdet_laplacian(igraph::sample_gnm(20000, 100000))
  rg <- as_general(rg + Matrix::Diagonal(20000, x = 0))
  X <- matrix(rnorm(40000), 20000)
  r <- tarnwick:::rnc_fit_sparse(X, matrix(rnorm(20000)), rg, diag(0.1, 2), 1, "gaussian",
                                 "identity", matrix(0, 0, 0), 1L, 0, FALSE, numeric(),
                                 numeric(), 1:20000)
  expect_identical(r$logdet, NA_real_)
  expect_identical(dim(r$G), c(2L, 2L))
})

test_that("recurrences cut short by `steps` warn, with the estimate still returned", {
  cs <- logdet_cases()$lattice
  expect_warning(r <- node_logdet(cs$c, cs$L, 100, method = "stochastic", steps = 3L),
                 "did not reach their tolerance within `steps` = 3", class = "tarnwick_not_converged")
  expect_true(is.finite(r$value))
})
