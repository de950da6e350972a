# The derivative of the Gaussian REML score that steers the search over
# lambda, the log-determinant from one Lanczos run over the Laplacian, and
# the search built on both.

# the score and its parts as a search sees them, at lambda
search_score <- function(fit_at, lambda, search = new.env()) {
  search$slopes <- TRUE
  tarnwick:::likelihood_score(fit_at(lambda), "reml", search = search)
}

test_that("the slope is the finite-difference derivative of the score in log(lambda)", {
  ring <- function(m) {
    A <- Matrix::sparseMatrix(c(1:(m - 1), 1), c(2:m, m), x = 1, dims = c(m, m),
                              symmetric = TRUE)
    graph_laplacian(A)
  }
  set.seed(3)
  cases <- list(
    # a small network: the factor's exact log|K| and trace
    list(L = make_laplacian(60, seed = 3), reps = 2, weights = TRUE, mode = "each"),
    # equal node weights beyond the exact trace's size: the quadrature over L
    list(L = ring(4500), reps = 1, weights = FALSE, mode = "quadrature"))
  for (k in cases) {
    m <- nrow(k$L)
    node <- rep(seq_len(m), k$reps)
    n <- length(node)
    X <- cbind(rnorm(n), rnorm(n))
    y <- sin(node / 5) + X %*% c(0.4, -0.2) + rnorm(n, sd = 0.5)
    w <- if (k$weights) runif(n, 0.5, 2)
    fit_at <- function(l) rnc(X, y, k$L, lambda = l, penalty = 0.3, nodes = node, weights = w)
    e <- new.env()
    s0 <- search_score(fit_at, 0.8, e)
    expect_identical(e$mode, k$mode, info = k$mode)
    h <- 1e-4
    sp <- search_score(fit_at, 0.8 * exp(h), e)
    sm <- search_score(fit_at, 0.8 * exp(-h), e)
    fd <- (sp$value - sm$value) / (2 * h)
    dg <- (sp$log_g - sm$log_g) / (2 * h)
    expect_equal(s0$slope + dg / 2, fd, tolerance = 1e-5, info = k$mode)
    # outside a search the score is reml_score()'s
    if (k$mode == "each") expect_equal(s0$value, reml_score(fit_at(0.8))$value, tolerance = 1e-12)
  }
})

test_that("the quadrature over L gives log|cI + lambda L| and its trace at every lambda", {
  set.seed(5)
  L <- make_laplacian(300, seed = 5)
  Ls <- tarnwick:::as_dgc(L)
  q <- tarnwick:::laplacian_quadrature(Ls, probes = 40L, seed = 2L, steps = 8L)
  for (case in list(c(c = 1, lambda = 0.05), c(c = 2, lambda = 1), c(c = 0.5, lambda = 40))) {
    info <- paste(case, collapse = " ")
    r <- tarnwick:::quadrature_logdet(q, case[["c"]], case[["lambda"]])
    K <- diag(case[["c"]], 300) + case[["lambda"]] * L
    exact <- as.numeric(determinant(K)$modulus)
    # the stochastic error, with the quadrature itself converged
    expect_lt(abs(r$value - exact), 4 * r$se, label = info)
    expect_lte(r$error, 1e-6 * abs(r$value))
    # the derivative is that of the same estimate
    h <- 1e-5 * case[["lambda"]]
    up <- tarnwick:::quadrature_logdet(r$quadrature, case[["c"]], case[["lambda"]] + h)$value
    down <- tarnwick:::quadrature_logdet(r$quadrature, case[["c"]], case[["lambda"]] - h)$value
    expect_equal(r$derivative, (up - down) / (2 * h), tolerance = 1e-6, info = info)
    q <- r$quadrature
  }
  # the larger lambda needed more steps than the first run's 8
  expect_gt(q$steps, 8L)
  # a network of excess alone (no edges): every sign vector gives the same
  # u' f(L) u, and with as many steps as distinct entries the quadrature is
  # exact
  d <- c(0.5, 1, 2, 2, 3, 7)
  qd <- tarnwick:::laplacian_quadrature(tarnwick:::as_dgc(Matrix::Diagonal(x = d)),
                                        probes = 3L, seed = 1L, steps = 6L)
  r <- tarnwick:::quadrature_logdet(qd, 2, 3)
  expect_equal(r$value, sum(log(2 + 3 * d)), tolerance = 1e-12)
  expect_equal(r$se, 0, tolerance = 1e-10)
  expect_equal(r$derivative, sum(d / (2 + 3 * d)), tolerance = 1e-12)
})

