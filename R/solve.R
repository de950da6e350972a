# The fits' solves through the compiled core: the Gaussian solve and the
# reweighted one of the other families, the checks on the scale of the
# network penalty made before them, and the warnings of a fit that stops short.

# The design handed to the solvers: with no covariates, one zero column with
# a unit penalty stands in (its coefficient stays exactly 0).
solver_design <- function(X, Q) {
  # (names are kept: the solvers ignore them, and unname() would copy X)
  if (ncol(X) > 0) return(list(X = X, Q = Q))
  list(X = matrix(0, nrow(X), 1), Q = matrix(1))
}

# Gaussian fit through the sparse solvers: node intercepts (length m) and
# coefficients (length p).
solve_gaussian <- function(d, Q, lambda, where = "", group = NULL) {
  w <- if (is.null(d$weights)) rep(1, nrow(d$X)) else as.numeric(d$weights)
  check_identified(d, Q, w, lambda, where, group)
  r <- sparse_fit(d, matrix(if (is.null(d$offset)) d$y else d$y - d$offset), Q, w, lambda,
                  unit = is.null(d$weights))
  list(alpha = r$alpha[, 1], beta = r$beta[seq_len(ncol(d$X)), 1],
       system = solved_system(r, ncol(d$X)))
}

# What the core's solve knew of the fit's node system: log|K| where it took
# a Cholesky factor (NA otherwise) and the reduced coefficient block G (NULL
# where the core could not give it), for the inference to reuse.
solved_system <- function(r, p) {
  G <- if (p && !is.null(r$G)) r$G[seq_len(p), seq_len(p), drop = FALSE]
  if (!is.null(G) && anyNA(G)) G <- NULL
  list(logdet = if (is.null(r$logdet)) NA_real_ else as.numeric(r$logdet), G = G)
}

# The sparse fit of the responses Y (n x k) with weights w for the design
# of d (X, L, index): node intercepts (m x k) and coefficients (p x k, or
# one row of zeros for a fit without covariates). `unit`: w is all 1, which
# the core then takes without reading it.
sparse_fit <- function(d, Y, Q, w, lambda, unit = FALSE) {
  s <- solver_design(d$X, Q)
  determined(rnc_fit_sparse(s$X, Y, as_dgc(d$L), s$Q, lambda, "gaussian", "identity",
                            matrix(0, 0, 0), 1L, 0, FALSE, numeric(),
                            if (unit) numeric() else w,
                            as.integer(d$index), network_checked = TRUE),
             d, w, lambda)
}

# The Laplacian over the observations of an observation-form fit (each
# observation its own node): L itself where they come in node order, as
# they mostly do, else L permuted to their order.
observation_laplacian <- function(d) {
  if (!is.unsorted(d$index)) return(d$L)
  d$L[d$index, d$index]
}

# Evaluates a sparse fit. Its model has been checked to be identified
# (check_identified()), so a system that the solver still finds singular is
# singular to working precision: the weights and the network penalty differ
# too much in scale.
determined <- function(fit, d, w, lambda) {
  tryCatch(fit, error = function(e) {
    if (!inherits(e, "tarnwick::SingularSystem")) stop(e)
    pos <- w[w > 0]
    # The solver names a row of the singular block: a node, or in the
    # observation form the node of that row.
    node <- if (d$form == "node") e$row else d$index[e$row]
    label <- rownames(d$L)[node]
    if (is.null(label) || is.na(label)) label <- as.character(node)
    input_error("the fit's system is singular to working precision although the model is identified: lambda = %g times the Laplacian (largest degree %g) swamps the observation weights (smallest positive %g) in the network component of node %s, so the weights are lost in rounding: use a smaller `lambda` (as lambda grows the intercepts approach one per network component, and come close to it long before this value), or weights nearer 1",
                lambda, max(abs(Matrix::diag(d$L))), min(pos), label)
  })
}

