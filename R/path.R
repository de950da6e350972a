# rnc_path(): fits for a whole sequence of coefficient penalties (its data,
# its penalties, its steps fitted in groups, warm starts); its methods are in
# path_methods.R.

#' Solution path over coefficient penalties
#'
#' Fits the network-cohesion model of [rnc()] for one network penalty
#' `lambda` and a whole sequence of coefficient penalties, Gaussian or
#' binomial.
#'
#' Each step solves exactly the fit that [rnc()] gives for the same
#' penalty: a ridge value `c` is the penalty `c * I`, a penalty vector `g`
#' the diagonal penalty `diag(g)`.
#'
#' For the Gaussian family, the work that does not depend on the
#' coefficient penalty (one solve with the n x n intercept block, one p x p
#' eigendecomposition) is done once, by [rnc_solver_path()] (or
#' [rnc_nodeids_solver_path()] with node ids), so a long path costs little
#' more than one fit. Penalty vectors of the same shape (equal up to a
#' factor) share one call of the path routine, on covariates scaled column
#' by column; a vector with zero and non-zero entries (some coefficients
#' unpenalised) is fitted on its own by the single-fit solver. Observation
#' weights are not supported on a Gaussian path.
#'
#' For the binomial family, every step is a logistic fit by iteratively
#' reweighted least squares. The steps are fitted from the largest penalty
#' (the mean of a penalty vector) to the smallest, each starting from the
#' solution of the one before, which takes few iterations where the steps
#' lie close together; the result keeps the steps in the order given. Each
#' runs to the optimum of its penalised deviance, as [rnc()] does (network
#' components whose responses are all 0 or all 1 at their limit, -Inf or
#' Inf); a step that does not converge does not pass its solution on: the
#' next starts afresh, as the first does. Weights are prior
#' weights, as in [rnc()]. Such a path signals its progress through
#' progressr every five steps, shown when asked for:
#' `progressr::with_progress(path <- rnc_path(...))`, or
#' `progressr::handlers(global = TRUE)` once per session.
#'
#' With `standardize = TRUE`, the penalties apply to the covariates scaled
#' to unit standard deviation, as in [rnc()]: the ridge values are on that
#' scale, and the coefficients, intercepts and predictions on the original
#' one. Steps are chosen by their penalty `s` (or number `step`) in
#' [coef.rnc_path()] and [predict.rnc_path()].
#'
#' @inheritParams rnc
#' @param lambda the network penalty weight, a number >= 0.
#' @param family `"gaussian"` or `"binomial"`, as in [rnc()].
#' @param penalties the coefficient penalties: a vector of ridge values, or a
#'   list of vectors with one non-negative value per covariate (diagonal
#'   penalties). The default is a log-spaced sequence of ridge values, five
#'   a decade and at least 30, from 100 times the largest (weighted) sum of
#'   squares of a centred covariate, where every coefficient is shrunk
#'   nearly to 0, to 1e-4 times the smallest, where none is shrunk by much.
#'   With `standardize`, every such sum of squares is the total weight (the
#'   number of observations without weights), so the default runs over six
#'   decades; without it, covariates on very different scales widen it.
#' @param weights optional non-negative prior weights of a binomial path, as
#'   in [rnc()]; not supported on Gaussian paths. In
#'   the formula method a column of `data` may be named directly.
#' @param max_iter,tol,verbose for the families other than `"gaussian"`:
#'   the iteration cap of each
#'   step, the tolerance on the relative change of the parameters at which a
#'   step counts as converged, and whether to print one progress line per
#'   iteration.
#' @param ... for the formula method, further arguments of the default
#'   method.
#' @return An object of class `"rnc_path"`: a list with `beta` (p x K
#'   coefficients, one column per step), `intercepts` (m x K node
#'   intercepts), `penalties` (the list of penalty vectors), `ridge` (the
#'   ridge values, or `NULL` for a list), `lambda`, `family` and the data of
#'   the fit; for the binomial family also `iter`, `converged` and
#'   `stop_reason`, one per step; with `standardize`, `scale` (the
#'   covariates' standard deviations; the penalties and ridge values are on
#'   the standardised scale). Methods: `print`, [summary.rnc_path()][deviance.rnc_path()],
#'   [coef.rnc_path()], [predict.rnc_path()], `fitted`, `deviance`, `nobs`,
#'   [glance.rnc_path()], `tidy` and [plot.rnc_path()].
#' @seealso [cv_rnc()] to choose a penalty by cross-validation.
#' @export
#' @examples
#' data(netsim)
#' path <- rnc_path(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'                  lambda = 0.1, nodes = node)
#' path
#' plot(path)
#' coef(path, s = path$ridge[10])
#'
#' # diagonal penalties: keep x1 unpenalised, shrink the rest more and more
#' steps <- lapply(c(0.1, 1, 10), function(s) c(0, s, s, s))
#' coef(rnc_path(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'               lambda = 0.1, penalties = steps, nodes = node))
#'
#' # a 0/1 response
#' pathb <- rnc_path(yb ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'                   lambda = 0.1, penalties = c(10, 1, 0.1), nodes = node,
#'                   family = "binomial")
#' pathb$iter
#' head(predict(pathb, type = "response"))
rnc_path <- function(x, ...) UseMethod("rnc_path")

