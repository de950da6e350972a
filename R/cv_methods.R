# The result of a cross-validation: the error surface over network and
# coefficient penalties, the two choices, and print, plot, coef, predict and
# as.data.frame methods.

# The cross-validation from the fold errors E (folds x network penalties x
# steps), with the paths fitted to all observations at the chosen network
# penalties.
new_cv_rnc <- function(E, fold_n, foldid, pen, call) {
  lambdas <- pen$lambda
  control <- if (is.null(pen$control)) cv_control(gaussian_family(), NULL, 100L, 1e-8) else pen$control
  # A fold without an error for a pair (an AUC without both classes) is
  # left out of that pair's mean.
  summary <- function(e, sd) {
    ok <- fold_n > 0 & !is.na(e)
    if (!any(ok)) return(NA_real_)
    w <- fold_n[ok] / sum(fold_n[ok])
    m <- sum(w * e[ok])
    if (sd) sqrt(sum(w * (e[ok] - m)^2) / max(1, sum(ok) - 1)) else m
  }
  cvm <- apply(E, c(2, 3), summary, sd = FALSE)
  dim(cvm) <- dim(E)[2:3]
  cvsd <- apply(E, c(2, 3), summary, sd = TRUE)
  dim(cvsd) <- dim(E)[2:3]
  if (all(is.na(cvm)))
    input_error("no fold has a %s: every held-out fold lacks one of the two classes", control$loss)
  sign <- loss_sign(control$loss)
  pick <- cv_choice(sign * cvm, cvsd, vapply(pen$steps, sum, 0))
  fit <- function(i) {
    f <- if (control$family$iterative) {
      path_fit_iterative(pen$d, lambdas[i], pen$G, control$family, control$max_iter,
                         control$tol, FALSE)
    } else {
      path_fit(pen$d, lambdas[i], pen$G)
    }
    new_rnc_path(pen$d, f, pen, lambdas[i], call)
  }
  fit_1se <- fit(pick$lambda_1se)
  fit_min <- if (pick$lambda_min == pick$lambda_1se) fit_1se else fit(pick$lambda_min)
  one <- length(lambdas) == 1
  shape <- function(M) {
    if (one) return(M[1, ])
    dimnames(M) <- list(format(lambdas, digits = 4), paste0("s", seq_along(pen$G)))
    M
  }
  structure(list(cvm = shape(cvm), cvsd = shape(cvsd), cvlo = shape(cvm - cvsd),
                 cvup = shape(cvm + cvsd),
                 fold_errors = if (one) matrix(E[, 1, ], nrow = dim(E)[1]) else E,
                 fold_n = fold_n,
                 index_min = pick$step_min, index_1se = pick$step_1se,
                 lambda_min = lambdas[pick$lambda_min], lambda_1se = lambdas[pick$lambda_1se],
                 penalty_min = pen$ridge[pick$step_min], penalty_1se = pen$ridge[pick$step_1se],
                 penalties = pen$steps, ridge = pen$ridge, scale = pen$scale, lambda = lambdas,
                 foldid = foldid, fit = fit_1se, fit_min = fit_min, family = control$family,
                 loss = control$loss, call = call),
            class = "cv_rnc")
}

# The two choices on the error surface cvm (network penalties, increasing,
# by steps) with standard errors cvsd; `size` orders the steps by how much
# they penalise. "min" is the smallest error; "1se" the most regularised
# pair whose error is within one standard error of it: the largest network
# penalty with such a pair, and at it the step of the largest penalty.
cv_choice <- function(cvm, cvsd, size) {
  at <- arrayInd(which.min(cvm), dim(cvm))
  within <- which(cvm <= cvm[at] + cvsd[at], arr.ind = TRUE)
  if (!nrow(within)) within <- at
  l <- max(within[, 1])
  steps <- within[within[, 1] == l, 2]
  list(lambda_min = at[1], step_min = at[2], lambda_1se = l,
       step_1se = steps[which.max(size[steps])])
}

loss_label <- function(x) {
  switch(if (is.null(x$loss)) "mse" else x$loss, mse = "mean squared error",
         deviance = if (is.null(x$family)) "deviance" else paste(x$family$family, "deviance"),
         misclassification = "misclassification rate", auc = "AUC",
         cindex = "concordance (Harrell's C)")
}

# The path, and the ridge values or step within it, that s selects: a
# choice by name (glmnet's "lambda.1se" and "lambda.min" or the short "1se"
# and "min"), or ridge values of the path at the "1se" network penalty.
cv_step <- function(object, s) {
  if (is.numeric(s)) return(list(fit = object$fit, s = s))
  choices <- c("lambda.1se", "lambda.min", "1se", "min")
  if (!is.character(s) || length(s) != 1 || is.na(s) || !s %in% choices)
    input_error("`s` must be one of %s, or ridge values of the path; not %s",
                paste0("\"", choices, "\"", collapse = ", "), format_value(s))
  if (sub("^lambda\\.", "", s) == "1se") return(list(fit = object$fit, step = object$index_1se))
  list(fit = if (is.null(object$fit_min)) object$fit else object$fit_min, step = object$index_min)
}

