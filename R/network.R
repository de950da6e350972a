# Networks as users hold them turned into one checked sparse Laplacian: the
# reading choices, the dispatch on the network's form, and the checks of a
# matrix that claims to be an adjacency or a Laplacian (its node names, its
# symmetry, its diagonal excess). Lists of edges or neighbours and igraph
# graphs are read in network_lists.R, the sparse pieces in sparse_parts.R.

#' Graph Laplacian of a network
#'
#' Builds the network penalty matrix that the fitting functions use from the
#' forms in which networks are usually held, and checks it.
#'
#' @param network the network, one of
#'   * an `igraph` graph (edge weights are taken from the edge attribute
#'     `weight` when there is one);
#'   * an adjacency matrix, a base `matrix` or a `Matrix` sparse matrix, whose
#'     entry `[i, j]` is the weight of the edge between nodes `i` and `j`
#'     (finite and non-negative; the weights at each node must also sum to a
#'     finite degree);
#'   * an edge list: a data frame or a matrix of node ids (whole numbers
#'     counted from 1, or names) in two columns, each row an undirected edge
#'     (see `directed` for lists that hold both directions of each edge).
#'     Edge weights are read only from a column named `weight` or `weights`
#'     (in any case); the node ids are then the first two other columns, and
#'     any further columns are left alone. Without such a column edges weigh
#'     1, and a further column of numbers, logicals or text that reads as
#'     numbers (a year, a distance) is refused, since it may or may not be
#'     meant as weights: name it `weight`, or drop it. Further columns of
#'     other text, factors or dates are left alone;
#'   * a spatial neighbour list (class `"nb"`, a list whose element `i` holds
#'     the positions of the neighbours of node `i`, or 0 for none), each
#'     neighbour an edge of weight 1, with the attribute `region.id` as node
#'     names;
#'   * a ready Laplacian, or a Laplacian plus a non-negative diagonal (see
#'     `type`).
#'
#'   The entries of a square matrix are read by position: its row names and
#'   column names, where it has both, must be the same node names in the
#'   same order (names on one side only name the nodes).
#' @param n number of nodes, for an edge list of numeric ids whose last nodes
#'   have no edges. For the other forms, the number of nodes that the network
#'   must have (`NULL` to accept any).
#' @param type how to read a square matrix: `"auto"` reads it as a Laplacian
#'   when it is one (symmetric, with entries <= 0 off the diagonal and rows
#'   that sum to 0) and as an adjacency matrix when no entry off the
#'   diagonal is negative; any other matrix is refused, with the rule it
#'   breaks. `"adjacency"`, `"laplacian"` and `"edgelist"` say it
#'   explicitly. With `"laplacian"` the matrix may also be a network penalty
#'   that adds a non-negative diagonal to a Laplacian (such as `L + 0.1 * I`):
#'   entries off the diagonal <= 0 and row sums >= 0, which makes it positive
#'   semi-definite, with a null space of vectors constant on each connected
#'   component (those without a diagonal excess), as the fits, their checks
#'   that the intercepts are determined and the carry-over of intercepts to
#'   new nodes assume. A matrix with a row that sums to less than 0 is
#'   refused: in particular the symmetric normalised Laplacian
#'   `I - D^-1/2 A D^-1/2`, which leaves free the intercepts proportional to
#'   the square roots of the degrees rather than the constant ones; give its
#'   adjacency matrix `A` or its Laplacian `D - A` instead. Data frames are
#'   always edge lists; so are matrices with
#'   two or three columns that are not square or that have a column named
#'   `from`, `to`, `weight` or `weights` (in any case; an unnamed 2 x 2 or
#'   3 x 3 matrix is read as an adjacency matrix or Laplacian unless
#'   `type = "edgelist"`). igraph graphs and neighbour lists are read as what
#'   they are, whatever `type` says.
#' @param directed what to do with a directed network (a directed `igraph`
#'   graph, an adjacency matrix or Laplacian that is not symmetric, a
#'   neighbour list in which a node lists a neighbour that does not list it,
#'   or an edge list that holds every edge in both directions but with
#'   different weights each way): `"refuse"` stops with an error,
#'   `"symmetrise"` (or `"symmetrize"`) replaces the adjacency matrix `A` by
#'   `(A + t(A)) / 2`, so that a one-way edge of weight `w` becomes an
#'   undirected edge of weight `w / 2` (for a Laplacian, the adjacency matrix
#'   of its entries off the diagonal). Edge lists are otherwise undirected:
#'   each row is one undirected edge, and the weights of repeated pairs add
#'   up, whichever way round they are listed (with a message of class
#'   `tarnwick_edges_partly_both_directions` when some pairs are listed both
#'   ways). An edge list that holds every edge in both directions with the
#'   same weight, as (i, j) and (j, i), lists each edge from both of its
#'   ends: each edge is read once, with its weight (not twice it), and a
#'   message of class `tarnwick_edges_both_directions` says so.
#' @param vertices for an edge list, the full set of its nodes, as igraph's
#'   `graph_from_data_frame(vertices = )` takes it: a vector of node ids (or a
#'   data frame whose first column holds them). Nodes without edges must be
#'   listed here; every node id of the edge list must be one of them, and the
#'   nodes keep this order. Without it, the nodes of an edge list are those
#'   its edges name (numeric ids: 1 to the largest id, or to `n`).
#' @return A sparse symmetric Laplacian, a `dgCMatrix` of the `Matrix`
#'   package, with the node names as dimnames when the network names its
#'   nodes (node names must be unique and not missing). For an adjacency
#'   matrix `A` it is `diag(rowSums(A)) - A` (self loops do not count).
#' @export
#' @examples
#' # a path on four nodes given three ways
#' edges <- cbind(from = 1:3, to = 2:4)
#' graph_laplacian(edges)
#' A <- matrix(0, 4, 4); A[edges] <- 1; A <- A + t(A)
#' all.equal(as.matrix(graph_laplacian(A)), as.matrix(graph_laplacian(edges)))
#' graph_laplacian(data.frame(from = c("a", "b"), to = c("b", "c"), weight = c(2, 1)))
#' # a node without edges comes from `vertices`
#' graph_laplacian(data.frame(from = "a", to = "b"), vertices = c("a", "b", "c"))
#' # each edge listed from both ends is read once
#' both <- data.frame(from = c(1:3, 2:4), to = c(2:4, 1:3))
#' all.equal(graph_laplacian(both), graph_laplacian(edges))
graph_laplacian <- function(network, n = NULL,
                            type = c("auto", "adjacency", "laplacian", "edgelist"),
                            directed = c("refuse", "symmetrise", "symmetrize"),
                            vertices = NULL) {
  how <- network_reading(type, directed, vertices)
  if (!is.null(n)) n <- check_count(n, "n")
  net <- read_network(network, how, n = n)
  if (!is.null(n) && nrow(net) != n)
    input_error("`network` has %d nodes but %d were expected", nrow(net), n)
  net
}