#' @rdname rnc_path
#' @export
rnc_path.default <- function(x, y, network, lambda, penalties = NULL,
                             nodes = NULL, offset = NULL, family = "gaussian",
                             weights = NULL, max_iter = 100L, tol = 1e-8, verbose = FALSE,
                             type = c("auto", "adjacency", "laplacian", "edgelist"),
                             directed = c("refuse", "symmetrise", "symmetrize"),
                             vertices = NULL, standardize = FALSE, ...) {
  fit <- path_run(x, y, network, lambda, penalties, weights, nodes, offset, family,
                  max_iter, tol, verbose, type, directed, vertices, standardize, ...)
  fit$call <- match.call()
  fit
}

#' @rdname rnc_path
#' @export
rnc_path.formula <- function(x, data = NULL, network, lambda, penalties = NULL,
                             nodes = NULL, offset = NULL, subset, na.action, weights = NULL,
                             ...) {
  cl <- match.call()
  fd <- formula_data(cl, parent.frame())
  fit <- path_run(fd$X, fd$y, network, lambda, penalties, weights = fd$weights,
                  nodes = fd$nodes, offset = fd$offset, rows = fd$rows, ...)
  with_formula(fit, fd, cl)
}

# The path behind both methods; `rows` come from a formula's model frame.
path_run <- function(x, y, network, lambda, penalties = NULL, weights = NULL, nodes = NULL,
                     offset = NULL, family = "gaussian", max_iter = 100L, tol = 1e-8,
                     verbose = FALSE, type = "auto", directed = "refuse", vertices = NULL,
                     standardize = FALSE, rows = NULL, ...) {
  check_no_dots(...)
  pd <- path_data(x, y, network, lambda, penalties, nodes, offset, family,
                  network_reading(type, directed, vertices), rows, weights,
                  standardize = standardize)
  fit <- if (!pd$family$iterative) {
    path_fit(pd$d, pd$lambda, pd$G)
  } else {
    path_fit_iterative(pd$d, pd$lambda, pd$G, pd$family,
                       max_iter = check_count(max_iter, "max_iter"),
                       tol = check_number(tol, "tol", min = 0),
                       verbose = check_flag(verbose, "verbose"), progress = TRUE)
  }
  new_rnc_path(pd$d, fit, pd, pd$lambda, NULL)
}

# path_data() for a formula call, with the default method's further
# arguments in `...`.
path_data_formula <- function(fd, network, lambda, penalties, family = "gaussian",
                              type = "auto", directed = "refuse", vertices = NULL,
                              nlambda = NULL, standardize = FALSE, ...) {
  check_no_dots(...)
  path_data(fd$X, fd$y, network, lambda, penalties, fd$nodes, fd$offset, family,
            network_reading(type, directed, vertices), rows = fd$rows, weights = fd$weights,
            nlambda = nlambda, standardize = standardize)
}

