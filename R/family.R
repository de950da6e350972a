# The families of the fits, each defined once here (and once in the compiled
# core, which holds the link and variance formulas that the fits run on).
# A family is a stats family object, as glm() takes and family(fit) gives,
# with what the R side needs besides: how it reads a response, where the
# reweighted loop starts, its log-likelihood, its dispersion, its
# cross-validation losses and the working weight that scales its grid of
# network penalties. Nothing outside this file asks for a family's name.

# The family a fit takes as `family`: a name ("poisson"), a family function
# (poisson) or a family object (binomial(link = "probit")), as glm() takes
# them; one this package does not fit is a classed error that names it.
check_family <- function(family) {
  if (inherits(family, "tarnwick_family")) return(family)
  # the default of the earlier signature, written out
  if (identical(family, c("gaussian", "binomial"))) family <- "gaussian"
  if (is.character(family)) {
    if (length(family) != 1 || is.na(family))
      input_error("`family` must be one name, not %d", length(family))
    if (!family %in% names(FAMILIES))
      input_error("`family` \"%s\" is not supported: use one of %s", family,
                  paste0("\"", names(FAMILIES), "\"", collapse = ", "))
    return(FAMILIES[[family]]())
  }
  if (is.function(family)) family <- family()
  if (!inherits(family, "family"))
    input_error("`family` must be a family name, a family function or a family object (as glm() takes), not %s",
                describe_class(family))
  make <- FAMILIES[[family$family]]
  if (is.null(make))
    input_error("`family` %s is not supported: use one of %s", family$family,
                paste0("\"", names(FAMILIES), "\"", collapse = ", "))
  make(family$link)
}

# The links each family is fitted with, the first its default.
FAMILY_LINKS <- list(gaussian = "identity", binomial = c("logit", "probit", "cloglog"),
                     poisson = "log", quasipoisson = "log", cox = "log")

# A family object from the stats family `base` with the fields below.
# `core`: the family and link the compiled fit takes; `iterative`: fitted
# by the reweighted loop; `dispersion`: "fixed" (1), "deviance" (the
# residual deviance over the residual degrees of freedom) or "pearson" (the
# Pearson statistic over them, as summary.glm() estimates a quasi family's);
# `response(y, n, weights, arg)`: the checked response as a double vector
# with the weights it brings (a binomial response of successes and
# failures is their proportion, weighted by the trials); `side(d)`: for the
# fit data d, -1 where
# a response is the least its mean can be (0 counts, 0 proportions), 1
# where it is the most (proportions 1), 0 elsewhere; `losses`: the
# cross-validation losses, the first the default; `loglik(y, mu, w,
# trials, eta)`: the log-likelihood; `bounds`: the range of the mean;
# `survival(d)`: what the compiled Cox fit takes besides the design (NULL
# for the other families); `finish(d, eta, mu, w)`: the fields a fit holds
# besides its estimates (residuals, working weights); `deviance(object)`
# and `residual(object, type)`: a fit's deviance and residuals; `start(d,
# w)`: the node intercepts the reweighted loop starts from (before the
# offsets), for the fit data d with prior weights w; `grid_weight(d,
# w)`: an observation's working weight at the start, for the fit data d
# with prior weights w, which scales the grid of network penalties;
# `inference(object, method, covariance)`: the fit's degrees of freedom and
# covariance where they are not those of the node system of its working
# weights (NULL: they are, that system being the precision of the fit's
# Laplace posterior); `held_out(d, tr, te, eta_tr, eta_te, loss)`: a fold's
# loss where it reads the training rows too (NULL: family_loss() of the
# held-out rows).
new_family <- function(base, core, iterative, dispersion, response, side_of, losses,
                       loglik, bounds = c(-Inf, Inf), survival = function(d) NULL,
                       finish = glm_finish, deviance = glm_deviance, residual = glm_residual,
                       start = NULL, grid_weight = NULL, inference = NULL, held_out = NULL) {
  fam <- c(unclass(base), list(core = core, iterative = iterative, dispersion = dispersion,
                               response = response, side = side_of, losses = losses,
                               loglik = loglik, bounds = bounds, survival = survival,
                               finish = finish, deviance = deviance, residual = residual,
                               inference = inference, held_out = held_out))
  fam$start <- if (is.null(start)) function(d, w) rep(glm_start(fam, d$y, w), nrow(d$L))
               else start
  fam$grid_weight <- if (is.null(grid_weight)) function(d, w) glm_grid_weight(fam, d$y, w)
                     else grid_weight
  structure(fam, class = c("tarnwick_family", "family"))
}

