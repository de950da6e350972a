# The routines that take the network as a dgCMatrix: the same fits as the
# dense routines, and clear errors for systems that are not positive definite.

sparse_case <- function(fam, n = 120, p = 3, k = 1, seed = 1) {
  L <- switch(fam,
              lattice = lattice_laplacian(10, n / 10),
              geometric = geometric_laplacian(n, radius = 0.15, seed = seed),
              random = random_laplacian(n, deg = 6, seed = seed),
              block = block_laplacian(n, p_in = 0.15, p_out = 0.01, seed = seed))
  d <- make_data(n, p, k, seed = seed)
  set.seed(seed)
  list(X = d$X, Y = d$Y, L = L, Ls = as_dgc(L), Q = diag(seq_len(p)) / 2,
       w = runif(n, 0.2, 3), n = n, p = p)
}

families <- c("lattice", "geometric", "random", "block")

# The Gaussian fit through the fit entry of the R interface: one exact solve,
# each observation its own node unless ids are given; w numeric() for all 1.
gaussian_fit <- function(X, Y, L, Q, w, lambda, ids = seq_len(NROW(X))) {
  rnc_fit_sparse(X, Y, L, Q, lambda, "gaussian", "identity", matrix(0, 0, 0), 1L, 0,
                 FALSE, numeric(), w, ids)
}
# Its intercepts and coefficients, as the dense routines return them.
ab <- function(fit) fit[c("alpha", "beta")]

test_that("the linear fit equals the dense routine for every family", {
  for (fam in families) for (k in 1:2) {
    cs <- sparse_case(fam, k = k)
    info <- sprintf("%s, k = %d", fam, k)
    fit <- gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w, 0.8)
    expect_fit_equal(ab(fit), rnc_solver(cs$X, cs$Y, cs$L, cs$Q, diag(cs$w), 0.8),
                     info = info)
    # one exact solve: no iterations to report, and no last step
    expect_identical(fit[c("iter", "stop", "last_step")],
                     list(iter = 1L, stop = "converged", last_step = matrix(0, cs$p, 1)),
                     info = info)
    if (k == 1) {
      ones <- gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, rep(1, cs$n), 0.8)
      expect_fit_equal(ab(ones), rnc_solver(cs$X, cs$Y, cs$L, cs$Q, diag(cs$n), 0.8),
                       info = info)
      expect_identical(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, numeric(), 0.8), ones,
                       info = info)
    }
  }
})

test_that("covariates are read in place whatever R has made of them", {
  # a matrix given names (which R wraps around the caller's values), an
  # integer matrix (converted), and a vector (refused as before)
  cs <- sparse_case("geometric")
  named <- cs$X
  colnames(named) <- c("a", "b", "c")
  whole <- round(3 * cs$X)
  storage.mode(whole) <- "integer"
  fit <- gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w, 0.8)
  expect_identical(gaussian_fit(named, cs$Y, cs$Ls, cs$Q, cs$w, 0.8), fit)
  expect_identical(gaussian_fit(whole, cs$Y, cs$Ls, cs$Q, cs$w, 0.8),
                   gaussian_fit(whole + 0, cs$Y, cs$Ls, cs$Q, cs$w, 0.8))
  expect_error(gaussian_fit(cs$X[, 1], cs$Y, cs$Ls, cs$Q, cs$w, 0.8),
               class = "Rcpp::not_a_matrix")
  ids <- rep(seq_len(cs$n), length.out = cs$n)
  expect_identical(gaussian_fit(named, cs$Y, cs$Ls, cs$Q, cs$w, 0.8, ids),
                   gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w, 0.8, ids))
  # the R side's passes over the covariates, against plain R; the large
  # matrix is shared among threads
  set.seed(9)
  big <- matrix(rnorm(3e5 * 5), ncol = 5)
  colnames(big) <- letters[1:5]
  b <- rnorm(5)
  for (x in list(named, whole, big, cs$X[, 0], cs$X[0, ])) {
    bx <- b[seq_len(ncol(x))]
    expect_equal(tarnwick:::sums_of_squares(x), colSums(x^2), tolerance = 1e-14)
    expect_equal(tarnwick:::design_times(x, bx), drop(x %*% bx), tolerance = 1e-14)
  }
  expect_error(tarnwick:::design_times(named, 1:2), "b must hold 3 values")
})