# How to read a network: the checked `type`, `directed` and `vertices`
# arguments of the functions that take one (the first choice of each is the
# default).
network_reading <- function(type = "auto", directed = "refuse", vertices = NULL) {
  type <- check_choice(type, c("auto", "adjacency", "laplacian", "edgelist"), "type")
  directed <- check_choice(directed, c("refuse", "symmetrise", "symmetrize"), "directed")
  if (directed == "symmetrize") directed <- "symmetrise"
  if (is.data.frame(vertices)) {
    if (ncol(vertices) == 0) input_error("`vertices` is a data frame without columns")
    vertices <- vertices[[1]]
  }
  if (!is.null(vertices)) {
    if (is.factor(vertices)) vertices <- as.character(vertices)
    if (!is.atomic(vertices) || !(is.character(vertices) || is.numeric(vertices)))
      input_error("`vertices` must be a vector of node ids, not %s", describe_class(vertices))
    if (anyNA(vertices)) input_error("`vertices` has missing node ids")
    if (anyDuplicated(vertices))
      input_error("`vertices` names node \"%s\" twice", vertices[anyDuplicated(vertices)])
  }
  list(type = type, directed = directed, vertices = vertices)
}

# Reads any accepted form into a checked sparse Laplacian with node names
# (or NULL dimnames). `n` is the number of nodes an edge list of numeric ids
# has at least; `labels` are node names that come first in the node order of
# an edge list that holds them (they add no node).
read_network <- function(network, how = network_reading(), n = NULL, labels = NULL,
                         arg = "network") {
  read_network_parts(network, how, n, labels, arg)$L
}

