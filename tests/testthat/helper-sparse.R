# Seeded graphs of the families the sparse solvers are meant for, as dense
# Laplacians, and their dgCMatrix form.

# Dense Laplacian from an edge list (two columns of node numbers) on n nodes;
# weights in [0.5, 2] when weighted.
edges_laplacian <- function(n, e, weighted = FALSE) {
  e <- unique(t(apply(e[e[, 1] != e[, 2], , drop = FALSE], 1, sort)))
  A <- matrix(0, n, n)
  w <- if (weighted) runif(nrow(e), 0.5, 2) else 1
  A[e] <- w
  A[e[, 2:1, drop = FALSE]] <- w
  diag(rowSums(A), n) - A
}

# Two-dimensional r x c lattice.
lattice_laplacian <- function(r, c = r) {
  id <- matrix(seq_len(r * c), r, c)
  e <- rbind(cbind(as.vector(id[-r, ]), as.vector(id[-1, ])),
             cbind(as.vector(id[, -c]), as.vector(id[, -1])))
  edges_laplacian(r * c, e)
}

# Random geometric graph: uniform points in the unit square joined within
# `radius`.
geometric_laplacian <- function(n, radius = 0.15, seed = 1) {
  set.seed(seed)
  xy <- matrix(runif(2 * n), n, 2)
  D <- as.matrix(dist(xy))
  e <- which(D < radius & upper.tri(D), arr.ind = TRUE)
  edges_laplacian(n, e, weighted = TRUE)
}

# Random graph with average degree `deg`, unweighted.
random_laplacian <- function(n, deg = 10, seed = 1) {
  set.seed(seed)
  m <- round(n * deg / 2)
  edges_laplacian(n, cbind(sample.int(n, m, TRUE), sample.int(n, m, TRUE)))
}

# Stochastic block model: `blocks` equal groups, edge probabilities p_in
# within and p_out between.
block_laplacian <- function(n, blocks = 4, p_in = 0.2, p_out = 0.01, seed = 1) {
  set.seed(seed)
  g <- rep_len(seq_len(blocks), n)
  P <- ifelse(outer(g, g, "=="), p_in, p_out)
  e <- which(upper.tri(P) & matrix(runif(n * n), n, n) < P, arr.ind = TRUE)
  edges_laplacian(n, e, weighted = TRUE)
}

# One graph of each family on about n nodes, average degree near 8; large
# enough that the certified systems are solved sparsely rather than densely.
graph_families <- function(n = 1600) {
  list(lattice = lattice_laplacian(40, n %/% 40),
       geometric = geometric_laplacian(n, radius = sqrt(8 / (pi * n))),
       random = random_laplacian(n, deg = 8),
       block = block_laplacian(n, p_in = 24 / n, p_out = 2 / n))
}

# The dgCMatrix holding the non-zero entries of a dense matrix.
as_dgc <- function(M) {
  nz <- which(M != 0, arr.ind = TRUE)
  Matrix::sparseMatrix(nz[, 1], nz[, 2], x = M[nz], dims = dim(M))
}

# Observation-to-node matrix of 1-based node ids.
node_matrix <- function(ids, m) {
  Z <- matrix(0, length(ids), m)
  Z[cbind(seq_along(ids), ids)] <- 1
  Z
}

# Messages written to the error console while evaluating expr.
console_messages <- function(expr) {
  capture.output(force(expr), type = "message")
}
