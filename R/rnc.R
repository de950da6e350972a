# rnc(): one fit of the network-cohesion model for one network penalty, and
# its print, coef, fitted and residuals methods.

#' Regression with network cohesion
#'
#' Fits the network-cohesion model: every observation (or every network node)
#' has its own intercept, the intercepts of nodes joined by an edge are pulled
#' together by the penalty `lambda * t(alpha) %*% L %*% alpha` on the graph
#' Laplacian `L`, and the covariates share one coefficient vector `beta` with
#' its own penalty `t(beta) %*% Q %*% beta`. The Gaussian fit minimises
#' \deqn{\sum_i w_i (y_i - \alpha_{node(i)} - x_i^T\beta)^2 + \lambda\,\alpha^T L \alpha + \beta^T Q \beta;}{sum_i w_i (y_i - alpha[node(i)] - x_i' beta)^2 + lambda alpha' L alpha + beta' Q beta;}
#' a fit of another family (binomial, Poisson), with means
#' \eqn{\mu_i = g^{-1}(\eta_i)}{mu_i = g^-1(eta_i)} for its link g at
#' \eqn{\eta_i = \alpha_{node(i)} + x_i^T\beta}{eta_i = alpha[node(i)] + x_i' beta}
#' (plus the offset), minimises
#' \deqn{\sum_i w_i d_i / 2 + \lambda\,\alpha^T L \alpha / 2 + \beta^T Q \beta / 2,}{sum_i w_i d_i / 2 + lambda alpha' L alpha / 2 + beta' Q beta / 2,}
#' with \eqn{d_i}{d_i} the family's unit deviance of observation i (as
#' [stats::glm()] defines it: minus twice its log-likelihood, less that of
#' the saturated model). The Gaussian objective is twice this form with
#' \eqn{d_i}{d_i} the squared error, so `lambda` and `penalty` weigh the
#' deviance alike in every family, and mgcv's `s(node, bs = "mrf")` smooth
#' at `sp = lambda * S.scale` fits the same model. Such a fit is computed
#' by penalised iteratively reweighted least squares, each step the
#' Gaussian fit with the working weights
#' \eqn{w_i \mu'(\eta_i)^2 / V(\mu_i)}{w_i mu'(eta_i)^2 / V(mu_i)};
#' a step that does not lower the penalised deviance is halved until it
#' does, and the fit runs to the optimum wherever that is finite (fitted
#' means very near the bounds of their range do not stop it). The optimum
#' is not finite in two cases. A network component whose responses are all
#' 0 (or, for the binomial family, all 1) fits ever better as its level
#' falls (rises) without bound, since the Laplacian penalty does not see a
#' component's level: such components get the intercepts `-Inf` (or
#' `Inf`), fitted means exactly 0 (or 1) and deviance 0, the rest of the model is the optimum of the
#' remaining observations (the limit of the fit), and a warning of class
#' `tarnwick_unbounded_intercepts` names a node of each such component.
#' Covariates whose coefficients are unpenalised may separate the
#' responses: the fit then reaches `max_iter`, and a warning of class
#' `tarnwick_not_converged` names the covariates it was running away along
#' (a positive `penalty` makes the optimum finite).
#' Every family takes node ids, weights and offsets.
#'
#' The network intercepts take the place of the global intercept: the
#' formula interface codes factors as in a model with an intercept and then
#' drops the intercept column.
#'
#' Without `nodes`, observation `i` is node `i` of the network, which must
#' have as many nodes as there are observations (with the formula method:
#' row `i` of `data`, so rows dropped by `subset` or `na.action` leave their
#' nodes in the network without observations). This pairing is by position
#' whatever the nodes are called; the fit records it, naming the intercepts
#' by node, and no method pairs them again by name. Where the network names
#' its nodes and a column of `data` holds those names in another order than
#' the rows, pairing by position would contradict that column: this is an
#' error of class `tarnwick_node_pairing` that names the column, to be
#' given as `nodes`. With `nodes`, several
#' observations may share a node and the network may hold nodes without
#' observations (the node-id form); the intercepts are then one per node.
#' Nodes are matched by name whenever the network names them (igraph vertex
#' names, dimnames, the ids of an edge list): character `nodes` by name, and
#' numeric `nodes` by name too when every value is a node name; numbers that
#' are not node names of a named network are an error, as is any id that
#' the network does not hold. When `nodes` pairs observations and nodes one
#' to one, the fit is the same as without it, with the network put in the
#' order of the observations. The intercepts are named by node, in the
#' network's node order; for an edge list with node names, the nodes named
#' in `nodes` come first, in the order of their first appearance.
#'
#' Before solving, the fit checks that its solution is unique, and stops
#' with an error of class `"tarnwick_unidentified"` (fields `cause`, `nodes`
#' and `columns`) that names the cause otherwise: intercepts that no
#' observation determines (a network component without observations, or,
#' with `lambda = 0`, a node without observations), fewer observations than
#' unpenalised parameters, or unpenalised covariates that are collinear with
#' each other or with the intercepts (with `lambda > 0`, constant on each
#' network component; with `lambda = 0`, constant on each node). A positive
#' `penalty` (or `lambda`) makes such a fit unique.
#'
#' The fits keep the network sparse throughout: the intercepts are
#' eliminated through a solve with the sparse system W + lambda L (or
#' Z'WZ + lambda L with node ids), by preconditioned conjugate gradients or a
#' sparse Cholesky factor, whichever is cheaper for the graph, so networks of
#' a million nodes fit in seconds. They give the results of the dense
#' routines ([rnc_solver()], [rnc_nodeids_solver()], [rnc_logistic_solver()])
#' to within 1e-9 (relative). A system that is singular (for example a network
#' component that holds no observation with positive weight) is an error
#' that names the cause.
#'
#' @param x a numeric covariate matrix (or data frame of numeric columns), or
#'   a formula such as `y ~ x1 + x2` whose variables are looked up in `data`.
#' @param formula for the formula method, the formula. The fit keeps its call, so that [update()] refits it
#'   with another formula (`update(fit, . ~ . - x2)`), other data or
#'   another `lambda`, and [model.frame()] gives its variables.
#' @param y the response: numeric for `"gaussian"`; for `"binomial"`, 0/1,
#'   logical or a two-level factor (the second level is 1), proportions in
#'   \[0, 1\] with the numbers of trials as `weights`, or a two-column
#'   matrix of successes and failures (`cbind(successes, failures) ~ ...`),
#'   as [stats::glm()] takes them; counts for `"poisson"` and
#'   `"quasipoisson"` (counts that are not whole numbers are fitted with a
#'   warning of class `tarnwick_non_integer_counts`).
#' @param network the network: an `igraph` graph, an adjacency matrix (base
#'   or `Matrix` sparse, with edge weights), an edge list (weights from a
#'   column named `weight`), a neighbour list of class `nb` or a ready
#'   Laplacian; see [graph_laplacian()].
#' @param lambda the network penalty weight: a number >= 0, or a criterion
#'   to choose it by: `"reml"` (recommended), `"ml"`, `"gcv"` or `"aic"`
#'   (see [select_lambda]).
#' @param penalty the coefficient penalty `Q`: a number (ridge, `Q =
#'   penalty * I`), a vector with one value per covariate (diagonal `Q`), or
#'   a symmetric positive semi-definite p x p matrix. The default 0 leaves
#'   the coefficients unpenalised. `"reml"` or `"ml"` chooses a ridge
#'   `Q = q I` (on the standardised covariates with `standardize = TRUE`)
#'   by that criterion, together with `lambda` when `lambda` names the same
#'   criterion (see [select_lambda]).
#' @param weights optional non-negative observation weights: for
#'   `"gaussian"` they weight the squared errors, for the other families
#'   they are prior weights that multiply each observation's deviance (as
#'   in [stats::glm()]; for a binomial response of successes and failures,
#'   its trials multiply them). Observations of weight 0 do not count. In the formula
#'   method a column of `data` may be named directly.
#' @param nodes optional node ids, one per observation: node names of the
#'   network, or node numbers counted from 1 for a network without node
#'   names. In the formula method a column of `data` may be named directly.
#' @param offset optional known part of the linear predictor, one value per
#'   observation: added to the linear predictor (for a Poisson fit of
#'   counts over exposures, `offset(log(exposure))`), and part of the
#'   fitted values.
#'   The formula method also takes `offset()` terms, and evaluates `offset`
#'   in `data`.
#' @param family the family and link, as [stats::glm()] takes them: a name
#'   (`"poisson"`), a family function (`poisson`) or a family object
#'   (`binomial(link = "probit")`). Fitted are `gaussian` (identity link),
#'   `binomial` (links `"logit"`, `"probit"`, `"cloglog"`), `poisson` (log)
#'   and `quasipoisson` (log; the coefficients of `poisson`, with the
#'   dispersion estimated by the Pearson statistic over the residual
#'   degrees of freedom in [summary.rnc()] and [vcov.rnc()], as
#'   [stats::summary.glm()] estimates it). `family(fit)` gives it back.
#' @param max_iter,tol,verbose for the families other than `"gaussian"`: the iteration cap, the
#'   tolerance on the relative change of the parameters at which the fit
#'   counts as converged, and whether to print one progress line per
#'   iteration.
#' @param type,directed,vertices how to read the network; see
#'   [graph_laplacian()].
#' @param data a data frame holding the variables of the formula.
#' @param subset,na.action as in [stats::lm()]: the rows of `data` to use, and
#'   what to do with missing values. Without `na.action`, missing values are
#'   an error; `na.action = na.omit` drops their rows (their nodes stay in
#'   the network, without observations), and `na.exclude` also pads
#'   `fitted` and `residuals` with `NA` for them.
#' @param standardize whether the coefficient penalty applies to the
#'   covariates scaled to unit standard deviation (weighted by `weights`,
#'   about their weighted mean, dividing by the total weight). The fit is the
#'   same as with the penalty `S Q S` on the covariates as they are (`S` the
#'   diagonal of their standard deviations), so coefficients, standard
#'   errors and predictions are on the original scale; a constant covariate
#'   keeps the penalty as given. With the default `FALSE` the penalty applies
#'   to the covariates as they are.
#' @param ... further arguments: for the formula method, those of the
#'   default method.
#' @return An object of class `"rnc"`, a list with (among others)
#'   `coefficients` (the named coefficients beta), `intercepts` (one per
#'   node, named by node), `fitted.values` (the mean response),
#'   `linear.predictors`, `residuals` (response residuals), `lambda`,
#'   `penalty` (the matrix Q), `laplacian` (the sparse Laplacian of the
#'   nodes), `form` (`"observation"` or `"node"`), `family` and, for the
#'   families other than `"gaussian"`,
#'   `converged`, `iter`, `stop_reason` (`"converged"`, `"max_iter"`,
#'   `"diverged"` where separated responses ran the fit away, or
#'   `"stalled"` where no step lowered the penalised deviance any further)
#'   and `working_weights` (prior weight times `mu'(eta)^2 / V(mu)` at the
#'   end); with `standardize`, `scale` (the
#'   covariates' standard deviations, the penalty being the one on the
#'   original scale); with a chosen `lambda`, `lambda_search` (see
#'   [select_lambda]). Methods: `print`, [summary.rnc()], [coef.rnc()],
#'   [fitted.rnc()], [residuals.rnc()], `deviance`, `nobs`, [edf()], [sigma.rnc()],
#'   [logLik.rnc()] (and so `AIC`, `BIC`), [gcv()], [vcov.rnc()],
#'   [confint.rnc()], [anova.rnc()], [model.frame.rnc()], `update`,
#'   [tidy.rnc()], [glance.rnc()], [augment.rnc()],
#'   [plot.rnc()] and [predict.rnc()].
#' @seealso [rnc_path()] for many coefficient penalties at once,
#'   [cv_rnc()] for choosing one, [predict.rnc()] for new observations and
#'   new nodes.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, penalty = 0.1, nodes = node)
#' fit
#' coef(fit)
#' head(coef(fit, type = "intercepts"))
#'
#' # a fit from a covariate matrix, with the network as a sparse Laplacian
#' X <- as.matrix(netsim[, c("x1", "x2")])
#' L <- graph_laplacian(netsim_edges)[netsim$node, netsim$node]
#' fit2 <- rnc(X, netsim$y, network = L, lambda = 0.1, penalty = 0.1)
#' coef(fit2)
#'
#' # a 0/1 response
#' fitb <- rnc(yb ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'             lambda = 0.1, penalty = 0.1, nodes = node, family = "binomial")
#' fitb$converged
rnc <- function(x, ...) UseMethod("rnc")

