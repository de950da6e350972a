# Networks as users hold them (igraph graphs, adjacency matrices, edge lists,
# ready Laplacians) turned into one checked sparse Laplacian.

#' Graph Laplacian of a network
#'
#' Builds the network penalty matrix that the fitting functions use from the
#' forms in which networks are usually held, and checks it.
#'
#' @param network the network, one of
#'   * an `igraph` graph (edge weights are taken from the edge attribute
#'     `weight` when there is one);
#'   * an adjacency matrix, a base `matrix` or a `Matrix` sparse matrix, whose
#'     entry `[i, j]` is the weight of the edge between nodes `i` and `j`;
#'   * an edge list: a data frame or a two-column matrix of node ids (whole
#'     numbers counted from 1, or names), with the edge weights in a column
#'     named `weight` (the node ids are then the first two other columns)
#'     or else in a third column;
#'   * a ready Laplacian (or any symmetric network penalty matrix).
#' @param n number of nodes, for an edge list of numeric ids whose last nodes
#'   have no edges. For the other forms, the number of nodes that the network
#'   must have (`NULL` to accept any).
#' @param type how to read a square matrix: `"auto"` reads it as a Laplacian
#'   when some entry off the diagonal is negative and as an adjacency matrix
#'   otherwise; `"adjacency"`, `"laplacian"` and `"edgelist"` say it
#'   explicitly. Data frames are always edge lists; so are matrices with two
#'   or three columns that are not square or that have a column named
#'   `from`, `to` or `weight` (an unnamed 2 x 2 or 3 x 3 matrix is read as
#'   an adjacency matrix or Laplacian unless `type = "edgelist"`).
#' @param directed what to do with a directed network (a directed `igraph`
#'   graph, or an adjacency matrix or Laplacian that is not symmetric):
#'   `"refuse"` stops with an error, `"symmetrise"` replaces the adjacency
#'   matrix `A` by `(A + t(A)) / 2`, so that a one-way edge of weight `w`
#'   becomes an undirected edge of weight `w / 2`. Edge lists are undirected:
#'   each row is one undirected edge, and the weights of repeated pairs add up.
#' @return A sparse symmetric Laplacian, a `dgCMatrix` of the `Matrix`
#'   package, with the node names as dimnames when the network names its
#'   nodes. For an adjacency matrix `A` it is `diag(rowSums(A)) - A` (self
#'   loops do not count).
#' @export
#' @examples
#' # a path on four nodes given three ways
#' edges <- cbind(from = 1:3, to = 2:4)
#' graph_laplacian(edges)
#' A <- matrix(0, 4, 4); A[edges] <- 1; A <- A + t(A)
#' all.equal(as.matrix(graph_laplacian(A)), as.matrix(graph_laplacian(edges)))
#' graph_laplacian(data.frame(from = c("a", "b"), to = c("b", "c"), weight = c(2, 1)))
graph_laplacian <- function(network, n = NULL,
                            type = c("auto", "adjacency", "laplacian", "edgelist"),
                            directed = c("refuse", "symmetrise")) {
  type <- match.arg(type)
  directed <- match.arg(directed)
  if (!is.null(n)) n <- check_count(n, "n")
  net <- read_network(network, type, directed, n = n)
  if (!is.null(n) && nrow(net) != n)
    input_error("`network` has %d nodes but %d were expected", nrow(net), n)
  net
}

# Reads any accepted form into a checked sparse Laplacian with node names
# (or NULL dimnames). `n` is the number of nodes an edge list of numeric ids
# has at least; `labels` are node names that an edge list must also hold,
# and its first nodes, in that order.
read_network <- function(network, type = "auto", directed = "refuse",
                         n = NULL, labels = NULL, arg = "network") {
  if (inherits(network, "igraph")) {
    L <- laplacian_from_igraph(network, directed, arg)
  } else if (is.data.frame(network) || type == "edgelist" ||
             (is_matrix_like(network) && type == "auto" && ncol(network) %in% 2:3 &&
              (!is_square(network) ||
               any(colnames(network) %in% c("from", "to", "weight"))))) {
    L <- laplacian_from_edges(network, n, labels, arg)
  } else if (is_matrix_like(network)) {
    M <- as_sparse(network, arg)
    if (!is_square(M))
      input_error("`%s` must be square to be an adjacency matrix or a Laplacian, but it is %d x %d",
                  arg, nrow(M), ncol(M))
    check_finite_sparse(M, arg)
    if (type == "auto") {
      type <- if (any(off_diagonal(M)@x < 0)) "laplacian" else "adjacency"
    }
    if (type == "adjacency") {
      if (any(M@x < 0))
        input_error("`%s` has negative edge weights (smallest %g); edge weights must be non-negative",
                    arg, min(M@x))
      M <- symmetrise_or_refuse(M, directed, arg, "adjacency matrix")
      L <- laplacian_from_adjacency(M)
    } else {
      L <- symmetrise_or_refuse(M, directed, arg, "Laplacian")
    }
  } else {
    input_error("`%s` must be an igraph graph, an adjacency matrix, an edge list or a Laplacian, not %s",
                arg, describe_class(network))
  }
  L
}

is_matrix_like <- function(x) is.matrix(x) || inherits(x, "Matrix")
is_square <- function(x) nrow(x) == ncol(x)

describe_class <- function(x) {
  paste0("an object of class \"", paste(class(x), collapse = "\", \""), "\"")
}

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

off_diagonal <- function(M) {
  Matrix::diag(M) <- 0
  Matrix::drop0(M)
}

