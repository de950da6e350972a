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
#' The search starts from the geometric middle of the grid that [cv_rnc()]
#' makes from the network and the data (see there) and the penalties a
#' factor of 10 either side. While the smallest criterion lies at an end of
#' those evaluated, it steps outwards from that end, each step twice as long
#' as the last (the first a factor of 100), until the criterion turns. It
#' then refines the best point between its two neighbours by Brent's rule
#' (parabolic steps through the best three points, golden-section steps
#' where those fail), to
#' within 1e-4 on the log scale for REML and ML (1e-3 beyond 10^4 nodes and
#' 0.01 beyond 10^5, where each evaluation costs more, the criterion is
#' flatter than its own sampling error over such steps and a stochastic
#' log-determinant limits the precision anyway) and 0.01 for GCV and AIC.
#'
#' For the Gaussian REML score, whose derivative in `log(lambda)` each
#' evaluation gives at little cost (by the envelope theorem, from the fit's
#' penalty and the derivative of the log-determinant), the search follows
#' the derivative instead: from the middle of the grid a step of a decade
#' downhill, secant steps on the derivative until it changes sign, then
#' secant (or cubic) steps inside that bracket to the same tolerances; it
#' takes about six fits where the rule above takes ten to twelve. Where
#' every node carries the same weight (one observation of unit weight per
#' node, say) and the network has more than 4000 nodes, the log-determinant
#' of every evaluation and its derivative come from one Lanczos run over
#' the Laplacian, shared by all penalties (a stochastic estimate from 30
#' probes), and one more Lanczos run from the node sums of the responses
#' (less their covariates' least-squares fit) gives the score of the nodes
#' alone at every penalty before any fit: the search starts at its minimum
#' and steps a tenth of a log unit from there, and takes two to four fits.
#' Networks of up to 4000 nodes take the exact log-determinant from a
#' factorisation throughout.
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
#' With `penalty = "reml"` (or `"ml"`), the coefficient penalty is a ridge
#' `q I` whose `q` is chosen by the same criterion: with `lambda` a number,
#' alone; with `lambda = "reml"` (`"ml"`), jointly with `lambda`. The search
#' is then a quasi-Newton one ([stats::optim()], `"L-BFGS-B"`, with
#' finite-difference gradients) over both logarithms, from the middle of the
#' network penalties' grid and `q` the covariates' mean square, within the
#' limits above for `lambda` and from 1e-8 to 1e6 times `n` times that mean
#' square for `q` (where the covariates are as good as unpenalised, or held
#' at 0); it takes some 30 to 60 fits. A choice at a limit of `q` gives a
#' warning of class `tarnwick_penalty_at_limit`. `lambda_search` then also
#' holds `penalty` (the chosen `q`) and `penalty_limit`, and its
#' `evaluations` a `penalty` column. These are the choices of
#' [mgcv::gam()] with the ridge as a `paraPen` penalty.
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
  m <- nrow(d$L)
  tol <- if (!criterion %in% c("reml", "ml")) 0.01 else if (m <= 1e4) 1e-4 else if (m <= 1e5) 1e-3
         else 0.01
  seen <- new.env()
  seen$x <- seen$value <- seen$edf <- seen$slope <- seen$log_g <- numeric()
  # a small network's factor is cheap: its exact log-determinant throughout
  seen$logdet <- if (m <= EXACT_TRACE_NODES) "cholesky" else "auto"
  # the Gaussian REML score's derivative steers the search
  seen$slopes <- criterion == "reml" && family$dispersion == "deviance"
  score <- function(x) {
    hit <- match(x, seen$x)
    if (!is.na(hit)) return(seen$value[hit])
    warned <- list()
    fit <- withCallingHandlers(fit_at(exp(x)), warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    e <- if (criterion %in% c("gcv", "aic")) edf(fit)$total else NA_real_
    value <- criterion_value(fit, e, criterion, seen$logdet, seen)
    # the log-determinant's method stays the one of the first evaluation,
    # so that the criterion is one smooth function of lambda
    if (!is.null(attr(value, "logdet"))) seen$logdet <- attr(value, "logdet")
    seen$slope <- c(seen$slope, attr(value, "slope"))
    seen$log_g <- c(seen$log_g, attr(value, "log_g"))
    value <- as.numeric(value)
    seen$x <- c(seen$x, x)
    seen$value <- c(seen$value, value)
    seen$edf <- c(seen$edf, e)
    if (is.null(seen$best) || value < seen$best$value)
      seen$best <- list(fit = fit, value = value, warned = warned, x = x)
    if (is.finite(value)) value else .Machine$double.xmax
  }
  mid <- mean(log(ends))
  start <- if (seen$slopes) reml_start(d, limits, seen)
  limit <- if (seen$slopes) {
    if (is.null(start)) slope_search(score, seen, mid, limits, tol)
    else slope_search(score, seen, start, limits, tol, step = 0.1)
  }
  if (is.null(limit)) {
    for (x in mid + log(10) * c(-1, 0, 1)) score(x)
    limit <- bracket_outwards(score, seen, limits, 2 * log(10))
    if (is.na(limit)) refine_minimum(score, seen, tol)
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
  if (!is.na(limit)) warn_search_limit(criterion, "lambda", limit, fit$lambda)
  fit
}

# The penalty that `penalty` names ("reml" or "ml"), or NULL for a number,
# vector or matrix.
penalty_criterion <- function(penalty, lambda_criterion) {
  if (!is.character(penalty)) return(NULL)
  if (length(penalty) != 1 || is.na(penalty) || !penalty %in% c("reml", "ml"))
    input_error("`penalty` must be a number, a vector or a matrix, or \"reml\" or \"ml\", not %s",
                format_value(penalty))
  if (!is.null(lambda_criterion) && lambda_criterion != penalty)
    input_error("`penalty = \"%s\"` chooses both penalties by %s, so `lambda` must be \"%s\" or a number, not \"%s\"",
                penalty, toupper(penalty), penalty, lambda_criterion)
  penalty
}

# Both penalties (or, with `lambda` a number, the coefficient penalty alone)
# chosen by the likelihood criterion: `lambda` and a ridge q * Q1 minimised
# over their logarithms by a quasi-Newton search within the limits of each
# (a factor of 1e4 beyond the grid for lambda; for q, from 1e-8 to 1e6 times
# n times the covariates' mean square, where it leaves them unpenalised or
# holds them at 0). fit_at(lambda, Q) fits.
search_penalties <- function(d, family, criterion, lambda, Q1, fit_at) {
  if (family$dispersion == "pearson")
    not_available(family, sprintf("penalty = \"%s\"", criterion),
                  "it needs a likelihood: choose the penalties by cross-validation")
  if (!ncol(d$X)) input_error("`penalty = \"%s\"` needs covariates to penalise", criterion)
  w <- prior_weights(d)
  ms <- stats::median(colSums(w * d$X^2)) / sum(w)
  if (!(ms > 0)) ms <- 1
  q_limits <- log(ms) + c(log(1e-8), log(sum(w > 0) * 1e6))
  fixed <- is.numeric(lambda)
  ends <- if (fixed) rep(lambda, 2) else lambda_grid(d, 2, family)
  l_limits <- log(ends) + log(LIMIT_FACTOR) * c(-1, 1)
  seen <- new.env()
  seen$rows <- list()
  seen$logdet <- "auto"
  score <- function(par) {
    l <- if (fixed) lambda else exp(par[1])
    q <- exp(par[length(par)])
    warned <- list()
    fit <- withCallingHandlers(fit_at(l, q * Q1), warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    value <- criterion_value(fit, NA, criterion, seen$logdet, seen)
    if (!is.null(attr(value, "logdet"))) seen$logdet <- attr(value, "logdet")
    value <- as.numeric(value)
    seen$rows[[length(seen$rows) + 1L]] <- c(lambda = l, penalty = q, criterion = value)
    if (is.null(seen$best) || value < seen$best$value)
      seen$best <- list(fit = fit, value = value, warned = warned, par = par, q = q)
    if (is.finite(value)) value else .Machine$double.xmax
  }
  start <- c(if (!fixed) mean(log(ends)), log(ms))
  lower <- c(if (!fixed) l_limits[1], q_limits[1])
  upper <- c(if (!fixed) l_limits[2], q_limits[2])
  stats::optim(start, score, method = "L-BFGS-B", lower = lower, upper = upper,
               control = list(factr = 1e7, pgtol = 0))
  best <- seen$best
  for (w in best$warned) warning(w)
  ev <- as.data.frame(do.call(rbind, seen$rows))
  ev <- ev[order(ev$lambda, ev$penalty), , drop = FALSE]
  rownames(ev) <- NULL
  at <- abs(best$par - lower) < 1e-6 | abs(best$par - upper) < 1e-6
  fit <- best$fit
  fit$lambda_search <- structure(
    list(criterion = criterion, value = best$value, interval = ends,
         limit = if (!fixed && at[1]) c("zero", "infinity")[1 + (abs(best$par[1] - upper[1]) < 1e-6)]
                 else NA_character_,
         penalty_limit = if (at[length(at)]) c("zero", "infinity")[1 + (abs(best$par[length(at)] - upper[length(at)]) < 1e-6)]
                         else NA_character_,
         penalty = best$q, evaluations = ev),
    class = "rnc_lambda_search")
  if (!is.na(fit$lambda_search$limit))
    warn_search_limit(criterion, "lambda", fit$lambda_search$limit, fit$lambda)
  if (!is.na(fit$lambda_search$penalty_limit))
    warn_search_limit(criterion, "penalty", fit$lambda_search$penalty_limit, best$q)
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
    # a step beyond the limit stops there
    x <- if (side == 1L) max(limits[1], lo - step) else min(limits[2], hi + step)
    score(x)
    step <- 2 * step
  }
}

# The search of a criterion whose derivative in x = log(lambda) each
# evaluation gives (seen$slope, less the part of log|G| / 2, whose
# derivative is taken from the neighbouring evaluations): from `start`, a
# `step` downhill, then secant steps on the derivative (at most
# four times the last step, twice the last where the secant has no
# curvature) until the derivative changes sign; within that bracket, secant
# steps through the best point and its nearest other (where the secant
# leaves the bracket, a step to the minimum of the cubic that matches the
# values and derivatives at its ends), kept a hundredth of its width inside
# it, until a step is below `tol`
# or the bracket narrower than 2 `tol`. The limit ("zero" or "infinity") where the
# criterion falls all the way to one of `limits`, NA for an interior
# minimum, NULL where some evaluation gave no derivative (the caller then
# takes the search without derivatives from the points evaluated).
slope_search <- function(score, seen, start, limits, tol, step = log(10), max_evals = 40L) {
  slope_of <- function(i) {
    # log|G|'s derivative from the parabola through the point and its two
    # nearest others (the line through two)
    g <- seen$log_g
    near <- order(abs(seen$x - seen$x[i]))[seq_len(min(3L, length(g)))]
    dg <- if (length(near) < 2L || !all(is.finite(g[near]))) 0 else {
      xs <- seen$x[near]; gs <- g[near]
      if (length(near) == 2L) diff(gs) / diff(xs)
      else {
        # the derivative at xs[1] of the Lagrange parabola
        sum(gs * c(1 / (xs[1] - xs[2]) + 1 / (xs[1] - xs[3]),
                   (xs[1] - xs[3]) / ((xs[2] - xs[1]) * (xs[2] - xs[3])),
                   (xs[1] - xs[2]) / ((xs[3] - xs[1]) * (xs[3] - xs[2]))))
      }
    }
    seen$slope[i] + dg / 2
  }
  eval_at <- function(x) {
    score(x)
    all(is.finite(seen$slope))
  }
  if (!eval_at(start)) return(NULL)
  for (k in seq_len(max_evals)) {
    n <- length(seen$x)
    s <- vapply(seq_len(n), slope_of, 0)
    o <- order(seen$x)
    x <- seen$x[o]; s <- s[o]; f <- seen$value[o]
    up <- which(s > 0)
    down <- which(s < 0)
    ib <- match(seen$best$x, x)
    # a bracket: the derivative turns from negative to positive between
    # neighbours about the best point, or the best point's neighbours lie
    # above it on both sides
    turn <- which(s[-n] < 0 & s[-1] >= 0)
    turn <- turn[turn == ib | turn + 1L == ib]
    if (length(turn)) {
      a <- x[turn[1]]; b <- x[turn[1] + 1L]; sa <- s[turn[1]]; sb <- s[turn[1] + 1L]
      if (b - a <= 2 * tol) return(NA_character_)
      fa <- f[turn[1]]; fb <- f[turn[1] + 1L]
      # the minimum of the cubic with these values and derivatives at both
      # ends (sa < 0 < sb: it has one inside)
      d1 <- sa + sb - 3 * (fa - fb) / (a - b)
      d2 <- sqrt(d1^2 - sa * sb)
      u <- b - (b - a) * (sb + d2 - d1) / (sb - sa + 2 * d2)
      if (!is.finite(u)) u <- a - sa * (b - a) / (sb - sa)
      # the secant through the best point and its nearest other, where it
      # stays inside the bracket
      j <- order(abs(x - x[ib]))[2]
      curv <- (s[ib] - s[j]) / (x[ib] - x[j])
      if (is.finite(curv) && curv > 0) {
        v <- x[ib] - s[ib] / curv
        if (v > a && v < b) u <- v
      }
      if (abs(u - x[ib]) < tol) return(NA_character_)
      w <- b - a
      u <- min(max(u, a + w / 100), b - w / 100)
      if (u %in% x) return(NA_character_)
      if (!eval_at(u)) return(NULL)
      next
    }
    if (ib > 1L && ib < n && f[ib - 1L] > f[ib] && f[ib + 1L] > f[ib]) {
      # a minimum between points whose derivatives disagree with the values
      # (the derivative's own error): the search without derivatives
      return(NULL)
    }
    # no bracket yet: downhill from the best point
    dir <- if (s[ib] > 0) -1 else 1
    side <- if (dir < 0) 1L else 2L
    edge <- if (dir < 0) x[1] else x[n]
    if (x[ib] != edge) return(NULL)
    if (edge == limits[side]) return(c("zero", "infinity")[side])
    nb <- ib - dir
    next_step <- step
    if (nb >= 1L && nb <= n) {
      last <- abs(x[ib] - x[nb])
      curv <- (s[ib] - s[nb]) / (x[ib] - x[nb])
      next_step <- if (curv > 0) min(4 * last, max(last, abs(s[ib] / curv))) else 2 * last
    }
    u <- if (dir < 0) max(limits[1], edge - next_step) else min(limits[2], edge + next_step)
    if (!eval_at(u)) return(NULL)
  }
  NA_character_
}

# Refines the best of the points evaluated, which lies between two others,
# by Brent's rule: a parabola through it and its two neighbours proposes the
# next point; a golden-section step into the longer side takes its place
# where the parabola's vertex falls outside the bracket or the bracket has
# not halved in two steps. Stops when a parabolic step moves less than `tol`
# or the bracket is narrower than 2 `tol`. Starting from the points already
# evaluated, it spends no evaluation on a fresh bracket.
refine_minimum <- function(score, seen, tol, max_evals = 40L) {
  golden <- (3 - sqrt(5)) / 2
  widths <- c(Inf, Inf)
  for (k in seq_len(max_evals)) {
    o <- order(seen$x)
    x <- seen$x[o]; f <- seen$value[o]
    i <- match(seen$best$x, x)
    if (i == 1L || i == length(x)) return(invisible())
    a <- x[i - 1L]; b <- x[i]; c <- x[i + 1L]
    width <- c - a
    if (width <= 2 * tol) return(invisible())
    fa <- f[i - 1L]; fb <- f[i]; fc <- f[i + 1L]
    num <- (b - a)^2 * (fb - fc) - (b - c)^2 * (fb - fa)
    den <- (b - a) * (fb - fc) - (b - c) * (fb - fa)
    u <- if (all(is.finite(c(fa, fb, fc))) && den != 0) b - num / (2 * den) else NA
    parabolic <- is.finite(u) && u > a + tol / 2 && u < c - tol / 2 && width <= widths[1] / 2
    if (parabolic && abs(u - b) < tol) return(invisible())
    if (!parabolic || u %in% x) u <- if (c - b > b - a) b + golden * (c - b) else b - golden * (b - a)
    if (u %in% x) return(invisible())
    widths <- c(widths[2], width)
    score(u)
  }
  invisible()
}

# The classed warning of a search whose criterion falls all the way to a
# limit of the model: `which` penalty ("lambda" or "penalty"), `limit`
# ("zero" or "infinity") and the `value` the fit was made at.
warn_search_limit <- function(criterion, which, limit, value) {
  what <- switch(paste(which, limit),
    "lambda zero" = "lambda -> 0, where every node's intercept is free (node fixed effects)",
    "lambda infinity" = "lambda -> Inf, where each connected component of the network has one level",
    "penalty zero" = "a coefficient penalty of 0, where the covariates are unpenalised",
    "penalty infinity" = "an infinite coefficient penalty, where every coefficient is 0")
  msg <- sprintf("%s keeps falling towards %s: the fit is at that limit, %s = %s, and the criterion gives no interior choice; choose the penalty by another criterion or by cross-validation (cv_rnc())",
                 toupper(criterion), what, which, format(value, digits = 4))
  cls <- if (which == "lambda") "tarnwick_lambda_at_limit" else "tarnwick_penalty_at_limit"
  fields <- list(message = msg, call = NULL, criterion = criterion, limit = limit)
  fields[[which]] <- value
  warning(structure(class = c(cls, "warning", "condition"), fields))
}

# The criterion of a fit with `edf` effective degrees of freedom; NaN (a
# fit with no residual degrees of freedom) counts as Inf. A likelihood
# criterion takes its log-determinant by `logdet` and says which method gave
# it (attribute "logdet").
criterion_value <- function(fit, edf, criterion, logdet = "auto", cache = NULL) {
  method <- NULL
  slope <- log_g <- NA_real_
  v <- switch(criterion,
              gcv = gcv_score(fit, edf),
              aic = {
                ll <- fit_loglik(fit, edf)
                -2 * as.numeric(ll) + 2 * attr(ll, "df")
              },
              {
                s <- likelihood_score(fit, criterion, logdet, groups = cache$groups,
                                      search = cache)
                if (!is.null(cache)) cache$groups <- s$groups
                method <- if (s$logdet %in% c("cholesky", "stochastic")) s$logdet
                slope <- s$slope
                log_g <- s$log_g
                s$value
              })
  structure(if (is.na(v)) Inf else v, logdet = method, slope = slope, log_g = log_g)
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
  joint <- !is.null(ev$penalty)
  at_limit <- function(l, what) if (is.null(l) || is.na(l)) "" else
    sprintf(" (the limit %s -> %s)", what, if (l == "zero") "0" else "Inf")
  cat(sprintf("%s search over %s, %d fits: minimum %s at lambda = %s%s%s\n",
              toupper(x$criterion), if (joint) "lambda and the coefficient penalty" else "lambda",
              nrow(ev), format(x$value, digits = digits), format(ev$lambda[best], digits = digits),
              if (joint) sprintf(", penalty = %s", format(ev$penalty[best], digits = digits)) else "",
              paste0(at_limit(x$limit, "lambda"), at_limit(x$penalty_limit, "penalty"))))
  shown <- ev
  shown$chosen <- ifelse(seq_len(nrow(ev)) == best, "<", "")
  if (all(is.na(shown$edf))) shown$edf <- NULL
  print(format(shown, digits = digits), row.names = FALSE)
  invisible(x)
}

#' @export
plot.rnc_lambda_search <- function(x, ...) {
  ev <- x$evaluations
  if (!is.null(ev$penalty)) return(invisible(plot_joint_search(x, ...)))
  ok <- is.finite(ev$criterion)
  best <- which.min(ev$criterion)
  graphics::plot(log10(ev$lambda[ok]), ev$criterion[ok], type = "b", pch = 19, cex = 0.7,
                 xlab = expression(log[10](lambda)),
                 ylab = sprintf("%s (smaller is better)", toupper(x$criterion)),
                 main = sprintf("%s against the network penalty", toupper(x$criterion)), ...)
  graphics::points(log10(ev$lambda[best]), ev$criterion[best], pch = 21, cex = 1.8, lwd = 2,
                   col = "red")
  graphics::abline(v = log10(x$interval), lty = 3, col = "grey50")
  graphics::legend("top", legend = "ends of the penalty grid of cv_rnc()", lty = 3, col = "grey50",
                   bty = "n", cex = 0.8)
  label <- sprintf("chosen: lambda = %s%s", format(ev$lambda[best], digits = 3),
                   if (is.na(x$limit)) "" else " (at the limit of the search)")
  graphics::mtext(label, side = 3, line = 0.2, cex = 0.8, col = "red")
  invisible(x)
}

# The evaluations of a joint search in the plane of both penalties, shaded
# by the criterion (darker is smaller), the choice marked.
plot_joint_search <- function(x, ...) {
  ev <- x$evaluations[is.finite(x$evaluations$criterion), , drop = FALSE]
  best <- which.min(ev$criterion)
  r <- rank(ev$criterion) / nrow(ev)
  col <- grDevices::gray(0.15 + 0.7 * r)
  graphics::plot(log10(ev$lambda), log10(ev$penalty), pch = 19, col = col,
                 xlab = expression(log[10](lambda)), ylab = expression(log[10](penalty)),
                 main = sprintf("%s over both penalties (darker is smaller)", toupper(x$criterion)),
                 ...)
  graphics::points(log10(ev$lambda[best]), log10(ev$penalty[best]), pch = 21, cex = 2, lwd = 2,
                   col = "red")
  graphics::mtext(sprintf("chosen: lambda = %s, penalty = %s (%s %s)",
                          format(ev$lambda[best], digits = 3), format(ev$penalty[best], digits = 3),
                          toupper(x$criterion), format(ev$criterion[best], digits = 5)),
                  side = 3, line = 0.2, cex = 0.8, col = "red")
  x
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

describe_penalty <- function(Q, digits = 4) {
  if (length(Q) == 0) return("none (no covariates)")
  d <- diag(Q)
  if (any(Q[row(Q) != col(Q)] != 0)) return("a full matrix")
  if (all(d == d[1])) {
    if (d[1] == 0) return("none")
    return(paste("ridge", format(d[1], digits = digits)))
  }
  paste("diagonal", paste(format(d, digits = digits), collapse = ", "))
}
