# The block conjugate gradients' layouts of many right-hand sides (groups of
# columns, zero columns padding them to one group, the threads over rows):
# every layout solves each column as that column solved alone does.

# diag(d) + L for the Laplacian L of a random graph of n nodes and about
# n deg / 2 edges, unit or unequal weights, as a general dgCMatrix.
random_cg_system <- function(n, deg, weighted, seed) {
  set.seed(seed)
  m <- n * deg / 2
  i <- sample.int(n, m, TRUE)
  j <- sample.int(n, m, TRUE)
  keep <- i != j
  W <- Matrix::sparseMatrix(pmin(i, j)[keep], pmax(i, j)[keep],
                            x = runif(sum(keep), 0.5, 2), dims = c(n, n))
  W <- W + Matrix::t(W)
  if (!weighted) W@x[] <- 1
  A <- Matrix::Diagonal(x = runif(n, 0.5, 2) + Matrix::rowSums(W)) - W
  methods::as(methods::as(A, "CsparseMatrix"), "generalMatrix")
}

test_that("each layout of the columns solves every column as it is solved alone", {
  cg <- function(A, B) tarnwick:::rnc_sparse_solve(A, B, method = "cg", strict = TRUE)$x
  cases <- list(
    # beyond the cache: 11 columns padded to one group of 16, and 10 in
    # groups of 8 and 2
    list(label = "11 columns, 6e5 rows", n = 6e5, k = 11, weighted = FALSE),
    list(label = "10 columns, 6e5 rows", n = 6e5, k = 10, weighted = FALSE),
    # within it: 5 columns padded to 8, on threads, unequal entries
    list(label = "5 columns, 3e5 rows, weighted", n = 3e5, k = 5, weighted = TRUE))
  for (case in cases) {
    A <- random_cg_system(case$n, 4, case$weighted, seed = case$k)
    B <- matrix(rnorm(case$n * case$k), case$n, case$k)
    X <- cg(A, B)
    expect_identical(dim(X), dim(B), info = case$label)
    R <- as.matrix(A %*% X) - B
    expect_lt(max(sqrt(colSums(R^2)) / sqrt(colSums(B^2))), 1e-10,
              label = paste("relative residual:", case$label))
    # the first column, one in the last group and the last one alone
    for (j in unique(c(1, 9, case$k))) {
      if (j > case$k) next
      alone <- cg(A, B[, j, drop = FALSE])
      expect_lt(max(abs(X[, j] - alone)) / max(abs(alone)), 1e-9,
                label = sprintf("column %d: %s", j, case$label))
    }
  }
})

test_that("the solve on threads agrees with the solve on one thread", {
  old <- tarnwick:::omp_threads_cpp(NA_integer_)
  skip_if(is.na(old), "a build without OpenMP")
  on.exit(tarnwick:::omp_threads_cpp(old))
  A <- random_cg_system(7e4, 6, TRUE, seed = 3)
  B <- matrix(rnorm(7e4 * 16), 7e4, 16)
  solve_on <- function(threads) {
    tarnwick:::omp_threads_cpp(threads)
    tarnwick:::rnc_sparse_solve(A, B, method = "cg", strict = TRUE)$x
  }
  one <- solve_on(1L)
  expect_lt(max(abs(solve_on(2L) - one)) / max(abs(one)), 1e-10)
})
