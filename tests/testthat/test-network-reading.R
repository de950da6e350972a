# The one scan by which a square network matrix is read and checked, the
# Laplacian built from an adjacency matrix in one counting pass, the
# identification checks that find the network's components only where a
# fit needs them, and the solve's certificate summed in parallel.

# A dgCMatrix of the entries of the dense M that are not zero, with
# stored zeros at `zeros` (rows of positions).
stored <- function(M, zeros = matrix(0L, 0, 2)) {
  keep <- M != 0 | is.na(M)
  ij <- rbind(which(keep, arr.ind = TRUE), zeros)
  Matrix::sparseMatrix(ij[, 1], ij[, 2], x = c(M[keep], rep(0, nrow(zeros))),
                       dims = dim(M))
}

# What the scan should find, in plain R.
scan_by_hand <- function(M, symmetry) {
  D <- as.matrix(M)
  d <- diag(D)
  rs <- rowSums(D)
  scale <- pmax(abs(d), .Machine$double.xmin)
  off <- D[row(D) != col(D) & D != 0]
  off <- c(off, M@x[M@x == 0 & M@i != rep(seq_len(ncol(M)) - 1L, diff(M@p))])
  first <- function(k) if (any(k)) which(k)[1] else 0
  excess <- ifelse(rs > 1e-8 * scale, rs, 0)
  list(symmetric = if (symmetry) isSymmetric(D, tol = 0) else NA,
       finite = all(is.finite(rs)),
       off_min = if (length(off)) min(off) else Inf,
       off_max = if (length(off)) max(off) else -Inf,
       negative = any(M@x < 0),
       excess = if (any(excess > 0)) excess,
       below = first(rs < -1e-8 * scale),
       unbalanced = first(abs(rs) > 1e-8 * scale),
       rounding = any(abs(rs) > 1e-14 * scale & abs(rs) <= 1e-8 * scale),
       unit_diagonal = all(abs(scale - 1) <= 1e-8 | scale <= .Machine$double.xmin))
}

test_that("the reading's scan finds what plain R finds in every kind of matrix", {
  set.seed(41)
  m <- 9
  A <- matrix(0, m, m)
  A[upper.tri(A)] <- rbinom(m * (m - 1) / 2, 1, 0.4) * runif(m * (m - 1) / 2, 0.5, 2)
  A <- A + t(A)
  A[, m] <- A[m, ] <- 0                      # an isolated node
  L <- diag(rowSums(A)) - A
  deg <- pmax(rowSums(A), 1)
  normalised <- diag(m) - A / sqrt(outer(deg, deg))
  normalised[m, m] <- 0
  directed <- A
  directed[1, 2] <- directed[1, 2] + 1
  overflow <- A
  overflow[1, 2] <- overflow[2, 1] <- overflow[1, 3] <- overflow[3, 1] <- 1e308
  cases <- list(
    "adjacency" = stored(A),
    "adjacency with a diagonal" = stored(A + diag(c(1, rep(0, m - 1)))),
    "directed adjacency" = stored(directed),
    "adjacency with stored zeros" = stored(A, rbind(c(1, m), c(m, 1), c(2, 2))),
    "Laplacian" = stored(L),
    "Laplacian with an excess" = stored(L + diag(c(0, 0.5, rep(0, m - 2)))),
    "Laplacian with rounding" = stored(L + diag(c(1e-12 * L[1, 1], rep(0, m - 1)))),
    "normalised Laplacian" = stored(normalised),
    "row below 0" = stored(L - diag(c(0, 0, 0.5, rep(0, m - 3)))),
    "negative diagonal" = stored(-diag(m)),
    "a value not finite" = stored(replace(A, 3, NaN)),
    "finite values summing past the largest number" = stored(overflow),
    "no nodes" = stored(matrix(0, 0, 0)))
  for (nm in names(cases)) {
    M <- cases[[nm]]
    for (symmetry in c(TRUE, FALSE)) {
      got <- tarnwick:::network_reading_cpp(M, symmetry)
      info <- sprintf("%s (symmetry %s)", nm, symmetry)
      # a matrix with a value not finite is refused on that alone
      if (!all(is.finite(M@x))) {
        expect_false(got$finite, info = info)
        next
      }
      want <- scan_by_hand(M, symmetry)
      expect_identical(got[c("symmetric", "finite", "negative", "below", "unbalanced",
                             "rounding", "unit_diagonal")],
                       lapply(want[c("symmetric", "finite", "negative", "below", "unbalanced",
                                     "rounding", "unit_diagonal")],
                              function(v) if (is.numeric(v)) as.numeric(v) else v),
                       info = info)
      expect_identical(c(got$off_min, got$off_max), c(want$off_min, want$off_max), info = info)
      expect_equal(got$excess, want$excess, info = info)
      rs <- rowSums(as.matrix(M))
      if (got$below > 0) expect_equal(got$below_sum, rs[got$below], info = info)
      if (got$unbalanced > 0) expect_equal(got$unbalanced_sum, rs[got$unbalanced], info = info)
    }
  }
  expect_error(tarnwick:::network_reading_cpp(stored(matrix(1, 2, 3))), "must be square",
               class = "std::invalid_argument")
})

