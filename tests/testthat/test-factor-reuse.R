# The ordering and symbolic analysis of the last pattern factorised are kept
# for the next factor of exactly that pattern: the solves after it must be
# those of their own matrices, whatever came before.

# I + L for a ring of n nodes with two chords; `swap` exchanges the chords'
# far ends, so that every column keeps its count of entries and only the row
# indices of two columns differ.
ring_chords <- function(n, swap = FALSE, weight = 1) {
  e <- cbind(seq_len(n), c(2:n, 1))
  e <- rbind(e, if (swap) rbind(c(1, n / 2 + 1), c(2, n / 2)) else
    rbind(c(1, n / 2), c(2, n / 2 + 1)))
  A <- Matrix::sparseMatrix(pmin(e[, 1], e[, 2]), pmax(e[, 1], e[, 2]),
                            x = weight, dims = c(n, n), symmetric = TRUE)
  A <- methods::as(methods::as(A, "generalMatrix"), "CsparseMatrix")
  Matrix::Diagonal(n) + Matrix::Diagonal(x = Matrix::rowSums(A)) - A
}

as_dgc <- function(A) methods::as(methods::as(A, "generalMatrix"), "CsparseMatrix")

# The solve of A with the verbose lines of its factor.
factor_solve <- function(A, B) {
  lines <- capture.output(
    out <- rnc_sparse_solve(as_dgc(A), B, method = "cholesky", strict = TRUE,
                            verbose = TRUE))
  list(x = out$x, kept = any(grepl("ordering kept", lines)),
       factored = any(grepl("Cholesky factor", lines)))
}

test_that("a factor takes the kept analysis only for exactly its pattern", {
  n <- 60
  set.seed(1)
  B <- matrix(rnorm(n * 2), n)
  first <- ring_chords(n)
  swapped <- ring_chords(n, swap = TRUE)
  # same column counts, different rows: the pattern is not the same
  expect_identical(diff(as_dgc(first)@p), diff(as_dgc(swapped)@p))
  expect_false(identical(as_dgc(first)@i, as_dgc(swapped)@i))
  reweighted <- ring_chords(n, weight = 3)
  grown <- ring_chords(n + 2)
  cases <- list(
    list(A = first, kept = FALSE, what = "a new pattern"),
    list(A = first, kept = TRUE, what = "the same matrix again"),
    list(A = reweighted, kept = TRUE, what = "new values on the same pattern"),
    list(A = swapped, kept = FALSE, what = "the same column counts, other rows"),
    list(A = first, kept = FALSE, what = "back to the first pattern"),
    list(A = grown, kept = FALSE, what = "more rows"))
  for (cs in cases) {
    b <- if (nrow(cs$A) == n) B else matrix(rnorm(nrow(cs$A) * 2), nrow(cs$A))
    got <- factor_solve(cs$A, b)
    expect_true(got$factored, info = cs$what)
    expect_identical(got$kept, cs$kept, info = cs$what)
    expect_equal(got$x, solve(as.matrix(cs$A), b), tolerance = 1e-10, info = cs$what)
  }
})

test_that("a factor laid out in supernodes is the same when its layout is kept", {
  # a lattice with diagonals: fronts wide enough for supernodes
  s <- 40
  g <- igraph::make_lattice(c(s, s), nei = 2)
  L <- methods::as(igraph::laplacian_matrix(g, sparse = TRUE), "CsparseMatrix")
  set.seed(2)
  B <- matrix(rnorm(s * s * 3), s * s)
  for (lambda in c(1, 0.5, 4)) {
    A <- Matrix::Diagonal(s * s) + lambda * L
    first <- rnc_sparse_solve(as_dgc(A), B, method = "cholesky", strict = TRUE)
    expect_true(first$supernodal, info = lambda)
    again <- rnc_sparse_solve(as_dgc(A), B, method = "cholesky", strict = TRUE)
    expect_identical(again$x, first$x, info = lambda)
    expect_equal(again$logdet, first$logdet, tolerance = 1e-12, info = lambda)
    expect_equal(first$x, as.matrix(solve(A, B)), tolerance = 1e-9, info = lambda)
  }
})

test_that("reweighted fits, their factors computed again in place, match plain-R solves", {
  # rings with chords (simplicial factors, their patterns alternating) and a
  # lattice with diagonals (a supernodal factor, refactorised at every step)
  lattice <- methods::as(igraph::laplacian_matrix(
    igraph::make_lattice(c(40, 40), nei = 2), sparse = TRUE), "CsparseMatrix")
  networks <- list(
    list(L = ring_chords(60) - Matrix::Diagonal(60), what = "ring"),
    list(L = ring_chords(60, TRUE) - Matrix::Diagonal(60), what = "ring, chords swapped"),
    list(L = ring_chords(60) - Matrix::Diagonal(60), what = "ring again"),
    list(L = lattice, what = "lattice"))
  for (nw in networks) {
    L <- as_dgc(nw$L)
    n <- nrow(L)
    set.seed(3)
    x <- matrix(rnorm(n * 2), n)
    y <- rbinom(n, 1, plogis(x[, 1]))
    fit <- rnc(x, y, L, lambda = 2, penalty = 0.5, family = "binomial")
    # the penalised logistic optimum by Newton's method in plain R
    Z <- cbind(diag(n), x)
    P <- as.matrix(Matrix::bdiag(2 * L, diag(0.5, 2)))
    theta <- rep(0, n + 2)
    for (k in 1:12) {
      mu <- plogis(drop(Z %*% theta))
      grad <- crossprod(Z, y - mu) - P %*% theta
      theta <- theta + solve(crossprod(Z, Z * (mu * (1 - mu))) + P, grad)
    }
    expect_equal(unname(fit$intercepts), theta[1:n], tolerance = 1e-6, info = nw$what)
    expect_equal(unname(fit$coefficients), theta[n + 1:2], tolerance = 1e-6, info = nw$what)
  }
  # the factor of the lattice's fit is supernodal, so that its steps took
  # the in-place refactorisation
  A <- as_dgc(Matrix::Diagonal(nrow(lattice), 0.2) + 2 * lattice)
  expect_true(rnc_sparse_solve(A, matrix(1, nrow(A)), method = "cholesky",
                               strict = TRUE)$supernodal)
})

test_that("the kept analysis goes with the library, which loads again cleanly", {
  res <- run_child(function() {
    library(tarnwick)
    A <- methods::as(Matrix::Diagonal(50, 3) - Matrix::bandSparse(50, k = c(-1, 1)),
                     "generalMatrix")
    B <- matrix(1, 50, 1)
    x1 <- tarnwick:::rnc_sparse_solve(A, B, method = "cholesky", strict = TRUE)$x
    unloadNamespace("tarnwick")
    library(tarnwick)
    x2 <- tarnwick:::rnc_sparse_solve(A, B, method = "cholesky", strict = TRUE)$x
    identical(x1, x2)
  })
  expect_true(isTRUE(expect_child_ok(res, "unload and reload")))
})