# lambda times the Laplacian must stay within the range that the fits can
# sum without overflow; for several network penalties, the largest is the
# one to check.
check_network_scale <- function(L, lambda, d = NULL, family = gaussian_family()) {
  lambda <- max(lambda, 0)
  # the diagonal alone: one look per column, no pass over every entry
  diagonal <- abs(Matrix::diag(L))
  deg <- max(diagonal, 0)
  if (lambda * deg > SCALE_LIMIT)
    input_error("`lambda` = %g times the largest degree of the network (%g) is %g, beyond the %g that the fit can work with: use a smaller `lambda` (as lambda grows the intercepts approach one per network component, and come close to it long before this value)",
                lambda, deg, lambda * deg, SCALE_LIMIT)
  if (is.null(d) || lambda == 0) return(invisible())
  # A node's weight is lost beside lambda times its degree beyond their
  # ratio's digits; a network component is resolved while its best-held
  # node keeps some of them (the fit is recentred on the component's level).
  # A binomial fit's steps weigh the penalty of the intercepts' differences
  # against their deviance, and the recentred solve holds those differences
  # to about 1e-7 only up to ratios 1e4 below the Gaussian range (its
  # working weights are also at most a quarter of the prior weights):
  # beyond, the reweighting no longer settles.
  # a reweighted fit's working weights shrink as it nears its optimum
  range <- if (family$iterative) LAMBDA_RANGE / 1e4 else LAMBDA_RANGE
  # Every node with weight holds at least the smallest positive weight of
  # an observation, and no degree is above the largest: where even that
  # ratio keeps its digits, so does every node's (the ratios below are
  # rounded no lower), and the nodes' weights need not be summed.
  least <- if (is.null(d$weights)) 1 else min(d$weights[d$weights > 0], Inf)
  if (lambda <= range * (least / deg)) return(invisible())
  m <- nrow(L)
  weight <- if (is.null(d$weights)) tabulate(d$index, m)
            else as.vector(Matrix::sparseMatrix(i = d$index, j = rep(1L, length(d$index)),
                                                x = as.numeric(d$weights), dims = c(m, 1L)))
  held <- weight / diagonal
  held[!is.finite(held)] <- Inf  # an isolated node: no lambda reaches it
  # where even the worst-held node keeps its digits, no component is lost
  # (and the components need not be found)
  if (lambda <= range * min(held[held > 0], Inf)) return(invisible())
  comp <- graph_components(L)
  best <- tapply(held, comp, max)
  best <- best[best > 0]
  if (!length(best)) return(invisible())
  limit <- range * min(best)
  if (is.finite(limit) && lambda > limit) {
    at <- which(comp == as.integer(names(best)[which.min(best)]))[1]
    label <- if (is.null(rownames(L))) as.character(at) else rownames(L)[at]
    stop(structure(class = c("tarnwick_lambda_range", "tarnwick_input_error", "error", "condition"),
                   list(message = sprintf("`lambda` = %g is beyond the range that the fit resolves on this network with these weights, lambda <= %g: beyond it every node's weight in the network component of node %s (at most %g times its degree) is lost in rounding beside lambda times the Laplacian. Use a lambda within that range: as lambda grows, the fit approaches its limit, one intercept per network component, and reaches it long before this bound",
                                          lambda, limit, label, min(best)),
                        call = NULL, lambda = lambda, limit = limit)))
  }
}

# The fit of an iterative family by penalised iteratively reweighted least
# squares, one intercept per node, from family_intercepts(). Warns, as
# glm() does, when it stops short.
solve_iterative <- function(d, Q, lambda, family, max_iter, tol, verbose) {
  if (max_iter < 1) input_error("`max_iter` must be at least 1")
  p <- ncol(d$X)
  w <- prior_weights(d)
  check_identified(d, Q, w, lambda)
  b <- bounded_part(d, w, lambda, family)
  warn_unbounded(d, b, lambda)
  if (is.null(b$d)) {
    all_unbounded(d, Q)
    return(list(alpha = restore_intercepts(b, NULL)[, 1], beta = rep(0, p), converged = TRUE,
                iter = 0L, stop_reason = "converged"))
  }
  db <- b$d
  wb <- prior_weights(db)
  if (!is.null(b$keep)) check_identified(db, Q, wb, lambda)
  s <- solver_design(db$X, Q)
  r <- rnc_fit_sparse(s$X, matrix(db$y), as_dgc(db$L), s$Q, lambda, family$core[["family"]],
                      family$core[["link"]], family_intercepts(db, wb, ncol(s$X), family),
                      max_iter, tol, verbose, numeric_or_empty(db$offset),
                      numeric_or_empty(db$weights), as.integer(db$index),
                      network_checked = TRUE, survival = family$survival(db))
  warn_fit_stop(r$stop, r$iter, runaway = separating_covariates(db, Q, r))
  list(alpha = restore_intercepts(b, r$alpha)[, 1], beta = r$beta[seq_len(p), 1],
       converged = r$stop == "converged", iter = r$iter, stop_reason = r$stop,
       system = solved_system(r, p))
}

