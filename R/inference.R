# Inference for one fit of rnc(): effective degrees of freedom, scale,
# likelihood, GCV score and the covariance of the coefficients, all from the
# fit's node system reduced to the coefficients.

#' Effective degrees of freedom of a network-cohesion fit
#'
#' The effective degrees of freedom of a fit are the trace of its hat
#' matrix `H`, the linear map from the response to the fitted values:
#' `H = [Z X] A^-1 [Z X]' W` with `Z` the observation-to-node matrix, `W`
#' the weights and `A` the matrix of the penalised system,
#' \deqn{A = \begin{pmatrix} Z^T W Z + \lambda L & Z^T W X \\ X^T W Z & X^T W X + Q \end{pmatrix}.}{A = [Z'WZ + lambda L, Z'WX; X'WZ, X'WX + Q].}
#' For a binomial fit `H` is the working hat matrix at convergence: the
#' weighted Gaussian fit with the working weights `w_i mu_i (1 - mu_i)`
#' (prior weight times binomial variance). The trace splits into the share
#' of the intercepts, `tr(Z A_alpha)`, and that of the coefficients,
#' `tr(X A_beta)`, where `A_alpha` and `A_beta` are the rows of
#' `A^-1 [Z X]' W` that give the intercepts and the coefficients. Without
#' penalties they count parameters: with `lambda = 0` every node with
#' observations adds one, and with a very large `lambda` each connected
#' component of the network adds one; unpenalised covariates add one each.
#'
#' With `K = Z'WZ + lambda L` (sparse, m x m), `S = K^-1 Z'WX` and the
#' coefficient block of the reduced system `G = X'WX + Q - X'WZ S`, the
#' block inverse of `A` gives
#' \deqn{tr(X A_\beta) = p - tr(G^{-1} Q),\quad tr(Z A_\alpha) = tr(K^{-1} Z^T W Z) - \lambda\, tr(G^{-1} S^T L S).}{tr(X A_beta) = p - tr(G^-1 Q), tr(Z A_alpha) = tr(K^-1 Z'WZ) - lambda tr(G^-1 S' L S).}
#' Everything but `tr(K^-1 Z'WZ)` takes one sparse solve with `K` against
#' the p columns of `Z'WX`, so the coefficients' share is always exact.
#' `tr(K^-1 Z'WZ)` needs the diagonal of `K^-1`:
#'
#' * `"exact"` takes it from a dense Cholesky factor of `K`, which costs
#'   about `m^3 / 3` operations and `8 m^2` bytes for `m` network nodes, so
#'   it is refused beyond 10000 nodes;
#' * `"stochastic"` estimates the intercepts' share by Hutchinson's
#'   estimator: for `probes` Rademacher vectors `u` (random signs at the
#'   observations with positive weight, 0 elsewhere), `u' Z alpha(u)` has
#'   mean `tr(Z A_alpha)`, where `alpha(u)` are the intercepts of the fit
#'   of `u` as response. All probes are fitted in one call of the sparse
#'   fit, as columns of one response matrix, and the estimate is their
#'   mean, with the standard error of that mean. The probes come from the
#'   fixed `seed` (the random number stream of the session is left as it
#'   was), so the estimate is reproducible and, across fits of the same data
#'   with other penalties, changes smoothly with them;
#' * `"auto"` (the default) is `"exact"` for networks of up to 3000 nodes
#'   and `"stochastic"` beyond.
#'
#' @param object a fit from [rnc()].
#' @param method how to find the intercepts' share: `"auto"`, `"exact"` or
#'   `"stochastic"` (see Details).
#' @param probes the number of probe vectors of the stochastic estimate (at
#'   least 2).
#' @param seed the seed from which the probes are drawn.
#' @return An object of class `"rnc_edf"`: a list with `total` (the
#'   effective degrees of freedom), `intercepts` and `coefficients` (its two
#'   shares), `se` (the standard error of the stochastic estimate, 0 for the
#'   exact one), `method` (`"exact"` or `"stochastic"`) and `probes` (the
#'   number of probes, 0 for the exact method).
#' @seealso [sigma.rnc()], [logLik.rnc()], [gcv()] and [vcov.rnc()], which
#'   build on it, and [summary.rnc()].
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' edf(fit)
#' edf(fit, method = "stochastic", probes = 50)
edf <- function(object, method = c("auto", "exact", "stochastic"), probes = 30L, seed = 1L) {
  inference_parts(object, method, probes, seed, covariance = FALSE)$edf
}

