# Whether a fit has one solution, decided before any solve: the objective is
# strictly convex unless some direction (a, b) of intercepts and coefficients
# leaves every term unchanged, that is W^(1/2) (Z a + X b) = 0 on the
# observations, lambda a'L a = 0 and b'Q b = 0. The L-term vanishes for a
# constant on each component of the network that has no diagonal excess
# (lambda > 0), or for any a (lambda = 0); the Q-term for b in the null space
# of Q. So the fit is determined exactly when every such free intercept group
# holds an observation of positive weight and the unpenalised covariate
# directions, centred within those groups (the fixed-effects "within"
# transform), keep full column rank.

# The free intercept groups of a network for one lambda: `group` gives each
# node's group, NA for a node whose intercept the penalty itself determines
# (a positive `excess` in its component).
intercept_groups <- function(L, lambda, excess = laplacian_excess(L)) {
  m <- nrow(L)
  if (lambda == 0) return(seq_len(m))
  comp <- graph_components(L)
  pinned <- excess > 0
  group <- comp
  group[comp %in% comp[pinned]] <- NA
  group
}

# The free intercept groups of the network of `d` as a function that finds
# them when first called (intercept_groups()) and keeps them: a fit whose
# every node holds an observation of positive weight needs them only where
# some coefficient is left without penalty.
deferred_groups <- function(d, lambda) {
  group <- NULL
  function() {
    if (is.null(group)) group <<- intercept_groups(d$L, lambda, network_excess(d))
    group
  }
}

# The groups of check_intercepts(), found now where they were deferred.
group_values <- function(group) if (is.function(group)) group() else group

# Stops, naming the nodes, when a free intercept group holds no observation of
# positive weight. `d` holds the Laplacian L and the node of each observation.
# Returns the groups (or, where every node holds such an observation and no
# group can lack one, deferred_groups()).
check_intercepts <- function(d, w, lambda, where = "") {
  m <- nrow(d$L)
  pos <- w > 0
  if (all(pos) && length(pos) >= m &&
      (identical(d$form, "observation") || all(tabulate(d$index, m) > 0)))
    return(invisible(deferred_groups(d, lambda)))
  group <- intercept_groups(d$L, lambda, network_excess(d))
  # groups are numbered from 1: marked by number, without a hash of them
  seen <- group[d$index[pos]]
  covered <- logical(max(0L, group, na.rm = TRUE))
  covered[seen[!is.na(seen)]] <- TRUE
  lost <- which(!is.na(group) & !covered[group])
  if (!length(lost)) return(invisible(group))
  nm <- if (is.null(d$names)) as.character(lost) else d$names[lost]
  s <- if (length(lost) > 1) "s" else ""
  msg <- if (lambda > 0) {
    sprintf("%d network node%s (%s) lie in components without any observation of positive weight, so their intercepts are not determined: drop those components from the network or give them observations",
            length(lost), s, quote_ids(nm))
  } else {
    sprintf("%d network node%s (%s) %s no observation of positive weight, and with lambda = 0 nothing else determines %s intercept%s: give a positive `lambda` (intercepts are then carried over from neighbours) or drop %s",
            length(lost), s, quote_ids(nm), if (length(lost) > 1) "have" else "has",
            if (length(lost) > 1) "their" else "its", s, if (length(lost) > 1) "those nodes" else "that node")
  }
  unidentified(paste0(where, msg), "unobserved_nodes", nodes = nm)
}

