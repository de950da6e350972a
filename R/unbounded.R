# Binomial fits whose optimum is not finite: a network component whose
# observations (of positive weight) all have the response 0, or all 1, is
# fitted ever better as its level falls (or rises) without bound, and the
# Laplacian penalty, blind to a component's level, never stops it. Such
# components are fitted at their limit (intercepts -Inf or +Inf, fitted
# probabilities exactly 0 or 1, deviance 0) and the rest of the model at its
# own optimum, which is the limit of the whole fit.

# The direction in which each node's intercept runs away: -1 in a component
# whose responses are all 0, +1 where all are 1, 0 elsewhere (and in a
# component without observations of positive weight).
unbounded_direction <- function(d, w) {
  comp <- graph_components(d$L)
  pos <- w > 0
  c_obs <- comp[d$index[pos]]
  k <- max(comp, 0L)
  ones <- tabulate(c_obs[d$y[pos] == 1], k)
  zeros <- tabulate(c_obs[d$y[pos] == 0], k)
  dir <- ifelse(ones > 0 & zeros == 0, 1, ifelse(zeros > 0 & ones == 0, -1, 0))
  dir[comp]
}

# The fit data d without the nodes of unbounded components and their
# observations: `d` the rest (NULL when nothing is left), `keep` the nodes
# kept, `rows` the observations kept and `direction` as above, over all
# nodes. Where no component runs away, d itself.
bounded_part <- function(d, w) {
  dir <- unbounded_direction(d, w)
  if (!any(dir != 0)) return(list(d = d, keep = NULL, direction = dir))
  keep <- which(dir == 0)
  rows <- which(dir[d$index] == 0)
  part <- NULL
  if (length(rows)) {
    part <- d
    part$X <- d$X[rows, , drop = FALSE]
    part$y <- d$y[rows]
    part$L <- d$L[keep, keep, drop = FALSE]
    part$index <- match(d$index[rows], keep)
    part$names <- d$names[keep]
    if (!is.null(d$weights)) part$weights <- d$weights[rows]
    if (!is.null(d$offset)) part$offset <- d$offset[rows]
  }
  list(d = part, keep = keep, rows = rows, direction = dir)
}

# Node intercepts (m x K) of the whole network from those of the bounded
# part (length(keep) x K): the unbounded components at -Inf or +Inf.
restore_intercepts <- function(b, alpha, K = 1L) {
  if (is.null(b$keep)) return(alpha)
  out <- matrix(b$direction * Inf, length(b$direction), K)
  if (!is.null(alpha)) out[b$keep, ] <- alpha
  out
}

# The classed warning of a fit with unbounded components, naming them by a
# node of each.
warn_unbounded <- function(d, b) {
  if (is.null(b$keep)) return(invisible())
  comp <- graph_components(d$L)
  gone <- which(b$direction != 0)
  first <- gone[!duplicated(comp[gone])]
  label <- if (is.null(d$names)) as.character(first) else d$names[first]
  side <- ifelse(b$direction[first] > 0, "all 1", "all 0")
  shown <- utils::head(sprintf("node %s (%s)", label, side), 5)
  msg <- sprintf("the responses of %d network component%s are all 0 or all 1 (the component%s of %s%s), so %s intercepts have no finite optimum: they are returned as -Inf (all 0) or +Inf (all 1), with fitted probabilities exactly 0 or 1, and the coefficients and the other intercepts are the optimum of the penalised deviance of the remaining observations (the limit of the fit as those intercepts grow)",
                 length(first), if (length(first) > 1) "s" else "",
                 if (length(first) > 1) "s" else "", paste(shown, collapse = ", "),
                 if (length(first) > 5) ", ..." else "",
                 if (length(first) > 1) "their" else "its")
  warning(structure(class = c("tarnwick_unbounded_intercepts", "warning", "condition"),
                    list(message = msg, call = NULL, nodes = label, direction = b$direction[first],
                         components = comp[first], unbounded = which(b$direction != 0))))
}