# The checked data, network penalty, family and penalty steps of a path.
# With `nlambda`, `lambda` may hold several network
# penalties, or be NULL for a grid of nlambda values from the data
# (lambda_grid()); they come back in increasing order. `steps` are the
# penalty vectors as given (on the standardised covariates with
# `standardize`), `G` those the fits use, on the covariates as they are.
path_data <- function(x, y, network, lambda, penalties, nodes, offset, family, how,
                      rows = NULL, weights = NULL, nlambda = NULL, standardize = FALSE) {
  family <- check_family(family)
  if (is.null(nlambda)) lambda <- check_number(lambda, "lambda", min = 0)
  standardize <- check_flag(standardize, "standardize")
  d <- fit_data(x, y, network, weights, nodes, family, how, offset, rows)
  lambda <- if (is.null(nlambda)) lambda else check_lambdas(lambda, d, nlambda, family)
  check_network_scale(d$L, max(lambda), d, family)
  if (ncol(d$X) == 0)
    input_error("`x` has no columns: a path over coefficient penalties needs covariates")
  scale <- covariate_scale(d)
  given <- path_penalties(penalties, ncol(d$X), if (standardize) rep(1, ncol(d$X)) else scale,
                          sum(prior_weights(d)))
  G <- if (standardize) lapply(given$G, function(g) g * scale^2) else given$G
  list(d = d, lambda = lambda, family = family, G = G, steps = given$G, ridge = given$ridge,
       scale = if (standardize) scale)
}

# The penalty steps as a list of vectors of length p, and the ridge values
# when they were given as such. The default is default_ridge() for the
# covariates' standard deviations `sd` (all 1 on the standardised scale) and
# total weight `total`.
path_penalties <- function(penalties, p, sd, total) {
  if (is.null(penalties)) penalties <- default_ridge(total * sd^2)
  if (is.list(penalties)) {
    if (length(penalties) == 0) input_error("`penalties` is an empty list")
    G <- lapply(seq_along(penalties), function(s) {
      g <- penalties[[s]]
      if (!is.numeric(g) || length(g) != p || any(!is.finite(g)) || any(g < 0))
        input_error("`penalties[[%d]]` must hold %d finite non-negative numbers, one per column of `x`",
                    s, p)
      check_scale(g, sprintf("penalties[[%d]]", s))
      as.numeric(g)
    })
    return(list(G = G, ridge = NULL))
  }
  if (!is.numeric(penalties) || length(penalties) == 0 || any(!is.finite(penalties)) ||
      any(penalties < 0))
    input_error("`penalties` must be finite non-negative ridge values, or a list of penalty vectors")
  check_scale(penalties, "penalties")
  list(G = lapply(as.numeric(penalties), rep, p), ridge = as.numeric(penalties))
}

# The default ridge values for covariates whose centred sums of squares are
# `ss`: log-spaced from 100 times the largest, where every coefficient is
# shrunk nearly to 0, to 1e-4 times the smallest, where none is shrunk by
# much, five a decade and at least 30. A ridge value is one number for
# every covariate, so on covariates of very different scales the range has
# to cover both ends; on standardised ones every sum of squares is the
# total weight and the range is six decades.
default_ridge <- function(ss) {
  ss <- pmax(ss, 1e-8)
  hi <- log10(100 * max(ss))
  lo <- log10(1e-4 * min(ss))
  10^seq(hi, lo, length.out = max(30, ceiling(5 * (hi - lo)) + 1))
}

# Steps that one call of the path routine can fit: penalty vectors of one
# shape h (all positive) are c_s * h, which is the ridge penalty c_s on the
# covariates scaled by 1 / sqrt(h). A vector with some zero entries is its
# own group without `scale`, for the single-fit solver; so is one whose
# entries span more than 1e8, where the scaled covariates would lose about
# sqrt(max(h) / min(h)) * 1e-16 of relative accuracy (1e-12 at the limit).
path_groups <- function(G) {
  key <- vapply(G, function(g) {
    if (max(g) == 0) return("0")
    if (min(g) == 0 || min(g) < 1e-8 * max(g)) return(NA_character_)
    paste(signif(g / max(g), 12), collapse = ",")
  }, "")
  single <- which(is.na(key))
  shared <- lapply(unique(key[!is.na(key)]), function(k) {
    steps <- which(key == k)
    g <- G[[steps[1]]]
    h <- if (max(g) == 0) rep(1, length(g)) else g / max(g)
    list(steps = steps, scale = 1 / sqrt(h),
         gammas = lapply(steps, function(s) rep(max(G[[s]]), length(g))))
  })
  c(shared, lapply(single, function(s) list(steps = s, scale = NULL)))
}

# Node intercepts (m x K) and coefficients (p x K) of every step; the
# response is taken net of the offset. `where` prefixes the messages of
# steps that are not identified. `warm`, an environment from warm_state(),
# carries the solves of one network penalty over to the next (for the same
# data and steps) as their first guesses, and counts the iterations.
# `check`, from path_checks(), stands in for check_path() where the same
# data is fitted at many network penalties.
path_fit <- function(d, lambda, G, where = "", warm = NULL, check = NULL) {
  # A singular system is read around all the steps rather than around each
  # solve: what passes through the handler stays referenced, and naming the
  # intercepts afterwards would copy them.
  determined(path_fit_steps(d, lambda, G, where, warm, check), d, prior_weights(d), lambda)
}

