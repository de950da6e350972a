# The network penalty chosen by a criterion (lambda = "gcv" or "aic" in
# rnc()), and the covariates' scale for standardize = TRUE.

#' Choosing the network penalty by REML, ML, GCV or AIC
#'
#' With `lambda = "reml"`, `"ml"`, `"gcv"` or `"aic"`, [rnc()] chooses the
#' network penalty that minimises a criterion of the fit over `log(lambda)`:
#'
#' * `"reml"`, the restricted likelihood of `lambda` ([reml_score()]): the
#'   intercepts read as a Gaussian random effect whose precision is
#'   `lambda L` over the scale; exact for the Gaussian family, Laplace
#'   approximate for the binomial, Poisson and Cox families;
#' * `"ml"`, the marginal likelihood of the same model, with the levels of
#'   the network's components and the unpenalised coefficients held at their
#'   estimates rather than integrated out ([reml_score()] with
#'   `method = "ml"`);
#' * `"gcv"`, the generalised cross-validation score ([gcv()]);
#' * `"aic"`, the AIC ([stats::AIC()] of [logLik.rnc()]).
#'
#' REML is the recommended choice, as it is for [mgcv::gam()]: its curve is
#' smooth with one clear minimum, it is less variable from sample to sample
#' than GCV, and it does not undersmooth. GCV and AIC are prediction
#' criteria that can keep falling as `lambda` shrinks when each node holds
#' one observation (the fit then approaches interpolation), and GCV can have
#' several minima. ML shrinks a little more than REML, since it does not
#' count the degrees of freedom of the free directions; it is the one to
#' compare fits with different fixed covariates. `quasipoisson` fits have
#' no likelihood and take `"gcv"`.
#'
#' The search starts from the two ends of the grid that [cv_rnc()] makes
#' from the network and the data (see there) and their geometric middle.
#' While the smallest criterion lies at an end, it steps outwards from that
#' end, each step twice as long as the last, until the criterion turns. It
#' then minimises the criterion between the neighbours of the best point by
#' [stats::optimize()] (golden section search with parabolic steps), to
#' within 1e-4 on the log scale for REML and ML and 0.01 for GCV and AIC.
#' When the criterion keeps falling to a limit of the model, a factor of
#' 1e4 beyond the ends of the grid (`lambda -> 0`, where every node's
#' intercept is free: node fixed effects; or `lambda -> Inf`, where each
#' connected component has one level), the fit at that limit is returned
#' with a warning of class `tarnwick_lambda_at_limit` whose fields
#' `criterion`, `limit` (`"zero"` or `"infinity"`) and `lambda` name it:
#' the criterion gives no interior choice there.
#'
#' Each evaluation is one fit, with, for GCV and AIC, its effective degrees
#' of freedom by [edf()] with its defaults (exact for networks of up to 3000
#' nodes, otherwise the stochastic estimate from the same 30 probes at every
#' penalty), and for REML and ML the log-determinant of its node system
#' ([reml_score()]: exact from a sparse Cholesky factor where the solve
#' engine takes one, otherwise a stochastic estimate from probes that are the
#' same at every penalty), so that the criterion is a smooth function of
#' `lambda` and the search can follow it.
#'
#' The fit returned is the one with the smallest criterion among those
#' evaluated; it holds `lambda_search`, an object of class
#' `"rnc_lambda_search"`: a list with `criterion` (`"reml"`, `"ml"`,
#' `"gcv"` or `"aic"`), `value` (its value at the chosen penalty),
#' `interval` (the ends of the grid), `limit` (`"zero"`, `"infinity"` or
#' `NA` for an interior minimum) and `evaluations` (a data frame with one
#' row per evaluation, in increasing `lambda`: `lambda`, `criterion` and
#' `edf`, `NA` for the likelihood criteria, which do not need it). `print`
#' and `summary` of the fit show them; `plot(fit$lambda_search)` draws the
#' criterion's curve with the choice marked. Warnings of a fit that stops
#' short are given for the chosen fit only.
#'
#' @name select_lambda
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = "reml", nodes = node)
#' fit$lambda
#' fit$lambda_search
#' plot(fit$lambda_search)
NULL

LAMBDA_CRITERIA <- c("reml", "ml", "gcv", "aic")

# The criterion that `lambda` names, or NULL when it is not a name.
lambda_criterion <- function(lambda) {
  if (!is.character(lambda)) return(NULL)
  if (length(lambda) != 1 || is.na(lambda) || !lambda %in% LAMBDA_CRITERIA)
    input_error("`lambda` must be a number >= 0, \"reml\", \"ml\", \"gcv\" or \"aic\", not %s",
                format_value(lambda))
  lambda
}

# How far beyond the ends of the grid the search goes before it takes the
# model's limit, as a factor.
LIMIT_FACTOR <- 1e4

