# The Cox proportional-hazards family: its family object, its response,
# the fields and residuals of its fits, and their inference from the exact
# Hessian of the partial likelihood.

#' Cox proportional hazards for a network-cohesion fit
#'
#' The family of a Cox model for [rnc()] and [rnc_path()]: the response is
#' a right-censored [survival::Surv()] object, and the fit minimises minus
#' twice the log partial likelihood (the family's deviance) plus
#' `lambda * t(alpha) %*% L %*% alpha` plus the coefficient penalty, as for
#' the other families, so that `lambda` means the same in each. Each
#' node (or observation) has its own log relative risk `alpha`; the
#' baseline hazard absorbs one overall level, so the intercepts are
#' centred (their mean over the nodes is 0) unless the network's Laplacian
#' has an excess on its diagonal, which pins their level. The fit is the
#' exact optimum of the penalised partial likelihood: its reweighted steps
#' take the diagonal of the partial likelihood's Hessian as working
#' weights, which shapes the steps only (a step that does not lower the
#' penalised deviance is halved), not the optimum they reach. `family =
#' "cox"` is `cox_ph()`.
#'
#' `strata()` terms of the formula, as [survival::coxph()] takes them, give
#' each stratum its own baseline hazard. Weights are case weights, offsets
#' add to the linear predictor, and node ids, `subset` and `na.action` work
#' as for the other families. `residuals()` gives the martingale residuals
#' (`type = "response"`: each event less the baseline cumulative hazard at
#' its time times its relative risk, the baseline that of the fit's ties)
#' and the deviance residuals; `predict()` the linear predictor, the
#' relative risk (`type = "response"`) or survival curves (`type =
#' "survival"`, unstratified fits). [cv_rnc()] scores folds by the
#' cross-validated partial likelihood (`loss = "deviance"`) or Harrell's C
#' (`"cindex"`). [edf()], [vcov.rnc()], [logLik.rnc()] (the log partial
#' likelihood) and [summary.rnc()] come from the exact Hessian of the
#' partial likelihood, for fits of up to 5000 observations.
#'
#' @param ties how tied event times share their risk set: `"efron"` (the
#'   default, as in [survival::coxph()]) or `"breslow"`.
#' @return A `family` object.
#' @export
#' @examples
#' if (requireNamespace("survival", quietly = TRUE)) {
#'   data(netsim)
#'   set.seed(1)
#'   netsim$time <- rexp(nrow(netsim), exp(0.5 * netsim$x1))
#'   netsim$status <- rbinom(nrow(netsim), 1, 0.8)
#'   fit <- rnc(survival::Surv(time, status) ~ x1 + x2, data = netsim,
#'              network = netsim_edges, lambda = 1, nodes = node,
#'              family = cox_ph())
#'   coef(fit)
#' }
cox_ph <- function(ties = c("efron", "breslow")) {
  ties <- check_choice(ties, c("efron", "breslow"), "ties")
  base <- structure(list(family = "cox", link = "log", linkfun = log, linkinv = exp,
                         mu.eta = exp, variance = function(mu) mu, ties = ties),
                    class = "family")
  new_family(base, c(family = "cox", link = "log"), TRUE, "fixed", surv_response,
             # a component whose observations are all censored fits ever
             # better as its level falls
             function(d) -(d$surv$status == 0), c("deviance", "cindex"), NULL, c(0, Inf),
             survival = function(d) c(d$surv, list(ties = ties)),
             finish = function(d, eta, mu, w) cox_finish(d, eta, ties),
             deviance = function(object) object$partial_deviance, residual = cox_residual,
             start = function(d, w) numeric(nrow(d$L)), inference = cox_inference,
             held_out = function(d, tr, te, eta_tr, eta_te, loss)
               cox_held_out(d, tr, te, eta_tr, eta_te, loss, ties),
             grid_weight = function(d, w) max(sum(w * d$surv$status) / sum(w), 0.05))
}

