# The methods of one fit of rnc(): print, coefficients, fitted values and
# residuals, formula, model matrix and model frame.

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