#' @export
print.rnc_edf <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Effective degrees of freedom: %s (intercepts %s, coefficients %s)\n",
              format(x$total, digits = digits), format(x$intercepts, digits = digits),
              format(x$coefficients, digits = digits)))
  cat(describe_edf_method(x, digits), "\n", sep = "")
  invisible(x)
}

describe_edf_method <- function(x, digits = 4) {
  if (x$method == "exact") return("exact trace")
  sprintf("Hutchinson estimate from %d probes, standard error %s", x$probes,
          format(x$se, digits = digits))
}

#' @importFrom stats sigma logLik vcov confint df.residual
NULL

# The pieces that the inference methods share: the reduced system, the
# effective degrees of freedom, the scale and, with `covariance`, the
# inverse of the reduced coefficient block.
inference_parts <- function(object, method = "auto", probes = 30L, seed = 1L,
                            covariance = TRUE) {
  if (!inherits(object, "rnc")) input_error("`object` must be a fit from rnc(), not %s",
                                            describe_class(object))
  method <- check_choice(method, c("auto", "exact", "stochastic"), "method")
  probes <- check_count(probes, "probes")
  if (probes < 2) input_error("`probes` must be at least 2, so that the estimate has a standard error")
  seed <- as.integer(check_number(seed, "seed"))
  if (!is.null(object$family$inference)) {
    own <- object$family$inference(bounded_fit(object), method, covariance)
    n <- nobs(object)
    df <- n - own$edf$total
    out <- list(edf = own$edf, sigma = 1, df.residual = df, nobs = n)
    if (covariance)
      out$vcov <- matrix(own$vcov, ncol(own$vcov), dimnames = rep(list(object$coef_names), 2))
    return(out)
  }
  bounded <- bounded_fit(object)
  m <- nrow(bounded$laplacian)
  # the stochastic trace needs only G of the node system, which the fit's
  # own solve gave
  known <- bounded$system$G
  sys <- if ((method == "stochastic" || (method == "auto" && m > EXACT_EDF_NODES)) &&
             (ncol(bounded$x) == 0 || !is.null(known)))
           list(w = hat_weights(bounded), G = if (is.null(known)) matrix(0, 0, 0) else known)
         else node_system(bounded)
  Gi <- inverse_spd(sys$G)
  e <- edf_from_system(bounded, sys, Gi, method, probes, seed)
  n <- nobs(object)
  df <- n - e$total
  sigma <- sqrt(family_dispersion(object$family, bounded, df))
  out <- list(edf = e, sigma = sigma, df.residual = df, nobs = n)
  if (covariance)
    out$vcov <- matrix(sigma^2 * Gi, ncol(Gi), dimnames = rep(list(object$coef_names), 2))
  out
}

# A binomial fit without the nodes of its unbounded components (intercepts
# -Inf or Inf) and their observations, for the inference, which those do not
# enter: their working weights are 0, and their intercepts are not
# estimates with a spread. The fit itself where every intercept is finite.
bounded_fit <- function(object) {
  a <- object$intercepts
  if (all(is.finite(a))) return(object)
  keep <- which(is.finite(a))
  rows <- which(is.finite(a[object$node_index]))
  if (!length(rows))
    input_error("every intercept of the fit is -Inf or Inf (the responses of every network component are all 0 or all 1): it has no observation left to measure its spread, so no degrees of freedom, covariance or likelihood-based criteria")
  object$laplacian <- object$laplacian[keep, keep, drop = FALSE]
  object$intercepts <- a[keep]
  object$node_index <- match(object$node_index[rows], keep)
  object$x <- object$x[rows, , drop = FALSE]
  for (v in c("y", "weights", "trials", "working_weights", "offset", "fitted.values",
              "linear.predictors", "residuals"))
    if (!is.null(object[[v]])) object[[v]] <- object[[v]][rows]
  if (!is.null(object$surv)) object$surv <- surv_rows(object$surv, rows)
  object
}

