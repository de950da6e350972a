# The node system diag(c) + lambda L is formed over L's own pattern where L
# stores every diagonal entry, and as a copy with the diagonal inserted where
# it does not (an isolated node's zero left out): both give the fit of the
# dense normal equations.

test_that("fits agree with the dense oracle whether or not L stores each diagonal entry", {
  set.seed(11)
  n <- 40
  A <- Matrix::rsparsematrix(n, n, 0.1, symmetric = TRUE,
                             rand.x = function(k) runif(k, 0.5, 2))
  Matrix::diag(A) <- 0
  A[5, ] <- 0
  A[, 5] <- 0  # node 5 isolated: its row and column of L are zero
  A <- Matrix::drop0(A)
  L <- Matrix::Diagonal(x = Matrix::rowSums(A)) - A
  L <- methods::as(methods::as(L, "CsparseMatrix"), "generalMatrix")
  stored <- L
  stored[5, 5] <- 1  # every diagonal entry stored (then set back to 0)
  stored@x[stored@i == 4 & rep(seq_len(n), diff(stored@p)) == 5] <- 0
  gap <- Matrix::drop0(L)
  expect_false(any(gap@i[(gap@p[5] + 1):gap@p[6]] == 4))
  expect_length(stored@x, length(gap@x) + 1)
  X <- matrix(rnorm(n * 3), n, 3)
  y <- rnorm(n)
  ref <- oracle_rnc(X, matrix(y), as.matrix(L), diag(0.1, 3), diag(n), 1.5)
  for (case in list(list(L = stored, label = "every diagonal entry stored"),
                    list(L = gap, label = "a diagonal entry left out"))) {
    fit <- rnc(X, y, network = case$L, lambda = 1.5, penalty = 0.1,
               type = "laplacian")
    expect_lt(rel_diff(unname(fit$intercepts), drop(ref$alpha)), 1e-8, label = case$label)
    expect_lt(rel_diff(unname(fit$coefficients), drop(ref$beta)), 1e-8, label = case$label)
  }
})