# The fit (from fit_at(lambda)) that minimises the criterion over log lambda:
# bracketed outwards from the ends of lambda_grid(), then refined.
search_lambda <- function(d, family, criterion, fit_at) {
  if (criterion %in% c("reml", "ml") && family$dispersion == "pearson")
    not_available(family, sprintf("lambda = \"%s\"", criterion),
                  "it needs a likelihood: choose `lambda` by \"gcv\" or by cross-validation")
  ends <- lambda_grid(d, 2, family)
  limits <- log(ends) + log(LIMIT_FACTOR) * c(-1, 1)
  tol <- if (criterion %in% c("reml", "ml")) 1e-4 else 0.01
  seen <- new.env()
  seen$x <- seen$value <- seen$edf <- numeric()
  score <- function(x) {
    hit <- match(x, seen$x)
    if (!is.na(hit)) return(seen$value[hit])
    warned <- list()
    fit <- withCallingHandlers(fit_at(exp(x)), warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    e <- if (criterion %in% c("gcv", "aic")) edf(fit)$total else NA_real_
    value <- criterion_value(fit, e, criterion)
    seen$x <- c(seen$x, x)
    seen$value <- c(seen$value, value)
    seen$edf <- c(seen$edf, e)
    if (is.null(seen$best) || value < seen$best$value)
      seen$best <- list(fit = fit, value = value, warned = warned, x = x)
    if (is.finite(value)) value else .Machine$double.xmax
  }
  for (x in c(log(ends), mean(log(ends)))) score(x)
  limit <- bracket_outwards(score, seen, limits, diff(log(ends)) / 2)
  if (is.na(limit)) {
    o <- order(seen$x)
    at <- match(seen$best$x, seen$x[o])
    stats::optimize(score, seen$x[o][c(at - 1L, at + 1L)], tol = tol)
  }
  best <- seen$best
  for (w in best$warned) warning(w)
  o <- order(seen$x)
  fit <- best$fit
  fit$lambda_search <- structure(
    list(criterion = criterion, value = best$value, interval = ends, limit = limit,
         evaluations = data.frame(lambda = exp(seen$x[o]), criterion = seen$value[o],
                                  edf = seen$edf[o])),
    class = "rnc_lambda_search")
  if (!is.na(limit)) warn_lambda_limit(criterion, limit, fit$lambda)
  fit
}

# Steps outwards from whichever end holds the smallest criterion until the
# criterion turns, each step twice the last; the limit ("zero" or
# "infinity") where it falls all the way to one of `limits`, NA once the
# best point is interior.
bracket_outwards <- function(score, seen, limits, step) {
  repeat {
    lo <- min(seen$x); hi <- max(seen$x)
    at <- seen$best$x
    if (at > lo && at < hi) return(NA_character_)
    side <- if (at == lo) 1L else 2L
    if (at == limits[side]) return(c("zero", "infinity")[side])
    x <- if (side == 1L) max(limits[1], lo - step) else min(limits[2], hi + step)
    score(x)
    step <- 2 * step
  }
}

warn_lambda_limit <- function(criterion, limit, lambda) {
  what <- if (limit == "zero") "lambda -> 0, where every node's intercept is free (node fixed effects)"
          else "lambda -> Inf, where each connected component of the network has one level"
  msg <- sprintf("%s keeps falling towards %s: the fit is at that limit, lambda = %s, and the criterion gives no interior choice; choose `lambda` by another criterion or by cross-validation (cv_rnc())",
                 toupper(criterion), what, format(lambda, digits = 4))
  warning(structure(class = c("tarnwick_lambda_at_limit", "warning", "condition"),
                    list(message = msg, call = NULL, criterion = criterion, limit = limit,
                         lambda = lambda)))
}

# The criterion of a fit with `edf` effective degrees of freedom; NaN (a
# fit with no residual degrees of freedom) counts as Inf.
criterion_value <- function(fit, edf, criterion) {
  v <- switch(criterion,
              gcv = gcv_score(fit, edf),
              aic = {
                ll <- fit_loglik(fit, edf)
                -2 * as.numeric(ll) + 2 * attr(ll, "df")
              },
              likelihood_score(fit, criterion)$value)
  if (is.na(v)) Inf else v
}

describe_search <- function(search, digits = 4) {
  if (is.null(search)) return("")
  sprintf(" (minimises %s over %s to %s: %s, %d fits%s)", toupper(search$criterion),
          format(min(search$evaluations$lambda), digits = digits),
          format(max(search$evaluations$lambda), digits = digits),
          format(search$value, digits = digits), nrow(search$evaluations),
          if (is.null(search$limit) || is.na(search$limit)) ""
          else sprintf("; at the limit lambda -> %s", if (search$limit == "zero") "0" else "Inf"))
}

#' @export
print.rnc_lambda_search <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  ev <- x$evaluations
  best <- which.min(ev$criterion)
  cat(sprintf("%s search over lambda, %d fits: minimum %s at lambda = %s%s\n",
              toupper(x$criterion), nrow(ev), format(x$value, digits = digits),
              format(ev$lambda[best], digits = digits),
              if (is.na(x$limit)) "" else sprintf(" (the limit lambda -> %s)",
                                                  if (x$limit == "zero") "0" else "Inf")))
  shown <- ev
  shown$chosen <- ifelse(seq_len(nrow(ev)) == best, "<", "")
  if (all(is.na(shown$edf))) shown$edf <- NULL
  print(format(shown, digits = digits), row.names = FALSE)
  invisible(x)
}

#' @export
plot.rnc_lambda_search <- function(x, ...) {
  ev <- x$evaluations
  ok <- is.finite(ev$criterion)
  best <- which.min(ev$criterion)
  graphics::plot(log10(ev$lambda[ok]), ev$criterion[ok], type = "b", pch = 19, cex = 0.7,
                 xlab = expression(log[10](lambda)), ylab = toupper(x$criterion),
                 main = sprintf("%s against the network penalty", toupper(x$criterion)), ...)
  graphics::points(log10(ev$lambda[best]), ev$criterion[best], pch = 21, cex = 1.8, lwd = 2,
                   col = "red")
  graphics::abline(v = log10(x$interval), lty = 3, col = "grey50")
  label <- sprintf("chosen: lambda = %s%s", format(ev$lambda[best], digits = 3),
                   if (is.na(x$limit)) "" else " (at the limit of the search)")
  graphics::mtext(label, side = 3, line = 0.2, cex = 0.8, col = "red")
  invisible(x)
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