test_that("zero weights are fine while every component keeps a positive one", {
  cs <- sparse_case("lattice")
  w <- cs$w
  w[c(3, 17, 50)] <- 0
  expect_fit_equal(ab(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, w, 2)),
                   oracle_rnc(cs$X, cs$Y, cs$L, cs$Q, diag(w), 2))
  # lambda = 0 with positive weights: the intercepts only see their own row.
  expect_fit_equal(ab(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w, 0)),
                   oracle_rnc(cs$X, cs$Y, cs$L, cs$Q, diag(cs$w), 0))
})

test_that("the node-id fit equals the dense routine, empty nodes included", {
  for (fam in families) {
    cs <- sparse_case(fam, n = 60, seed = 2)
    m <- 60
    n_obs <- 150
    set.seed(3)
    ids <- sample(c(sample.int(m - 5), sample.int(m - 5, n_obs - m + 5, TRUE)))
    d <- make_data(n_obs, 3, 2, seed = 3)
    w <- runif(n_obs, 0.5, 2)
    Z <- node_matrix(ids, m)
    fit <- ab(gaussian_fit(d$X, d$Y, cs$Ls, cs$Q, w, 0.6, ids))
    expect_fit_equal(fit, rnc_nodeids_solver(d$X, d$Y, cs$L, cs$Q, diag(w), Z, 0.6),
                     info = fam)
    expect_fit_equal(fit, oracle_rnc(d$X, d$Y, cs$L, cs$Q, diag(w), 0.6, N = Z),
                     info = fam)
  }
})

test_that("the paths and the prediction equal the dense routines", {
  gam <- list(rep(0.5, 3), c(0, 1, 4), rep(10, 3))
  for (fam in families) {
    cs <- sparse_case(fam)
    path <- rnc_solver_path_sparse(cs$X, cs$Y, cs$Ls, 1.5, gam)
    expect_fit_equal(path, rnc_solver_path(cs$X, cs$Y, cs$L, 1.5, gam), info = fam)
    # New observations: the last 20 of the graph, predicted from the rest.
    tr <- 1:100
    nw <- 101:120
    args_dense <- list(cs$X[tr, ], cs$Y[tr, , drop = FALSE], cs$L[tr, tr],
                       cs$X[nw, ], cs$Y[nw, , drop = FALSE],
                       cs$L[nw, nw] + diag(0.1, 20), cs$L[nw, tr], 1.5, gam)
    args_sparse <- args_dense
    args_sparse[c(3, 6, 7)] <- lapply(args_dense[c(3, 6, 7)], as_dgc)
    for (rf in c(TRUE, FALSE)) {
      expect_fit_equal(do.call(rnc_solver_path_predict_sparse, c(args_sparse, rf)),
                       do.call(rnc_solver_path_predict, c(args_dense, rf)),
                       info = fam)
    }
    ids <- rep(1:60, 2)
    Lm <- random_laplacian(60, deg = 4, seed = 9)
    np <- rnc_nodeids_solver_path_sparse(cs$X, cs$Y, as_dgc(Lm), 0.9, gam, ids)
    expect_fit_equal(np, rnc_nodeids_solver_path(cs$X, cs$Y, Lm, 0.9, gam,
                                                 node_matrix(ids, 60)),
                     info = fam)
  }
})

test_that("the logistic fit equals the dense routine and prints the same lines", {
  for (fam in families) {
    cs <- sparse_case(fam)
    set.seed(4)
    Y <- matrix(rbinom(cs$n, 1, plogis(cs$X[, 1])), cs$n)
    th <- matrix(0, cs$n + cs$p)
    dense_out <- capture.output(
      dense <- rnc_logistic_solver(cs$X, Y, cs$L, cs$Q, 0.7, th, 25L, 1e-9, TRUE))
    sparse_out <- capture.output(
      fit <- rnc_logistic_solver_sparse(cs$X, Y, cs$Ls, cs$Q, 0.7, th, 25L, 1e-9,
                                        FALSE))
    # The random graph's fit separates (intercepts past -19) and both stop on
    # extreme probabilities at the same step, where the iterate depends on
    # the path: the sparse fit's early steps are loose CG solves (2.8e-7
    # apart). The others converge, and their last step is exact.
    expect_fit_equal(fit, dense, tol = if (fam == "random") 1e-6 else 1e-8, info = fam)
    expect_length(sparse_out, 0)
  }
  cs <- sparse_case("random")
  Y <- matrix(rbinom(cs$n, 1, 0.5), cs$n)
  th <- matrix(0, cs$n + cs$p)
  out <- capture.output(
    rnc_logistic_solver_sparse(cs$X, Y, cs$Ls, cs$Q, 0.7, th, 3L, 0, TRUE))
  expect_identical(grep("^Finish iteration|^Maximum", out, value = TRUE),
                   capture.output(invisible(rnc_logistic_solver(
                     cs$X, Y, cs$L, cs$Q, 0.7, th, 3L, 0, TRUE))))
  expect_true(any(grepl("^sparse_solve: ", out)))
})