# The weights of the (working) fit: the observation weights of a Gaussian
# fit, and for a binomial fit the prior weights times mu (1 - mu) at
# convergence.
hat_weights <- function(object) {
  if (object$family$iterative) return(object$working_weights)
  if (is.null(object$weights)) rep(1, length(object$y)) else object$weights
}

# Sums over the observations of each node (m rows) of the columns of v.
node_sums <- function(v, index, m) {
  v <- as.matrix(v)
  out <- matrix(0, m, ncol(v))
  if (ncol(v) == 0) return(out)
  s <- rowsum(v, index)
  out[as.integer(rownames(s)), ] <- s
  out
}

# The node system of a fit with weights w: node weights c = diag(Z'WZ),
# K = Z'WZ + lambda L (sparse), and from the compiled core's own reduction
# (the one the fit makes) S = K^-1 Z'WX and the reduced coefficient block
# G = X'WX + Q - X'WZ S.
node_system <- function(object) {
  w <- hat_weights(object)
  L <- object$laplacian
  m <- nrow(L); X <- object$x; p <- ncol(X); idx <- object$node_index
  lambda <- object$lambda
  cnt <- node_sums(w, idx, m)[, 1]
  K <- as_dgc(lambda * L + Matrix::Diagonal(x = cnt))
  sys <- list(w = w, cnt = cnt, K = K, S = matrix(0, m, 0), G = matrix(0, 0, 0))
  if (p == 0) return(sys)
  r <- determined(rnc_node_system_sparse(X, as_dgc(L), object$penalty, lambda, w,
                                          as.integer(idx)),
                  list(L = L, form = "node", index = idx), w, lambda)
  sys$S <- r$S
  sys$G <- unname(r$G)
  sys
}

# The inverse of a symmetric positive definite matrix; a reduced system that
# is not one is singular to working precision.
inverse_spd <- function(G) {
  if (!length(G)) return(G)
  tryCatch(chol2inv(chol(G)), error = function(e) {
    input_error("the fit's coefficient system is singular to working precision (for a binomial fit, fitted probabilities at 0 or 1 leave observations without weight): the coefficients have no covariance; a positive `penalty` or a larger `lambda` helps")
  })
}

# The largest network whose edf takes the exact trace by default.
EXACT_EDF_NODES <- 3000

# The edf object from the node system `sys` and G^-1 (see edf()).
edf_from_system <- function(object, sys, Gi, method, probes, seed) {
  m <- nrow(object$laplacian)
  p <- ncol(object$x)
  if (method == "auto") method <- if (m <= EXACT_EDF_NODES) "exact" else "stochastic"
  coefficients <- p - sum(Gi * object$penalty)
  if (method == "exact") {
    # lambda tr(G^-1 S' L S): what the coefficients take from the intercepts
    shared <- if (p) object$lambda * sum(Gi * crossprod(sys$S, as.matrix(object$laplacian %*% sys$S)))
              else 0
    if (m > 10000)
      input_error("method = \"exact\" factors the %d x %d node system densely, which is beyond the 10000 nodes it takes: use method = \"stochastic\"",
                  m, m)
    Kinv <- inverse_spd_nodes(sys$K)
    intercepts <- sum(sys$cnt * diag(Kinv)) - shared
    se <- 0
    probes <- 0L
  } else {
    est <- hutchinson_intercepts(object, sys$w, probes, seed)
    intercepts <- est$mean
    se <- est$se
  }
  structure(list(total = intercepts + coefficients, intercepts = intercepts,
                 coefficients = coefficients, se = se, method = method, probes = probes),
            class = "rnc_edf")
}

inverse_spd_nodes <- function(K) {
  m <- nrow(K)
  # the dense factor and its inverse: two m x m matrices at once
  need <- 2 * 8 * as.double(m)^2
  K <- tryCatch(as.matrix(K), error = function(e) memory_error(need, m, e))
  tryCatch(chol2inv(chol(K)), error = function(e) {
    if (grepl("cannot allocate", conditionMessage(e), fixed = TRUE)) memory_error(need, m, e)
    input_error("the fit's node system is singular to working precision: its intercepts have no exact trace; try method = \"stochastic\"")
  })
}

