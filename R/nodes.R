# Which network node each observation belongs to, and the two forms of fit
# that follow: one intercept per observation, or one per node (node ids).

# Reads the network for n observations and resolves `nodes`. Returns the
# Laplacian L (m x m), the node of each observation (`index`, 1..m), the node
# names and the form: "observation" when observations and nodes correspond
# one to one, "node" otherwise.
network_for_data <- function(network, n, nodes = NULL, type = "auto",
                             directed = "refuse") {
  if (is.null(nodes)) {
    L <- read_network(network, type, directed, n = n)
    if (nrow(L) != n)
      input_error("`network` has %d nodes but `x` has %d rows; give `nodes` to say which node each observation belongs to",
                  nrow(L), n)
    index <- seq_len(n)
  } else {
    if (is.matrix(nodes) || is.list(nodes) || length(nodes) != n)
      input_error("`nodes` has %d elements but `x` has %d rows", length(nodes), n)
    if (anyNA(nodes)) input_error("`nodes` has missing values")
    labels <- if (is.numeric(nodes)) NULL else unique(as.character(nodes))
    L <- read_network(network, type, directed,
                      n = if (is.numeric(nodes)) max(nodes) else NULL, labels = labels)
    index <- match_nodes(nodes, L, "nodes")
  }
  m <- nrow(L)
  names <- rownames(L)
  if (is.null(names)) names <- as.character(seq_len(m))
  form <- if (m == n && !anyDuplicated(index)) "observation" else "node"
  list(L = L, index = index, names = names, form = form)
}

# Positions (1..m) in the network of the node ids `ids`: names matched
# against the network's node names, or whole numbers counted from 1.
match_nodes <- function(ids, L, arg) {
  m <- nrow(L)
  if (is.numeric(ids)) {
    bad <- ids < 1 | ids > m | ids != round(ids)
    if (any(bad))
      input_error("`%s` must be node numbers from 1 to %d, but it holds %g", arg, m, ids[bad][1])
    return(as.integer(ids))
  }
  ids <- as.character(ids)
  if (is.null(rownames(L)))
    input_error("`%s` holds node names but the network does not name its nodes", arg)
  index <- match(ids, rownames(L))
  if (anyNA(index)) {
    missing <- unique(ids[is.na(index)])
    input_error("`%s` names %d node%s that the network does not hold: %s", arg,
                length(missing), if (length(missing) > 1) "s" else "",
                paste0("\"", utils::head(missing, 5), "\"", collapse = ", "))
  }
  index
}

# Laplacian of the subgraph on the nodes `keep`: the edges among them, plus
# whatever the diagonal holds beyond the degrees (a penalty matrix that is
# not a pure Laplacian keeps that part).
induced_laplacian <- function(L, keep) {
  A <- -off_diagonal(L)
  extra <- Matrix::diag(L) - Matrix::rowSums(A)
  Ls <- laplacian_from_adjacency(A[keep, keep, drop = FALSE])
  Matrix::diag(Ls) <- Matrix::diag(Ls) + extra[keep]
  Ls
}