check_link <- function(name, link) {
  links <- FAMILY_LINKS[[name]]
  if (is.null(link)) return(links[1])
  if (!is.character(link) || length(link) != 1 || !link %in% links)
    input_error("the %s family is fitted with the %s link%s, not %s", name,
                paste0("\"", links, "\"", collapse = ", "), if (length(links) > 1) "s" else "",
                if (is.character(link) && length(link) == 1) sprintf("\"%s\"", link)
                else format_value(link))
  link
}

gaussian_family <- function(link = NULL) {
  link <- check_link("gaussian", link)
  new_family(stats::gaussian(), c(family = "gaussian", link = link), FALSE, "deviance",
             function(y, n, weights, arg) {
               list(y = numeric_response(y, n, arg), weights = weights)
             },
             function(d) numeric(length(d$y)), "mse", gaussian_loglik)
}

binomial_family <- function(link = NULL) {
  link <- check_link("binomial", link)
  # the inverse links exactly, where stats::binomial() keeps the means a
  # rounding away from 0 and 1 for glm()'s loop: a component at its limit
  # has the means 0 or 1
  base <- stats::binomial(link)
  base$linkinv <- switch(link, logit = stats::plogis, probit = stats::pnorm,
                         cloglog = function(eta) -expm1(-exp(eta)))
  base$mu.eta <- switch(link, logit = stats::dlogis, probit = stats::dnorm,
                        cloglog = function(eta) exp(eta - exp(eta)))
  base$logs <- binomial_logs(link)
  new_family(base, c(family = "binomial", link = link), TRUE, "fixed",
             binomial_response,
             function(d) ifelse(d$y == 0, -1, ifelse(d$y == 1, 1, 0)),
             c("deviance", "misclassification", "auc"),
             function(y, mu, w, trials, eta) binomial_loglik(y, mu, w, trials, eta, base$logs),
             c(0, 1))
}

# The inverse link of the log link exactly (stats::poisson() keeps the
# means above the machine epsilon).
exact_log <- function(base) {
  base$linkinv <- base$mu.eta <- exp
  base
}

poisson_family <- function(link = NULL) {
  link <- check_link("poisson", link)
  new_family(exact_log(stats::poisson(link)), c(family = "poisson", link = link), TRUE, "fixed",
             count_response, function(d) -(d$y == 0), c("deviance", "mse"), poisson_loglik,
             c(0, Inf), start = count_start)
}

# Where a count fit starts: each node at the log of its mean count drawn
# half way to the mean of all counts (a log-linear fit started at one level
# for all nodes takes twice the steps).
count_start <- function(d, w) {
  m <- nrow(d$L)
  ybar <- sum(w * d$y) / sum(w)
  total <- numeric(m); weight <- numeric(m)
  at <- sort(unique(d$index))
  total[at] <- rowsum(w * d$y, d$index)[, 1]
  weight[at] <- rowsum(w, d$index)[, 1]
  node <- ifelse(weight > 0, total / pmax(weight, .Machine$double.xmin), ybar)
  log(pmax((node + ybar) / 2, 1e-4))
}

quasipoisson_family <- function(link = NULL) {
  link <- check_link("quasipoisson", link)
  new_family(exact_log(stats::quasipoisson(link)), c(family = "poisson", link = link), TRUE,
             "pearson",
             function(y, n, weights, arg) count_response(y, n, weights, arg, whole = FALSE),
             function(d) -(d$y == 0), c("deviance", "mse"),
             function(y, mu, w, trials, eta) NA_real_, c(0, Inf), start = count_start)
}

FAMILIES <- list(gaussian = gaussian_family, binomial = binomial_family,
                 poisson = poisson_family, quasipoisson = quasipoisson_family,
                 cox = function(link = NULL) cox_ph())