test_that("systems that are not positive definite are errors that name the cause", {
  cs <- sparse_case("random", n = 40)
  asym <- cs$L
  j <- which(asym[1, -1] != 0)[1] + 1
  asym[1, j] <- asym[1, j] - 0.5
  w0 <- cs$w
  w0[] <- 0
  ids_bad <- rep(1:40, 2)
  ids_bad[7] <- 41L
  nd <- make_data(80, 3, seed = 5)
  cases <- list(
    list(quote(gaussian_fit(cs$X, cs$Y, as_dgc(asym), cs$Q, cs$w, 1)),
         "std::invalid_argument",
         sprintf("L is not symmetric: L\\[%d, 1\\] = -1 but L\\[1, %d\\] = -1.5", j, j)),
    list(quote(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w, -0.5)),
         "std::invalid_argument", "lambda must be a non-negative finite number, not -0.5"),
    list(quote(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, w0, 1)),
         "tarnwick::SingularSystem", "singular.*no positive weight"),
    list(quote(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, replace(cs$w, 3, -1), 1)),
         "std::invalid_argument", "w\\[3\\] is -1"),
    list(quote(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w[-1], 1)),
         "std::invalid_argument", "w must hold 40 weights"),
    list(quote(gaussian_fit(cs$X, cs$Y, cs$L, cs$Q, cs$w, 1)),
         "std::invalid_argument", "L must be a sparse matrix of class dgCMatrix"),
    # one node per observation on a network one node short: the last
    # observation's node is not in it
    list(quote(gaussian_fit(cs$X, cs$Y, cs$Ls[1:39, 1:39], cs$Q, cs$w, 1)),
         "std::out_of_range", "ids\\[40\\] is 40, not a node id in 1..39"),
    list(quote(gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w, 1, 1:39)),
         "std::invalid_argument", "ids must hold 40 node ids, one per observation, not 39"),
    list(quote(gaussian_fit(cs$X, replace(cs$Y, 2, NA), cs$Ls, cs$Q, cs$w, 1)),
         "std::invalid_argument", "Y\\[2, 1\\] is"),
    list(quote(gaussian_fit(cs$X, cs$Y, cs$Ls, diag(2), cs$w, 1)),
         "std::invalid_argument", "Q must be 3 x 3"),
    list(quote(gaussian_fit(nd$X, nd$Y, cs$Ls, cs$Q, rep(1, 80), 1, ids_bad)),
         "std::out_of_range", "ids\\[7\\] is 41, not a node id in 1..40"),
    # A node component with no observation at lambda = 0.
    list(quote(gaussian_fit(nd$X, nd$Y, cs$Ls, cs$Q, rep(1, 80), 0, rep(1:20, 4))),
         "tarnwick::SingularSystem", "singular"),
    list(quote(rnc_logistic_solver_sparse(cs$X, cs$Y > 0, cs$Ls, cs$Q, 1,
                                          matrix(0, 43), 0L, 1e-6, FALSE)),
         "std::invalid_argument", "max_iter must be at least 1")
  )
  for (cs_err in cases) {
    err <- tryCatch(eval(cs_err[[1]]), error = identity)
    info <- deparse(cs_err[[1]])[1]
    expect_s3_class(err, cs_err[[2]])
    expect_match(conditionMessage(err), cs_err[[3]], info = info)
  }
  # A singular system names a row of its singular block: here a node that
  # no observation reaches.
  err <- tryCatch(gaussian_fit(nd$X, nd$Y, cs$Ls, cs$Q, rep(1, 80), 0, rep(1:20, 4)),
                  error = identity)
  expect_true(err$row %in% 21:40)
  expect_s3_class(err, c("tarnwick::SingularSystem", "C++Error", "error", "condition"),
                  exact = TRUE)
})