#' @method print cv_rnc
#' @export
print.cv_rnc <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  nl <- length(x$lambda)
  folds <- sprintf("%d folds%s", length(x$fold_n),
                   if (identical(x$hold_out, "nodes")) " of whole nodes" else "")
  steps <- length(x$penalties)
  if (nl == 1) {
    cat(sprintf("Cross-validated network-cohesion path (lambda = %s, %s, %d steps)\n",
                format(x$lambda, digits = digits), folds, steps))
  } else {
    cat(sprintf("Cross-validated network-cohesion fits: %d network penalties (lambda %s to %s) x %d coefficient penalties, %s\n",
                nl, format(min(x$lambda), digits = digits), format(max(x$lambda), digits = digits),
                steps, folds))
  }
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  tab <- cv_table(x)
  rows <- c(min = which(tab$min), "1se" = which(tab[["1se"]]))
  cols <- c(if (nl > 1) "lambda", "step", "cvm", "cvsd", if (!is.null(x$ridge)) "penalty")
  tab <- tab[rows, cols, drop = FALSE]
  rownames(tab) <- names(rows)
  print(tab, digits = digits)
  invisible(x)
}

#' Plot a cross-validation
#'
#' With one network penalty: the cross-validated error of each step of the
#' path with its standard error bars, against the coefficient penalty. With
#' several: the error surface as a heat map over the network penalty
#' (`lambda`, horizontal) and the coefficient penalty (vertical), both on the
#' log scale, with contour lines, the smallest error marked by a cross and
#' the one-standard-error choice by a circle.
#'
#' @param x a cross-validation from [cv_rnc()].
#' @param ... further graphical arguments for [graphics::plot()] or
#'   [graphics::image()].
#' @return `x`, invisibly.
#' @method plot cv_rnc
#' @export
plot.cv_rnc <- function(x, ...) {
  ridge <- !is.null(x$ridge) && all(x$ridge > 0)
  ys <- if (ridge) log10(x$ridge) else seq_along(x$penalties)
  ylab <- if (ridge) "log10(penalty)" else "step"
  if (length(x$lambda) > 1) return(plot_cv_surface(x, ys, ylab, ...))
  defaults <- list(x = ys, y = x$cvm, ylim = range(x$cvlo, x$cvup), pch = 20, col = "red",
                   xlab = ylab, ylab = paste("cross-validated", loss_label(x)),
                   main = sprintf("%d-fold cross-validation (lambda = %s)", length(x$fold_n),
                                  format(x$lambda, digits = 3)))
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  graphics::segments(ys, x$cvlo, ys, x$cvup, col = "grey40")
  graphics::abline(v = ys[c(x$index_min, x$index_1se)], lty = 3)
  invisible(x)
}

# The error surface: colours on the log scale of the error, so that the
# valley where the choices lie keeps its detail, with contour lines and the
# bound of the one-standard-error rule dashed.
plot_cv_surface <- function(x, ys, ylab, ...) {
  lx <- log10(x$lambda)
  o <- order(ys)
  z <- x$cvm[, o, drop = FALSE]
  defaults <- list(x = lx, y = ys[o], z = log10(z),
                   col = grDevices::hcl.colors(32, "YlOrRd", rev = TRUE),
                   xlab = "log10(lambda)", ylab = ylab,
                   main = sprintf("%d-fold cross-validated %s", length(x$fold_n), loss_label(x)))
  do.call(graphics::image, utils::modifyList(defaults, list(...)))
  levels <- signif(10^seq(log10(min(z)), log10(max(z)), length.out = 9)[-1], 2)
  graphics::contour(lx, ys[o], z, levels = levels, add = TRUE, col = "grey35", labcex = 0.7)
  best <- x$lambda == x$lambda_min
  sign <- loss_sign(x$loss)
  bound <- x$cvm[best, x$index_min] + sign * x$cvsd[best, x$index_min]
  graphics::contour(lx, ys[o], z, levels = bound, add = TRUE, drawlabels = FALSE, lty = 2, lwd = 2)
  graphics::points(log10(x$lambda_min), ys[x$index_min], pch = 4, cex = 1.6, lwd = 2.5)
  graphics::points(log10(x$lambda_1se), ys[x$index_1se], pch = 1, cex = 1.8, lwd = 2.5)
  # Above the plotting region, where it hides no part of the surface.
  graphics::legend("bottom", c("min (best)", "1se", "1 s.e. from best"), pch = c(4, 1, NA),
                   lty = c(NA, NA, 2), lwd = c(NA, NA, 2), pt.lwd = 2.5, cex = 0.85,
                   horiz = TRUE, bty = "n", xpd = TRUE, inset = c(0, 1))
  invisible(x)
}