# read_network()'s Laplacian L and what its diagonal holds beyond the degrees
# (laplacian_excess()), known from the reading without a further scan: none
# for a Laplacian built from edges or from an adjacency matrix, and from the
# scan already made for a matrix given as a Laplacian.
read_network_parts <- function(network, how = network_reading(), n = NULL,
                               labels = NULL, arg = "network") {
  check_matrix_object(network, arg)
  type <- how$type
  edges <- is_edge_list(network, type)
  if (!edges && !is.null(how$vertices))
    input_error("`vertices` lists the nodes of an edge list, but `%s` is not one: its nodes are its own",
                arg)
  excess <- NULL
  if (inherits(network, "igraph")) {
    L <- laplacian_from_igraph(network, how$directed, arg)
    check_finite_degrees(L, arg)
  } else if (is_neighbour_list(network)) {
    L <- laplacian_from_neighbours(network, how$directed, arg)
  } else if (edges) {
    L <- laplacian_from_edges(network, n, labels, how$vertices, how$directed, arg)
    check_finite_degrees(L, arg)
  } else if (is_matrix_like(network)) {
    M <- as_sparse(network, arg)
    if (!is_square(M))
      input_error("`%s` must be square to be an adjacency matrix or a Laplacian, but it is %d x %d",
                  arg, nrow(M), ncol(M))
    # one scan for everything below that the matrix is checked for
    bal <- row_balance(M, symmetry = TRUE)
    if (!bal$finite) check_finite_sparse(M, arg)
    M <- with_node_names(M, arg)
    if (type == "auto") type <- matrix_kind(M, bal, arg)
    if (type == "adjacency") {
      if (bal$negative)
        input_error("`%s` has negative edge weights (smallest %g); edge weights must be non-negative",
                    arg, min(M@x))
      if (!isTRUE(bal$symmetric))
        M <- symmetrise_or_refuse(M, how$directed, arg, "adjacency matrix")
      # exactly symmetric now: as scanned, or averaged with its transpose
      L <- laplacian_from_adjacency(M, symmetric = TRUE)
      # The degrees of a symmetric matrix without negative entries are
      # finite where its column sums are: each is a part of its column's
      # sum, added in the same order.
      if (!(isTRUE(bal$symmetric) && bal$finite)) check_finite_degrees(L, arg)
    } else {
      check_penalty_laplacian(M, bal, arg)
      sym <- symmetric_laplacian(M, bal, how$directed, arg)
      L <- sym$L
      excess <- sym$excess
    }
  } else {
    input_error("`%s` must be an igraph graph, an adjacency matrix, an edge list, a neighbour list (class \"nb\") or a Laplacian, not %s%s",
                arg, describe_class(network),
                if (inherits(network, "listw"))
                  sprintf("; for spatial weights give their neighbour list (%s$neighbours), whose edges then weigh 1, or their weights as an adjacency matrix", arg)
                else "")
  }
  check_node_names(rownames(L), arg)
  # a Laplacian built from weights has rows that sum to 0 up to rounding
  if (is.null(excess)) excess <- numeric(nrow(L))
  list(L = L, excess = excess)
}

# Whether a square matrix under type = "auto" is an adjacency matrix (no
# negative entry off the diagonal) or a Laplacian (entries <= 0 off the
# diagonal, rows summing to 0 within 1e-8 of the diagonal); anything else is
# an error that says which rule fails.
matrix_kind <- function(M, bal, arg) {
  if (!(bal$off_min < 0)) return("adjacency")
  pos <- positive_off_diagonal(M, bal)
  if (!is.null(pos))
    input_error("`%s` is neither an adjacency matrix nor a Laplacian: it has negative entries off the diagonal (so they are not edge weights) and positive ones (a Laplacian has none; entry [%d, %d] is %g)",
                arg, pos$at[1], pos$at[2], pos$value)
  if (bal$unbalanced > 0) {
    below <- bal$below > 0
    input_error("`%s` is neither an adjacency matrix nor a Laplacian: it has negative entries off the diagonal (so they are not edge weights), but its rows do not sum to 0 as a Laplacian's do (row %d sums to %g)%s",
                arg, if (below) bal$below else bal$unbalanced,
                if (below) bal$below_sum else bal$unbalanced_sum,
                if (below) paste0(". ", normalised_refusal(bal))
                else "; for a network penalty that adds a non-negative diagonal to a Laplacian, say type = \"laplacian\"")
  }
  "laplacian"
}

