# tree_psi(): psi feature matrices of the trees of a ranger forest.

#' Psi features of the trees of a random forest
#'
#' Turns trees of a `ranger` forest into features: one row per observation
#' of `data`, one column per split node of the tree. The entry of an
#' observation at a split node is `+1` when the node lies on the
#' observation's path through the tree and the observation goes to the
#' node's right child, `-1` when it goes to the left child, and `0` when the
#' node is not on its path. For a numeric split the right child takes the
#' values above the threshold; for a split on an unordered factor (a forest
#' grown with `respect.unordered.factors = "partition"`) it takes the
#' categories of the split's set.
#'
#' The features are computed by the same compiled kernels as
#' [get_tree_paths_cpp()] and [extract_psi_cpp()], with a factor split's set
#' of categories handed over as the forest stores it (a bitmask of level
#' codes) rather than as the text that [extract_psi_chr_cpp()] reads; the
#' leaf each observation reaches comes from `predict(forest, data, type =
#' "terminalNodes")`.
#'
#' Before anything is predicted, the internals of every tree of the forest
#' that ranger's prediction and the kernels index are checked: child ids
#' that are node numbers, each node the child of one node reached from the
#' root (no cycle, no node named twice), split variables among the
#' covariates, split values that are no `NaN`, and factor splits whose
#' values are bitmasks of levels. A forest altered so that any of these
#' fails (which ranger's own `predict()` may answer with a crash or an
#' endless loop) is refused with an error of class `tarnwick_input_error`
#' naming the tree, the field, the index and the value; so are missing
#' values in `data`.
#'
#' @param forest a forest from [ranger::ranger()], grown with
#'   `write.forest = TRUE` (the default).
#' @param data a data frame (or matrix) with the forest's covariates, coded
#'   as when the forest was grown: factors with the same levels in the same
#'   order (ranger reads factors by their level codes, and keeps the levels
#'   of a grown forest only when it orders them).
#' @param trees the trees to use, numbers from 1 to `forest$num.trees`.
#' @param combine `FALSE` for a list of matrices, one per tree; `TRUE` for
#'   one matrix with the columns of all trees side by side.
#' @return With `combine = FALSE`, a list named `tree1`, `tree2`, ... of
#'   numeric matrices with columns named `node<id>` by the split nodes'
#'   ranger ids (counted from 0); with `combine = TRUE`, one matrix with
#'   columns named `tree<t>_node<id>`. Rows follow `data`.
#' @export
#' @examples
#' if (requireNamespace("ranger", quietly = TRUE)) {
#'   data(netsim)
#'   rf <- ranger::ranger(y ~ x1 + x2 + x3, data = netsim, num.trees = 5,
#'                        max.depth = 3, respect.unordered.factors = "partition",
#'                        seed = 1)
#'   psi <- tree_psi(rf, netsim, trees = 1:2)
#'   str(psi)
#'   head(psi$tree1)
#' }
tree_psi <- function(forest, data, trees = 1, combine = FALSE) {
  if (!inherits(forest, "ranger"))
    input_error("`forest` must be a ranger forest, not %s", describe_class(forest))
  if (!requireNamespace("ranger", quietly = TRUE))
    input_error("tree_psi() needs the ranger package")
  fo <- forest$forest
  if (is.null(fo) || is.null(fo$child.nodeIDs))
    input_error("`forest` holds no trees; grow it with write.forest = TRUE")
  K <- check_forest(fo)
  if (!is.numeric(trees) || length(trees) == 0 || anyNA(trees) ||
      any(trees < 1 | trees > K | trees != round(trees)))
    input_error("`trees` must be tree numbers from 1 to %d", K)
  trees <- as.integer(trees)
  combine <- check_flag(combine, "combine")
  X <- forest_covariates(fo, data)
  leaves <- forest_leaves(forest, data, max(trees), nrow(X))
  psi <- lapply(trees, function(t) tree_psi_one(fo, t, X, leaves[, t]))
  names(psi) <- paste0("tree", trees)
  if (!combine) return(psi)
  for (t in seq_along(psi)) colnames(psi[[t]]) <- paste0(names(psi)[t], "_", colnames(psi[[t]]))
  out <- do.call(cbind, psi)
  rownames(out) <- rownames(X)
  out
}