# A right-censored Surv() response: the times as the response, with their
# event status.
surv_response <- function(y, n, weights, arg) {
  if (!inherits(y, "Surv"))
    input_error("`%s` must be a survival::Surv() object for the Cox family, not %s", arg,
                describe_class(y))
  if (!identical(attr(y, "type"), "right"))
    input_error("`%s` must be right-censored survival times (Surv(time, status)), not of type \"%s\"",
                arg, attr(y, "type"))
  if (nrow(y) != n) input_error("`%s` has %d rows but `x` has %d", arg, nrow(y), n)
  time <- as.numeric(y[, 1])
  status <- as.numeric(y[, 2])
  bad <- !is.finite(time) | time < 0 | !status %in% c(0, 1)
  if (any(bad))
    input_error("`%s` must hold finite non-negative times with status 0 or 1, but row %d is %s",
                arg, which(bad)[1], format(y[which(bad)[1]]))
  if (!any(status == 1 & (if (is.null(weights)) TRUE else weights > 0)))
    input_error("`%s` has no events: a Cox fit needs at least one", arg)
  strata <- attr(y, "strata")
  if (!is.null(strata) && (length(strata) != n || anyNA(strata)))
    input_error("the strata of `%s` must be one per observation, without missing values", arg)
  list(y = time, weights = weights,
       surv = list(time = time, status = status,
                   strata = if (is.null(strata)) integer() else as.integer(strata)))
}

# The survival data of the observations `rows` (NULL without any).
surv_rows <- function(surv, rows) {
  if (is.null(surv)) return(NULL)
  lapply(surv, function(v) if (length(v)) v[rows] else v)
}

# The baseline cumulative hazard of each observation at its own time, in
# its stratum, from the baseline b (times, cumulative hazards and strata).
hazard_at <- function(b, time, strata) {
  if (!length(strata)) return(c(0, b$cumhaz)[findInterval(time, b$time) + 1])
  H <- numeric(length(time))
  for (s in unique(strata)) {
    at <- strata == s
    in_s <- b$stratum == s
    H[at] <- c(0, b$cumhaz[in_s])[findInterval(time[at], b$time[in_s]) + 1]
  }
  H
}

# What Efron's ties take from the cumulative hazard of each event tied with
# others: of a time's d tied events, the k-th increment (W / d) / (S - (k /
# d) E) counts each of them for only 1 - k / d (they leave the risk set a
# d-th at a time), as coxph()'s martingale residuals count it; 0 for every
# other observation. (W: the events' weight, S: the risk set's weighted
# risk, E: the events'.)
efron_share <- function(d, eta) {
  s <- d$surv
  n <- length(s$time)
  w <- if (is.null(d$weights)) rep(1, n) else d$weights
  stratum <- if (length(s$strata)) s$strata else rep(1L, n)
  ev <- s$status == 1 & w > 0
  # tie groups of (stratum, time); the risk set's total at each group's time
  # from one pass down the times within each stratum
  o <- order(stratum, -s$time)
  grp <- integer(n)
  grp[o] <- cumsum(c(TRUE, diff(stratum[o]) != 0 | diff(s$time[o]) != 0))
  risk <- w * exp(eta)
  at_risk <- stats::ave(risk[o], stratum[o], FUN = cumsum)
  S <- numeric(max(grp))
  S[grp[o]] <- at_risk          # the last place of a group holds its total
  m <- tabulate(grp[ev], length(S))
  tied <- ev & m[grp] > 1
  out <- numeric(n)
  if (!any(tied)) return(out)
  g <- sort(unique(grp[tied]))
  E <- rowsum(risk[tied], grp[tied])[, 1]
  W <- rowsum(w[tied], grp[tied])[, 1]
  # the k-th of a group's m_g events, k = 0 .. m_g - 1, for every group at once
  gk <- rep(seq_along(g), m[g])
  k <- sequence(m[g]) - 1
  frac <- k / m[g][gk]
  share <- rowsum(frac * (W[gk] / m[g][gk]) / (S[g][gk] - frac * E[gk]), gk)[, 1]
  out[tied] <- share[match(grp[tied], g)]
  out
}