# The first positive entry of M off its diagonal (its row and column, and
# its value), or NULL; the part off the diagonal is only built when the
# scan `bal` saw such an entry.
positive_off_diagonal <- function(M, bal) {
  if (!(bal$off_max > 0)) return(NULL)
  off <- off_diagonal(M)
  k <- which(off@x > 0)[1]
  if (is.na(k)) return(NULL)
  list(at = sparse_position(off, k), value = off@x[k])
}

# A matrix given as a Laplacian must be a Laplacian plus a non-negative
# diagonal: entries <= 0 off the diagonal and row sums >= 0 (within 1e-8 of
# the diagonal). Such a matrix is diagonally dominant, hence positive
# semi-definite, so the fit's system cannot be indefinite; and its null
# space is the vectors constant on each component without a diagonal
# excess, which the identification checks, the singular-block test of the
# solves and the carry-over of intercepts to new nodes all take it to be.
check_penalty_laplacian <- function(M, bal, arg) {
  pos <- positive_off_diagonal(M, bal)
  if (!is.null(pos))
    input_error("`%s` is not a Laplacian: entry [%d, %d] off the diagonal is %g, but a Laplacian's entries off the diagonal are <= 0 (minus the edge weights)",
                arg, pos$at[1], pos$at[2], pos$value)
  if (bal$below > 0)
    input_error("`%s` is not a Laplacian: row %d sums to %g, but a Laplacian's rows sum to 0, or to more for a penalty that adds a non-negative diagonal to a Laplacian, and only such penalties are taken. %s",
                arg, bal$below, bal$below_sum, normalised_refusal(bal))
}

# Why a penalty with a row that sums to less than 0 is refused, and what to
# give instead. The symmetric normalised Laplacian, a common such penalty, is
# recognised by its unit diagonal (0 at isolated nodes).
normalised_refusal <- function(bal) {
  if (bal$unit_diagonal)
    return("Its diagonal is 1, as that of the symmetric normalised Laplacian I - D^-1/2 A D^-1/2 is: that penalty is positive semi-definite, but the intercepts it leaves free are proportional to the square roots of the degrees, not constant on each component as the fits and their checks assume, so it is not accepted. Give its adjacency matrix A (type = \"adjacency\") or its Laplacian D - A instead")
  "Such a penalty can be indefinite, and one that is not, such as the symmetric normalised Laplacian I - D^-1/2 A D^-1/2, leaves free other intercepts than those constant on each component, which the fits and their checks assume. Give the adjacency matrix A of the network (type = \"adjacency\") or its Laplacian D - A instead"
}

# The symmetric penalty L of a checked Laplacian-form matrix M: the Laplacian
# of its adjacency A (minus its entries off the diagonal; for a directed one,
# and directed = "symmetrise", of the averaged (A + t(A)) / 2), plus M's
# diagonal excess (its row sums, when more than rounding); with L's excess.
symmetric_laplacian <- function(M, bal, directed, arg) {
  # Most matrices need nothing done: symmetric, with rows that sum to 0 to the
  # last bits or to a real excess.
  symmetric <- if (is.na(bal$symmetric)) asymmetry(M)$size == 0 else bal$symmetric
  if (symmetric && !bal$rounding)
    return(list(L = M, excess = laplacian_excess(M, bal)))
  A <- symmetrise_or_refuse(-off_diagonal(M), directed, arg, "Laplacian")
  L <- laplacian_from_adjacency(A, symmetric = TRUE)
  extra <- laplacian_excess(M, bal)
  if (any(extra > 0)) Matrix::diag(L) <- Matrix::diag(L) + extra
  dimnames(L) <- dimnames(M)
  check_finite_degrees(L, arg)
  list(L = L, excess = laplacian_excess(L))
}

