# summary() of a fit of rnc() and its print method.

#' Summary of a network-cohesion fit
#'
#' Gathers the inference for a fit: the coefficient table with standard
#' errors from [vcov.rnc()] (the posterior covariance given the penalties),
#' t statistics on [df.residual.rnc()] degrees of freedom for a Gaussian
#' fit and z statistics for a binomial one, with their two-sided p-values;
#' the effective degrees of freedom and their split ([edf()]); the scale,
#' deviance, AIC, BIC and GCV score ([sigma.rnc()], [logLik.rnc()],
#' [gcv()]); the size of the network and the spread of the fitted
#' intercepts; for a binomial fit, how the reweighted loop ended. The
#' p-values treat `lambda` and the penalty as fixed: where they were chosen
#' from the same data (`lambda = "gcv"`, cross-validation) they are
#' somewhat optimistic.
#'
#' @param object a fit from [rnc()].
#' @param x a summary from `summary.rnc()`.
#' @param digits significant digits to print.
#' @param signif.stars whether to mark p-values with stars, as
#'   [stats::printCoefmat()] does.
#' @param method,probes,seed how the effective degrees of freedom are
#'   computed; see [edf()].
#' @param ... for `print`, further arguments of [stats::printCoefmat()];
#'   unused by `summary`. An argument that neither takes is an error.
#' @return An object of class `"summary.rnc"`: a list with `call`,
#'   `family`, `form`, `nobs`, `nodes`, `edges`, `components` (connected
#'   components of the network), `lambda`, `lambda_search`, `penalty` (a
#'   description), `coefficients` (the table), `vcov`, `edf` (from [edf()]),
#'   `sigma`, `df.residual`, `deviance`, `logLik`, `aic`, `bic`, `gcv`,
#'   `intercepts` (the quantiles of the finite fitted intercepts and their
#'   standard deviation), `unbounded` (how many intercepts are at `-Inf` and
#'   at `Inf`: binomial components whose responses are all 0 or all 1) and,
#'   for a binomial fit, `converged`, `iter` and `stop_reason`.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' summary(fit)
#' fitb <- rnc(yb ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'             lambda = 0.1, nodes = node, family = "binomial")
#' summary(fitb)
summary.rnc <- function(object, method = c("auto", "exact", "stochastic"), probes = 30L,
                        seed = 1L, ...) {
  check_no_dots(...)
  parts <- inference_parts(object, method, probes, seed)
  L <- object$laplacian
  ll <- fit_loglik(object, parts$edf$total)
  df <- attr(ll, "df")
  a <- unname(object$intercepts)
  # intercepts at -Inf or Inf (unbounded binomial components) are counted
  # apart, and the spread is that of the finite ones
  unbounded <- c(below = sum(a == -Inf), above = sum(a == Inf))
  a <- a[is.finite(a)]
  spread <- c(stats::quantile(a, c(0, 0.25, 0.5, 0.75, 1), names = FALSE),
              if (length(a) > 1) stats::sd(a) else NA_real_)
  names(spread) <- c("Min", "1Q", "Median", "3Q", "Max", "SD")
  out <- list(call = object$call, family = object$family, form = object$form,
              nobs = parts$nobs, nodes = nrow(L), edges = edge_count(L),
              components = length(unique(graph_components(L))), lambda = object$lambda,
              lambda_search = object$lambda_search, penalty = describe_fit_penalty(object),
              coefficients = coef_table(object, parts), vcov = parts$vcov, edf = parts$edf,
              sigma = parts$sigma, df.residual = parts$df.residual,
              deviance = stats::deviance(object), logLik = ll,
              aic = -2 * as.numeric(ll) + 2 * df, bic = -2 * as.numeric(ll) + log(parts$nobs) * df,
              gcv = gcv_score(object, parts$edf$total), intercepts = spread,
              unbounded = unbounded, dispersion = parts$sigma^2)
  if (object$family$iterative) out[c("converged", "iter", "stop_reason")] <-
    object[c("converged", "iter", "stop_reason")]
  structure(out, class = "summary.rnc")
}