test_that("the derivative-steered search finds the grid's minimum in fewer fits", {
  set.seed(11)
  L <- make_laplacian(80, seed = 11)
  node <- rep(1:80, 2)
  X <- cbind(rnorm(160))
  alpha <- qr.solve(diag(80) + 2 * L, rnorm(80))
  y <- 3 * alpha[node] + 0.5 * X[, 1] + rnorm(160, sd = 0.3)
  fit <- rnc(X, y, L, lambda = "reml", penalty = 0.1, nodes = node)
  s <- fit$lambda_search
  expect_true(is.na(s$limit))
  best <- optimize(function(x)
    reml_score(rnc(X, y, L, lambda = exp(x), penalty = 0.1, nodes = node))$value,
    log(fit$lambda) + c(-1, 1), tol = 1e-7)
  expect_equal(log(fit$lambda), best$minimum, tolerance = 1e-3)
  expect_lte(s$value, best$objective + 1e-6)
  expect_lte(nrow(s$evaluations), 8)
  # the same choice as the search without derivatives (GCV's rule on REML)
  old <- local({
    env <- asNamespace("tarnwick")
    f <- get("slope_search", env)
    unlockBinding("slope_search", env)
    assign("slope_search", function(...) NULL, env)
    on.exit({ assign("slope_search", f, env); lockBinding("slope_search", env) })
    rnc(X, y, L, lambda = "reml", penalty = 0.1, nodes = node)
  })
  expect_equal(log(fit$lambda), log(old$lambda), tolerance = 1e-3)
  expect_gt(nrow(old$lambda_search$evaluations), nrow(s$evaluations))
})

test_that("with equal node weights the search starts near the minimum and takes few fits", {
  set.seed(21)
  m <- 4900
  L <- make_laplacian(m, seed = 21)
  X <- matrix(rnorm(2 * m), m)
  alpha <- as.numeric(solve(Matrix::Diagonal(m) + 0.5 * tarnwick:::as_dgc(L), rnorm(m)))
  y <- 2 * alpha + X %*% c(0.5, -1) + rnorm(m)
  fit <- rnc(X, y, L, lambda = "reml", penalty = 0.1)
  s <- fit$lambda_search
  expect_true(is.na(s$limit))
  expect_lte(nrow(s$evaluations), 4)
  # the same choice as the search without derivatives on the same criterion
  env <- asNamespace("tarnwick")
  f <- get("slope_search", env)
  unlockBinding("slope_search", env)
  assign("slope_search", function(...) NULL, env)
  old <- tryCatch(rnc(X, y, L, lambda = "reml", penalty = 0.1),
                  finally = { assign("slope_search", f, env); lockBinding("slope_search", env) })
  expect_lt(abs(log(fit$lambda / old$lambda)), 2e-3)
  expect_lte(s$value, min(old$lambda_search$evaluations$criterion) + 1e-3)
})

test_that("the compiled Lanczos run refuses malformed starts without crashing", {
  L <- tarnwick:::as_dgc(make_laplacian(20, seed = 2))
  run <- function(starts) tarnwick:::rnc_laplacian_lanczos(L, 3L, 1, 5L, starts)
  expect_error(run(matrix(1, 19, 1)), "starts has 19 rows for 20 nodes")
  expect_error(run(matrix(0, 20, 1)), "must be finite and not zero")
  expect_error(run(matrix(NA_real_, 20, 1)), "starts")
  expect_error(tarnwick:::rnc_laplacian_lanczos(L, 0L, 1, 5L, matrix(0, 20, 0)),
               "at least 1")
  r <- run(matrix(rnorm(20), 20, 1))
  expect_identical(dim(r$alpha), c(5L, 4L))
  expect_true(all(r$steps >= 1 & r$steps <= 5))
})