# The kernel's view of a Cox fit's linear predictor eta: its deviance (minus
# twice the log partial likelihood), gradient, working weights and baseline.
cox_parts <- function(d, eta, ties) {
  cox_kernel_cpp(d$surv$time, d$surv$status, d$surv$strata, numeric_or_empty(d$weights),
                 as.numeric(eta), ties, FALSE, numeric())
}

# The fields of a Cox fit: the martingale residuals (events less the
# cumulative hazard at each time), the working weights of its last step,
# the partial deviance and the Breslow estimate of the baseline cumulative
# hazard.
cox_finish <- function(d, eta, ties) {
  # the observations of components at their -Inf limit (all censored) are
  # at risk with weight 0: they enter no sum
  keep <- is.finite(eta)
  dk <- list(surv = surv_rows(d$surv, keep), weights = d$weights[keep])
  k <- cox_parts(dk, eta[keep], ties)
  b <- k$baseline
  H <- hazard_at(b, d$surv$time, d$surv$strata)
  if (ties == "efron") H[keep] <- H[keep] - efron_share(dk, eta[keep])
  w <- numeric(length(eta))
  w[keep] <- k$hdiag
  list(residuals = stats::setNames(d$surv$status - ifelse(keep, H * exp(eta), 0), names(eta)),
       working_weights = w, partial_deviance = k$deviance, baseline = b, surv = d$surv)
}

# Martingale ("response") and deviance residuals of a Cox fit.
cox_residual <- function(object, type) {
  r <- object$residuals
  if (type == "response") return(r)
  if (type == "pearson")
    input_error("a Cox fit has no Pearson residuals: use type = \"response\" (martingale) or \"deviance\"")
  s <- object$surv$status
  sign(r) * sqrt(-2 * (r + ifelse(s > 0, s * log(pmax(s - r, .Machine$double.xmin)), 0)))
}

# A fold's loss for Cox fits, each column of eta_tr and eta_te (the
# training and held-out rows tr and te at one step): "deviance", the
# cross-validated partial likelihood of Verweij and van Houwelingen as a
# deviance per held-out observation, -2 (l(eta; tr and te) - l(eta_tr;
# tr)) / (held-out weight), the log partial likelihood of all the fold's
# rows at the training fit less that of the training rows; or "cindex",
# Harrell's concordance of the held-out rows (pairs whose earlier time is an
# event, ordered by their risk; ties in risk count one half).
cox_held_out <- function(d, tr, te, eta_tr, eta_te, loss, ties) {
  w <- if (is.null(d$weights)) rep(1, length(d$y)) else d$weights
  time <- d$surv$time
  status <- d$surv$status
  strata <- d$surv$strata
  deviance_of <- function(rows, eta) {
    cox_kernel_cpp(time[rows], status[rows], if (length(strata)) strata[rows] else integer(),
                   w[rows], eta, ties, FALSE, numeric())$deviance
  }
  both <- c(tr, te)
  vapply(seq_len(ncol(eta_te)), function(k) {
    if (loss == "cindex") return(harrell_c(time[te], status[te], w[te], eta_te[, k]))
    (deviance_of(both, c(eta_tr[, k], eta_te[, k])) - deviance_of(tr, eta_tr[, k])) / sum(w[te])
  }, 0)
}

# Harrell's C of risks r for times t with events s and weights w: the
# weighted share of comparable pairs (the earlier time an event) that the
# risks order (the earlier the higher), ties in risk one half, by
# survival's O(n log n) count; NA without a comparable pair.
harrell_c <- function(t, s, w, r) {
  pos <- w > 0
  if (!any(s[pos] == 1) || sum(pos) < 2) return(NA_real_)
  fit <- survival::concordancefit(survival::Surv(t[pos], s[pos]), -r[pos], weights = w[pos])
  if (!is.finite(fit$concordance)) NA_real_ else unname(fit$concordance)
}