#' @rdname summary.rnc
#' @export
print.summary.rnc <- function(x, digits = max(3L, getOption("digits") - 3L),
                              signif.stars = getOption("show.signif.stars"), ...) {
  check_no_dots_but(list(...), names(formals(stats::printCoefmat)))
  fmt <- function(v) format(v, digits = digits)
  cat_call(x$call, "\nCall:\n")
  cat("\n")
  cat_wrapped(sprintf("Network: %d nodes, %d edges, %d connected component%s; %d observations (%s)",
                      x$nodes, x$edges, x$components, if (x$components > 1) "s" else "", x$nobs,
                      if (x$form == "observation") "one intercept each" else "one intercept per node"))
  cat_wrapped(sprintf("Network penalty: lambda = %s%s", fmt(x$lambda),
                      describe_search(x$lambda_search, digits)))
  cat_wrapped("Coefficient penalty: ", x$penalty)
  cat("\n")
  cat_wrapped("Coefficients (standard errors from the posterior given the penalties):")
  if (nrow(x$coefficients)) {
    stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                        na.print = "NA", ...)
  } else {
    cat("(none)\n")
  }
  cat("\nIntercepts:\n")
  print(x$intercepts, digits = digits)
  cat_wrapped(describe_unbounded(x$unbounded))
  cat("\n")
  cat_wrapped(sprintf("Effective degrees of freedom: %s (intercepts %s, coefficients %s; %s)",
                      fmt(x$edf$total), fmt(x$edf$intercepts), fmt(x$edf$coefficients),
                      describe_edf_method(x$edf, digits)))
  if (x$family$dispersion == "deviance") {
    cat_wrapped(sprintf("Residual standard error: %s on %s residual degrees of freedom",
                        fmt(x$sigma), fmt(x$df.residual)))
    cat_wrapped(sprintf("Residual sum of squares: %s,  AIC: %s,  BIC: %s,  GCV: %s",
                        fmt(x$deviance), fmt(x$aic), fmt(x$bic), fmt(x$gcv)))
  } else {
    cat_wrapped(sprintf("(Dispersion parameter for the %s family %s %s)", x$family$family,
                        if (x$family$dispersion == "fixed") "taken to be" else "estimated as",
                        fmt(x$dispersion)))
    cat_wrapped(sprintf("Residual deviance: %s on %s residual degrees of freedom",
                        fmt(x$deviance), fmt(x$df.residual)))
    cat_wrapped(sprintf("AIC: %s,  BIC: %s,  GCV: %s", fmt(x$aic), fmt(x$bic), fmt(x$gcv)))
    cat("\n")
    cat_wrapped(describe_stop(x))
  }
  cat("\n")
  invisible(x)
}

# The line on intercepts at -Inf and Inf, empty without any.
describe_unbounded <- function(counts) {
  if (is.null(counts) || !any(counts > 0)) return("")
  sprintf("(besides %d at -Inf and %d at Inf: components whose responses are all 0 or all 1)",
          counts[["below"]], counts[["above"]])
}

# Lines of text broken to the console width, continuation lines indented,
# as one string.
wrapped <- function(lines, indent = 2L) {
  width <- max(getOption("width") - 1L, 20L)
  paste(unlist(lapply(lines, function(line) {
    if (nchar(line) <= width) return(line)
    lead <- nchar(line) - nchar(sub("^ +", "", line))  # a line's own indent is kept
    strwrap(line, width = width, indent = lead, exdent = lead + indent)
  })), collapse = "\n")
}

cat_wrapped <- function(..., indent = 2L) {
  text <- paste0(...)
  if (nzchar(text)) cat(wrapped(strsplit(text, "\n", fixed = TRUE)[[1L]], indent), "\n", sep = "")
}

# The call of a fit as printed, broken to the console width.
cat_call <- function(call, prefix = "Call:\n") {
  if (is.null(call)) return(invisible())
  # deparse() breaks lines after its cutoff, not before it
  text <- deparse(call, width.cutoff = max(20L, min(getOption("width") - 20L, 500L)))
  cat(prefix, wrapped(text, indent = 4L), "\n", sep = "")
}