test_that("a network is taken as symmetric up to 1e-12 relative, stored zeros aside", {
  cs <- sparse_case("random", n = 40)
  j <- which(cs$L[1, -1] != 0)[1] + 1
  nudged <- function(rel) {
    M <- cs$L
    M[1, j] <- M[1, j] * (1 + rel)
    as_dgc(M)
  }
  ref <- gaussian_fit(cs$X, cs$Y, cs$Ls, cs$Q, cs$w, 1)
  # Within the tolerance the fit is the symmetric one's.
  near <- gaussian_fit(cs$X, cs$Y, nudged(1e-14), cs$Q, cs$w, 1)
  expect_equal(near, ref, tolerance = 1e-10)
  # A stored zero with no partner is no asymmetry.
  z <- cs$Ls
  empty <- which(cs$L[, 2] == 0)[1]
  z[empty, 2] <- 1
  z@x[z@x == 1 & seq_along(z@x) %in% (z@p[2] + seq_len(z@p[3] - z@p[2]))] <- 0
  expect_true(any(z@x == 0))
  expect_equal(gaussian_fit(cs$X, cs$Y, z, cs$Q, cs$w, 1), ref, tolerance = 1e-12)
  # Beyond it, and with an entry missing its partner, the error names the entry.
  expect_error(gaussian_fit(cs$X, cs$Y, nudged(1e-10), cs$Q, cs$w, 1),
               sprintf("L is not symmetric: L\\[%d, 1\\] = -1 but L\\[1, %d\\]", j, j))
  free <- which(cs$L[1, ] == 0)[1]
  lone <- cs$L
  lone[1, free] <- -1e-3
  expect_error(gaussian_fit(cs$X, cs$Y, as_dgc(lone), cs$Q, cs$w, 1),
               sprintf("L is not symmetric: L\\[%d, 1\\] = 0 but L\\[1, %d\\] = -0.001",
                       free, free))
  inf <- cs$Ls
  inf@x[5] <- Inf
  expect_error(gaussian_fit(cs$X, cs$Y, inf, cs$Q, cs$w, 1),
               sprintf("L\\[%d, %d\\] is inf", inf@i[5] + 1, max(which(inf@p <= 4))))
})

test_that("a network that is not diagonally dominant is accepted only when definite", {
  # A normalised Laplacian plus a ridge is positive definite but not
  # diagonally dominant; with the ridge taken away past its smallest
  # eigenvalue it is indefinite.
  L <- random_laplacian(30, deg = 4, seed = 11)
  dg <- diag(L)
  N <- diag(30) - (diag(dg) - L) / sqrt(outer(dg, dg))
  N[!is.finite(N)] <- 0
  d <- make_data(30, 2, seed = 11)
  fit <- gaussian_fit(d$X, d$Y, as_dgc(N), diag(2), rep(1, 30), 3)
  expect_fit_equal(ab(fit), oracle_rnc(d$X, d$Y, N, diag(2), diag(30), 3))
  M <- N - diag(2, 30)
  err <- tryCatch(gaussian_fit(d$X, d$Y, as_dgc(M), diag(2), rep(1, 30), 3),
                  error = identity)
  expect_s3_class(err, "std::invalid_argument")
  expect_match(conditionMessage(err), "not symmetric positive definite")
})

test_that("a fit large enough to split among threads matches the sparse oracle and not the thread count", {
  omp <- tarnwick:::omp_threads_cpp
  before <- omp(NA_integer_)
  skip_if(is.na(before), "this build has no OpenMP")
  on.exit(omp(before), add = TRUE)
  # a 330 x 330 lattice (108900 nodes), built sparse
  P <- Matrix::bandSparse(330, k = c(0, 1), diagonals = list(c(1, rep(2, 328), 1), rep(-1, 329)),
                          symmetric = TRUE)
  I <- Matrix::Diagonal(330)
  L <- as(as(Matrix::kronecker(I, P) + Matrix::kronecker(P, I), "generalMatrix"), "CsparseMatrix")
  n <- nrow(L)
  set.seed(21)
  X <- matrix(rnorm(10 * n), n)
  Y <- X %*% rnorm(10) + rnorm(n)
  w <- runif(n, 0.5, 2)
  Q <- diag(0.1, 10)
  fits <- lapply(c(1L, 2L), function(t) {
    omp(t)
    gaussian_fit(X, Y, L, Q, w, 2)
  })
  expect_identical(fits[[1]], fits[[2]])
  S <- as.matrix(Matrix::solve(Matrix::Diagonal(x = w) + 2 * L, cbind(w * Y, w * X)))
  beta <- solve(crossprod(X, w * X) + Q - crossprod(w * X, S[, -1]),
                crossprod(X, w * Y) - crossprod(w * X, S[, 1]))
  expect_lt(max(abs(fits[[1]]$beta - beta)) / max(abs(beta)), 1e-9)
  alpha <- S[, 1] - S[, -1] %*% beta
  expect_lt(max(abs(fits[[1]]$alpha - alpha)) / max(abs(alpha)), 1e-9)
})
