# The augmented-system solver against a plain-R dense solve.

test_that("rnc_solver_naive matches the dense normal equations", {
  cases <- expand.grid(n = c(1, 5, 40), p = c(1, 3), k = c(1, 3),
                       W = c("identity", "diagonal", "dense"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    d <- make_data(cs$n, cs$p, cs$k, seed = i)
    L <- make_laplacian(cs$n, seed = i)
    W <- switch(cs$W, identity = diag(cs$n),
                diagonal = diag(runif(cs$n, 0.2, 3), cs$n),
                dense = make_spd(cs$n, seed = i))
    Q <- diag(seq_len(cs$p) / 2, cs$p)
    lambda <- 1.3
    fit <- rnc_solver_naive(d$X, d$Y, L, Q, W, lambda)
    info <- paste(names(cs), cs, collapse = " ")
    expect_fit_equal(fit, oracle_rnc(d$X, d$Y, L, Q, W, lambda), info = info)
  }
})

test_that("rnc_solver_naive reports wrong shapes", {
  d <- make_data(5, 2)
  L <- make_laplacian(5)
  Q <- diag(2)
  W <- diag(5)
  cases <- list(
    list(args = list(d$X[0, , drop = FALSE], d$Y[0, , drop = FALSE], L[0, 0], Q, W[0, 0], 1),
         msg = "Mat::submat(): indices out of bounds or incorrectly used"),
    list(args = list(d$X[, 0, drop = FALSE], d$Y, L, Q[0, 0], W, 1),
         msg = "Mat::submat(): indices out of bounds or incorrectly used"),
    list(args = list(d$X, d$Y, L[1:4, 1:4], Q, W, 1),
         msg = "copy into submatrix: incompatible matrix dimensions: 5x5 and 4x4"),
    list(args = list(d$X, d$Y, L, diag(3), W, 1),
         msg = "copy into submatrix: incompatible matrix dimensions: 2x2 and 3x3"),
    list(args = list(d$X, d$Y, L, Q, diag(4), 1),
         msg = "matrix multiplication: incompatible matrix dimensions: 7x5 and 4x4"),
    list(args = list(d$X, d$Y[1:4, , drop = FALSE], L, Q, W, 1),
         msg = "matrix multiplication: incompatible matrix dimensions: 7x5 and 4x1")
  )
  for (cs in cases) {
    expect_error(do.call(rnc_solver_naive, cs$args), cs$msg, fixed = TRUE)
  }
})
