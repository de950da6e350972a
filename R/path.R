# rnc_path(): fits for a whole sequence of coefficient penalties, with coef,
# predict, print and a plot of the coefficient paths.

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

#' @method print rnc_path
#' @export
print.rnc_path <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Network-cohesion solution path (", if (x$family$iterative) paste0(family_label(x$family), ", "),
      "lambda = ", format(x$lambda, digits = digits),
      ", ", length(x$penalties), " steps)\n", sep = "")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  print(path_table(x), digits = digits, row.names = FALSE)
  invisible(x)
}

#' Coefficients along a solution path
#'
#' A step of the path is chosen by its penalty `s`, as for other penalised
#' regression paths, or by its number `step`. A ridge value between two
#' steps gives the coefficients and intercepts interpolated linearly in the
#' penalty between those two steps (exact at the steps themselves, and close
#' between steps as densely spaced as the default ones); for the exact fit
#' at another penalty, use [rnc()] or give it in `penalties`. Arguments are
#' matched by their full names only: a misspelt or unknown one is an error
#' that names it.
#'
#' @param object a path from [rnc_path()].
#' @param s ridge values of the path (ridge paths only; with `standardize`,
#'   on the standardised covariates, as the path's `penalties` were given),
#'   each within the range of the path's values.
#' @param step indices of the steps to return (any path). Without `s` and
#'   `step`, all steps.
#' @param type `"coefficients"` or `"intercepts"`.
#' @param penalty the former name of `s`, the same selection.
#' @param ... unused: any argument given here is an error.
#' @return A matrix with one column per selected step (named by the step, or
#'   by the penalty where it lies between steps): the coefficients (p rows)
#'   or the node intercepts (one row per node).
#' @export
#' @examples
#' data(netsim)
#' path <- rnc_path(y ~ x1 + x2, data = netsim, network = netsim_edges,
#'                  lambda = 1, penalties = c(10, 1, 0.1), nodes = node)
#' coef(path)
#' coef(path, s = 1)
#' coef(path, s = 0.5)   # between the steps at 1 and 0.1
#' coef(path, step = 3)
coef.rnc_path <- function(object, s = NULL, ..., step = NULL, type = "coefficients",
                          penalty = NULL) {
  check_no_dots(...)
  type <- check_choice(type, c("coefficients", "intercepts"), "type")
  sel <- path_select(object, s, step, penalty)
  take_steps(if (type == "coefficients") object$beta else object$intercepts, sel)
}

# The columns of a path that ridge values s or step numbers select: for
# each, the steps lo and hi on either side and the share t of hi (0 on a
# step), with a name for the column.
path_select <- function(object, s = NULL, step = NULL, penalty = NULL) {
  if (!is.null(penalty)) {
    if (!is.null(s)) input_error("give `s` or `penalty` (its former name), not both")
    s <- penalty
  }
  K <- length(object$penalties)
  names <- step_names(object$penalties)
  if (!is.null(s)) {
    if (!is.null(step)) input_error("give `s` or `step`, not both")
    if (is.null(object$ridge))
      input_error("`s` selects ridge values of a ridge path; this path has penalty vectors, so use `step`")
    if (!is.numeric(s) || !length(s) || any(!is.finite(s)))
      input_error("`s` must be ridge values of the path, not %s", format_value(s))
    r <- object$ridge
    at <- vapply(s, function(v) {
      hit <- which(abs(r - v) <= 1e-8 * max(1, abs(v)))
      if (length(hit)) return(c(hit[1], hit[1], 0))
      if (v < min(r) || v > max(r))
        input_error("penalty %g is outside the path: its ridge values run from %g to %g",
                    v, min(r), max(r))
      below <- which(r < v)
      above <- which(r > v)
      lo <- below[which.max(r[below])]
      hi <- above[which.min(r[above])]
      c(lo, hi, (v - r[lo]) / (r[hi] - r[lo]))
    }, numeric(3))
    t <- at[3, ]
    return(list(lo = as.integer(at[1, ]), hi = as.integer(at[2, ]), t = t,
                names = ifelse(t > 0, paste0("s=", format(s, digits = 4)), names[at[1, ]])))
  }
  if (is.null(step)) step <- seq_len(K)
  if (!is.numeric(step) || !length(step) || any(!is.finite(step)) ||
      any(step < 1 | step > K | step != round(step)))
    input_error("`step` must be step numbers from 1 to %d", K)
  step <- as.integer(step)
  list(lo = step, hi = step, t = numeric(length(step)), names = names[step])
}