#' @rdname rnc
#' @export
rnc.default <- function(x, y, network, lambda, penalty = 0, weights = NULL,
                        nodes = NULL, offset = NULL, family = "gaussian",
                        max_iter = 100L, tol = 1e-8, verbose = FALSE,
                        type = c("auto", "adjacency", "laplacian", "edgelist"),
                        directed = c("refuse", "symmetrise", "symmetrize"),
                        vertices = NULL, standardize = FALSE, ...) {
  fit <- rnc_fit(x, y, network, lambda, penalty, weights, nodes, offset, family,
                 max_iter, tol, verbose, type, directed, vertices, standardize, ...)
  fit$call <- match.call()
  fit
}

#' @rdname rnc
#' @export
rnc.formula <- function(formula, data = NULL, network, lambda, penalty = 0,
                        weights = NULL, nodes = NULL, offset = NULL, subset, na.action,
                        ...) {
  cl <- match.call()
  fd <- formula_data(cl, parent.frame())
  fit <- rnc_fit(fd$X, fd$y, network, lambda, penalty, weights = fd$weights,
                 nodes = fd$nodes, offset = fd$offset, rows = fd$rows, ...)
  fit$model <- fd$frame
  fit$formula <- fd$formula
  with_formula(fit, fd, cl)
}

