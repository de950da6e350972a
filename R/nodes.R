# Which network node each observation belongs to, and the two forms of fit
# that follow: one intercept per observation, or one per node (node ids).

# Reads the network for n observations and resolves `nodes`. Returns the
# Laplacian L (m x m), its diagonal excess (see read_network_parts()), the
# node of each observation (`index`, 1..m), the node names and the form:
# "observation" when observations and nodes correspond one to one, "node"
# otherwise. `rows`, when given, are the positions of the
# observations among the rows of the data they came from (a model frame with
# rows dropped by `subset` or `na.action`): without `nodes`, row i of the
# data is node i of the network, so the observations keep those nodes.
network_for_data <- function(network, n, nodes = NULL, how = network_reading(),
                             rows = NULL) {
  if (is.null(nodes)) {
    total <- if (is.null(rows)) n else attr(rows, "total")
    parts <- read_network_parts(network, how, n = total)
    L <- parts$L
    if (is_edge_list(network, how$type) && is.null(how$vertices) && !is.null(rownames(L)))
      input_error("`network` is an edge list of node names, whose node order is only the order in which its edges first name them, so observations cannot be paired with its nodes by position: give `nodes` (the node of each observation), or `vertices` (all node names, in the order of the observations)")
    if (nrow(L) != total)
      input_error("`network` has %d nodes but %s %d rows; give `nodes` to say which node each observation belongs to",
                  nrow(L), if (is.null(rows)) "`x` has" else "the data have", total)
    check_positional_pairing(attr(rows, "columns"), rownames(L))
    index <- if (is.null(rows)) seq_len(n) else as.integer(rows)
  } else {
    if (is.matrix(nodes) || is.list(nodes) || length(nodes) != n)
      input_error("`nodes` has %d elements but `x` has %d rows", length(nodes), n)
    if (anyNA(nodes)) input_error("`nodes` has missing values")
    labels <- if (is.numeric(nodes)) NULL else unique(as.character(nodes))
    parts <- read_network_parts(network, how, labels = labels)
    L <- parts$L
    index <- match_nodes(nodes, L, "nodes")
  }
  m <- nrow(L)
  names <- rownames(L)
  if (is.null(names)) names <- as.character(seq_len(m))
  form <- if (m == n && !anyDuplicated(index)) "observation" else "node"
  list(L = L, index = index, names = names, form = form, excess = parts$excess)
}

# Without `nodes`, row i of the data is node i of the network. Where the
# network names its nodes and a column of the data holds those names in
# another order, that pairing contradicts the column: a classed error
# (tarnwick_node_pairing, field `column`) that names it and the fix. A
# column that agrees with the network's order row by row pairs the same.
check_positional_pairing <- function(columns, nm) {
  if (is.null(nm)) return(invisible())
  for (col in names(columns)) {
    v <- columns[[col]]
    given <- !is.na(v)
    if (sum(given) < 2) next
    at <- if (is.numeric(v)) match_numeric_names(v[given], nm) else match(as.character(v[given]), nm)
    if (anyNA(at)) next
    off <- which(at != which(given))
    if (!length(off)) next
    row <- which(given)[off[1]]
    name <- if (identical(make.names(col), col)) col else paste0("`", col, "`")
    stop(structure(class = c("tarnwick_node_pairing", "tarnwick_input_error", "error", "condition"),
                   list(message = sprintf("without `nodes`, row i of `data` is paired with node i of `network`, but column %s of `data` names the network's nodes in another order (row %d is %s, node %d is %s; %d rows disagree): give nodes = %s to pair each row with the node it names",
                                          name, row, quote_ids(as.character(v[row])), row,
                                          quote_ids(nm[row]), length(off), name),
                        call = NULL, column = col)))
  }
  invisible()
}

# Positions (1..m) in the network of the node ids `ids`. A network with node
# names matches by name: character ids, and numeric ids when every one of
# them is a node name (numbers that are only positions in a named network
# are an error, since reading them as positions would silently pair
# observations with other nodes than their names say). A network without
# names takes whole numbers counted from 1.
match_nodes <- function(ids, L, arg) {
  m <- nrow(L)
  nm <- rownames(L)
  if (is.numeric(ids) && !is.null(nm)) {
    index <- match_numeric_names(ids, nm)
    if (anyNA(index)) {
      missing <- unique(ids[is.na(index)])
      pos <- ids[ids >= 1 & ids <= m & ids == round(ids)]
      input_error("`%s` holds numbers, and the network names its nodes, so they are read as node names; but %d of them (%s) %s. Read as positions instead, %s would be nodes %s. Give `%s` as node names, e.g. as.character() of the right ids, or rownames(graph_laplacian(network))[positions]",
                  arg, length(missing), paste(utils::head(missing, 5), collapse = ", "),
                  if (length(missing) > 1) "are not node names" else "is not a node name",
                  if (length(pos)) paste(utils::head(pos, 3), collapse = ", ") else "none of them",
                  if (length(pos)) quote_ids(nm[utils::head(pos, 3)]) else "(no valid positions)",
                  arg)
    }
    return(index)
  }
  if (is.numeric(ids)) {
    bad <- ids < 1 | ids > m | ids != round(ids)
    if (any(bad))
      input_error("`%s` must be node numbers from 1 to %d, but it holds %s", arg, m,
                  format(ids[bad][1], digits = 15))
    return(as.integer(ids))
  }
  ids <- as.character(ids)
  if (is.null(nm))
    input_error("`%s` holds node names but the network does not name its nodes", arg)
  index <- match(ids, nm)
  if (anyNA(index)) {
    missing <- unique(ids[is.na(index)])
    input_error("`%s` names %d node%s that the network does not hold: %s; an edge list takes nodes without edges from `vertices`",
                arg, length(missing), if (length(missing) > 1) "s" else "", quote_ids(missing))
  }
  index
}

# Positions of numbers among node names: by value when the names that read
# as numbers do so uniquely (so 100000 finds "1e+05" as well as "100000"),
# otherwise as text.
match_numeric_names <- function(ids, nm) {
  value <- suppressWarnings(as.numeric(nm))
  if (anyDuplicated(value[!is.na(value)])) return(match(as.character(ids), nm))
  match(ids, value)
}

# Laplacian of the subgraph on the nodes `keep`: the edges among them, plus
# whatever the diagonal holds beyond the degrees (a penalty matrix that is
# not a pure Laplacian keeps that part).
induced_laplacian <- function(L, keep) {
  A <- -off_diagonal(L)
  extra <- laplacian_excess(L)
  Ls <- laplacian_from_adjacency(A[keep, keep, drop = FALSE])
  Matrix::diag(Ls) <- Matrix::diag(Ls) + extra[keep]
  Ls
}
