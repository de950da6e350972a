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
  if (loss_sign(x$loss) < 0) names(rows)[1] <- "max"
  cols <- c(if (nl > 1) "lambda", "step", "cvm", "cvsd", if (!is.null(x$ridge)) "penalty")
  tab <- tab[rows, cols, drop = FALSE]
  rownames(tab) <- names(rows)
  print(tab, digits = digits)
  invisible(x)
}

#' Plot a cross-validation
#'
#' With one network penalty: the cross-validated error of each step of the
#' path with its standard error bars, against the coefficient penalty on the
#' axis of [plot.rnc_path()] (largest penalty on the left), the two choices
#' marked by dotted lines labelled `min` (or `max`, for the AUC and the
#' concordance, which are maximised) and `1se` above the plot. The vertical
#' range is that of the informative errors: where the worst errors (those of
#' the most heavily shrunk steps, typically) would flatten the rest, it
#' stops at the upper quartile of the bars (the lower, for a maximised
#' measure), and the points beyond it are drawn as triangles at its edge.
#'
#' With several network penalties: the error surface as a heat map over the
#' network penalty (`lambda`, horizontal) and the coefficient penalty
#' (vertical), both on the log scale, with a colour key on the right,
#' labelled contour lines, the best pair marked by a cross and the
#' one-standard-error choice by a circle, and the dashed contour of the
#' errors one standard error from the best. Light colours are always the
#' better errors: low ones for the losses that are minimised, high ones for
#' the AUC and the concordance. The losses that are minimised are coloured
#' on the log scale of the error, so that the valley where the choices lie
#' keeps its detail.
#'
#' @param x a cross-validation from [cv_rnc()].
#' @param ... further graphical arguments for [graphics::plot()] or
#'   [graphics::image()].
#' @return `x`, invisibly.
#' @method plot cv_rnc
#' @export
plot.cv_rnc <- function(x, ...) {
  if (length(x$lambda) > 1) return(plot_cv_surface(x, ...))
  ax <- penalty_axis(x)
  args <- list(...)
  sign <- loss_sign(x$loss)
  ylim <- if (is.null(args$ylim)) cv_zoom(x, sign) else args$ylim
  main <- if (is.null(args$main))
    sprintf("%d-fold cross-validation (lambda = %s)", length(x$fold_n), format(x$lambda, digits = 3))
  else args$main
  inside <- x$cvm >= ylim[1] & x$cvm <= ylim[2]
  defaults <- list(x = ax$x[inside], y = x$cvm[inside], ylim = ylim, xlim = ax$xlim, log = ax$log,
                   pch = 20, col = "red", xlab = ax$label,
                   ylab = paste("cross-validated", loss_label(x)))
  do.call(graphics::plot, utils::modifyList(defaults, c(args, list(main = ""))))
  graphics::segments(ax$x, pmax(x$cvlo, ylim[1]), ax$x, pmin(x$cvup, ylim[2]), col = "grey40")
  graphics::points(ax$x, x$cvm, pch = 20, col = defaults$col)
  out <- !inside
  if (any(out))
    graphics::points(ax$x[out], ifelse(x$cvm[out] > ylim[2], ylim[2], ylim[1]),
                     pch = ifelse(x$cvm[out] > ylim[2], 2, 6), col = defaults$col, xpd = TRUE)
  graphics::abline(v = ax$x[c(x$index_min, x$index_1se)], lty = 3)
  top_penalty_axis(ax, main)
  best <- if (sign > 0) "min" else "max"
  if (x$index_min == x$index_1se) {
    graphics::mtext(paste(best, "= 1se"), side = 3, at = ax$x[x$index_min], line = 0.2, cex = 0.8)
  } else {
    # the two labels side by side, each on the side of its line away from
    # the other
    left <- graphics::grconvertX(ax$x[x$index_min], "user", "npc") <
      graphics::grconvertX(ax$x[x$index_1se], "user", "npc")
    graphics::mtext(best, side = 3, at = ax$x[x$index_min], line = 0.2, cex = 0.8,
                    adj = if (left) 1 else 0)
    graphics::mtext("1se", side = 3, at = ax$x[x$index_1se], line = 0.2, cex = 0.8,
                    adj = if (left) 0 else 1)
  }
  invisible(x)
}

# The vertical range of the one-lambda plot: every bar, unless the worst
# errors lie more than ten standard errors (those of the best step) from
# the best; then it stops there, which keeps the choices and the rise away
# from them in view.
cv_zoom <- function(x, sign) {
  full <- range(x$cvlo, x$cvup, na.rm = TRUE)
  best <- x$cvm[x$index_min]
  se <- x$cvsd[x$index_min]
  edge <- best + sign * 10 * se
  if (!is.finite(se) || se <= 0 || (if (sign > 0) full[2] <= edge else full[1] >= edge))
    return(full)
  if (sign > 0) c(full[1], edge) else c(edge, full[2])
}

