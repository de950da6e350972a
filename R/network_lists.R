# Networks given as lists: edge lists (their id and weight columns, pairs
# listed from both ends), neighbour lists of class nb and igraph graphs,
# each read into a sparse adjacency and its Laplacian.

# Whether `network` is read as an edge list (see graph_laplacian()).
is_edge_list <- function(network, type) {
  !inherits(network, "igraph") && !is_neighbour_list(network) &&
    (is.data.frame(network) || type == "edgelist" ||
     (is_matrix_like(network) && type == "auto" && ncol(network) %in% 2:3 &&
      (!is_square(network) ||
       any(tolower(colnames(network)) %in% c("from", "to", WEIGHT_NAMES)))))
}

# The two id columns of an edge list, and its weights (NULL for none). The
# weights are the column named `weight` or `weights`, and the ids the first
# two other columns. Any other column that could hold weights (numbers,
# logicals, or text that reads as numbers; a year, a distance) is refused
# rather than taken or passed over unseen: it is for the user to say that it
# holds the weights, by its name, or to drop it. Columns of other text,
# factors or dates are left alone.
edge_columns <- function(edges, arg) {
  nms <- colnames(edges)
  edges <- as.data.frame(edges, stringsAsFactors = FALSE)
  if (ncol(edges) < 2) return(NULL)
  nms <- if (is.null(nms)) rep("", ncol(edges)) else ifelse(is.na(nms), "", nms)
  wk <- which(tolower(nms) %in% WEIGHT_NAMES)
  if (length(wk) > 1)
    input_error("`%s` has %d columns of edge weights (%s); keep one", arg, length(wk),
                quote_ids(nms[wk]))
  ends <- setdiff(seq_along(edges), wk)[1:2]
  if (anyNA(ends))
    input_error("`%s` as an edge list needs two columns of node ids beside its column \"%s\" of edge weights",
                arg, nms[wk])
  if (!length(wk)) {
    rest <- setdiff(seq_along(edges), ends)
    k <- rest[vapply(rest, function(k) could_be_weights(edges[[k]]), TRUE)][1]
    if (!is.na(k)) {
      fix <- if (all(nzchar(nms[-k]))) sprintf("colnames(%s)[%d] <- \"weight\"", arg, k)
             else sprintf("colnames(%s) <- c(%s)", arg, paste0("\"", replace(
               replace(ifelse(nzchar(nms), nms, paste0("v", seq_along(nms))), ends, c("from", "to")),
               k, "weight"), "\"", collapse = ", "))
      input_error("`%s` has a column of numbers, %s, beside its node ids, but edge weights are only read from a column named \"weight\": to use it as the edge weights, name it so (%s); otherwise drop it (%s[, c(%s)])",
                  arg, if (nzchar(nms[k])) sprintf("\"%s\"", nms[k]) else sprintf("column %d (unnamed)", k),
                  fix, arg,
                  if (all(nzchar(nms[ends]))) paste0("\"", nms[ends], "\"", collapse = ", ")
                  else paste(ends, collapse = ", "))
    }
  }
  list(from = edges[[ends[1]]], to = edges[[ends[2]]],
       weight = if (length(wk)) edges[[wk]])
}

