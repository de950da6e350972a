# Fixtures for the tree tests: node tables of ranger trees and a plain-R walk
# of samples down such a tree.

# Node table of tree `tree` of a ranger forest, in the form the tree entries
# take: split rows with 0-based variables (columns of X, matched by name) and
# the splits both as ranger stores them (num) and as treeInfo prints them
# (text: thresholds, or comma-separated 1-based factor levels going right).
ranger_tree <- function(rf, tree, X) {
  ti <- ranger::treeInfo(rf, tree)
  sp <- !ti$terminal
  list(
    info = ti,
    split_node_ids = ti$nodeID[sp],
    left = ti$leftChild[sp],
    right = ti$rightChild[sp],
    leaf_ids = ti$nodeID[ti$terminal],
    split_vars = match(ti$splitvarName[sp], colnames(X)) - 1L,
    num = rf$forest$split.values[[tree]][sp],
    text = as.character(ti$splitval[sp])
  )
}

# Walks every row of X down the tree in plain R from the root: a sample goes
# right at a threshold node when x > threshold, at a node on a categorical
# variable when its code is in the node's set. Returns the psi matrix (one
# column per split node, +1 right, -1 left, 0 off the path) and the leaf
# that each sample reaches.
walk_psi <- function(tree, X, categorical_vars = integer()) {
  ti <- tree$info  # row id + 1 describes node id
  psi <- matrix(0, nrow(X), length(tree$split_node_ids))
  leaf <- integer(nrow(X))
  for (i in seq_len(nrow(X))) {
    id <- 0L
    while (!ti$terminal[id + 1L]) {
      m <- match(id, tree$split_node_ids)
      x <- X[i, tree$split_vars[m] + 1L]
      right <- if (tree$split_vars[m] %in% categorical_vars) {
        trunc(x) %in% as.integer(strsplit(tree$text[m], ",")[[1]])
      } else {
        isTRUE(x > tree$num[m])
      }
      psi[i, m] <- if (right) 1 else -1
      id <- if (right) ti$rightChild[id + 1L] else ti$leftChild[id + 1L]
    }
    leaf[i] <- id
  }
  list(psi = psi, leaf = leaf)
}
