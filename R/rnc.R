# rnc(): one fit of the network-cohesion model for one network penalty: its
# arguments, the fit at one lambda or a search, and the fit object. The solves
# are in solve.R, the methods in rnc_methods.R.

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

# lambda times a node's degree over its weight up to which the fits resolve
# the weights: the node system is solved recentred on its
# components' levels there (the compiled core), which keeps the fit exact
# until rounding leaves the weights no digit, at about 1e16.
LAMBDA_RANGE <- 1e15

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