# The error of an exact trace whose dense node system could not be held.
memory_error <- function(need, m, e) {
  stop(structure(class = c("tarnwick_memory_error", "error", "condition"),
                 list(message = sprintf("method = \"exact\" inverts the %d x %d node system densely, which needs about %.3g GB, and that memory could not be had (%s): use method = \"stochastic\"",
                                        m, m, need / 1e9, conditionMessage(e)),
                      call = NULL, bytes = need)))
}

# Hutchinson's estimate of tr(Z A_alpha): the mean of u' Z alpha(u) over
# Rademacher probes u, all fitted in one call of the sparse fit.
hutchinson_intercepts <- function(object, w, probes, seed) {
  U <- rademacher(length(w), probes, seed) * (w > 0)
  d <- list(X = object$x, L = object$laplacian, index = object$node_index, form = object$form)
  r <- sparse_fit(d, U, object$penalty, w, object$lambda)
  s <- colSums(U * r$alpha[object$node_index, , drop = FALSE])
  list(mean = mean(s), se = stats::sd(s) / sqrt(probes))
}

# An n x k matrix of random signs drawn from `seed`, leaving the session's
# random number stream as it was.
rademacher <- function(n, k, seed) {
  with_seed(seed, function() matrix(sample(c(-1, 1), n * k, replace = TRUE), n, k))
}

# fun() run with the random number stream seeded from `seed`, leaving the
# session's stream as it was.
with_seed <- function(seed, fun) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env)
          else rm(".Random.seed", envir = env))
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  fun()
}


#' Scale, likelihood and information criteria of a network-cohesion fit
#'
#' All build on the effective degrees of freedom `edf` of the fit (see
#' [edf()]), which take the place of the number of parameters of an
#' unpenalised model. `n` counts the observations with positive weight.
#'
#' * `sigma` is the residual standard deviation of a Gaussian fit,
#'   `sqrt(sum(w * r^2) / (n - edf))`; 1 for the binomial, Poisson and Cox
#'   families, whose dispersion is fixed; for `quasipoisson`, the square
#'   root of the Pearson dispersion, the sum of squared Pearson residuals
#'   over `n - edf`, as [stats::summary.glm()] estimates it.
#' * `df.residual` is `n - edf`.
#' * `logLik` is the log-likelihood at the fitted values, computed as
#'   [stats::logLik.lm()] computes it for a Gaussian fit (with the variance
#'   estimated by maximum likelihood, `sum(w * r^2) / n`, and weights as
#'   known precision factors), and as [stats::glm()] computes it for the
#'   binomial and Poisson families: for 0/1 responses, minus half the
#'   deviance (the value of `glm` for whole-number prior weights, and the
#'   weighted log-likelihood for any others), for proportions with trials
#'   the binomial probabilities of the successes, for counts the Poisson
#'   ones (extended to counts that are not whole numbers through
#'   `lgamma`); `NA` for `quasipoisson`; the log partial likelihood for a
#'   Cox fit. Its `df` attribute is `edf + 1` for a Gaussian fit (the scale
#'   is estimated too) and `edf` for the others, and its `nobs` attribute is `n`, so that
#'   [stats::AIC()] and [stats::BIC()] work on fits. (The `nobs` of a
#'   `glm` log-likelihood counts observations of zero weight too, so its BIC
#'   differs from this one where some weights are 0.)
#' * `gcv` is the generalised cross-validation score
#'   `n * D / (n - edf)^2` with `D` the deviance ([deviance.rnc()]: the
#'   weighted residual sum of squares of a Gaussian fit).
#'
#' @param object a fit from [rnc()].
#' @param ... further arguments for [edf()]: `method`, `probes`, `seed`.
#' @return A number; for `logLik` an object of class `"logLik"`.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' sigma(fit)
#' logLik(fit)
#' AIC(fit)
#' BIC(fit)
#' gcv(fit)
sigma.rnc <- function(object, ...) {
  inference_parts(object, ..., covariance = FALSE)$sigma
}