# The columns of M (one per step) that `sel` (from path_select()) selects.
take_steps <- function(M, sel) {
  out <- M[, sel$lo, drop = FALSE]
  for (j in which(sel$t > 0))
    out[, j] <- (1 - sel$t[j]) * M[, sel$lo[j]] + sel$t[j] * M[, sel$hi[j]]
  colnames(out) <- sel$names
  out
}

#' Predict along a solution path
#'
#' Predictions of every selected path step for new observations, with the
#' intercepts of new nodes carried over through the network as in
#' [predict.rnc()]. `fitted` gives those of the observations of the fit.
#'
#' @param object a path from [rnc_path()].
#' @inheritParams predict.rnc
#' @inheritParams coef.rnc_path
#' @param type `"link"` (the default of `predict`) or `"response"` (the
#'   default of `fitted`).
#' @return A matrix with one row per new observation and one column per
#'   selected step: linear predictors, or for `type = "response"` means
#'   (probabilities for a binomial path). Without `newdata`, those of the
#'   observations of the fit (padded with `NA` for rows that
#'   `na.action = na.exclude` dropped).
#' @export
#' @examples
#' data(netsim)
#' train <- netsim[1:120, ]
#' test <- netsim[121:150, ]
#' path <- rnc_path(y ~ x1 + x2 + x3, data = train, network = netsim_edges,
#'                  lambda = 0.1, nodes = node)
#' pred <- predict(path, test, nodes = test$node)
#' round(colMeans((pred - test$y)^2), 3)
#' dim(fitted(path))
predict.rnc_path <- function(object, newdata = NULL, s = NULL, ..., nodes = NULL,
                             network = NULL, step = NULL, type = "link", offset = NULL,
                             net_type = "auto",
                             directed = c("refuse", "symmetrise", "symmetrize"),
                             vertices = NULL, penalty = NULL) {
  check_no_dots(...)
  type <- check_choice(type, c("link", "response"), "type")
  sel <- path_select(object, s, step, penalty)
  mean_of <- function(eta) {
    if (type == "response") eta[] <- object$family$linkinv(eta)
    eta
  }
  if (is.null(newdata)) {
    if (!is.null(nodes) || !is.null(network) || !is.null(offset))
      input_error("`nodes`, `network` and `offset` need `newdata`")
    return(stats::napredict(object$na.action, mean_of(path_link(object, sel))))
  }
  beta <- take_steps(object$beta, sel)
  nd <- new_design(object, newdata, offset)
  a <- new_intercepts(object, take_steps(object$intercepts, sel), nrow(nd$X), nodes, network,
                      network_reading(net_type, directed, vertices))
  out <- a + nd$X %*% beta
  if (!is.null(nd$offset)) out <- out + nd$offset
  dimnames(out) <- list(rownames(nd$X), colnames(beta))
  mean_of(out)
}

# The linear predictors of the observations of the fit at the steps `sel`.
path_link <- function(object, sel) {
  out <- take_steps(object$intercepts, sel)[object$node_index, , drop = FALSE] +
    object$x %*% take_steps(object$beta, sel)
  if (!is.null(object$offset)) out <- out + object$offset
  out
}

#' @rdname predict.rnc_path
#' @export
fitted.rnc_path <- function(object, s = NULL, ..., step = NULL, type = "response") {
  predict.rnc_path(object, NULL, s, ..., step = step, type = type)
}