# The error surface: colours with a key, contour lines, the choices and the
# bound of the one-standard-error rule dashed.
plot_cv_surface <- function(x, ...) {
  ax <- penalty_axis(x)
  ys <- if (ax$log == "x") log10(ax$x) else ax$x
  ylab <- if (ax$log == "x") sub("ridge penalty \\(log scale", "log10(ridge penalty", ax$label)
          else "step"
  lx <- log10(x$lambda)
  o <- order(ys)
  z <- x$cvm[, o, drop = FALSE]
  sign <- loss_sign(x$loss)
  sc <- surface_colours(z, sign)
  logged <- sc$logged
  zc <- sc$z
  zr <- sc$zlim
  cols <- sc$cols
  mar <- graphics::par("mar")
  op <- graphics::par(mar = c(mar[1:3], max(mar[4], 7.5)))
  on.exit(graphics::par(op))
  main <- sprintf("%d-fold cross-validated %s", length(x$fold_n), loss_label(x))
  defaults <- list(x = lx, y = ys[o], z = zc, zlim = zr, col = cols, xlab = "log10(lambda)",
                   ylab = ylab, main = main)
  args <- utils::modifyList(defaults, list(...))
  do.call(graphics::image, args)
  levels <- if (logged) key_ticks(range(z, na.rm = TRUE), TRUE) else pretty(zc, 6)
  levels <- levels[levels > min(z, na.rm = TRUE) & levels < max(z, na.rm = TRUE)]
  # (a flat surface has no contours)
  flat <- diff(range(z, na.rm = TRUE)) == 0
  if (length(levels) && !flat)
    graphics::contour(lx, ys[o], z, levels = levels, add = TRUE, col = "grey20", labcex = 0.9)
  best <- x$lambda == x$lambda_min
  bound <- x$cvm[best, x$index_min] + sign * x$cvsd[best, x$index_min]
  if (!flat && is.finite(bound))
    graphics::contour(lx, ys[o], z, levels = bound, add = TRUE, drawlabels = FALSE, lty = 2,
                      lwd = 2)
  graphics::points(log10(x$lambda_min), ys[x$index_min], pch = 4, cex = 1.6, lwd = 2.5)
  graphics::points(log10(x$lambda_1se), ys[x$index_1se], pch = 1, cex = 1.8, lwd = 2.5)
  colour_key(args$col, args$zlim, logged, loss_label(x))
  # Below the title, above the plotting region, where it hides no part of
  # the surface.
  graphics::legend("bottom", c(if (sign > 0) "min (best)" else "max (best)", "1se",
                               "1 s.e. from best"), pch = c(4, 1, NA),
                   lty = c(NA, NA, 2), lwd = c(NA, NA, 2), pt.lwd = 2.5, cex = 0.85,
                   horiz = TRUE, bty = "n", xpd = TRUE, inset = c(0, 1))
  invisible(x)
}

# The colour scale of an error surface z whose better values are the lower
# ones (sign 1) or the higher ones (sign -1): the values coloured (log10 of
# a positive minimised loss), their range and the colours, from that of
# the lowest to that of the highest, the light end always the better one.
surface_colours <- function(z, sign) {
  logged <- sign > 0 && all(z > 0, na.rm = TRUE)
  zc <- if (logged) log10(z) else z
  zr <- range(zc, na.rm = TRUE)
  if (diff(zr) == 0) zr <- zr + c(-0.5, 0.5) * max(abs(zr[1]), 1e-8)
  # the palette runs from dark to light; reversed, from light to dark
  list(z = zc, zlim = zr, logged = logged,
       cols = grDevices::hcl.colors(32, "YlOrRd", rev = sign > 0))
}

# Round values within the range r of an error, for the key and the
# contours: evenly spread on the log scale for a logged error (1, 2, 5
# times powers of ten where the range is wide).
key_ticks <- function(r, logged) {
  ticks <- if (logged && r[2] > 5 * r[1]) {
    t <- outer(c(1, 2, 5), 10^(floor(log10(r[1])):ceiling(log10(r[2]))))
    sort(as.vector(t))
  } else pretty(r, 5)
  ticks <- ticks[ticks >= r[1] & ticks <= r[2]]
  if (length(ticks) < 3) ticks <- signif(seq(r[1], r[2], length.out = 4), 2)
  ticks
}

# A colour key in the right margin for colours `cols` over zlim, labelled
# in the units of the error (the colour scale being log10 of it when
# `logged`).
colour_key <- function(cols, zlim, logged, label) {
  usr <- graphics::par("usr")
  x0 <- graphics::grconvertX(1.03, "npc", "user")
  x1 <- graphics::grconvertX(1.07, "npc", "user")
  breaks <- seq(usr[3], usr[4], length.out = length(cols) + 1)
  graphics::rect(x0, breaks[-length(breaks)], x1, breaks[-1], col = cols, border = NA, xpd = TRUE)
  graphics::rect(x0, usr[3], x1, usr[4], border = "grey30", xpd = TRUE)
  ticks <- key_ticks(if (logged) 10^zlim else zlim, logged)
  pos <- if (logged) log10(ticks) else ticks
  at <- usr[3] + (pos - zlim[1]) / diff(zlim) * (usr[4] - usr[3])
  graphics::segments(x1, at, graphics::grconvertX(1.085, "npc", "user"), at, xpd = TRUE)
  graphics::text(graphics::grconvertX(1.095, "npc", "user"), at, format(ticks), adj = c(0, 0.5),
                 cex = 0.75, xpd = TRUE)
  # the title just beyond the longest tick label
  right <- graphics::grconvertX(1.095, "npc", "inches") - graphics::grconvertX(1, "npc", "inches") +
    max(graphics::strwidth(format(ticks), units = "inches", cex = 0.75))
  graphics::mtext(label, side = 4, line = right / graphics::par("csi") + 0.3, cex = 0.8)
  invisible()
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
