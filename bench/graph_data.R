# The random graph of the large-scale benchmarks, as a symmetric 0/1
# dgCMatrix on n nodes: 5n edges drawn uniformly (self-loops and repeats
# dropped), with `ring` also a ring through all nodes, so that none is
# isolated. Attaches no package, so that a benchmark can load the build it
# times first; needs Matrix.
scale_graph <- function(n, ring = FALSE) {
  i <- sample.int(n, 5 * n, TRUE)
  j <- sample.int(n, 5 * n, TRUE)
  if (ring) {
    i <- c(i, seq_len(n))
    j <- c(j, c(seq_len(n)[-1], 1))
  }
  keep <- i != j
  A <- Matrix::sparseMatrix(i = pmin(i, j)[keep], j = pmax(i, j)[keep], x = 1,
                            dims = c(n, n))
  rm(i, j, keep)
  A <- A + Matrix::t(A)
  A@x[] <- 1
  A
}