#' Deviance, observations and summary of a solution path
#'
#' `deviance` gives, for each selected step, the (weighted) residual sum of
#' squares of a Gaussian path or the deviance of a binomial or Poisson one,
#' as [deviance.rnc()] does for one fit: the fit to the data, without the
#' penalties. `nobs` counts the observations with positive weight.
#' `summary` prints the path's data and a table of its steps with their
#' deviances.
#'
#' @param object a path from [rnc_path()].
#' @inheritParams coef.rnc_path
#' @return `deviance`: a named vector, one value per step. `nobs`: a
#'   number. `summary`: an object of class `"summary.rnc_path"` whose
#'   `steps` is the table of the steps.
#' @export
#' @examples
#' data(netsim)
#' path <- rnc_path(y ~ x1 + x2, data = netsim, network = netsim_edges,
#'                  lambda = 1, penalties = c(10, 1, 0.1), nodes = node)
#' deviance(path)
#' nobs(path)
#' summary(path)
deviance.rnc_path <- function(object, s = NULL, ..., step = NULL) {
  check_no_dots(...)
  if (!identical(object$family$deviance, glm_deviance))
    not_available(object$family, "the deviance of the steps of a path",
                  "fit rnc() at the penalty of the step")
  eta <- path_link(object, path_select(object, s, step))
  w <- if (is.null(object$weights)) rep(1, length(object$y)) else object$weights
  dev <- colSums(matrix(unit_deviances(object$family, rep(object$y, ncol(eta)), eta,
                                       rep(w, ncol(eta))), nrow(eta)))
  stats::setNames(dev, colnames(eta))
}

#' @rdname deviance.rnc_path
#' @export
nobs.rnc_path <- function(object, ...) nobs.rnc(object)

#' @rdname deviance.rnc_path
#' @export
summary.rnc_path <- function(object, ...) {
  check_no_dots(...)
  tab <- path_table(object)
  if (identical(object$family$deviance, glm_deviance)) tab$deviance <- unname(deviance(object))
  structure(list(family = object$family, lambda = object$lambda, nobs = nobs(object),
                 nodes = nrow(object$laplacian), p = nrow(object$beta),
                 standardized = !is.null(object$scale), ridge = !is.null(object$ridge),
                 call = object$call, steps = tab),
            class = "summary.rnc_path")
}

# One row per step: the penalty (or the mean of the penalty vector), the
# norm of the coefficients and, for the iterative families, the iterations.
path_table <- function(x) {
  tab <- data.frame(step = seq_along(x$penalties), penalty = step_penalties(x),
                    norm_beta = sqrt(colSums(x$beta^2)))
  if (is.null(x$ridge)) names(tab)[2] <- "mean_penalty"
  if (x$family$iterative) tab[c("iter", "converged")] <- x[c("iter", "converged")]
  tab
}

#' @method print summary.rnc_path
#' @export
print.summary.rnc_path <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Network-cohesion solution path: %s, lambda = %s\n", family_label(x$family),
              format(x$lambda, digits = digits)))
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  pen <- x$steps[[2]]
  cat(sprintf("%d observations on %d nodes, %d covariates; %d steps, %s %s to %s%s\n",
              x$nobs, x$nodes, x$p, nrow(x$steps),
              if (x$ridge) "ridge values" else "mean penalties",
              format(max(pen), digits = digits), format(min(pen), digits = digits),
              if (x$standardized) " on the standardised covariates" else ""))
  print(x$steps, digits = digits, row.names = FALSE)
  invisible(x)
}