path_fit_steps <- function(d, lambda, G, where, warm, check) {
  n <- nrow(d$X); m <- nrow(d$L); p <- ncol(d$X)
  K <- length(G)
  alpha <- NULL
  beta <- matrix(0, p, K)
  w <- prior_weights(d)
  group <- if (is.null(check)) check_path(d, lambda, G, where, w) else check(lambda, where)
  if (!is.null(d$offset)) {
    d$y <- d$y - d$offset
    d$offset <- NULL
  }
  Y <- matrix(d$y)
  if (d$form == "observation") {
    Lo <- as_dgc(observation_laplacian(d))
  } else {
    Ld <- as_dgc(d$L)
  }
  groups <- path_groups(G)
  for (k in seq_along(groups)) {
    g <- groups[[k]]
    if (is.null(g$scale)) {
      sol <- solve_gaussian(d, diag(G[[g$steps]], p), lambda,
                            where = step_where(where, g$steps), group = group)
      alpha <- put_steps(alpha, sol$alpha, NULL, g$steps, m, K)
      beta[, g$steps] <- sol$beta
      next
    }
    Xs <- unname(d$X) * rep(g$scale, each = n)
    start <- warm_start(warm, k)
    if (d$form == "observation") {
      r <- rnc_solver_path_sparse(Xs, Y, Lo, lambda, g$gammas, FALSE, start, !is.null(warm),
                                  network_checked = TRUE,
                                  w = d$weights)
      alpha <- put_steps(alpha, r$alpha, d$index, g$steps, m, K)
    } else {
      r <- rnc_nodeids_solver_path_sparse(Xs, Y, Ld, lambda, g$gammas, as.integer(d$index),
                                          FALSE, start, !is.null(warm), network_checked = TRUE,
                                          w = d$weights)
      alpha <- put_steps(alpha, r$alpha_nodeids, NULL, g$steps, m, K)
    }
    r$alpha <- r$alpha_nodeids <- NULL
    warm_keep(warm, k, r)
    beta[, g$steps] <- r$beta * g$scale
  }
  # named as the path object names them, so that it need not copy them
  dimnames(alpha) <- list(d$names, step_names(G))
  dimnames(beta) <- list(colnames(d$X), step_names(G))
  list(alpha = alpha, beta = beta)
}

# The m x K intercepts of a path with `value` put in rows `rows` (all when
# NULL) of the steps `cols`. A value that is every row and step in order is
# taken as it is, where the caller has let go of it, and not copied: at a
# million nodes and a hundred steps it is 800 MB.
put_steps <- function(into, value, rows, cols, m, K) {
  whole <- is.null(into) && is.matrix(value) && identical(dim(value), c(m, K)) &&
    identical(as.integer(cols), seq_len(K)) &&
    (is.null(rows) || identical(as.integer(rows), seq_len(m)))
  if (whole) return(value)
  if (is.null(into)) into <- matrix(0, m, K)
  if (is.null(rows)) into[, cols] <- value else into[rows, cols] <- value
  into
}

