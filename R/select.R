# The network penalty chosen by a criterion (lambda = "gcv" or "aic" in
# rnc()), and the covariates' scale for standardize = TRUE.

#' Choosing the network penalty by GCV or AIC
#'
#' With `lambda = "gcv"` or `lambda = "aic"`, [rnc()] chooses the network
#' penalty that minimises the generalised cross-validation score ([gcv()])
#' or the AIC ([stats::AIC()] of [logLik.rnc()]) of the fit. The criterion
#' is minimised over `log(lambda)` by [stats::optimize()] (golden section
#' search with parabolic steps, to within 0.01 on the log scale), and at
#' the two ends of the grid that [cv_rnc()] makes from the network and the data (see
#' there): from a penalty at which the intercepts are nearly free to one at
#' which they nearly coincide on each connected component. Each evaluation
#' is one fit and its effective degrees of freedom by [edf()] with its
#' defaults: exact for networks of up to 3000 nodes, otherwise the
#' stochastic estimate from the same 30 probes at every penalty, so that the
#' criterion is a smooth function of `lambda` and the search can follow it.
#' The search finds a local minimum; the criterion is usually unimodal in
#' `log(lambda)`, and `lambda_search$evaluations` shows the curve it saw.
#' With one observation per node, the AIC can fall steadily as `lambda`
#' shrinks and the fit approaches interpolation (its maximum-likelihood
#' scale goes to 0 faster than its degrees of freedom grow); it then picks
#' the smallest `lambda` of the interval, and GCV is the better guide.
#'
#' The fit returned is the one with the smallest criterion among those
#' evaluated; it holds `lambda_search`, a list with `criterion` (`"gcv"` or
#' `"aic"`), `value` (its value at the chosen penalty), `interval` (the ends
#' of the search) and `evaluations` (a data frame with one row per
#' evaluation, in increasing `lambda`: `lambda`, `criterion` and `edf`).
#' `print` and `summary` show them. Warnings of a binomial fit that stops
#' short are given for the chosen fit only.
#'
#' @name select_lambda
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = "gcv", nodes = node)
#' fit$lambda
#' with(fit$lambda_search$evaluations, plot(log10(lambda), criterion))
NULL

# The criterion that `lambda` names, or NULL when it is not a name.
lambda_criterion <- function(lambda) {
  if (!is.character(lambda)) return(NULL)
  if (length(lambda) != 1 || is.na(lambda) || !lambda %in% c("gcv", "aic"))
    input_error("`lambda` must be a number >= 0, \"gcv\" or \"aic\", not %s", format_value(lambda))
  lambda
}

# The fit (from fit_at(lambda)) that minimises the criterion over log lambda
# between the ends of lambda_grid().
search_lambda <- function(d, family, criterion, fit_at) {
  ends <- lambda_grid(d, 2, family)
  lambdas <- values <- edfs <- numeric()
  best <- NULL
  score <- function(log_lambda) {
    warned <- list()
    fit <- withCallingHandlers(fit_at(exp(log_lambda)), warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    e <- edf(fit)$total
    value <- criterion_value(fit, e, criterion)
    lambdas <<- c(lambdas, fit$lambda)
    values <<- c(values, value)
    edfs <<- c(edfs, e)
    if (is.null(best) || value < best$value) best <<- list(fit = fit, value = value, warned = warned)
    if (is.finite(value)) value else .Machine$double.xmax
  }
  stats::optimize(score, log(ends), tol = 0.01)
  # the search comes within its tolerance of the ends; a criterion that
  # falls all the way to an end takes that end
  for (end in log(ends)) score(end)
  for (w in best$warned) warning(w)
  o <- order(lambdas)
  fit <- best$fit
  fit$lambda_search <- list(criterion = criterion, value = best$value, interval = ends,
                            evaluations = data.frame(lambda = lambdas[o], criterion = values[o],
                                                     edf = edfs[o]))
  fit
}

# The criterion of a fit with `edf` effective degrees of freedom; NaN (a
# fit with no residual degrees of freedom) counts as Inf.
criterion_value <- function(fit, edf, criterion) {
  v <- if (criterion == "gcv") {
    gcv_score(fit, edf)
  } else {
    ll <- fit_loglik(fit, edf)
    -2 * as.numeric(ll) + 2 * attr(ll, "df")
  }
  if (is.na(v)) Inf else v
}

describe_search <- function(search, digits = 4) {
  if (is.null(search)) return("")
  sprintf(" (minimises %s over %s to %s: %s, %d fits)", toupper(search$criterion),
          format(search$interval[1], digits = digits), format(search$interval[2], digits = digits),
          format(search$value, digits = digits), nrow(search$evaluations))
}

# The standard deviation of each covariate, weighted by the fit's weights
# (about the weighted mean, over the total weight); 1 for a covariate that
# is constant to rounding.
covariate_scale <- function(d) {
  w <- prior_weights(d)
  X <- d$X
  mean <- colSums(w * X) / sum(w)
  Xc <- X - rep(mean, each = nrow(X))
  s <- sqrt(colSums(w * Xc^2) / sum(w))
  big <- vapply(seq_len(ncol(X)), function(j) max(abs(X[, j])), 0)
  ifelse(s > 1e-10 * big, s, 1)
}

# The coefficient penalty of a fit as it was given.
describe_fit_penalty <- function(x, digits = 4) {
  if (is.null(x$scale)) return(describe_penalty(x$penalty, digits))
  paste(describe_penalty(x$standardized_penalty, digits), "on the standardised covariates")
}