# Stops, naming the cause and the covariates, when the directions of the
# coefficients that the penalty Q leaves free (or all but free, see
# null_directions()) are not determined by the data.
check_coefficients <- function(d, Q, w, lambda, group, where = "") {
  pos <- w > 0
  unit <- all(w[pos] == 1)
  sw <- if (unit) NULL else sqrt(w[pos])
  Xw <- if (all(pos)) d$X else d$X[pos, , drop = FALSE]
  if (!unit) Xw <- Xw * sw
  norms <- sqrt(sums_of_squares(Xw))
  V <- null_directions(Q, norms)
  r <- ncol(V)
  if (r == 0) return(invisible())
  g <- group_values(group)[d$index[pos]]
  k <- length(unique(g[!is.na(g)]))
  n_pos <- sum(pos)
  cols <- colnames(d$X)
  free <- cols[rowSums(abs(V)) > 0]
  if (n_pos < k + r) {
    unidentified(sprintf("%s%d observation%s of positive weight cannot determine %d unpenalised parameters (%d intercept%s that %s leaves free and %d coefficient%s without penalty: %s): give a positive `penalty`%s",
                         where, n_pos, if (n_pos > 1) "s" else "", k + r, k, if (k > 1) "s" else "",
                         if (lambda > 0) "the network penalty" else "lambda = 0", r,
                         if (r > 1) "s" else "", paste(free, collapse = ", "),
                         if (lambda == 0) " or a positive `lambda`" else ""),
                 "too_few_observations", columns = free)
  }
  B <- if (is.null(attr(V, "columns"))) Xw %*% V else Xw[, attr(V, "columns"), drop = FALSE]
  # Each direction on the scale of the columns it combines, so that one
  # whose columns cancel keeps the small size it has.
  size <- colSums(abs(V) * norms)
  zero <- size == 0
  if (any(zero)) {
    bad <- involved(V[, zero, drop = FALSE], cols)
    unidentified(sprintf("%scovariate%s %s %s zero on every observation of positive weight and %s no penalty, so %s not determined: drop %s or give %s a positive `penalty`",
                         where, if (length(bad) > 1) "s" else "", paste(bad, collapse = ", "),
                         if (length(bad) > 1) "are" else "is", if (length(bad) > 1) "have" else "has",
                         if (length(bad) > 1) "their coefficients are" else "its coefficient is",
                         if (length(bad) > 1) "them" else "it", if (length(bad) > 1) "them" else "it"),
                 "collinear_columns", columns = bad)
  }
  B <- B %*% diag(1 / size, r)
  Bc <- centre_within(B, sw, g)
  e <- eigen(crossprod(Bc), symmetric = TRUE)
  null <- e$values <= 1e-14
  if (!any(null)) return(invisible())
  C <- e$vectors[, null, drop = FALSE]
  bad <- involved(V %*% (C / size), cols)
  with_intercepts <- sqrt(sum((B %*% C)^2)) > 1e-7
  s <- if (length(bad) > 1) "s" else ""
  if (with_intercepts) {
    unidentified(sprintf("%scovariate%s %s %s collinear with the network intercepts (%s) and %s no penalty, so the coefficients are not determined: give %s a positive `penalty`%s, or drop %s (a covariate that is nearly constant rather than exactly may only need centring or rescaling)",
                         where, s, paste(bad, collapse = ", "), if (length(bad) > 1) "are" else "is",
                         if (lambda > 0) "a combination of them is constant on each connected component of the network"
                         else "with lambda = 0 every node has its own intercept, so a combination of them that is constant on each node is",
                         if (length(bad) > 1) "have" else "has", if (length(bad) > 1) "them" else "it",
                         if (lambda == 0) " or a positive `lambda`" else "",
                         if (length(bad) > 1) "one of them" else "it"),
                 "collinear_with_intercepts", columns = bad)
  }
  unidentified(sprintf("%scovariates %s are collinear (a combination of them is 0 on every observation of positive weight) and have no penalty, so their coefficients are not determined: drop one of them or give them a positive `penalty`",
                       where, paste(bad, collapse = ", ")),
               "collinear_columns", columns = bad)
}

# The diagonal excess of the network of fit data `d`: as read, or from a scan
# where the data came without it.
network_excess <- function(d) {
  if (is.null(d$excess)) laplacian_excess(d$L) else d$excess
}

# Both checks for one fit; `group` when the intercepts have been checked
# (what check_intercepts() returned).
check_identified <- function(d, Q, w, lambda, where = "", group = NULL) {
  if (is.null(group)) group <- check_intercepts(d, w, lambda, where = where)
  check_coefficients(d, Q, w, lambda, group, where = where)
}