# A fit's response residuals and working weights, the fields of a GLM fit
# besides its estimates.
glm_finish <- function(d, eta, mu, w) {
  out <- list(residuals = stats::setNames(d$y - mu, names(eta)))
  if (!is.null(d$trials)) out$trials <- d$trials
  out
}

glm_deviance <- function(object) {
  w <- if (is.null(object$weights)) rep(1, length(object$y)) else object$weights
  sum(unit_deviances(object$family, object$y, object$linear.predictors, w))
}

# Weighted unit deviances of responses y at linear predictors eta; for the
# binomial family from the logarithms of both probabilities at eta, so that
# a mean that rounds to 0 or 1 keeps its finite deviance.
unit_deviances <- function(family, y, eta, w) {
  if (is.null(family$logs)) return(family$dev.resids(y, family$linkinv(eta), w))
  l <- family$logs(eta)
  fit <- ifelse(y > 0, y * l$mu, 0) + ifelse(y < 1, (1 - y) * l$mc, 0)
  sat <- ifelse(y > 0, y * log(y), 0) + ifelse(y < 1, (1 - y) * log1p(-y), 0)
  2 * w * pmax(sat - fit, 0)
}

# log mu and log(1 - mu) of a binomial link at eta.
binomial_logs <- function(link) {
  switch(link,
         logit = function(eta) list(mu = stats::plogis(eta, log.p = TRUE),
                                    mc = stats::plogis(-eta, log.p = TRUE)),
         probit = function(eta) list(mu = stats::pnorm(eta, log.p = TRUE),
                                     mc = stats::pnorm(-eta, log.p = TRUE)),
         cloglog = function(eta) {
           x <- exp(eta)
           list(mu = ifelse(eta < -700, eta, log(-expm1(-x))), mc = -x)
         })
}

# Pearson and deviance residuals as glm() gives them.
glm_residual <- function(object, type) {
  r <- object$residuals
  if (type == "response") return(r)
  w <- if (is.null(object$weights)) rep(1, length(r)) else object$weights
  mu <- object$fitted.values
  f <- object$family
  # an observation fitted exactly at its response (an unbounded component)
  # has the residual 0, which the limit of the ratio gives
  v <- if (is.null(f$logs)) f$variance(mu)
       else with(f$logs(object$linear.predictors), exp(mu + mc))
  if (type == "pearson") return(ifelse(r == 0, 0, r * sqrt(w / v)))
  sign(r) * sqrt(unit_deviances(f, object$y, object$linear.predictors, w))
}

# A response of one numeric column as a double vector of length n.
numeric_response <- function(y, n, arg) {
  if (is.matrix(y) || is.data.frame(y)) {
    if (ncol(y) != 1) input_error("`%s` must have one column, but it has %d", arg, ncol(y))
    y <- y[, 1, drop = TRUE]
  }
  if (!is.numeric(y)) input_error("`%s` must be numeric, not %s", arg, describe_class(y))
  if (length(y) != n) input_error("`%s` has %d rows but `x` has %d", arg, length(y), n)
  if (any(!is.finite(y)))
    input_error("`%s` must be finite, but element %d is %s", arg, which(!is.finite(y))[1],
                format(y[!is.finite(y)][1]))
  check_scale(y, arg)
  as.numeric(y)
}