# The degrees of freedom and covariance of a Cox fit from the exact Hessian
# H of minus the log partial likelihood: with J = [Z, X] and P =
# blockdiag(lambda L, Q), the posterior precision is A = J'HJ + P (halved
# deviance and penalties), edf = tr(A^-1 J'HJ) and Cov(beta) the coefficient
# block of A^-1. The partial likelihood does not see one overall level (H 1
# = 0); where the penalty does not either, A is singular along the
# intercepts' constant u, and A + uu' (u of unit length) has the same
# inverse off u, which adds nothing to the trace (u'J'HJu = 0) nor to the
# coefficients' block. H is dense: fits of up to 5000 observations.
cox_inference <- function(object, method, covariance, precision = FALSE, intercepts = FALSE) {
  if (!method %in% c("auto", "exact"))
    not_available(object$family, sprintf("method = \"%s\"", method), "use method = \"exact\"")
  n <- length(object$y)
  if (n > 5000)
    not_available(object$family, sprintf("the inference of %d observations", n),
                  "it is made from the dense Hessian of the partial likelihood, for fits of up to 5000 observations")
  m <- nrow(object$laplacian)
  p <- ncol(object$x)
  H <- cox_kernel_cpp(object$surv$time, object$surv$status, object$surv$strata,
                      numeric_or_empty(object$weights), as.numeric(object$linear.predictors),
                      object$family$ties, TRUE, numeric())$hess
  # J'HJ through the node sums of H's rows (Z'H), without the indicator Z
  idx <- object$node_index
  X <- object$x
  ZH <- node_sums(H, idx, m)
  F <- matrix(0, m + p, m + p)
  F[seq_len(m), seq_len(m)] <- node_sums(t(ZH), idx, m)
  if (p) {
    F[seq_len(m), m + seq_len(p)] <- ZH %*% X
    F[m + seq_len(p), seq_len(m)] <- t(F[seq_len(m), m + seq_len(p)])
    F[m + seq_len(p), m + seq_len(p)] <- crossprod(X, H %*% X)
  }
  A <- F
  A[seq_len(m), seq_len(m)] <- A[seq_len(m), seq_len(m)] + object$lambda * as.matrix(object$laplacian)
  if (p) A[m + seq_len(p), m + seq_len(p)] <- A[m + seq_len(p), m + seq_len(p)] + object$penalty
  free <- object$lambda == 0 || !any(laplacian_excess(object$laplacian) > 0)
  if (free) A[seq_len(m), seq_len(m)] <- A[seq_len(m), seq_len(m)] + 1 / m
  # the log-determinant of the precision over the directions the partial
  # likelihood or the penalties see (the common level, unit length, adds 0)
  if (precision) return(list(log_precision = as.numeric(determinant(A)$modulus), common_free = free))
  Ai <- tryCatch(solve(A), error = function(e)
    input_error("the Cox fit's posterior precision is singular to working precision (%s): a node or a covariate that no event informs", conditionMessage(e)))
  # the intercepts' posterior variances about the network's mean level:
  # (A + uu')^-1 = A^+ + uu' for the unit constant u, which A annihilates
  if (intercepts) return(list(variance = diag(Ai)[seq_len(m)] - if (free) 1 / m else 0))
  lev <- rowSums(Ai * t(F))
  e <- structure(list(total = sum(lev), intercepts = sum(lev[seq_len(m)]),
                      coefficients = sum(lev[m + seq_len(p)]), se = 0, method = "exact",
                      probes = 0L), class = "rnc_edf")
  V <- Ai[m + seq_len(p), m + seq_len(p), drop = FALSE]
  list(edf = e, vcov = (V + t(V)) / 2)
}