#' One-row summaries of paths and cross-validations
#'
#' `glance` gives one row for a path or a cross-validation, as for other
#' penalised regression paths; [tidy()][tidy.rnc] gives their steps.
#'
#' @param x a path from [rnc_path()] or a cross-validation from [cv_rnc()].
#' @param ... unused.
#' @return A data frame of one row. For a path: `lambda`, `steps`,
#'   `penalty_max` and `penalty_min` (the largest and smallest ridge value,
#'   or mean of a penalty vector), `nobs`, `nodes`, `deviance_min` (the
#'   deviance at the smallest penalty; `NA` where the family has no
#'   deviance) and `converged` (every step, `TRUE` for the Gaussian family).
#'   For a cross-validation: `lambda_min`, `penalty_min`, `cvm_min`,
#'   `lambda_1se`, `penalty_1se`, `cvm_1se` (`NA` penalties for paths of
#'   penalty vectors), `loss`, `nfolds` and `nobs`.
#' @method glance rnc_path
#' @export
#' @examples
#' data(netsim)
#' path <- rnc_path(y ~ x1 + x2, data = netsim, network = netsim_edges,
#'                  lambda = 1, nodes = node)
#' glance(path)
glance.rnc_path <- function(x, ...) {
  check_no_dots(...)
  pen <- step_penalties(x)
  dev <- if (identical(x$family$deviance, glm_deviance))
    unname(deviance(x, step = which.min(pen))) else NA_real_
  data.frame(lambda = x$lambda, steps = length(pen), penalty_max = max(pen),
             penalty_min = min(pen), nobs = nobs(x), nodes = nrow(x$laplacian),
             deviance_min = dev,
             converged = if (x$family$iterative) all(x$converged) else TRUE)
}

#' Plot the coefficient paths
#'
#' Draws each coefficient against the penalty, on a log axis that runs from
#' the largest penalty on the left to the smallest on the right, for ridge
#' paths; against the step number for paths of penalty vectors (and of ridge
#' values that include 0), with the mean penalty of the steps on the top
#' axis. The coefficient names are written in the right margin, at the ends
#' of their lines, moved apart where they would overlap and joined to their
#' lines.
#'
#' @param x a path from [rnc_path()].
#' @param label whether to write the coefficient names at the right-hand end
#'   of their lines.
#' @param ... further graphical arguments for [graphics::matplot()].
#' @return `x`, invisibly.
#' @export
#' @examples
#' data(netsim)
#' path <- rnc_path(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'                  lambda = 0.1, nodes = node)
#' plot(path)
plot.rnc_path <- function(x, label = TRUE, ...) {
  label <- check_flag(label, "label")
  ax <- penalty_axis(x)
  args <- list(...)
  p <- nrow(x$beta)
  col <- rep_len(if (is.null(args$col)) seq_len(p) else args$col, p)
  if (label) {
    width <- max(graphics::strwidth(rownames(x$beta), units = "inches", cex = 0.8))
    mar <- graphics::par("mar")
    op <- graphics::par(mar = c(mar[1:3], max(mar[4], width / graphics::par("csi") + 3)))
    on.exit(graphics::par(op))
  }
  main <- if (is.null(args$main))
    sprintf("Coefficient paths (lambda = %s)", format(x$lambda, digits = 3)) else args$main
  defaults <- list(x = ax$x, y = t(x$beta), type = "l", lty = 1, log = ax$log, xlim = ax$xlim,
                   col = col, xlab = ax$label, ylab = "coefficient")
  do.call(graphics::matplot, utils::modifyList(defaults, c(args, list(main = ""))))
  graphics::abline(h = 0, col = "grey", lty = 3)
  top_penalty_axis(ax, main)
  if (label) {
    end <- ax$right
    y <- x$beta[, end]
    usr <- graphics::par("usr")
    at <- spread_labels(y, 1.3 * graphics::strheight("Mg", cex = 0.8), usr[3], usr[4])
    x0 <- graphics::grconvertX(1, "npc", "user")
    x1 <- graphics::grconvertX(1.025, "npc", "user")
    x2 <- graphics::grconvertX(1.035, "npc", "user")
    graphics::segments(x0, y, x1, at, col = col, xpd = TRUE)
    graphics::text(x2, at, rownames(x$beta), adj = c(0, 0.5), cex = 0.8, col = col, xpd = TRUE)
  }
  invisible(x)
}