test_that("the Laplacian of an adjacency matrix is counted and written in one pass each", {
  set.seed(42)
  m <- 12
  A <- matrix(0, m, m)
  A[upper.tri(A)] <- rbinom(m * (m - 1) / 2, 1, 0.3) * runif(m * (m - 1) / 2)
  A <- A + t(A)
  A[, 5] <- A[5, ] <- 0
  directed <- A
  directed[2, 7] <- 3
  cases <- list(
    symmetric = list(stored(A), TRUE),
    "with a diagonal" = list(stored(A + diag(seq_len(m))), TRUE),
    "stored zeros, one at an isolated node's diagonal" =
      list(stored(A, rbind(c(1, m), c(m, 1), c(5, 5))), TRUE),
    "rows summed, not columns" = list(stored(directed), FALSE),
    "no edges" = list(stored(diag(m)), TRUE))
  for (nm in names(cases)) {
    M <- cases[[nm]][[1]]
    D <- as.matrix(M)
    diag(D) <- 0
    want <- diag(rowSums(D)) - D
    L <- tarnwick:::laplacian_from_adjacency(M, symmetric = cases[[nm]][[2]])
    expect_true(methods::validObject(L), info = nm)
    expect_identical(as.matrix(L), want, info = nm)
    # no zero stored: a node without edges has no diagonal entry
    expect_true(all(L@x != 0), info = nm)
    expect_identical(length(L@x), sum(want != 0), info = nm)
  }
})

test_that("a fit whose nodes all hold observations still finds its components where a coefficient is free", {
  # two components of five nodes; the second pinned by a diagonal excess
  # where `pin` says so
  set.seed(43)
  path <- function(k) { A <- matrix(0, k, k); A[cbind(1:(k - 1), 2:k)] <- 1; A + t(A) }
  A <- as.matrix(Matrix::bdiag(path(5), path(5)))
  L <- diag(rowSums(A)) - A
  pinned <- L + diag(c(rep(0, 5), 0.5, rep(0, 4)))
  first <- rep(c(1, 0), each = 5)
  x <- rnorm(10)
  y <- rnorm(10)
  for (net in list(list(L = L, pinned = FALSE), list(L = pinned, pinned = TRUE))) {
    info <- if (net$pinned) "second component pinned" else "both components free"
    # constant on the first component: collinear with its intercepts
    err <- expect_error(rnc(cbind(x, first = first), y, network = net$L, lambda = 1,
                            type = "laplacian"),
                        class = "tarnwick_unidentified", info = info)
    expect_identical(err$cause, "collinear_with_intercepts", info = info)
    expect_identical(err$columns, "first", info = info)
    # constant on the second: collinear only where its intercepts are free
    second <- 1 - first
    if (net$pinned) {
      fit <- rnc(cbind(x, second = second), y, network = net$L, lambda = 1, type = "laplacian")
      expect_true(all(is.finite(coef(fit))), info = info)
    } else {
      err <- expect_error(rnc(cbind(x, second = second), y, network = net$L, lambda = 1,
                              type = "laplacian"),
                          class = "tarnwick_unidentified", info = info)
      expect_identical(err$columns, "second", info = info)
    }
  }
  # a penalised fit of the same data needs no components and fits
  fit <- rnc(cbind(x, first = first), y, network = L, lambda = 1, penalty = 0.1)
  expect_true(all(is.finite(coef(fit))))
  # where a node holds no observation of positive weight, the components
  # are found and name what is lost
  err <- expect_error(rnc(cbind(x), y, network = L, lambda = 1, penalty = 0.1,
                          weights = c(rep(1, 5), rep(0, 5))),
                      class = "tarnwick_unidentified")
  expect_identical(err$cause, "unobserved_nodes")
  expect_identical(err$nodes, as.character(6:10))
})

test_that("the certificate of a large system, its columns summed in parallel, names the first value not finite", {
  # over 2^20 stored entries the columns are summed in parallel; of two
  # columns with bad values the first is named, at its first bad row
  n <- 2^17
  set.seed(44)
  i <- sample.int(n, 5.5e5, TRUE)
  j <- sample.int(n, 5.5e5, TRUE)
  keep <- i != j
  A <- Matrix::sparseMatrix(pmin(i, j)[keep], pmax(i, j)[keep], x = -runif(sum(keep)),
                            dims = c(n, n))
  A <- A + Matrix::t(A)
  A <- methods::as(A + Matrix::Diagonal(n, x = 1 - Matrix::rowSums(A)), "generalMatrix")
  expect_gte(length(A@x), 2^20)
  b <- matrix(rnorm(n))
  # a well-posed system first: solved, and certified
  ok <- tarnwick:::rnc_sparse_solve(A, b, strict = TRUE)
  expect_lt(ok$kappa, Inf)
  cols <- rep(seq_len(n), diff(A@p))
  late <- which(cols == n - 3)[2]
  early <- which(cols == n %/% 2)[c(3, 1)]
  bad <- A
  bad@x[late] <- NaN
  bad@x[early] <- c(Inf, -Inf)
  expect_error(tarnwick:::rnc_sparse_solve(bad, b, strict = TRUE),
               sprintf("its entry \\(%d, %d\\) is -inf", A@i[early[2]] + 1L, n %/% 2),
               class = "std::invalid_argument")
})
