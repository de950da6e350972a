# Tidy data frames of fits, paths and cross-validations, for the generics
# that the generics package defines (and broom users call).

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

#' Tidy data frames of a network-cohesion fit
#'
#' `tidy` gives one row per coefficient, with the standard errors,
#' statistics and p-values of [summary.rnc()] and optionally the intervals
#' of [confint.rnc()], or one row per network node with its intercept and
#' the intercept's posterior standard deviation ([node_effects()]).
#' `glance` gives one row for the whole fit. `augment` adds to the data of
#' the fit one column each for the fitted values, the residuals, the node
#' and the node's intercept; with `newdata`, it adds the predictions for
#' those rows instead.
#'
#' @param x a fit from [rnc()], a path from [rnc_path()] or a
#'   cross-validation from [cv_rnc()].
#' @param type `"coefficients"` or `"intercepts"`.
#' @param conf.int,conf.level whether to add the columns `conf.low` and
#'   `conf.high` of confidence intervals, and their level.
#' @param exponentiate whether to give `exp()` of the estimates and of the
#'   interval ends (odds ratios of a logit link, rate or hazard ratios of a
#'   log link or a Cox fit), as broom does for `glm` fits; the standard
#'   errors stay on the link scale. Only for fits with a log or logit link.
#' @param data for `augment`: the data the fit was made from, one row per
#'   observation of the fit; for a formula fit whose `na.action` dropped
#'   rows, the data with those rows (they are dropped, or, with
#'   `na.exclude`, kept with `NA` in the new columns). Without it, the
#'   response and the covariate columns of the fit.
#' @param newdata for `augment`: new observations to predict, as
#'   [predict.rnc()] takes them (their nodes from `...`, or for a formula
#'   fit from the column that the fit took its nodes from).
#' @param type.predict for `augment`: the scale of `.fitted`, `"response"`
#'   (the mean: probabilities for a binomial fit) or `"link"`.
#' @param ... for `tidy` of the coefficients and `glance`, further arguments
#'   for [edf()] (`method`, `probes`, `seed`); for `tidy` of the intercepts,
#'   those of [node_effects()] (`method`, `samples`, `seed`); for `augment`
#'   with `newdata`, those of [predict.rnc()] (`nodes`, `network`, ...);
#'   unused otherwise.
#' @return A data frame. `tidy`: columns `term`, `estimate`, `std.error`,
#'   `statistic`, `p.value` (and `conf.low`, `conf.high`) for the
#'   coefficients; `term` (the node), `estimate` and `std.error` (and
#'   `conf.low`, `conf.high`) for the intercepts; for
#'   a path or a cross-validation, the data frame of [as.data.frame.rnc_path()]
#'   (every step). `glance`: `nobs`, `edf`, `df.residual`, `sigma`,
#'   `logLik`, `AIC`, `BIC`, `deviance`, `gcv` and `lambda`. `augment`: `data`
#'   with `.fitted`, `.resid` (the residuals of [residuals.rnc()] by default,
#'   as for `glm`: response residuals of a Gaussian fit, deviance residuals
#'   of the other families, martingale ones of a Cox fit), `.node` and
#'   `.intercept`; with `newdata`, `newdata` with `.fitted` (and `.resid`
#'   where `newdata` holds the response).
#' @name tidy.rnc
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' tidy(fit, conf.int = TRUE)
#' head(tidy(fit, type = "intercepts", conf.int = TRUE))
#' glance(fit)
#' head(augment(fit, data = netsim))
#' augment(fit, newdata = netsim[1:3, ])
NULL

#' @rdname tidy.rnc
#' @method tidy rnc
#' @export
tidy.rnc <- function(x, type = c("coefficients", "intercepts"), conf.int = FALSE,
                     conf.level = 0.95, exponentiate = FALSE, ...) {
  type <- check_choice(type, c("coefficients", "intercepts"), "type")
  conf.int <- check_flag(conf.int, "conf.int")
  exponentiate <- check_flag(exponentiate, "exponentiate")
  if (exponentiate && !x$family$link %in% c("log", "logit"))
    input_error("`exponentiate = TRUE` is for fits with a log or logit link (or Cox fits), whose exponentiated estimates are ratios; this fit's link is %s",
                x$family$link)
  if (type == "intercepts") {
    ne <- node_effects(x, level = conf.level, ...)
    out <- data.frame(term = ne$node, estimate = ne$estimate, std.error = ne$std.error,
                      stringsAsFactors = FALSE)
    if (conf.int) out[c("conf.low", "conf.high")] <- ne[c("conf.low", "conf.high")]
  } else {
    parts <- inference_parts(x, ...)
    tab <- coef_table(x, parts)
    out <- data.frame(term = as.character(rownames(tab)), estimate = tab[, 1],
                      std.error = tab[, 2], statistic = tab[, 3], p.value = tab[, 4],
                      stringsAsFactors = FALSE, row.names = NULL)
    if (conf.int) {
      ci <- confint(x, level = conf.level, ...)
      out$conf.low <- unname(ci[, 1])
      out$conf.high <- unname(ci[, 2])
    }
  }
  if (exponentiate)
    for (v in intersect(c("estimate", "conf.low", "conf.high"), names(out))) out[[v]] <- exp(out[[v]])
  out
}