#' Compare nested network-cohesion fits
#'
#' A table of the deviance, effective degrees of freedom and AIC of two or
#' more fits of the same observations (the same response, weights and
#' family), in the order given, with each fit's differences from the one
#' before it. There is no test: the fits are penalised, their effective
#' degrees of freedom are not whole numbers of free parameters, and the
#' difference of deviances of nested penalised fits does not follow the
#' chi-squared distribution on the difference of effective degrees of
#' freedom that [stats::anova.glm()] refers it to. Compare the AIC instead
#' (lower is better; it charges each fit its effective degrees of freedom,
#' as [logLik.rnc()] counts them).
#'
#' @param object,... fits from [rnc()] of the same observations.
#' @return A data frame of class `"anova"`, one row per fit, with the
#'   columns `lambda`, `edf` (effective degrees of freedom), `Resid. Dev`
#'   (the deviance), `AIC`, and `Diff. edf`, `Diff. Dev`, `Diff. AIC` (each
#'   fit's less the previous one's).
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' anova(update(fit, . ~ . - x3), fit)
anova.rnc <- function(object, ...) {
  fits <- c(list(object), list(...))
  labels <- names(fits)
  if (!is.null(labels) && any(nzchar(labels[-1L])))
    input_error("anova() of fits takes only fits, but was given %s: there is no test to choose (compare the AIC of the fits)",
                paste0("`", labels[nzchar(labels)], "`", collapse = ", "))
  bad <- which(!vapply(fits, inherits, TRUE, "rnc"))
  if (length(bad))
    input_error("anova() compares fits from rnc(), but argument %d is %s", bad[1],
                describe_class(fits[[bad[1]]]))
  if (length(fits) < 2)
    input_error("anova() compares two or more fits of the same data, one nested in the next (a fit without a covariate, or with a larger `lambda`); for one fit see summary() or AIC()")
  check_same_data(fits)
  edf <- vapply(fits, function(f) edf(f)$total, 0)
  aic <- vapply(seq_along(fits), function(k) {
    ll <- fit_loglik(fits[[k]], edf[k])
    -2 * as.numeric(ll) + 2 * attr(ll, "df")
  }, 0)
  dev <- vapply(fits, stats::deviance, 0)
  step <- function(v) c(NA, diff(v))
  table <- data.frame(lambda = vapply(fits, `[[`, 0, "lambda"), edf = edf, dev = dev,
                      AIC = aic, d_edf = step(edf), d_dev = step(dev), d_aic = step(aic))
  names(table) <- c("lambda", "edf", "Resid. Dev", "AIC", "Diff. edf", "Diff. Dev", "Diff. AIC")
  row.names(table) <- as.character(seq_along(fits))
  models <- vapply(seq_along(fits), function(k) {
    f <- fits[[k]]
    what <- if (!is.null(f$formula)) deparse(f$formula) else deparse(f$call)
    sprintf("Model %d: %s", k, paste(trimws(what), collapse = " "))
  }, "")
  structure(table, class = c("anova", "data.frame"),
            heading = c(paste0(wrapped(paste0("Deviance and AIC of network-cohesion fits (",
                                              family_label(object$family), ")")), "\n"),
                        paste0(wrapped(c(models, "(no test: deviance differences of penalised fits have no chi-squared reference; lower AIC is better)")),
                               "\n")))
}

# Fits that anova() compares must be fits of the same observations.
check_same_data <- function(fits) {
  first <- fits[[1L]]
  for (k in seq_along(fits)[-1L]) {
    f <- fits[[k]]
    if (!identical(family_label(f$family), family_label(first$family)))
      input_error("fit %d is a %s fit but fit 1 is a %s fit: anova() compares fits of one family",
                  k, family_label(f$family), family_label(first$family))
    weights <- function(f) if (is.null(f$weights)) rep(1, length(f$y)) else f$weights
    same <- length(f$y) == length(first$y) &&
      isTRUE(all.equal(f$y, first$y, check.attributes = FALSE)) &&
      isTRUE(all.equal(weights(f), weights(first), check.attributes = FALSE))
    if (!same)
      input_error("fit %d is not a fit of the observations of fit 1 (%d observations against %d, or other responses or weights): anova() compares fits of the same data",
                  k, length(f$y), length(first$y))
  }
}

#' @importFrom stats anova model.frame
NULL

edge_count <- function(L) length(off_diagonal(L)@x) %/% 2L

describe_stop <- function(x) {
  switch(x$stop_reason,
         converged = sprintf("Converged after %d iterations.", x$iter),
         max_iter = sprintf("Stopped at the iteration cap (%d iterations) before converging.", x$iter),
         stalled = sprintf("Stopped after %d iterations before converging: no step lowered the penalised deviance further.", x$iter),
         diverged = sprintf("Stopped after %d iterations: the responses are separated, and the optimum is infinite.", x$iter))
}