# A binomial response: 0/1, logical or a two-level factor (the second level
# is 1); proportions in [0, 1] (with the trials as `weights`, as glm() takes
# them); or a two-column matrix of successes and failures, whose proportion
# is the response and whose trials multiply the weights.
binomial_response <- function(y, n, weights, arg) {
  if (is.data.frame(y)) y <- as.matrix(y)
  if (is.matrix(y) && ncol(y) == 2) {
    if (!is.numeric(y)) input_error("`%s` as successes and failures must be numeric, not %s",
                                    arg, describe_class(y))
    if (nrow(y) != n) input_error("`%s` has %d rows but `x` has %d", arg, nrow(y), n)
    bad <- !is.finite(y) | y < 0
    if (any(bad))
      input_error("`%s` must hold finite non-negative counts of successes and failures, but row %d holds %s",
                  arg, which(rowSums(bad) > 0)[1], paste(format(y[which(rowSums(bad) > 0)[1], ]),
                                                         collapse = " and "))
    check_scale(y, arg)
    trials <- y[, 1] + y[, 2]
    w <- if (is.null(weights)) trials else weights * trials
    if (all(w == 0)) input_error("`%s` has no trials (every row has 0 successes and 0 failures)", arg)
    return(list(y = ifelse(trials > 0, y[, 1] / trials, 0), weights = as.numeric(w),
                trials = as.numeric(trials)))
  }
  if (is.factor(y)) {
    if (nlevels(y) != 2)
      input_error("`%s` as a factor must have two levels, but it has %d", arg, nlevels(y))
    y <- as.integer(y) - 1L
  }
  if (is.logical(y)) y <- as.integer(y)
  y <- numeric_response(y, n, arg)
  if (any(y < 0 | y > 1))
    input_error("`%s` must hold proportions in [0, 1] (0/1 responses, or proportions with the trials as `weights`) for the binomial family, or be a two-column matrix of successes and failures, but element %d is %g",
                arg, which(y < 0 | y > 1)[1], y[y < 0 | y > 1][1])
  list(y = y, weights = weights)
}

# A count response: finite non-negative numbers; counts that are not whole
# numbers are fitted (as glm() fits them) with a classed warning where the
# likelihood is the Poisson one (`whole`), and without one for the quasi
# family, whose quasi-likelihood takes any non-negative response.
count_response <- function(y, n, weights, arg, whole = TRUE) {
  y <- numeric_response(y, n, arg)
  if (any(y < 0))
    input_error("`%s` must hold counts (non-negative) for a Poisson family, but element %d is %g",
                arg, which(y < 0)[1], y[y < 0][1])
  if (whole && any(y != round(y)))
    warning(structure(class = c("tarnwick_non_integer_counts", "warning", "condition"),
                      list(message = sprintf("`%s` holds non-integer counts (element %d is %g): they are fitted as glm() fits them, and the log-likelihood extends the Poisson one to them through lgamma()",
                                             arg, which(y != round(y))[1], y[y != round(y)][1]),
                           call = NULL, rows = which(y != round(y)))))
  list(y = y, weights = weights)
}

# The name a fit prints its family by.
family_label <- function(family) {
  if (family$link == FAMILY_LINKS[[family$family]][1]) family$family
  else sprintf("%s, %s link", family$family, family$link)
}

# Where the reweighted loop starts: the link of the weighted mean response,
# drawn inside the range of the mean.
glm_start <- function(family, y, w) {
  family$linkfun(inside(family, sum(w * y) / sum(w), 1e-4))
}

# Means mu drawn at least `eps` inside the finite bounds of their range.
inside <- function(family, mu, eps) {
  b <- family$bounds
  if (is.finite(b[1])) mu <- pmax(mu, b[1] + eps)
  if (is.finite(b[2])) mu <- pmin(mu, b[2] - eps)
  mu
}

# The working weights of a fit at its means mu: the prior weights times
# mu'(eta)^2 / V(mu), the weights of its last reweighted solve.
working_weights <- function(family, eta, mu, w) {
  v <- family$variance(mu)
  d <- family$mu.eta(eta)
  ifelse(w > 0 & v > 0, w * d^2 / pmax(v, .Machine$double.xmin), 0)
}

# The working weight of an observation at the weighted mean response, for
# the scale of a grid of network penalties.
glm_grid_weight <- function(family, y, w) {
  ybar <- inside(family, sum(w * y) / sum(w), 0.05)
  family$mu.eta(family$linkfun(ybar))^2 / family$variance(ybar)
}

# The log-likelihood of a fit's means mu at the observations of positive
# weight (with `trials` for a binomial response of successes and failures),
# and the parameters it has beyond the coefficients and intercepts (the
# Gaussian scale); NA for a quasi family.
family_loglik <- function(family, y, mu, w, trials = NULL, eta = family$linkfun(mu)) {
  pos <- w > 0
  if (is.null(family$loglik)) return(list(value = NA_real_, extra = 0))
  list(value = family$loglik(y[pos], mu[pos], w[pos], trials[pos], eta[pos]),
       extra = if (family$dispersion == "deviance") 1 else 0)
}