# Where a fit with some coefficients unpenalised ran to max_iter, the
# covariates its coefficients ran away along (the last step's change in
# units of each covariate's spread, at least a tenth of the largest): the
# covariates that separate the responses, in the limit.
separating_covariates <- function(d, Q, r) {
  if (!r$stop %in% c("max_iter", "diverged") || is.null(r$last_step) || !ncol(d$X))
    return(NULL)
  # a fit that merely ran out of iterations, with no probability near 0 or
  # 1, is running away along nothing
  eta <- r$alpha[d$index, 1] + design_times(d$X, r$beta[seq_len(ncol(d$X)), 1])
  if (!is.null(d$offset)) eta <- eta + d$offset
  if (r$stop == "max_iter" && !any(abs(eta[prior_weights(d) > 0]) > 30)) return(NULL)
  free <- diag(as.matrix(Q)) == 0
  spread <- apply(d$X, 2, stats::sd)
  move <- abs(r$last_step[seq_len(ncol(d$X))]) * ifelse(is.finite(spread), spread, 0)
  move[!free] <- 0
  if (!any(move > 0)) return(NULL)
  nm <- colnames(d$X)
  if (is.null(nm)) nm <- paste0("x", seq_len(ncol(d$X)))
  nm[move >= 0.1 * max(move)]
}

# The prior weights of a fit's observations, 1 where none were given.
prior_weights <- function(d) {
  if (is.null(d$weights)) rep(1, nrow(d$X)) else d$weights
}

numeric_or_empty <- function(x) if (is.null(x)) numeric() else as.numeric(x)

# Where the reweighted loop starts, theta = (node intercepts, p coefficients)
# as a one-column matrix: the coefficients 0 and each node's intercept the
# family's start (for most, the link of the weighted mean response, drawn
# inside the range of the mean), less the weighted mean offset of the node's observations (of all
# observations, for a node without any of positive weight).
family_intercepts <- function(d, w, p, family) {
  m <- nrow(d$L)
  a <- family$start(d, w)
  if (!is.null(d$offset)) {
    weight <- numeric(m)
    total <- numeric(m)
    weight[sort(unique(d$index))] <- rowsum(w, d$index)[, 1]
    total[sort(unique(d$index))] <- rowsum(w * d$offset, d$index)[, 1]
    a <- a - ifelse(weight > 0, total / weight, sum(w * d$offset) / sum(w))
  }
  matrix(c(a, rep(0, p)))
}

# The warnings of reweighted fits that stopped short, one per cause; on a
# `path`, the stop reasons are those of its steps, which the warnings name.
warn_fit_stop <- function(stop, iter, path = FALSE, runaway = NULL) {
  steps <- function(k) {
    sprintf("step%s %s", if (length(k) > 1) "s" else "", paste(utils::head(k, 10), collapse = ", "))
  }
  where <- function(k) if (path) paste(" at", steps(k)) else ""
  capped <- which(stop == "max_iter")
  if (length(capped)) {
    msg <- sprintf("the fit reached max_iter = %d iterations before converging%s%s",
                   iter[capped[1]], where(capped),
                   if (length(runaway))
                     sprintf(": its coefficients were still running away along %s, which separate%s the responses (their unpenalised optimum is infinite); a positive `penalty` makes it finite",
                             paste(runaway, collapse = ", "), if (length(runaway) == 1) "s" else "")
                   else "")
    warn_not_converged(msg, "max_iter", capped, runaway)
  }
  diverged <- which(stop == "diverged")
  if (length(diverged))
    warn_not_converged(sprintf("the fit stopped%s, running away: the responses are separated%s, so the optimum is infinite (fitted means go to the bounds of their range); a positive `penalty` makes it finite",
                               if (path) where(diverged) else sprintf(" at iteration %d", iter[diverged[1]]),
                               if (length(runaway)) paste(" by", paste(runaway, collapse = ", ")) else ""),
                       "diverged", diverged, runaway)
  stalled <- which(stop == "stalled")
  if (length(stalled))
    warn_not_converged(sprintf("the fit stopped%s before converging: no step lowered the penalised deviance any further (its changes were lost in rounding)",
                               where(stalled)),
                       "stalled", stalled)
}

# The classed warning of fits that stopped short: `reason` why, the `steps`
# (or fits) concerned and the `covariates` found running away.
warn_not_converged <- function(msg, reason, steps = NULL, covariates = NULL, ...) {
  warning(structure(class = c("tarnwick_not_converged", "warning", "condition"),
                    list(message = msg, call = NULL, reason = reason, steps = steps,
                         covariates = covariates, ...)))
}