# The fit behind both methods; `rows` come from a formula's model frame.
rnc_fit <- function(x, y, network, lambda, penalty = 0, weights = NULL, nodes = NULL,
                    offset = NULL, family = "gaussian", max_iter = 100L, tol = 1e-8,
                    verbose = FALSE, type = "auto", directed = "refuse", vertices = NULL,
                    standardize = FALSE, rows = NULL, ...) {
  check_no_dots(...)
  family <- check_family(family)
  how <- network_reading(type, directed, vertices)
  criterion <- lambda_criterion(lambda)
  if (is.null(criterion)) lambda <- check_number(lambda, "lambda", min = 0)
  chosen_penalty <- penalty_criterion(penalty, criterion)
  standardize <- check_flag(standardize, "standardize")
  d <- fit_data(x, y, network, weights, nodes, family, how, offset, rows)
  given <- if (is.null(chosen_penalty)) penalty_matrix(penalty, ncol(d$X)) else diag(ncol(d$X))
  scale <- if (standardize) covariate_scale(d) else NULL
  Q <- if (standardize) given * outer(scale, scale) else given
  if (family$iterative) {
    max_iter <- check_count(max_iter, "max_iter")
    tol <- check_number(tol, "tol", min = 0)
    verbose <- check_flag(verbose, "verbose")
  }
  fit_at <- function(lambda, Qs = Q) {
    check_network_scale(d$L, lambda, d, family)
    sol <- if (!family$iterative) {
      solve_gaussian(d, Qs, lambda)
    } else {
      solve_iterative(d, Qs, lambda, family, max_iter = max_iter, tol = tol, verbose = verbose)
    }
    new_rnc(d, sol, lambda, Qs, family)
  }
  fit <- if (!is.null(chosen_penalty)) search_penalties(d, family, chosen_penalty, lambda, Q, fit_at)
         else if (is.null(criterion)) fit_at(lambda) else search_lambda(d, family, criterion, fit_at)
  if (!is.null(chosen_penalty)) given <- given * fit$lambda_search$penalty
  if (standardize) fit[c("scale", "standardized_penalty")] <- list(scale, given)
  fit
}

