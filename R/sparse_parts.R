# The sparse pieces a network is read into and checked by: its entries off
# the diagonal, its Laplacian from an adjacency, the asymmetry of a directed
# one and its symmetrising (or refusal), and positions in sparse matrices.

is_matrix_like <- function(x) is.matrix(x) || inherits(x, "Matrix")
is_square <- function(x) nrow(x) == ncol(x)

# A general sparse double matrix (dgCMatrix) with the dimnames of x.
as_sparse <- function(x, arg) {
  if (is.matrix(x) && !(is.numeric(x) || is.logical(x)))
    input_error("`%s` must be numeric, not a %s matrix", arg, typeof(x))
  M <- methods::as(methods::as(methods::as(x, "dMatrix"), "generalMatrix"),
                   "CsparseMatrix")
  if (!identical(dim(M), dim(x))) stop("internal: sparse conversion changed the size")
  M
}

check_finite_sparse <- function(M, arg) {
  # a finite sum means finite entries
  if (is.finite(sum(M@x))) return(invisible())
  bad <- !is.finite(M@x)
  if (any(bad)) {
    ij <- sparse_position(M, which(bad)[1])
    input_error("`%s` must be finite, but entry [%d, %d] is %s", arg, ij[1], ij[2],
                format(M@x[which(bad)[1]]))
  }
}

# Row and column (1-based) of the k-th stored entry of a dgCMatrix.
sparse_position <- function(M, k) {
  c(M@i[k] + 1L, findInterval(k - 1, M@p, left.open = FALSE))
}

# The entries of a square sparse M off its diagonal, zeros dropped.
off_diagonal <- function(M) network_part(M, "off")

# The Laplacian D - A of an adjacency matrix A, its diagonal ignored (D the
# row sums of the rest), zeros dropped. `symmetric`: A has been found exactly
# symmetric, so its degrees are read column by column.
laplacian_from_adjacency <- function(A, symmetric = FALSE) {
  network_part(A, "laplacian", symmetric)
}

# One pass of the compiled scan over the slots of M (as a dgCMatrix), the
# result a dgCMatrix with M's size and names.
network_part <- function(M, part, symmetric = FALSE) {
  if (!methods::is(M, "dgCMatrix")) M <- as_dgc(M)
  s <- network_part_cpp(M, part, symmetric)
  out <- methods::new("dgCMatrix", p = s$p, i = s$i, x = s$x, Dim = dim(M))
  out@Dimnames <- M@Dimnames
  out
}

# Largest |M - t(M)| relative to the largest |M|, and where it is.
# Largest |M[i, j] - M[j, i]| relative to |M[i, j]| + |M[j, i]|, and where
# it is: a one-way edge counts fully however small its weight.
asymmetry <- function(M) {
  if (methods::is(M, "dgCMatrix") && network_scan_cpp(M, TRUE)$symmetric)
    return(list(size = 0))
  D <- Matrix::drop0(M - Matrix::t(M))
  if (length(D@x) == 0) return(list(size = 0))
  # |M| + |t(M)| on the pattern of D, where it is positive: the same
  # entries in the same order
  S <- (abs(M) + Matrix::t(abs(M))) * (D != 0)
  rel <- abs(D@x) / S@x
  k <- which.max(rel)
  list(size = rel[k], at = sparse_position(D, k))
}

# M as it is when symmetric; exactly symmetric when its asymmetry is
# rounding (at most 1e-10 of the entries); a directed network is refused or
# averaged with its transpose.
symmetrise_or_refuse <- function(M, directed, arg, what) {
  a <- asymmetry(M)
  if (a$size == 0) return(M)
  if (a$size <= 1e-10) return(average_transpose(M))
  if (directed == "refuse")
    input_error("`%s` is a directed network: the %s is not symmetric (entries [%d, %d] and [%d, %d] differ); use directed = \"symmetrise\" to average it with its transpose",
                arg, what, a$at[1], a$at[2], a$at[2], a$at[1])
  average_transpose(M)
}

average_transpose <- function(M) {
  S <- (M + Matrix::t(M)) / 2
  methods::as(methods::as(S, "generalMatrix"), "CsparseMatrix")
}