# Node intercepts (m x K), coefficients (p x K), iterations and stop
# reasons (K) of the path of an iterative family: one reweighted fit per
# step, run from the largest penalty to the smallest, each started from the
# fit before it, and returned in the order of G. Warns, as solve_iterative()
# does, about steps that stop short.
path_fit_iterative <- function(d, lambda, G, family, max_iter, tol, verbose, warn = TRUE,
                               check = NULL, progress = FALSE) {
  if (max_iter < 1) input_error("`max_iter` must be at least 1")
  w <- prior_weights(d)
  if (is.null(check)) check_path(d, lambda, G, w = w) else check(lambda)
  b <- bounded_part(d, w, lambda, family)
  if (warn) warn_unbounded(d, b, lambda)
  K <- length(G)
  if (is.null(b$d)) {
    for (g in G) all_unbounded(d, diag(g, ncol(d$X)))
    return(list(alpha = restore_intercepts(b, NULL, K), beta = matrix(0, ncol(d$X), K),
                iter = integer(K), stop = rep("converged", K)))
  }
  db <- b$d
  # what is left must determine the fit by itself
  if (!is.null(b$keep)) check_path(db, lambda, G, w = prior_weights(db))
  run <- order(-vapply(G, mean, 0))
  start <- family_intercepts(db, prior_weights(db), ncol(db$X), family)
  fit_steps <- function(steps, theta)
    rnc_path_fit_sparse(db$X, matrix(db$y), as_dgc(db$L), lambda, family$core[["family"]],
                        family$core[["link"]], G[steps], theta, max_iter, tol, verbose,
                        numeric_or_empty(db$offset), numeric_or_empty(db$weights),
                        as.integer(db$index), network_checked = TRUE,
                        survival = family$survival(db))
  r <- if (progress) fit_in_chunks(fit_steps, run, start, ncol(db$X)) else fit_steps(run, start)
  back <- order(run)
  fit <- list(alpha = restore_intercepts(b, r$alpha[, back, drop = FALSE], K),
              beta = r$beta[, back, drop = FALSE], iter = r$iter[back], stop = r$stop[back])
  if (warn) warn_fit_stop(fit$stop, fit$iter, path = TRUE)
  fit
}

# fit_steps(run, start) done `chunk` steps at a time, signalling progress
# through progressr after each chunk: each chunk starts from the last
# solution of the one before where that converged, else afresh from
# `start`, as the steps within one call do. The results (p coefficients and
# the rest of `start` intercepts per step) are made whole before any step is
# fitted, so that a path too large to keep fails at once.
fit_in_chunks <- function(fit_steps, run, start, p, chunk = 5L) {
  K <- length(run)
  m <- length(start) - p
  out <- list(alpha = matrix(0, m, K), beta = matrix(0, p, K), iter = integer(K),
              stop = character(K))
  tick <- progressr::progressor(steps = K)
  theta <- start
  for (cols in split(seq_len(K), ceiling(seq_len(K) / chunk))) {
    r <- fit_steps(run[cols], theta)
    out$alpha[, cols] <- r$alpha
    out$beta[, cols] <- r$beta
    out$iter[cols] <- r$iter
    out$stop[cols] <- r$stop
    last <- length(cols)
    theta <- if (r$stop[last] == "converged") matrix(c(r$alpha[, last], r$beta[, last])) else start
    tick(amount = last)
  }
  out
}

# The names of the steps of a path with penalties G.
step_names <- function(G) paste0("s", seq_along(G))

# M (nr rows) with the given row names and the steps' names: M itself where
# it has them already (an intercept matrix of a million nodes and a hundred
# steps is 800 MB), else a named copy.
named_steps <- function(M, rows, steps, nr) {
  names <- list(rows, steps)
  if (is.matrix(M) && nrow(M) == nr && identical(dimnames(M), names)) return(M)
  matrix(M, dimnames = names, nrow = nr)
}

new_rnc_path <- function(d, fit, pen, lambda, call) {
  steps <- step_names(pen$G)
  family <- if (is.null(pen$family)) gaussian_family() else pen$family
  path <- list(beta = named_steps(fit$beta, colnames(d$X), steps, ncol(d$X)),
               intercepts = named_steps(fit$alpha, d$names, steps, nrow(d$L)),
               penalties = if (is.null(pen$steps)) pen$G else pen$steps, ridge = pen$ridge,
               scale = pen$scale, lambda = lambda,
               y = d$y, x = d$X, weights = d$weights, offset = d$offset,
               node_index = d$index, laplacian = d$L, form = d$form, family = family,
               coef_names = colnames(d$X), call = call)
  if (family$iterative)
    path[c("iter", "converged", "stop_reason")] <-
      list(fit$iter, fit$stop == "converged", fit$stop)
  structure(path, class = "rnc_path")
}

# The state that carries solves from one network penalty to the next:
# `on = FALSE` counts the iterations but starts every solve afresh.
warm_state <- function(on = TRUE) {
  state <- new.env(parent = emptyenv())
  state$on <- on
  state$solved <- list()
  state$iterations <- 0
  state
}

warm_start <- function(warm, key) {
  if (is.null(warm) || !warm$on || length(warm$solved) < key) return(NULL)
  warm$solved[[key]]
}

warm_keep <- function(warm, key, r) {
  if (is.null(warm)) return(invisible())
  warm$iterations <- warm$iterations + r$iterations
  if (warm$on) warm$solved[[key]] <- r$solved
  invisible()
}