with_formula <- function(fit, fd, call) {
  call[[1L]] <- as.name(sub("\\.formula$", "", as.character(call[[1L]])))
  # a method whose formula is `x` is called again with it unnamed; one whose
  # formula is `formula` keeps the name, which update() replaces
  if (names(call)[2L] == "x") names(call)[2L] <- ""
  fit$call <- call
  fit$terms <- fd$terms
  fit$xlevels <- fd$xlevels
  fit$contrasts <- fd$contrasts
  fit$na.action <- fd$na.action
  fit$offset_call <- fd$offset_call
  fit
}

check_no_dots <- function(...) {
  if (...length()) check_no_dots_but(list(...), character())
}

# Arguments in `dots` (a list) whose names are not among `known`: a
# classed error that names them (an unnamed one by its position).
check_no_dots_but <- function(dots, known) {
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  bad <- !nzchar(nm) | !nm %in% known
  if (!any(bad)) return(invisible())
  label <- ifelse(nzchar(nm), paste0("`", nm, "`"),
                  sprintf("an unnamed argument (the %s extra one)", ordinal(seq_along(nm))))
  stop(structure(class = c("tarnwick_unused_argument", "tarnwick_input_error", "error",
                           "condition"),
                 list(message = sprintf("unused argument%s: %s; check %s spelling",
                                        if (sum(bad) > 1) "s" else "",
                                        paste(label[bad], collapse = ", "),
                                        if (sum(bad) > 1) "their" else "its"),
                      call = NULL, arguments = nm[bad])))
}