# The checks for the steps of a path (penalty vectors G, weights w): the
# intercepts once, and the coefficients once for each set of covariates that
# some steps leave without an effective penalty (see null_directions()).
# Returns the intercept groups.
check_path <- function(d, lambda, G, where = "", w = rep(1, nrow(d$X))) {
  group <- check_intercepts(d, w, lambda, where = where)
  norms <- sqrt(sums_of_squares(d$X))
  free <- vapply(G, function(g) {
    paste(which(g <= 1e-10 * ifelse(norms > 0, norms, 1)^2), collapse = ",")
  }, "")
  for (key in setdiff(unique(free), "")) {
    steps <- which(free == key)
    check_coefficients(d, diag(G[[steps[1]]], length(norms)), w, lambda, group,
                       where = step_where(where, steps))
  }
  group
}

# check_path() for one data set and path at many network penalties, as a
# function of (lambda, where). The checks depend on lambda only through
# whether it is 0, so each of the two outcomes is worked out once.
path_checks <- function(d, G, w = rep(1, nrow(d$X))) {
  done <- list()
  function(lambda, where = "") {
    key <- if (lambda > 0) "positive" else "zero"
    if (is.null(done[[key]])) done[[key]] <<- check_path(d, lambda, G, where, w)
    done[[key]]
  }
}

step_where <- function(where, steps) {
  sprintf("%s%s %s: ", where, if (length(steps) > 1) "steps" else "step",
          paste(utils::head(steps, 5), collapse = ", "))
}

# Basis (p x r) of the coefficient directions that the penalty Q leaves
# unpenalised, or penalises too little to determine them: below 1e-10 of the
# sum of squares of the columns involved (`norms`, the weighted column norms
# of X), where the solution, though unique, is rounding. For a diagonal Q,
# the unit vectors of such columns, whose positions it carries in the
# attribute "columns".
null_directions <- function(Q, norms) {
  p <- ncol(Q)
  if (p == 0) return(matrix(0, 0, 0))
  s <- ifelse(norms > 0, norms, 1)
  if (all(Q[row(Q) != col(Q)] == 0)) {
    cols <- which(diag(Q) <= 1e-10 * s^2)
    return(structure(diag(1, p)[, cols, drop = FALSE], columns = cols))
  }
  e <- eigen(Q / outer(s, s), symmetric = TRUE)
  e$vectors[, e$values <= 1e-10, drop = FALSE] / s
}

# Columns of B (rows weighted by sw, NULL for unit weights) minus their
# weighted mean within each group g; rows whose group is NA are left as they
# are.
centre_within <- function(B, sw, g) {
  free <- !is.na(g)
  if (!any(free)) return(B)
  all_free <- all(free)
  Bf <- if (all_free) B else B[free, , drop = FALSE]
  gf <- g[free]
  swf <- if (is.null(sw)) NULL else sw[free]
  sums <- rowsum(if (is.null(swf)) Bf else Bf * swf, gf)
  totals <- rowsum(if (is.null(swf)) rep(1, length(gf)) else swf^2, gf)
  row <- integer(max(gf))
  row[as.integer(rownames(sums))] <- seq_len(nrow(sums))
  means <- (sums / as.vector(totals))[row[gf], , drop = FALSE]
  if (!is.null(swf)) means <- means * swf
  if (all_free) return(B - means)
  B[free, ] <- Bf - means
  B
}

# Names of the covariates that directions (columns of D, p x q) load on.
involved <- function(D, cols) {
  load <- rowSums(abs(D))
  cols[load > 1e-8 * max(load)]
}

# The condition of a fit whose solution is not unique: a tarnwick input error
# with the cause ("unobserved_nodes", "too_few_observations",
# "collinear_with_intercepts" or "collinear_columns"), and the nodes or
# covariates involved, as fields.
unidentified <- function(msg, cause, nodes = character(), columns = character()) {
  stop(structure(class = c("tarnwick_unidentified", "tarnwick_input_error", "error",
                           "condition"),
                 list(message = msg, call = NULL, cause = cause, nodes = nodes,
                      columns = columns)))
}