laplacian_from_adjacency <- function(A) {
  Matrix::diag(A) <- 0
  L <- Matrix::Diagonal(x = Matrix::rowSums(A)) - A
  L <- methods::as(methods::as(L, "generalMatrix"), "CsparseMatrix")
  dimnames(L) <- dimnames(A)
  Matrix::drop0(L)
}

# Largest |M - t(M)| relative to the largest |M|, and where it is.
asymmetry <- function(M) {
  D <- Matrix::drop0(M - Matrix::t(M))
  if (length(D@x) == 0) return(list(size = 0))
  k <- which.max(abs(D@x))
  list(size = abs(D@x[k]) / max(1, max(abs(M@x))), at = sparse_position(D, k))
}

symmetrise_or_refuse <- function(M, directed, arg, what) {
  a <- asymmetry(M)
  if (a$size <= 1e-10) return(M)
  if (directed == "refuse")
    input_error("`%s` is a directed network: the %s is not symmetric (entries [%d, %d] and [%d, %d] differ); use directed = \"symmetrise\" to average it with its transpose",
                arg, what, a$at[1], a$at[2], a$at[2], a$at[1])
  S <- (M + Matrix::t(M)) / 2
  methods::as(methods::as(S, "generalMatrix"), "CsparseMatrix")
}

laplacian_from_igraph <- function(g, directed, arg) {
  if (!requireNamespace("igraph", quietly = TRUE))
    input_error("`%s` is an igraph graph but the igraph package is not installed", arg)
  if (igraph::is_directed(g) && directed == "refuse")
    input_error("`%s` is a directed igraph graph; use directed = \"symmetrise\" to average each edge with its reverse, or igraph::as.undirected() first",
                arg)
  m <- igraph::vcount(g)
  ends <- igraph::as_edgelist(g, names = FALSE)
  w <- if ("weight" %in% igraph::edge_attr_names(g)) igraph::E(g)$weight else rep(1, nrow(ends))
  if (igraph::is_directed(g)) w <- w / 2
  A <- adjacency_from_pairs(ends[, 1], ends[, 2], w, m, arg)
  if (!is.null(igraph::V(g)$name)) dimnames(A) <- rep(list(igraph::V(g)$name), 2)
  laplacian_from_adjacency(A)
}

# Symmetric adjacency from undirected pairs (weights of repeated pairs add up).
adjacency_from_pairs <- function(i, j, w, m, arg) {
  if (any(!is.finite(w)))
    input_error("`%s` has edge weights that are not finite", arg)
  if (any(w < 0))
    input_error("`%s` has negative edge weights (smallest %g); edge weights must be non-negative",
                arg, min(w))
  keep <- i != j & w != 0
  i <- i[keep]; j <- j[keep]; w <- w[keep]
  Matrix::sparseMatrix(i = c(i, j), j = c(j, i), x = c(w, w), dims = c(m, m))
}

laplacian_from_edges <- function(edges, n, labels, arg) {
  edges <- as.data.frame(edges, stringsAsFactors = FALSE)
  if (ncol(edges) < 2)
    input_error("`%s` as an edge list needs two columns of node ids, but it has %d",
                arg, ncol(edges))
  named <- "weight" %in% names(edges)
  ends <- if (named) setdiff(names(edges), "weight")[1:2] else 1:2
  w <- if (named) edges$weight else if (ncol(edges) >= 3) edges[[3]] else rep(1, nrow(edges))
  if (!is.numeric(w)) input_error("the edge weights of `%s` must be numeric", arg)
  from <- edges[[ends[1]]]; to <- edges[[ends[2]]]
  if (anyNA(from) || anyNA(to)) input_error("`%s` has missing node ids", arg)
  if (is.numeric(from) && is.numeric(to)) {
    ids <- c(from, to)
    if (any(ids < 1 | ids != round(ids)))
      input_error("the numeric node ids of `%s` must be whole numbers from 1, but %g is one",
                  arg, ids[ids < 1 | ids != round(ids)][1])
    m <- max(c(ids, 0, n))
    if (!is.null(n) && m > n)
      input_error("`%s` names node %d but the network has only %d nodes", arg, m, n)
    A <- adjacency_from_pairs(from, to, w, m, arg)
  } else {
    from <- as.character(from); to <- as.character(to)
    nm <- unique(c(as.character(labels), from, to))
    A <- adjacency_from_pairs(match(from, nm), match(to, nm), w, length(nm), arg)
    dimnames(A) <- list(nm, nm)
  }
  laplacian_from_adjacency(A)
}

# Connected components of the graph behind a Laplacian: an integer label per
# node (a breadth-first search over the off-diagonal pattern).
graph_components <- function(L) {
  m <- nrow(L)
  A <- off_diagonal(L)
  p <- A@p; i <- A@i
  comp <- integer(m)
  k <- 0L
  for (s in seq_len(m)) {
    if (comp[s] > 0L) next
    k <- k + 1L
    comp[s] <- k
    queue <- s
    while (length(queue)) {
      nb <- unlist(lapply(queue, function(v) i[seq.int(p[v] + 1L, length.out = p[v + 1L] - p[v])] + 1L))
      nb <- unique(nb[comp[nb] == 0L])
      comp[nb] <- k
      queue <- nb
    }
  }
  comp
}

# Whether each node's component holds at least one of the `seeds` (logical).
reaches <- function(L, seeds) {
  comp <- graph_components(L)
  comp %in% comp[seeds]
}