#' @rdname sigma.rnc
#' @method df.residual rnc
#' @export
df.residual.rnc <- function(object, ...) {
  inference_parts(object, ..., covariance = FALSE)$df.residual
}

#' @rdname sigma.rnc
#' @export
logLik.rnc <- function(object, ...) {
  e <- edf(object, ...)
  fit_loglik(object, e$total)
}

# The log-likelihood (see logLik.rnc()) with `edf` effective degrees of
# freedom.
fit_loglik <- function(object, edf) {
  w <- if (is.null(object$weights)) rep(1, length(object$y)) else object$weights
  ll <- if (is.null(object$family$loglik)) list(value = -stats::deviance(object) / 2, extra = 0)
        else family_loglik(object$family, object$y, object$fitted.values, w, object$trials,
                           object$linear.predictors)
  structure(ll$value, nall = length(w), nobs = sum(w > 0), df = edf + ll$extra,
            class = "logLik")
}

#' @rdname sigma.rnc
#' @export
gcv <- function(object, ...) {
  parts <- inference_parts(object, ..., covariance = FALSE)
  gcv_score(object, parts$edf$total)
}

gcv_score <- function(object, edf) {
  n <- nobs(object)
  n * stats::deviance(object) / (n - edf)^2
}

#' Covariance, standard errors and intervals of the coefficients
#'
#' `vcov` is the Bayesian (posterior) covariance of the coefficients beta
#' given the penalties. Read the penalties as Gaussian priors, the
#' intercepts `alpha ~ N(0, sigma^2 (lambda L)^-)` and the coefficients
#' `beta ~ N(0, sigma^2 Q^-)` (improper along the directions that the
#' penalties leave free), and the response as `y ~ N(Z alpha + X beta,
#' sigma^2 W^-1)`. Minus twice the log-posterior of `theta = (alpha,
#' beta)` is then the fit's objective divided by `sigma^2`, so the
#' posterior is Gaussian, centred at the fit, with precision `A / sigma^2`,
#' `A` the matrix of the penalised system (see [edf()]). Its coefficient
#' block of the inverse is, by the block inverse of `A`,
#' \deqn{Cov(\beta \mid y) = \sigma^2 G^{-1},\quad G = X^T W X + Q - X^T W Z (Z^T W Z + \lambda L)^{-1} Z^T W X.}{Cov(beta | y) = sigma^2 G^-1, G = X'WX + Q - X'WZ (Z'WZ + lambda L)^-1 Z'WX.}
#' `sigma` is [sigma.rnc()]. For a binomial fit, the Laplace approximation
#' at the fit gives the same with `sigma = 1` and `W` the working weights
#' (the fit's objective is half the deviance plus the halved penalties, whose
#' Hessian is `A`). The inner solve is the fit's own sparse solve against the
#' p columns of `Z'WX`. Without penalties on the coefficients and with
#' `lambda` either 0 or very large, this is the covariance that
#' [stats::lm()] (or [stats::glm()]) gives the same model with node (or
#' component) fixed effects.
#'
#' `confint` gives Wald intervals: the estimate plus and minus a quantile
#' of the t distribution on [df.residual.rnc()] degrees of freedom
#' (Gaussian, quasipoisson) or of the standard normal (binomial, Poisson,
#' Cox) times the standard error. With `type = "intercepts"` it gives them
#' for the network intercepts, from their posterior standard deviations
#' ([node_effects()]).
#'
#' @param object a fit from [rnc()].
#' @param parm the coefficients (or, with `type = "intercepts"`, the nodes)
#'   to give intervals for, by name or position (all by default).
#' @param level the confidence level.
#' @param type `"coefficients"` or `"intercepts"`.
#' @param unconditional whether the intervals also count the uncertainty of
#'   a `lambda` chosen by REML or ML, as in [node_effects()]: `TRUE` to first
#'   order (the coefficients' variances gain `V_rho (d beta_j / d rho)^2`),
#'   `"integrated"` by integrating over `log(lambda)` (the intervals are
#'   centred on the mixture's mean); `FALSE` by default, as for
#'   [mgcv::vcov.gam()].
#' @param ... further arguments: for the coefficients, those of [edf()]
#'   (`method`, `probes`, `seed`); for the intercepts, those of
#'   [node_effects()] (`method`, `samples`, `seed`).
#' @return `vcov`: a p x p matrix named by coefficient. `confint`: a matrix
#'   with one row per coefficient (or node) and columns for the lower and
#'   upper ends.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' sqrt(diag(vcov(fit)))
#' confint(fit)
#' head(confint(fit, type = "intercepts"))
vcov.rnc <- function(object, ...) {
  inference_parts(object, ...)$vcov
}