# Whether an edge list's column could hold edge weights: numbers, logicals,
# or text that reads as numbers.
could_be_weights <- function(v) {
  if (is.numeric(v) || is.logical(v)) return(TRUE)
  if (!is.character(v) || all(is.na(v))) return(FALSE)
  all(is.na(v) | !is.na(suppressWarnings(as.numeric(v))))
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

# A spatial neighbour list: element i the positions of the neighbours of
# node i (0 alone for none), class "nb", its node names in the attribute
# "region.id".
# (Spatial weights, class "listw", are marked "nb" too but are not one.)
is_neighbour_list <- function(x) inherits(x, "nb") && !inherits(x, "listw") && is.list(x)

# The Laplacian of a neighbour list, each neighbour an edge of weight 1. A
# list in which some node lists a neighbour that does not list it back is a
# directed network, refused or averaged with its reverse as `directed` says.
laplacian_from_neighbours <- function(nb, directed, arg) {
  m <- length(nb)
  k <- lengths(nb)
  to <- unlist(nb, use.names = FALSE)
  if (is.null(to)) to <- integer(0)
  if (!is.numeric(to))
    input_error("`%s` is a neighbour list, but it holds %s values where node positions belong",
                arg, typeof(to))
  from <- rep(seq_len(m), k)
  bad <- is.na(to) | to < 0 | to > m | to != round(to) | (to == 0 & k[from] != 1)
  if (any(bad)) {
    b <- which(bad)[1]
    input_error("`%s` is a neighbour list of %d nodes, but element %d holds %s: its neighbours must be node positions from 1 to %d (or 0 alone, for a node without neighbours)",
                arg, m, from[b], format(to[b]), m)
  }
  keep <- to != 0
  D <- directed_pairs(from[keep], to[keep], rep(1, sum(keep)), m, arg)
  D@x[] <- 1 # a neighbour listed twice is one neighbour
  ids <- attr(nb, "region.id")
  if (!is.null(ids)) {
    if (length(ids) != m)
      input_error("`%s` is a neighbour list of %d nodes, but its attribute \"region.id\" names %d",
                  arg, m, length(ids))
    dimnames(D) <- rep(list(id_text(ids)), 2)
  }
  if (directed == "refuse") {
    # a neighbour that does not list its node back
    one_way <- Matrix::drop0(D - Matrix::t(D))
    k <- which(one_way@x > 0)[1]
    if (!is.na(k)) {
      at <- sparse_position(one_way, k)
      name <- function(v) if (is.null(ids)) v else sprintf("%d (\"%s\")", v, id_text(ids)[v])
      input_error("`%s` is a directed network: in its neighbour list node %s lists node %s, but node %s does not list node %s; use directed = \"symmetrise\" to read such a pair as an edge of weight 1/2",
                  arg, name(at[1]), name(at[2]), name(at[2]), name(at[1]))
    }
    return(laplacian_from_adjacency(D, symmetric = TRUE))
  }
  laplacian_from_adjacency(symmetrise_or_refuse(D, directed, arg, "neighbour list"), symmetric = TRUE)
}

# Symmetric adjacency from undirected pairs (weights of repeated pairs add up).
adjacency_from_pairs <- function(i, j, w, m, arg) {
  D <- directed_pairs(i, j, w, m, arg)
  symmetric_sum(D, Matrix::t(D), arg)
}

# The pairs (i, j) with weights w as the sparse m x m matrix D with entry
# [i, j] the sum of the weights of the rows from i to j; self loops and zero
# weights dropped.
directed_pairs <- function(i, j, w, m, arg) {
  if (any(!is.finite(w)))
    input_error("`%s` has edge weights that are not finite", arg)
  if (any(w < 0))
    input_error("`%s` has negative edge weights (smallest %g); edge weights must be non-negative",
                arg, min(w))
  keep <- i != j & w != 0
  D <- Matrix::sparseMatrix(i = i[keep], j = j[keep], x = as.numeric(w[keep]), dims = c(m, m))
  if (any(!is.finite(D@x)))
    input_error("`%s` has repeated edges whose weights add up to more than the largest number (%g)",
                arg, .Machine$double.xmax)
  D
}

# D + t(D), the adjacency of pairs each read as one undirected edge.
symmetric_sum <- function(D, Dt, arg) {
  A <- D + Dt
  if (any(!is.finite(A@x)))
    input_error("`%s` has repeated edges whose weights add up to more than the largest number (%g)",
                arg, .Machine$double.xmax)
  A
}

# The adjacency of an edge list's rows, node positions i and j (node names
# `ids`, NULL for numeric ids) and weights w. Each row is one undirected
# edge, and the weights of repeated pairs add up, both directions of a pair
# included (with a classed message that says how many pairs are listed both
# ways). But a list that
# holds every edge in both directions, as (i, j) and (j, i) with the same
# weight, lists each undirected edge twice, once from each end: it is read
# once, with a classed message. One that holds every edge both ways with
# different weights is a directed network, refused or averaged with its
# reverse as `directed` says.
edges_adjacency <- function(i, j, w, m, ids, directed, arg) {
  label <- function(k) if (is.null(ids)) k else ids[k]
  D <- directed_pairs(i, j, w, m, arg)
  Dt <- Matrix::t(D)
  if (length(D@x) && identical(D@p, Dt@p) && identical(D@i, Dt@i)) {
    rel <- abs(D@x - Dt@x) / (D@x + Dt@x)
    k <- which.max(rel)
    if (rel[k] > 1e-10) {
      at <- sparse_position(D, k)
      if (directed == "refuse")
        input_error("`%s` lists every edge in both directions, but with different weights (%g from node \"%s\" to \"%s\", %g back): it is a directed network; use directed = \"symmetrise\" to average the two weights of each edge, or list each edge once",
                    arg, D@x[k], label(at[1]), label(at[2]), Dt@x[k])
      A <- D / 2 + Dt / 2
    } else {
      A <- if (rel[k] == 0) D else D / 2 + Dt / 2
      edges_message("tarnwick_edges_both_directions",
                    sprintf("`%s` lists each of its %d edges in both directions, as (i, j) and (j, i) with the same weight; each edge is read once",
                            arg, length(D@x) %/% 2))
    }
    return(A)
  }
  A <- symmetric_sum(D, Dt, arg)
  # one entry for each pair listed both ways (by pattern: tiny weights
  # multiplied would vanish)
  P <- D
  P@x[] <- 1
  both <- Matrix::drop0(Matrix::triu(P * Matrix::t(P)))
  if (length(both@i)) {
    at <- sparse_position(both, 1)
    edges_message("tarnwick_edges_partly_both_directions",
                  sprintf("`%s` lists %d of its %d edges in both directions, as (i, j) and (j, i) (the first between nodes \"%s\" and \"%s\"), and the others one way: each row is one undirected edge, so the weights of the two rows of such an edge add up. If the list holds each edge from both ends, list the others from both ends too, or each edge once",
                          arg, length(both@i), length(A@x) %/% 2, label(at[1]), label(at[2])))
  }
  A
}

# A message of class `class` about how an edge list was read.
edges_message <- function(class, msg) {
  message(structure(class = c(class, "message", "condition"),
                    list(message = paste0(msg, "\n"), call = NULL)))
}

laplacian_from_edges <- function(edges, n, labels, vertices, directed, arg) {
  e <- edge_columns(edges, arg)
  if (is.null(e))
    input_error("`%s` as an edge list needs two columns of node ids, but it has %d",
                arg, NCOL(edges))
  from <- e$from; to <- e$to
  w <- if (is.null(e$weight)) rep(1, length(from)) else e$weight
  if (!is.numeric(w)) input_error("the edge weights of `%s` must be numeric", arg)
  if (anyNA(from) || anyNA(to)) input_error("`%s` has missing node ids", arg)
  if (!is.null(vertices)) {
    nm <- id_text(vertices)
    i <- match(id_text(from), nm); j <- match(id_text(to), nm)
    unknown <- unique(c(id_text(from)[is.na(i)], id_text(to)[is.na(j)]))
    if (length(unknown))
      input_error("`%s` has edges at %d node%s that `vertices` does not list: %s", arg,
                  length(unknown), if (length(unknown) > 1) "s" else "", quote_ids(unknown))
    A <- edges_adjacency(i, j, w, length(nm), nm, directed, arg)
    dimnames(A) <- list(nm, nm)
  } else if (is.numeric(from) && is.numeric(to)) {
    ids <- c(from, to)
    bad <- ids < 1 | ids != round(ids) | ids > .Machine$integer.max
    if (any(bad))
      input_error("the numeric node ids of `%s` must be whole numbers from 1 to %d, but %s is one",
                  arg, .Machine$integer.max, format(ids[bad][1], digits = 15))
    m <- max(c(ids, 0, n))
    if (!is.null(n) && m > n)
      input_error("`%s` names node %s but the network has only %d nodes", arg,
                  format(m, digits = 15), n)
    # Numbers that are codes rather than positions (such as 1e9 for one of a
    # few hundred nodes) would make a network of mostly empty nodes.
    if (is.null(n) && m > 1e6 && m > 10 * length(unique(ids)))
      input_error("`%s` has numeric node ids up to %s but only %d distinct ones: numeric ids are positions 1, 2, ..., so these would make a network of %s nodes, most without edges; give the ids as text (as.character()) or list the nodes in `vertices`",
                  arg, id_text(m), length(unique(ids)), id_text(m))
    A <- edges_adjacency(from, to, w, m, NULL, directed, arg)
  } else {
    from <- as.character(from); to <- as.character(to)
    nm <- unique(c(from, to))
    nm <- c(intersect(as.character(labels), nm), nm)
    nm <- nm[!duplicated(nm)]
    A <- edges_adjacency(match(from, nm), match(to, nm), w, length(nm), nm, directed, arg)
    dimnames(A) <- list(nm, nm)
  }
  laplacian_from_adjacency(A)
}

# Node ids as text; whole numbers without an exponent, so that 100000 and
# 1e5 both read "100000".
id_text <- function(x) {
  if (!is.numeric(x)) return(as.character(x))
  whole <- is.finite(x) & x == round(x) & abs(x) < 1e15
  out <- as.character(x)
  out[whole] <- sprintf("%.0f", x[whole])
  out
}

# Up to five ids in quotes, for messages.
quote_ids <- function(ids, k = 5) {
  out <- paste0("\"", utils::head(ids, k), "\"", collapse = ", ")
  if (length(ids) > k) out <- paste0(out, ", ...")
  out
}
