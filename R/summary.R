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
#' @param ... for `summary`, further arguments for [edf()] (`method`,
#'   `probes`, `seed`); unused by `print`.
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
summary.rnc <- function(object, ...) {
  parts <- inference_parts(object, ...)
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
  fmt <- function(v) format(v, digits = digits)
  if (!is.null(x$call)) cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(sprintf("\nNetwork: %d nodes, %d edges, %d connected component%s; %d observations (%s)\n",
              x$nodes, x$edges, x$components, if (x$components > 1) "s" else "", x$nobs,
              if (x$form == "observation") "one intercept each" else "one intercept per node"))
  cat(sprintf("Network penalty: lambda = %s%s\n", fmt(x$lambda),
              describe_search(x$lambda_search, digits)))
  cat("Coefficient penalty:", x$penalty, "\n")
  cat("\nCoefficients (standard errors from the posterior given the penalties):\n")
  if (nrow(x$coefficients)) {
    stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                        na.print = "NA", ...)
  } else {
    cat("(none)\n")
  }
  cat("\nIntercepts:\n")
  print(x$intercepts, digits = digits)
  cat(describe_unbounded(x$unbounded))
  cat(sprintf("\nEffective degrees of freedom: %s (intercepts %s, coefficients %s; %s)\n",
              fmt(x$edf$total), fmt(x$edf$intercepts), fmt(x$edf$coefficients),
              describe_edf_method(x$edf, digits)))
  if (x$family$dispersion == "deviance") {
    cat(sprintf("Residual standard error: %s on %s residual degrees of freedom\n",
                fmt(x$sigma), fmt(x$df.residual)))
    cat(sprintf("Residual sum of squares: %s,  AIC: %s,  BIC: %s,  GCV: %s\n", fmt(x$deviance),
                fmt(x$aic), fmt(x$bic), fmt(x$gcv)))
  } else {
    cat(sprintf("(Dispersion parameter for the %s family %s %s)\n", x$family$family,
                if (x$family$dispersion == "fixed") "taken to be" else "estimated as",
                fmt(x$dispersion)))
    cat(sprintf("Residual deviance: %s on %s residual degrees of freedom\n", fmt(x$deviance),
                fmt(x$df.residual)))
    cat(sprintf("AIC: %s,  BIC: %s,  GCV: %s\n", fmt(x$aic), fmt(x$bic), fmt(x$gcv)))
    cat("\n", describe_stop(x), "\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

# The line on intercepts at -Inf and Inf, empty without any.
describe_unbounded <- function(counts) {
  if (is.null(counts) || !any(counts > 0)) return("")
  sprintf("(besides %d at -Inf and %d at Inf: components whose responses are all 0 or all 1)\n",
          counts[["below"]], counts[["above"]])
}