#' @rdname vcov.rnc
#' @export
confint.rnc <- function(object, parm, level = 0.95, type = c("coefficients", "intercepts"),
                        unconditional = FALSE, ...) {
  level <- check_level(level)
  type <- check_choice(type, c("coefficients", "intercepts"), "type")
  how <- check_unconditional(unconditional)
  a <- (1 - level) / 2
  if (type == "intercepts") {
    ne <- node_effects(object, level = level, unconditional = unconditional, ...)
    keep <- if (missing(parm)) seq_len(nrow(ne)) else check_node_parm(parm, ne$node)
    out <- cbind(ne$conf.low[keep], ne$conf.high[keep])
    rows <- ne$node[keep]
  } else {
    parts <- inference_parts(object, ...)
    est <- object$coefficients
    keep <- if (missing(parm)) seq_along(est) else check_parm(parm, names(est))
    q <- coef_quantile(object, parts, 1 - a)
    v <- diag(parts$vcov)
    if (how == "first") {
      u <- lambda_uncertainty(object)
      v <- v + u$var_rho * u$d_coefficients^2
    } else if (how == "integrated") {
      mix <- lambda_mixture(object)
      p <- length(est)
      vs <- matrix(vapply(seq_along(mix$fits), function(j)
        if (j == mix$centre) v else diag(inference_parts(mix$fits[[j]], ...)$vcov), numeric(p)), p)
      means <- matrix(vapply(mix$fits, function(f) unname(f$coefficients), numeric(p)), p)
      mm <- c(mixture_moments(means, sqrt(vs), mix$weights), list(means = means))
      est[] <- mm$mean
      v <- mm$sd^2
    }
    se <- sqrt(v)[keep]
    out <- cbind(est[keep] - q * se, est[keep] + q * se)
    if (how == "integrated" && length(mix$weights) > 1)
      out <- mixture_interval(mm$means[keep, , drop = FALSE], sqrt(vs)[keep, , drop = FALSE],
                              mix$weights, level,
                              if (family_statistic(object$family) == "z") NA_real_ else parts$df.residual)
    rows <- names(est)[keep]
  }
  dimnames(out) <- list(rows, paste(format(100 * c(a, 1 - a), trim = TRUE,
                                           scientific = FALSE, digits = 3), "%"))
  out
}

check_parm <- function(parm, names) {
  pos <- if (is.character(parm)) match(parm, names) else parm
  if (!is.numeric(pos) || anyNA(pos) || any(pos < 1 | pos > length(names) | pos != round(pos)))
    input_error("`parm` must name coefficients of the fit (%s) or give their positions",
                paste(names, collapse = ", "))
  as.integer(pos)
}

# Quantile `prob` of the reference distribution of the coefficients'
# statistics: t on the residual degrees of freedom (Gaussian), normal
# (binomial).
coef_quantile <- function(object, parts, prob) {
  if (family_statistic(object$family) == "z") stats::qnorm(prob)
  else stats::qt(prob, parts$df.residual)
}

# The coefficient table: estimate, standard error, statistic and p-value,
# named as summary.lm() (t) or summary.glm() (z) names them.
coef_table <- function(object, parts) {
  est <- object$coefficients
  se <- sqrt(diag(parts$vcov))
  stat <- est / se
  z <- family_statistic(object$family) == "z"
  pval <- if (z) 2 * stats::pnorm(-abs(stat)) else 2 * stats::pt(-abs(stat), parts$df.residual)
  tab <- cbind(est, se, stat, pval)
  dimnames(tab) <- list(names(est), c("Estimate", "Std. Error",
                                      if (z) "z value" else "t value",
                                      if (z) "Pr(>|z|)" else "Pr(>|t|)"))
  tab
}
