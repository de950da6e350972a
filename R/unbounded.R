# Fits whose optimum is not finite: a network component whose observations
# (of positive weight) all have a response at the same bound of the mean's
# range (binomial responses all 0 or all 1, counts all 0) is fitted ever
# better as its level falls (or rises) without bound, and the Laplacian
# penalty, blind to a component's level, never stops it. Such components
# are fitted at their limit (intercepts -Inf or +Inf, fitted means exactly
# at the bound, deviance 0) and the rest of the model at its own optimum,
# which is the limit of the whole fit.

# The direction in which each node's intercept runs away: -1 in a component
# whose responses are all at the lower bound, +1 where all are at the upper
# one (the family's side()), 0 elsewhere (in a component
# without observations of positive weight, and in one whose level the
# penalty sees through a Laplacian's excess on its diagonal). At lambda = 0
# the penalty sees nothing, and every node is its own component.
unbounded_direction <- function(d, w, lambda, family) {
  m <- nrow(d$L)
  comp <- if (lambda > 0) graph_components(d$L) else seq_len(m)
  pos <- w > 0
  c_obs <- comp[d$index[pos]]
  k <- max(comp, 0L)
  side <- family$side(d)[pos]
  up <- tabulate(c_obs[side == 1], k)
  down <- tabulate(c_obs[side == -1], k)
  inner <- tabulate(c_obs[side == 0], k)
  dir <- ifelse(up > 0 & down + inner == 0, 1, ifelse(down > 0 & up + inner == 0, -1, 0))
  if (lambda > 0) dir[unique(comp[laplacian_excess(d$L) > 0])] <- 0
  dir[comp]
}

# The fit data d without the nodes of unbounded components and their
# observations: `d` the rest (NULL when nothing is left), `keep` the nodes
# kept, `rows` the observations kept and `direction` as above, over all
# nodes. Where no component runs away, d itself.
bounded_part <- function(d, w, lambda, family) {
  dir <- unbounded_direction(d, w, lambda, family)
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
    if (!is.null(d$trials)) part$trials <- d$trials[rows]
    if (!is.null(d$surv)) part$surv <- surv_rows(d$surv, rows)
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
warn_unbounded <- function(d, b, lambda) {
  if (is.null(b$keep)) return(invisible())
  comp <- if (lambda > 0) graph_components(d$L) else seq_len(nrow(d$L))
  gone <- which(b$direction != 0)
  first <- gone[!duplicated(comp[gone])]
  label <- if (is.null(d$names)) as.character(first) else d$names[first]
  side <- ifelse(b$direction[first] > 0, "all 1", "all 0")
  # (a count's least is 0, and it has no most)
  shown <- utils::head(sprintf("node %s (%s)", label, side), 5)
  several <- length(first) > 1
  msg <- if (lambda > 0) {
    sprintf("the responses of %d network component%s are all 0 (or, for proportions, all 1) (the component%s of %s%s), so %s intercepts have no finite optimum: they are returned as -Inf (all 0) or +Inf (all 1), with fitted means exactly 0 or 1, and the coefficients and the other intercepts are the optimum of the penalised deviance of the remaining observations (the limit of the fit as those intercepts grow)",
            length(first), if (several) "s" else "", if (several) "s" else "",
            paste(shown, collapse = ", "), if (length(first) > 5) ", ..." else "",
            if (several) "their" else "its")
  } else {
    sprintf("the responses of %d node%s are all 0 (or, for proportions, all 1) (%s%s) and lambda = 0 leaves %s intercept%s unpenalised, so %s no finite optimum: %s returned as -Inf (all 0) or +Inf (all 1), with fitted means exactly 0 or 1, and the rest of the fit is the optimum of the remaining observations",
            length(first), if (several) "s" else "", paste(shown, collapse = ", "),
            if (length(first) > 5) ", ..." else "", if (several) "their" else "its",
            if (several) "s" else "", if (several) "they have" else "it has",
            if (several) "they are" else "it is")
  }
  warning(structure(class = c("tarnwick_unbounded_intercepts", "warning", "condition"),
                    list(message = msg, call = NULL, nodes = label, direction = b$direction[first],
                         components = comp[first], unbounded = which(b$direction != 0))))
}

# The fit where every component runs away: the coefficients are those of the
# penalty's minimum, 0, where the penalty determines them; with a
# coefficient left unpenalised nothing does, which is an error.
all_unbounded <- function(d, Q) {
  free <- ncol(d$X) > 0 && any(diag(as.matrix(Q)) <= 0)
  if (free)
    stop(structure(class = c("tarnwick_unidentified", "tarnwick_input_error", "error", "condition"),
                   list(message = "the responses of every network component are all 0 or all 1, so every intercept runs to -Inf or Inf and no observation is left to determine the coefficients: give every coefficient a positive `penalty`, or drop such components",
                        call = NULL)))
  invisible()
}