gaussian_loglik <- function(y, mu, w, trials, eta) {
  n <- length(y)
  0.5 * (sum(log(w)) - n * (log(2 * pi) + 1 - log(n) + log(sum(w * (y - mu)^2))))
}

# With trials, glm()'s binomial log-likelihood of the successes; for 0/1
# responses (whose binomial coefficients are 1), minus half the deviance,
# which holds for any prior weights.
binomial_loglik <- function(y, mu, w, trials, eta, logs) {
  l <- logs(eta)
  if (is.null(trials)) {
    if (all(y == 0 | y == 1)) return(sum(w * ifelse(y == 1, l$mu, l$mc)))
    trials <- w
  }
  k <- round(trials * y); n <- round(trials)
  # dbinom(k, n, mu, log = TRUE) from the logarithms of both probabilities
  sum(ifelse(trials > 0, w / trials, 0) *
        (lchoose(n, k) + ifelse(k > 0, k * l$mu, 0) + ifelse(n > k, (n - k) * l$mc, 0)))
}

# The Poisson log-likelihood, extended to counts that are not whole numbers
# through lgamma().
poisson_loglik <- function(y, mu, w, trials, eta) {
  sum(w * (ifelse(y > 0, y * log(mu), 0) - mu - lgamma(y + 1)))
}

# The quantile and statistic name of the coefficients' Wald statistics: the
# normal where the dispersion is fixed, t on the residual degrees of
# freedom where it is estimated.
family_statistic <- function(family) if (family$dispersion == "fixed") "z" else "t"

# The dispersion of a fit with residual degrees of freedom `df`.
family_dispersion <- function(family, object, df) {
  switch(family$dispersion,
         fixed = 1,
         deviance = if (df > 0) stats::deviance(object) / df else NaN,
         pearson = if (df > 0) sum(unpadded_residuals(object, "pearson")^2) / df else NaN)
}

# The sign that makes a loss smaller for better fits.
loss_sign <- function(loss) if (loss %in% c("auc", "cindex")) -1 else 1

# The held-out loss `loss` of linear predictors eta (rows: observations,
# columns: steps) for responses y with weights w.
family_loss <- function(family, loss, y, eta, w) {
  eta <- as.matrix(eta)
  switch(loss,
         mse = colSums(w * (family$linkinv(eta) - y)^2) / sum(w),
         deviance = {
           mu <- inside(family, family$linkinv(eta), 1e-5)
           colSums(matrix(family$dev.resids(rep(y, ncol(eta)), mu, rep(w, ncol(eta))),
                          nrow(eta))) / sum(w)
         },
         # a proportion is its trials' successes and failures: each
         # misclassified on its own side
         misclassification = colSums(w * ifelse(family$linkinv(eta) > 0.5, 1 - y, y)) / sum(w),
         auc = apply(eta, 2, auc, y = y, w = w))
}

#' The family of a network-cohesion fit
#'
#' The family object of a fit, path or cross-validation, as
#' [stats::family()] gives it for [stats::glm()] fits: its `family`, `link`,
#' `linkfun`, `linkinv`, `variance` and the rest.
#'
#' @param object a fit from [rnc()], a path from [rnc_path()] or a
#'   cross-validation from [cv_rnc()].
#' @param ... unused.
#' @return A `family` object.
#' @importFrom stats family
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(yb ~ x1 + x2, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node, family = binomial(link = "probit"))
#' family(fit)
family.rnc <- function(object, ...) object$family

#' @rdname family.rnc
#' @export
family.rnc_path <- function(object, ...) object$family

#' @rdname family.rnc
#' @export
family.cv_rnc <- function(object, ...) object$family

unpadded_residuals <- function(object, type) {
  if (type == "working") return(working_residuals(object))
  object$family$residual(object, type)
}

# The working residuals (y - mu) / mu'(eta) of a fit whose response
# residuals are y - mu; an observation fitted exactly at its response (an
# unbounded component, where mu'(eta) is 0) has the residual 0, the limit
# of the ratio.
working_residuals <- function(object) {
  if (!is.null(object$surv))
    not_available(object$family, "type = \"working\" residuals",
                  "use type = \"response\" (martingale) or \"deviance\"")
  r <- object$residuals
  ifelse(r == 0, 0, r / object$family$mu.eta(object$linear.predictors))
}