#' Coefficients and predictions at a cross-validated penalty
#'
#' `s` chooses the fit as for other cross-validated penalised regressions:
#' by name, or by a ridge value of the path. Arguments are matched by their
#' full names only: a misspelt or unknown one is an error that names it.
#'
#' @param object a cross-validation from [cv_rnc()].
#' @param s the choice to use: `"lambda.1se"` or `"1se"` (the default: the
#'   most regularised pair of network and coefficient penalties within one
#'   standard error of the smallest error), `"lambda.min"` or `"min"` (the
#'   smallest error), or ridge values of the path at the `"1se"` network
#'   penalty, `lambda_1se` (interpolated between steps as in
#'   [coef.rnc_path()]).
#' @param type `"coefficients"` or `"intercepts"`.
#' @return `coef`: a named vector (a matrix with one column per value of a
#'   numeric `s`). `predict`: one prediction per new observation, as from
#'   [predict.rnc_path()] (a matrix for several values of `s`).
#' @examples
#' data(netsim)
#' set.seed(1)
#' cv <- cv_rnc(y ~ x1 + x2, data = netsim, network = netsim_edges,
#'              lambda = 0.1, nfolds = 3, nodes = node)
#' coef(cv, s = "lambda.min")
#' coef(cv, s = cv$penalty_min)
#' head(predict(cv, netsim, nodes = netsim$node))
#' @method coef cv_rnc
#' @export
coef.cv_rnc <- function(object, s = "1se", ..., type = "coefficients") {
  check_no_dots(...)
  at <- cv_step(object, s)
  one_column(coef(at$fit, s = at[["s"]], step = at[["step"]], type = type))
}

# A matrix of one column as a named vector; others as they are.
one_column <- function(m) {
  if (ncol(m) == 1) stats::setNames(m[, 1], rownames(m)) else m
}

#' @param newdata,... new observations and further arguments of
#'   [predict.rnc_path()] (`nodes`, `network`, `type`, ...); `coef` takes
#'   none.
#' @rdname coef.cv_rnc
#' @method predict cv_rnc
#' @export
predict.cv_rnc <- function(object, newdata = NULL, s = "1se", ...) {
  at <- cv_step(object, s)
  one_column(predict(at$fit, newdata, s = at[["s"]], step = at[["step"]], ...))
}

#' @rdname deviance.rnc_path
#' @export
nobs.cv_rnc <- function(object, ...) nobs(object$fit)

#' @rdname glance.rnc_path
#' @method glance cv_rnc
#' @export
glance.cv_rnc <- function(x, ...) {
  check_no_dots(...)
  at <- function(l, k) if (length(x$lambda) == 1) x$cvm[k] else x$cvm[match(l, x$lambda), k]
  pen <- function(v) if (is.null(v)) NA_real_ else v
  data.frame(lambda_min = x$lambda_min, penalty_min = pen(x$penalty_min),
             cvm_min = at(x$lambda_min, x$index_min), lambda_1se = x$lambda_1se,
             penalty_1se = pen(x$penalty_1se), cvm_1se = at(x$lambda_1se, x$index_1se),
             loss = x$loss, nfolds = length(x$fold_n), nobs = nobs(x),
             stringsAsFactors = FALSE)
}

#' @rdname as.data.frame.rnc_path
#' @export
as.data.frame.cv_rnc <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- cv_table(x)
  if (length(x$lambda) == 1) out$lambda <- NULL
  out
}

# One row per network penalty and step.
cv_table <- function(x) {
  nl <- length(x$lambda)
  K <- length(x$penalties)
  grid <- function(v) if (nl == 1) v else as.vector(t(v))
  E <- x$fold_errors
  nonzero <- if (nl == 1) colSums(!is.na(E)) else as.vector(t(apply(!is.na(E), c(2, 3), sum)))
  lam <- rep(x$lambda, each = K)
  step <- rep(seq_len(K), nl)
  out <- data.frame(lambda = lam, step = step,
                    penalty = rep(step_penalties(x$fit), nl),
                    cvm = grid(x$cvm), cvsd = grid(x$cvsd), cvlo = grid(x$cvlo),
                    cvup = grid(x$cvup), nonzero_folds = nonzero,
                    min = lam == x$lambda_min & step == x$index_min, check.names = FALSE)
  out[["1se"]] <- lam == x$lambda_1se & step == x$index_1se
  out
}