# The horizontal axis of the plots of a path or a one-lambda cross-validation
# (x): positive ridge values on a log axis, largest first, so that the least
# penalised end is on the right; otherwise the step numbers, with the mean
# penalty of each step for a top axis. `right` is the step at the right end.
penalty_axis <- function(x) {
  pen <- if (is.null(x$ridge)) vapply(x$penalties, mean, 0) else x$ridge
  std <- if (is.null(x$scale)) "" else ", standardised covariates"
  if (!is.null(x$ridge) && all(x$ridge > 0))
    return(list(x = x$ridge, log = "x", xlim = rev(range(x$ridge)), right = which.min(x$ridge),
                label = paste0("ridge penalty (log scale", std, ")"), top = NULL))
  K <- length(pen)
  list(x = seq_len(K), log = "", xlim = c(1, max(K, 2)), right = K, label = "step",
       top = list(pen = pen, label = paste0(if (is.null(x$ridge)) "mean penalty" else "ridge penalty", std)))
}

# The title, and the penalties of the steps on the top axis where the
# horizontal axis counts steps (at most six of them, spread over the
# steps), the title then above them.
top_penalty_axis <- function(ax, main) {
  graphics::title(main = main, line = if (is.null(ax$top)) NA else 2.8)
  if (is.null(ax$top)) return(invisible())
  K <- length(ax$top$pen)
  at <- unique(round(seq(1, K, length.out = min(K, 6))))
  graphics::axis(3, at = at, labels = vapply(signif(ax$top$pen[at], 2), format, ""), cex.axis = 0.8,
                 mgp = c(3, 0.5, 0), tcl = -0.3)
  graphics::mtext(ax$top$label, side = 3, line = 1.6, cex = 0.8)
  invisible()
}

# Heights for labels meant to sit at heights y: each as near its own as
# allows neighbours to be at least `gap` apart (less when they do not fit),
# all within [lo, hi]. A least-squares fit under the spacing constraints:
# with the k-th lowest taken down by k gaps, they must be in increasing
# order, which isotonic regression gives.
spread_labels <- function(y, gap, lo, hi) {
  n <- length(y)
  if (n < 2) return(pmin(pmax(y, lo), hi))
  gap <- min(gap, (hi - lo) / (n - 1))
  o <- order(y)
  k <- seq_len(n) - 1
  u <- stats::isoreg(y[o] - k * gap)$yf
  u <- pmin(pmax(u, lo), hi - (n - 1) * gap)
  out <- numeric(n)
  out[o] <- u + k * gap
  out
}

#' Paths and cross-validations as data frames
#'
#' One row per path step and covariate (`rnc_path`), or one row per path
#' step (`cv_rnc`), in long form for plotting and tables.
#'
#' @param x a path from [rnc_path()] or a cross-validation from [cv_rnc()].
#' @param row.names,optional unused (for the generic).
#' @param ... unused.
#' @return For a path: columns `step`, `penalty` (the ridge value, or the
#'   mean of the penalty vector), `term` and `estimate`. For a
#'   cross-validation: `step`, `penalty`, `cvm`, `cvsd`, `cvlo`, `cvup`,
#'   `nonzero_folds` (the folds that scored the step) and the logical
#'   columns `min` and `1se` marking the chosen steps.
#' @export
#' @examples
#' data(netsim)
#' path <- rnc_path(y ~ x1 + x2, data = netsim, network = netsim_edges,
#'                  lambda = 1, penalties = c(10, 1, 0.1), nodes = node)
#' as.data.frame(path)
as.data.frame.rnc_path <- function(x, row.names = NULL, optional = FALSE, ...) {
  K <- ncol(x$beta); p <- nrow(x$beta)
  data.frame(step = rep(seq_len(K), each = p),
             penalty = rep(step_penalties(x), each = p),
             term = rep(rownames(x$beta), K),
             estimate = as.vector(x$beta), stringsAsFactors = FALSE)
}

# One number per step: the ridge value, or the mean of the penalty vector.
step_penalties <- function(x) {
  if (is.null(x$ridge)) vapply(x$penalties, mean, 0) else x$ridge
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