ordinal <- function(k) {
  suffix <- ifelse(k %% 100 %in% 11:13, "th", c("th", "st", "nd", "rd", rep("th", 6))[k %% 10 + 1])
  paste0(k, suffix)
}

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
  r <- sparse_fit(d, matrix(if (is.null(d$offset)) d$y else d$y - d$offset), Q, w, lambda)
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
# one row of zeros for a fit without covariates).
sparse_fit <- function(d, Y, Q, w, lambda) {
  s <- solver_design(d$X, Q)
  determined(rnc_fit_sparse(s$X, Y, as_dgc(d$L), s$Q, lambda, "gaussian", "identity",
                            matrix(0, 0, 0), 1L, 0, FALSE, numeric(), w,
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
  deg <- max(abs(Matrix::diag(L)), 0)
  if (lambda * deg > SCALE_LIMIT)
    input_error("`lambda` = %g times the largest degree of the network (%g) is %g, beyond the %g that the fit can work with: use a smaller `lambda` (as lambda grows the intercepts approach one per network component, and come close to it long before this value)",
                lambda, deg, lambda * deg, SCALE_LIMIT)
  if (is.null(d) || lambda == 0) return(invisible())
  # A node's weight is lost beside lambda times its degree beyond their
  # ratio's digits; a network component is resolved while its best-held
  # node keeps some of them (the fit is recentred on the component's level).
  m <- nrow(L)
  weight <- if (is.null(d$weights)) tabulate(d$index, m)
            else as.vector(Matrix::sparseMatrix(i = d$index, j = rep(1L, length(d$index)),
                                                x = as.numeric(d$weights), dims = c(m, 1L)))
  held <- weight / abs(Matrix::diag(L))
  held[!is.finite(held)] <- Inf  # an isolated node: no lambda reaches it
  # A binomial fit's steps weigh the penalty of the intercepts' differences
  # against their deviance, and the recentred solve holds those differences
  # to about 1e-7 only up to ratios 1e4 below the Gaussian range (its
  # working weights are also at most a quarter of the prior weights):
  # beyond, the reweighting no longer settles.
  # a reweighted fit's working weights shrink as it nears its optimum
  range <- if (family$iterative) LAMBDA_RANGE / 1e4 else LAMBDA_RANGE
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

# lambda times a node's degree over its weight up to which the fits resolve
# the weights: the node system is solved recentred on its
# components' levels there (the compiled core), which keeps the fit exact
# until rounding leaves the weights no digit, at about 1e16.
LAMBDA_RANGE <- 1e15

# A Matrix-package matrix in the general double compressed-column form that
# the sparse solvers read.
as_dgc <- function(M) {
  M <- methods::as(methods::as(M, "CsparseMatrix"), "generalMatrix")
  methods::as(M, "dMatrix")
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

new_rnc <- function(d, sol, lambda, Q, family) {
  X <- d$X
  eta <- sol$alpha[d$index] + design_times(X, sol$beta)
  if (!is.null(d$offset)) eta <- eta + d$offset
  mu <- family$linkinv(eta)
  names(eta) <- names(mu) <- rownames(X)
  fit <- list(coefficients = stats::setNames(sol$beta, colnames(X)),
              intercepts = stats::setNames(sol$alpha, d$names),
              fitted.values = mu, linear.predictors = eta,
              y = d$y, x = X, weights = d$weights, offset = d$offset, node_index = d$index,
              laplacian = d$L, form = d$form, lambda = lambda, penalty = Q,
              family = family, coef_names = colnames(X))
  fit$system <- sol$system
  fit <- c(fit, family$finish(d, eta, mu, prior_weights(d)))
  if (family$iterative) {
    fit[c("converged", "iter", "stop_reason")] <- sol[c("converged", "iter", "stop_reason")]
    if (is.null(fit$working_weights))
      fit$working_weights <- working_weights(family, eta, mu, prior_weights(d))
  }
  structure(fit, class = "rnc")
}

#' @method print rnc
#' @export
print.rnc <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  check_no_dots(...)
  cat_wrapped("Regression with network cohesion (", family_label(x$family), ")")
  cat_call(x$call)
  n <- length(x$y); m <- length(x$intercepts)
  cat_wrapped(sprintf("%d observations, %d nodes (%s), %d edges, lambda = %s%s", n, m,
                      if (x$form == "observation") "one intercept per observation"
                      else "one intercept per node",
                      edge_count(x$laplacian), format(x$lambda, digits = digits),
                      describe_search(x$lambda_search, digits)))
  cat_wrapped("Coefficient penalty: ", describe_fit_penalty(x, digits))
  if (x$family$iterative) cat_wrapped(describe_stop(x))
  cat("\nCoefficients:\n")
  if (length(x$coefficients)) print(x$coefficients, digits = digits) else cat("(none)\n")
  cat("\nIntercepts:\n")
  a <- unname(x$intercepts)
  print(summary(a[is.finite(a)]), digits = digits)
  cat_wrapped(describe_unbounded(c(below = sum(a == -Inf), above = sum(a == Inf))))
  invisible(x)
}

edge_count <- function(L) length(off_diagonal(L)@x) %/% 2L

describe_penalty <- function(Q, digits = 4) {
  if (length(Q) == 0) return("none (no covariates)")
  d <- diag(Q)
  if (any(Q[row(Q) != col(Q)] != 0)) return("a full matrix")
  if (all(d == d[1])) {
    if (d[1] == 0) return("none")
    return(paste("ridge", format(d[1], digits = digits)))
  }
  paste("diagonal", paste(format(d, digits = digits), collapse = ", "))
}

describe_stop <- function(x) {
  switch(x$stop_reason,
         converged = sprintf("Converged after %d iterations.", x$iter),
         max_iter = sprintf("Stopped at the iteration cap (%d iterations) before converging.", x$iter),
         stalled = sprintf("Stopped after %d iterations before converging: no step lowered the penalised deviance further.", x$iter),
         diverged = sprintf("Stopped after %d iterations: the responses are separated, and the optimum is infinite.", x$iter))
}

#' Coefficients and intercepts of a network-cohesion fit
#'
#' @param object a fit from [rnc()].
#' @param type `"coefficients"` for the covariate coefficients beta,
#'   `"intercepts"` for the network intercepts, one per node.
#' @param ... unused.
#' @return A named numeric vector.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2, data = netsim, network = netsim_edges, lambda = 1,
#'            nodes = node)
#' coef(fit)
#' summary(coef(fit, type = "intercepts"))
coef.rnc <- function(object, type = c("coefficients", "intercepts"), ...) {
  check_no_dots(...)
  type <- check_choice(type, c("coefficients", "intercepts"), "type")
  if (type == "coefficients") object$coefficients else object$intercepts
}

#' Fitted values and residuals of a network-cohesion fit
#'
#' As for [stats::lm()] and [stats::glm()] fits, padded with `NA` for the
#' rows that `na.action = na.exclude` dropped.
#'
#' @param object a fit from [rnc()].
#' @param type for `fitted`, `"response"` (the means) or `"link"` (the
#'   linear predictors). For `residuals`: `"response"` (the response less
#'   its fitted mean; for a Cox fit, the martingale residuals),
#'   `"pearson"`, `"deviance"` (signed square roots of the unit deviances)
#'   or `"working"` (the response residuals over the derivative of the
#'   mean in the linear predictor, the residuals of the last reweighted
#'   step, as [stats::glm()] gives them). The default is `"response"` for
#'   Gaussian and Cox fits and `"deviance"` for the other families, as for
#'   `lm()`, `glm()` and [survival::coxph()] fits.
#' @param ... unused; any argument given here is an error.
#' @return A numeric vector, one value per observation.
#' @export
#' @examples
#' data(netsim)
#' fitb <- rnc(yb ~ x1 + x2, data = netsim, network = netsim_edges, lambda = 1,
#'             nodes = node, family = "binomial")
#' head(residuals(fitb))                  # deviance residuals
#' head(residuals(fitb, type = "working"))
fitted.rnc <- function(object, type = c("response", "link"), ...) {
  check_no_dots(...)
  type <- check_choice(type, c("response", "link"), "type")
  f <- if (type == "response") object$fitted.values else object$linear.predictors
  stats::napredict(object$na.action, f)
}

#' @rdname fitted.rnc
#' @export
residuals.rnc <- function(object, type = c("deviance", "pearson", "working", "response"),
                          ...) {
  check_no_dots(...)
  type <- if (missing(type)) default_residual_type(object)
          else check_choice(type, c("deviance", "pearson", "working", "response"), "type")
  stats::naresid(object$na.action, unpadded_residuals(object, type))
}

# The residuals a fit gives by default, as lm(), glm() and coxph() fits
# give theirs: response residuals for a Gaussian fit (not reweighted) and a
# Cox fit (martingale residuals), deviance residuals for the others.
default_residual_type <- function(object) {
  if (!object$family$iterative || !is.null(object$surv)) "response" else "deviance"
}

unpadded_residuals <- function(object, type) {
  if (type == "working") return(working_residuals(object))
  object$family$residual(object, type)
}

# The working residuals (y - mu) / mu'(eta) of a fit whose response
# residuals are y - mu; an observation fitted exactly at its response (an
# unbounded component, where mu'(eta) is 0) has the residual 0, the limit
# of the ratio.
working_residuals <- function(object) {
  if (!is.null(object$surv))
    not_available(object$family, "type = \"working\" residuals",
                  "use type = \"response\" (martingale) or \"deviance\"")
  r <- object$residuals
  ifelse(r == 0, 0, r / object$family$mu.eta(object$linear.predictors))
}

#' @export
formula.rnc <- function(x, ...) {
  check_no_dots(...)
  if (!is.null(x$formula)) return(x$formula)
  if (is.null(x$terms)) NextMethod() else stats::formula(x$terms)
}

#' @export
model.matrix.rnc <- function(object, ...) {
  check_no_dots(...)
  object$x
}

#' The model frame of a network-cohesion fit
#'
#' For a fit made with a formula, the model frame as [stats::lm()] keeps it:
#' the variables of the formula for the rows that were fitted, and the
#' extra variables as `(weights)`, `(nodes)` and `(offset)`, with the
#' attributes `terms` and, where rows were dropped, `na.action`. A fit made
#' from a covariate matrix has none: use [model.matrix()] for its
#' covariates.
#'
#' @param formula a fit from [rnc()].
#' @param ... unused; any argument given here is an error.
#' @return A data frame.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x3, data = netsim, network = netsim_edges, lambda = 1,
#'            nodes = node)
#' head(model.frame(fit))
model.frame.rnc <- function(formula, ...) {
  check_no_dots(...)
  if (is.null(formula$model))
    input_error("this fit was made from a covariate matrix, so it has no model frame: model.matrix() gives its covariates")
  formula$model
}

#' Deviance and number of observations of a network-cohesion fit
#'
#' `deviance` is the (weighted) residual sum of squares of a Gaussian fit and
#' the binomial deviance (minus twice the log-likelihood) of a binomial fit,
#' as for [stats::lm()] and [stats::glm()]; it measures the fit to the data
#' only, without the penalties. `nobs` counts the observations with positive
#' weight.
#'
#' @param object a fit from [rnc()].
#' @param ... unused.
#' @return A number.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2, data = netsim, network = netsim_edges, lambda = 1,
#'            nodes = node)
#' deviance(fit)
#' nobs(fit)
deviance.rnc <- function(object, ...) {
  check_no_dots(...)
  object$family$deviance(object)
}

#' @rdname deviance.rnc
#' @export
nobs.rnc <- function(object, ...) {
  check_no_dots(...)
  if (is.null(object$weights)) length(object$y) else sum(object$weights > 0)
}