# What the diagonal of a Laplacian-form matrix holds beyond the degrees (its
# row sums), with rounding (within 1e-8 of the diagonal) taken as none: the
# fits and their checks then see an exact Laplacian where one was meant.
laplacian_excess <- function(M, bal = row_balance(M)) {
  if (is.null(bal$excess)) numeric(nrow(M)) else bal$excess
}

# What one scan of the square matrix M (its slots in place) shows, each row
# sum judged on the size of its diagonal (network_reading_cpp()): whether M
# is exactly symmetric (with `symmetry`; NA otherwise), whether its values
# are finite (FALSE also where finite ones sum beyond the largest number),
# the range of its entries off the diagonal (off_min, off_max), whether any
# entry is negative, its diagonal excess (laplacian_excess(); NULL for none),
# the first row that sums below 0 and the first whose sum is not 0, beyond
# rounding (below, unbalanced: 0 for none; with their sums), whether some
# row sums to rounding alone, and whether its diagonal is 1.
row_balance <- function(M, symmetry = FALSE) {
  if (!methods::is(M, "dgCMatrix")) M <- as_dgc(M)
  network_reading_cpp(M, symmetry)
}

# Node names must identify nodes: none missing, none repeated.
check_node_names <- function(nm, arg) {
  if (is.null(nm)) return(invisible())
  if (anyNA(nm) || any(nm == ""))
    input_error("`%s` has a node without a name (node %d); name every node or none",
                arg, which(is.na(nm) | nm == "")[1])
  if (anyDuplicated(nm))
    input_error("`%s` names two nodes \"%s\" (nodes %s); node names must be unique",
                arg, nm[anyDuplicated(nm)],
                paste(which(nm == nm[anyDuplicated(nm)]), collapse = " and "))
}

# A square matrix M with its node names on both sides. Its entries are read
# by position, so row names and column names that differ would give entry
# [i, j] to one node by its row and to another by its column: they must be
# the same names in the same order where both are given; names on one side
# alone name both.
with_node_names <- function(M, arg) {
  rn <- rownames(M)
  cn <- colnames(M)
  if (is.null(rn) && is.null(cn)) return(M)
  if (!is.null(rn) && !is.null(cn) && !identical(rn, cn)) {
    same <- (is.na(rn) & is.na(cn)) | (!is.na(rn) & !is.na(cn) & rn == cn)
    k <- which(!same)[1]
    input_error("`%s` names its rows and columns differently: row %d is \"%s\" but column %d is \"%s\". Its entries are read by position, so the row names and the column names must be the node names in the same order (for example network[nm, nm] for the node names nm)",
                arg, k, rn[k], k, cn[k])
  }
  nm <- if (is.null(rn)) cn else rn
  dimnames(M) <- list(nm, nm)
  M
}

# The diagonal of a Laplacian built from edge weights, each of them finite,
# can still be infinite: the weights at a node summed beyond the largest
# number.
check_finite_degrees <- function(L, arg) {
  d <- Matrix::diag(L)
  if (is.finite(sum(d))) return(invisible())
  k <- which(!is.finite(d))[1]
  if (is.na(k)) return(invisible())
  nm <- rownames(L)
  input_error("`%s` has an infinite degree at node %d%s: its edge weights (each finite) sum to more than the largest number (%g), so the Laplacian's diagonal there is %s; divide all edge weights by one factor (the fit is the same at lambda times that factor)",
              arg, k, if (is.null(nm)) "" else sprintf(" (\"%s\")", nm[k]),
              .Machine$double.xmax, format(d[k]))
}

# The names (in any case) of the column of an edge list that holds its edge
# weights.
WEIGHT_NAMES <- c("weight", "weights")

# Connected components of the graph behind a Laplacian: an integer label per
# node, 1, 2, ... in the order of each component's first node (a union-find
# over the pattern of its non-zero entries, in the compiled core). L is a
# network as read, symmetric, so each edge is read once.
graph_components <- function(L) {
  A <- as_dgc(L)
  graph_components_cpp(nrow(A), A@p, A@i, A@x, symmetric = TRUE)
}

# Whether each node's component holds at least one of the `seeds` (logical).
reaches <- function(L, seeds) {
  comp <- graph_components(L)
  comp %in% comp[seeds]
}
