# The methods of a solution path: its steps chosen by penalty, coefficients,
# predictions, fitted values, deviances, summary, glance, plot and data frame.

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