# The number of trees of the forest fo (forest$forest), after checking the
# internals that ranger's predict() and the psi kernels index: the per-tree
# lists of child ids, split variables and split values (of every tree, since
# predict() reads them all) and the flags of ordered covariates. A flaw is a
# classed input error naming the tree, the field, the index and the value.
check_forest <- function(fo) {
  K <- fo$num.trees
  if (!is.numeric(K) || length(K) != 1 || !is.finite(K) || K < 1 || K != round(K))
    input_error("`forest$forest$num.trees` must be a whole number of trees, not %s",
                format_value(K))
  for (f in c("child.nodeIDs", "split.varIDs", "split.values")) {
    if (!is.list(fo[[f]]) || length(fo[[f]]) != K)
      input_error("`forest$forest$%s` must be a list with one element per tree (%d), not %s",
                  f, K, if (is.list(fo[[f]])) sprintf("a list of %d", length(fo[[f]]))
                        else describe_class(fo[[f]]))
  }
  vars <- fo$independent.variable.names
  if (!is.character(vars) || length(vars) == 0 || anyNA(vars))
    input_error("`forest$forest$independent.variable.names` must name the covariates")
  p <- length(vars)
  ordered <- fo$is.ordered
  if (!is.logical(ordered) || length(ordered) != p || anyNA(ordered))
    input_error("`forest$forest$is.ordered` must be TRUE or FALSE for each of the %d covariates, not %s",
                p, format_value(ordered))
  for (t in seq_len(K)) check_forest_tree(fo, t, ordered)
  as.integer(K)
}

# The node table of tree t: child ids that are node numbers, a split node
# (two children) or a leaf (none) at each row, every node but the root the
# child of one node reached from the root (no cycle, no child twice), and at
# each split node a covariate and a split value ranger's routing and the psi
# kernels agree on (a threshold that is no NaN, or a bitmask of factor levels).
check_forest_tree <- function(fo, t, ordered) {
  bad <- function(field, k, value, what)
    input_error("tree %d of `forest` is malformed: `forest$forest$%s`[%d] = %s %s",
                t, field, k, format(value, digits = 15), what)
  ch <- fo$child.nodeIDs[[t]]
  ids_field <- sprintf("child.nodeIDs[[%d]][[%d]]", t, 1:2)
  if (!is.list(ch) || length(ch) != 2 || !all(vapply(ch, is.numeric, TRUE)) ||
      length(ch[[1]]) != length(ch[[2]]) || length(ch[[1]]) == 0)
    input_error("tree %d of `forest` is malformed: `forest$forest$child.nodeIDs[[%d]]` must be two numeric vectors of one child id per node (left, right)",
                t, t)
  n <- length(ch[[1]])
  for (side in 1:2) {
    v <- ch[[side]]
    k <- which(is.na(v) | v < 0 | v > n - 1 | v != round(v))
    if (length(k))
      bad(ids_field[side], k[1], v[k[1]],
          sprintf("(%s child of node %d) is no node id from 0 (none) to %d",
                  c("left", "right")[side], k[1] - 1, n - 1))
  }
  left <- ch[[1]]
  right <- ch[[2]]
  half <- which((left == 0) != (right == 0))
  if (length(half)) {
    k <- half[1]
    side <- if (left[k] == 0) 1L else 2L
    bad(ids_field[side], k, ch[[side]][k],
        sprintf("while the other child of node %d is %d: a split node has two children, a leaf none",
                k - 1, ch[[3L - side]][k]))
  }
  # Breadth-first from the root: a child met a second time is a node with
  # two parents or, when it is an ancestor of the node naming it, a cycle.
  parent <- rep(NA_integer_, n)
  reached <- c(TRUE, logical(n - 1))
  frontier <- 1L
  while (length(frontier)) {
    split <- frontier[left[frontier] != 0]
    kids <- as.vector(rbind(left[split], right[split])) + 1L  # by parent, left first
    from <- rep(split, each = 2L)
    again <- which(reached[kids] | duplicated(kids))
    if (length(again)) {
      j <- again[1]
      node <- kids[j] - 1
      up <- from[j]
      while (!is.na(up) && up != kids[j]) up <- parent[up]
      side <- 2L - j %% 2L
      what <- if (!is.na(up)) {
        if (from[j] == kids[j]) sprintf("makes node %d a child of itself: the child ids form a cycle", node)
        else sprintf("makes node %d a child of node %d, which descends from it: the child ids form a cycle",
                     node, from[j] - 1)
      } else {
        first <- if (reached[kids[j]]) parent[kids[j]] else from[match(kids[j], kids)]
        if (first == from[j]) sprintf("makes node %d both children of node %d", node, first - 1)
        else sprintf("makes node %d a child of node %d, but it is already a child of node %d",
                     node, from[j] - 1, first - 1)
      }
      bad(ids_field[side], from[j], node, what)
    }
    reached[kids] <- TRUE
    parent[kids] <- from
    frontier <- kids
  }
  if (!all(reached)) {
    k <- which(!reached)[1]
    input_error("tree %d of `forest` is malformed: node %d is not reached from the root 0 by `forest$forest$child.nodeIDs[[%d]]`",
                t, k - 1, t)
  }
  split <- which(left != 0)
  var_field <- sprintf("split.varIDs[[%d]]", t)
  value_field <- sprintf("split.values[[%d]]", t)
  vars <- fo$split.varIDs[[t]]
  values <- fo$split.values[[t]]
  for (f in list(list(var_field, vars), list(value_field, values))) {
    if (!is.numeric(f[[2]]) || length(f[[2]]) != n)
      input_error("tree %d of `forest` is malformed: `forest$forest$%s` must hold a number for each of its %d nodes",
                  t, f[[1]], n)
  }
  p <- length(ordered)
  v <- vars[split]
  k <- which(is.na(v) | v < 0 | v > p - 1 | v != round(v))
  if (length(k))
    bad(var_field, split[k[1]], v[k[1]],
        sprintf("(split node %d) is no covariate number from 0 to %d", split[k[1]] - 1, p - 1))
  x <- values[split]
  factor_split <- !ordered[v + 1]
  k <- which(is.na(x))
  if (length(k))
    bad(value_field, split[k[1]], x[k[1]], sprintf("(split node %d) is no split value", split[k[1]] - 1))
  # The levels that go right at a factor split are the bits of its value;
  # doubles hold those of 53 levels exactly.
  k <- which(factor_split & !(x >= 0 & x < 2^53 & x == round(x)))
  if (length(k))
    bad(value_field, split[k[1]], x[k[1]],
        sprintf("(split node %d, on factor %s) is no set of levels: a whole number from 0 to 2^53 - 1 whose bit j stands for level j + 1",
                split[k[1]] - 1, fo$independent.variable.names[v[k[1]] + 1]))
  invisible()
}

