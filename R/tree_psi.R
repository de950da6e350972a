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
  K <- fo$num.trees
  if (!is.numeric(trees) || length(trees) == 0 || any(trees < 1 | trees > K | trees != round(trees)))
    input_error("`trees` must be tree numbers from 1 to %d", K)
  trees <- as.integer(trees)
  combine <- check_flag(combine, "combine")
  X <- forest_covariates(fo, data)
  leaves <- stats::predict(forest, data, type = "terminalNodes")$predictions
  leaves <- matrix(as.integer(leaves), nrow = nrow(X))
  psi <- lapply(trees, function(t) tree_psi_one(fo, t, X, leaves[, t]))
  names(psi) <- paste0("tree", trees)
  if (!combine) return(psi)
  for (t in seq_along(psi)) colnames(psi[[t]]) <- paste0(names(psi)[t], "_", colnames(psi[[t]]))
  out <- do.call(cbind, psi)
  rownames(out) <- rownames(X)
  out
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
  # bits of its split value; doubles hold those of 53 levels exactly.
  if (any(values[unordered] >= 2^53))
    input_error("tree %d splits a factor with more than 53 levels; its category sets cannot be read", t)
  out[] <- tree_psi_masks_cpp(X, leaf, reached, paths, ids, vars, values, unordered)
  out
}