#' @rdname tidy.rnc
#' @method glance rnc
#' @export
glance.rnc <- function(x, ...) {
  parts <- inference_parts(x, ..., covariance = FALSE)
  ll <- fit_loglik(x, parts$edf$total)
  df <- attr(ll, "df")
  data.frame(nobs = parts$nobs, edf = parts$edf$total, df.residual = parts$df.residual,
             sigma = parts$sigma, logLik = as.numeric(ll), AIC = -2 * as.numeric(ll) + 2 * df,
             BIC = -2 * as.numeric(ll) + log(parts$nobs) * df, deviance = stats::deviance(x),
             gcv = gcv_score(x, parts$edf$total), lambda = x$lambda)
}

#' @rdname tidy.rnc
#' @method augment rnc
#' @export
augment.rnc <- function(x, data = NULL, newdata = NULL, type.predict = c("response", "link"),
                        ...) {
  type.predict <- check_choice(type.predict, c("response", "link"), "type.predict")
  if (!is.null(newdata)) {
    if (!is.null(data)) input_error("give `data` (the fit's own rows) or `newdata`, not both")
    return(augment_new(x, newdata, type.predict, ...))
  }
  new <- data.frame(.fitted = if (type.predict == "response") x$fitted.values
                              else x$linear.predictors,
                    .resid = unpadded_residuals(x, default_residual_type(x)),
                    .node = names(x$intercepts)[x$node_index],
                    .intercept = unname(x$intercepts[x$node_index]), stringsAsFactors = FALSE,
                    row.names = NULL)
  if (is.null(data)) return(cbind(fit_frame(x), new))
  if (!is.data.frame(data)) input_error("`data` must be a data frame, not %s", describe_class(data))
  n <- nrow(new)
  dropped <- x$na.action
  if (nrow(data) == n) return(cbind(data, new))
  if (length(dropped) && nrow(data) == n + length(dropped)) {
    if (!inherits(dropped, "exclude")) return(cbind(data[-dropped, , drop = FALSE], new))
    padded <- as.data.frame(lapply(new, function(v) stats::naresid(dropped, v)),
                            stringsAsFactors = FALSE)
    return(cbind(data, padded))
  }
  input_error("`data` has %d rows but the fit has %d observations%s: give the data the fit was made from",
              nrow(data), n, if (length(dropped)) sprintf(" (and %d rows dropped for missing values)",
                                                          length(dropped)) else "")
}

# `newdata` with the predictions `.fitted` for its rows, and `.resid` where
# it holds the response of a formula fit.
augment_new <- function(x, newdata, type.predict, ...) {
  fitted <- predict(x, newdata, type = type.predict, ...)
  out <- if (is.data.frame(newdata)) newdata
         else as.data.frame(newdata, stringsAsFactors = FALSE)
  out$.fitted <- unname(fitted)
  if (!is.null(x$terms)) {
    resp <- stats::formula(x$terms)[[2L]]
    y <- tryCatch(eval(resp, newdata, environment(x$terms)), error = function(e) NULL)
    if (is.numeric(y) && NROW(y) == nrow(out) && is.null(dim(y)))
      out$.resid <- y - if (type.predict == "response") out$.fitted
                        else unname(stats::predict(x, newdata, type = "response", ...))
  }
  out
}

# The response and covariates of a fit as a data frame.
fit_frame <- function(x) {
  resp <- if (is.null(x$terms)) "y" else deparse(stats::formula(x$terms)[[2L]])
  out <- data.frame(x$y, x$x, check.names = FALSE, row.names = NULL)
  names(out)[1] <- resp
  out
}

#' @rdname tidy.rnc
#' @method tidy rnc_path
#' @export
tidy.rnc_path <- function(x, ...) as.data.frame(x)

#' @rdname tidy.rnc
#' @method tidy cv_rnc
#' @export
tidy.cv_rnc <- function(x, ...) as.data.frame(x)