# The leaf of every row of `data` in trees 1 to K, from ranger's predict(),
# as an integer matrix of n rows; an id that is no leaf of its tree is an
# error.
forest_leaves <- function(forest, data, K, n) {
  leaves <- stats::predict(forest, data, type = "terminalNodes", num.trees = K)$predictions
  if (!is.numeric(leaves) || !identical(dim(leaves), c(as.integer(n), as.integer(K))))
    input_error("predict(forest, data, type = \"terminalNodes\") did not give one leaf per row of `data` and tree")
  fo <- forest$forest
  for (t in seq_len(K)) {
    left <- fo$child.nodeIDs[[t]][[1]]
    v <- leaves[, t]
    i <- which(is.na(v) | v < 0 | v > length(left) - 1 | v != round(v))
    if (!length(i)) i <- which(left[v + 1] != 0)
    if (length(i))
      input_error("tree %d: predict() puts row %d of `data` in node %s, which is no leaf of the tree",
                  t, i[1], format(v[i[1]]))
  }
  storage.mode(leaves) <- "integer"
  leaves
}
# The covariates as the forest reads them: its columns in its order, factor
# levels in the forest's order, coded as numbers.
forest_covariates <- function(fo, data) {
  if (!is.data.frame(data) && !is.matrix(data))
    input_error("`data` must be a data frame or a matrix, not %s", describe_class(data))
  vars <- fo$independent.variable.names
  missing <- setdiff(vars, colnames(data))
  if (length(missing))
    input_error("`data` lacks the forest's covariate%s %s", if (length(missing) > 1) "s" else "",
                paste(missing, collapse = ", "))
  x <- as.data.frame(data, stringsAsFactors = TRUE)[vars]
  chr <- vapply(x, is.character, TRUE)
  x[chr] <- lapply(x[chr], factor)
  if (!is.null(fo$covariate.levels)) {
    for (j in seq_along(vars)) {
      lev <- fo$covariate.levels[[j]]
      if (!is.null(lev)) {
        v <- x[[j]]
        x[[j]] <- factor(v, levels = c(lev, setdiff(levels(v), lev)), exclude = NULL)
      }
    }
  }
  X <- data.matrix(x)
  if (anyNA(X))
    input_error("`data` has missing values in %s",
                paste(colnames(X)[colSums(is.na(X)) > 0], collapse = ", "))
  storage.mode(X) <- "double"
  X
}

# Psi matrix of tree t for the rows of X that reach the leaves `leaf`.
tree_psi_one <- function(fo, t, X, leaf) {
  left <- as.integer(fo$child.nodeIDs[[t]][[1]])
  right <- as.integer(fo$child.nodeIDs[[t]][[2]])
  split <- which(left != 0L | right != 0L)
  ids <- split - 1L
  vars <- as.integer(fo$split.varIDs[[t]][split])
  values <- fo$split.values[[t]][split]
  unordered <- !fo$is.ordered[vars + 1L]
  out <- matrix(0, nrow(X), length(ids), dimnames = list(rownames(X), sprintf("node%d", ids)))
  if (length(ids) == 0) return(out)
  reached <- unique(leaf)
  paths <- get_tree_paths_cpp(reached, left[split], right[split], ids)
  # ranger keeps the factor levels going right at an unordered split as the
  # bits of its split value (checked by check_forest_tree()).
  out[] <- tree_psi_masks_cpp(X, leaf, reached, paths, ids, vars, values, unordered)
  out
}
