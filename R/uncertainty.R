# The posterior spread of the network intercepts, the draws of the
# posterior and simulated responses of a fit.

#' Posterior spread of the network intercepts
#'
#' Read as in [vcov.rnc()], the penalties are Gaussian priors and the
#' posterior of `theta = (alpha, beta)` is Gaussian, centred at the fit,
#' with covariance `sigma^2 A^-1`. By the block inverse of `A`, with `K =
#' Z'WZ + lambda L`, `S = K^-1 Z'WX` and `G` the reduced coefficient block
#' (see [edf()]),
#' \deqn{Cov(\alpha \mid y) = \sigma^2 (K^{-1} + S G^{-1} S^T),\quad Cov(\alpha, \beta \mid y) = -\sigma^2 S G^{-1}.}{Cov(alpha | y) = sigma^2 (K^-1 + S G^-1 S'), Cov(alpha, beta | y) = -sigma^2 S G^-1.}
#' The second term takes the p columns of `S`, which the fit's own sparse
#' solve gives; the diagonal of `K^-1` is found by one of three methods:
#'
#' * `"exact"`: the inverse of a dense Cholesky factor of `K` (about `m^3 /
#'   3` operations and two `m x m` matrices; refused beyond 10000 nodes);
#' * `"selected"`: the entries of `K^-1` on the pattern of a sparse
#'   Cholesky factor of `K` ([Matrix::Cholesky()], fill-reducing order),
#'   computed from the last column to the first (Takahashi's recursion).
#'   Exact, at a cost of the order of the factorisation: cheap on networks
#'   whose factors stay sparse (grids, trees, spatial neighbours), out of
#'   reach on those that fill in (random graphs, expanders);
#' * `"stochastic"`: an unbiased estimate from `samples` draws `x ~ N(0,
#'   K^-1)`, each `x = K^-1 (Z'W^{1/2} e1 + sqrt(lambda) B' e2)` with `e1`,
#'   `e2` standard normal and `B` the weighted edge-node incidence matrix
#'   (`L = B'B`, a Laplacian's excess diagonal as rows of its own); all
#'   draws are one multi-column solve. Each node's variance is estimated as
#'   `1 / K_ii + mean((x_i - (K x)_i / K_ii)^2)`, the conditional variance
#'   given the other nodes plus the spread of the conditional mean, which
#'   has a far smaller variance than `mean(x_i^2)`. The Monte Carlo
#'   standard error of each standard deviation is reported. The draws come
#'   from `seed`, and the session's random number stream is left as it was;
#' * `"auto"` (the default): `"exact"` up to 3000 nodes; beyond,
#'   `"selected"` where the sparse solve of `K` against the draws of the
#'   stochastic method takes a Cholesky factor (of at most 5e7 entries and
#'   5e9 flops), and `"stochastic"` where it takes conjugate gradients (the
#'   factor would fill in).
#'
#' For a binomial or Poisson fit this is the Laplace approximation at the
#' fit (`sigma = 1`, `W` the working weights); for `quasipoisson` `sigma` is
#' the Pearson dispersion's square root. Intervals are the estimate plus and
#' minus a quantile of the t distribution on [df.residual.rnc()] degrees of
#' freedom (Gaussian, quasipoisson) or of the standard normal times the
#' standard deviation, as [confint.rnc()] makes them for the coefficients.
#' Intercepts at `-Inf` or `Inf` (unbounded components) have `NA` spread.
#' For a Cox fit, whose partial likelihood does not see the intercepts'
#' overall level, the spread is that of each intercept about the network's
#' mean level (the pseudo-inverse of the penalised Hessian of the partial
#' likelihood), exact from the dense Hessian, for fits of up to 5000
#' observations.
#'
#' @param object a fit from [rnc()].
#' @param level the confidence level of the intervals.
#' @param method how to find the diagonal of `K^-1` (see Details).
#' @param samples the number of draws of the stochastic method (at least 2);
#'   the default 50 gives standard deviations within a few percent, with the
#'   Monte Carlo errors to show it.
#' @param seed the seed of the draws.
#' @param unconditional whether the spread also counts the uncertainty of a
#'   `lambda` chosen by REML or ML (`rnc(lambda = "reml")`): the posterior
#'   above holds `lambda` fixed at its estimate, and the intervals of a
#'   chosen `lambda` cover less than their level (about 91.6% for 95% on a
#'   random graph of 1000 nodes with 2 observations each, see
#'   `bench/results/reml.md`).
#'
#'   * `TRUE`: as [mgcv::vcov.gam()]'s `unconditional = TRUE` does to first
#'   order (Wood, Pya and Saefken, 2016), each variance gains
#'   `V_rho (d alpha_i / d rho)^2`, with `rho = log(lambda)`, `V_rho` the
#'   inverse of the criterion's second derivative in `rho` at the fit and
#'   `d alpha / d rho` the derivative of the intercepts there, both from
#'   fits at `rho` plus and minus 0.01 (two more fits). This adds the spread
#'   of the posterior mean over `rho` but not the change of the posterior
#'   variance with it, and helps little (92.1% in the same benchmark).
#'   * `"integrated"`: the posterior integrated over `rho`, whose likelihood
#'   is `exp(-V(rho))`, `V` the REML or ML criterion ([reml_score()]), in
#'   its Laplace approximation `N(rho_hat, V_rho)` (its standard deviation
#'   at most 1): seven Gauss-Hermite points give a mixture of the
#'   posteriors at seven values of `lambda`, each with its own fit's
#'   scale. `estimate` is the mixture's mean (no longer the fit's
#'   intercepts), `std.error` its standard deviation (the variance within
#'   plus that between), and the intervals are the mixture's own quantiles
#'   (a mixture of the t or normal distributions above). It costs eight
#'   more fits (two for the curvature, six at the points besides the fit's
#'   own) and seven posterior spreads by `method`; the points and weights
#'   are the attribute `lambda`. In the benchmark its intervals cover
#'   94.4% (standard error 0.5%). The weights stay those of the normal
#'   rather than of `exp(-V)` itself: `V` levels off as `lambda -> Inf` and,
#'   with one
#'   observation per node, falls only slowly as `lambda -> 0` while the
#'   scale vanishes, so that the exact weights pile up at the outermost
#'   points (narrowing the intervals: 93.2% in the benchmark).
#'
#'   Both refit the Gaussian model (other families are refused), and need a
#'   `lambda` chosen by REML or ML. A search that ended at a limit of the
#'   model (`lambda -> 0` or `Inf`) has no curvature to measure: the spread
#'   is then the conditional one, with a warning of class
#'   `tarnwick_lambda_at_limit`. The default `FALSE` (as mgcv's) keeps the
#'   spread that a `lambda` given as a number has, at no extra cost, and is
#'   the only choice for such a `lambda`; for one chosen by REML,
#'   `"integrated"` is the choice whose intervals come nearest their
#'   level, at eight fits' cost.
#' @return A data frame with one row per node: `node`, `estimate` (the
#'   intercept), `std.error` (its posterior standard deviation), `conf.low`
#'   and `conf.high`, and for the stochastic method `mc.error`, the Monte
#'   Carlo standard error of `std.error`. Attributes `method` (the method
#'   used) and `samples`, and with `unconditional = "integrated"`,
#'   `lambda`: a data frame of the quadrature's `lambda` values and
#'   `weight`s.
#' @seealso [vcov.rnc()] for the coefficients, [posterior_draws()].
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' head(node_effects(fit))
#' head(node_effects(fit, method = "stochastic", samples = 200))
node_effects <- function(object, level = 0.95, method = c("auto", "exact", "selected", "stochastic"),
                         samples = 50L, seed = 1L, unconditional = FALSE) {
  level <- check_level(level)
  unconditional <- check_unconditional(unconditional)
  a <- unname(object$intercepts)
  if (unconditional == "integrated") {
    mix <- lambda_mixture(object)
    posts <- lapply(mix$fits, intercept_posterior, method = method, samples = samples, seed = seed)
    post <- posts[[mix$centre]]
    m <- length(a)
    sds <- matrix(vapply(posts, function(p) p$sd, a), m)
    mix$means <- matrix(vapply(mix$fits, function(f) unname(f$intercepts), a), m)
    mm <- mixture_moments(mix$means, sds, mix$weights)
    a <- ifelse(is.finite(a), mm$mean, a)
    # the same draws serve every lambda: their errors add up, to first order
    if (post$method == "stochastic")
      post$mc <- drop((sds * matrix(vapply(posts, function(p) p$mc, a), m)) %*% mix$weights) / mm$sd
    post$sd <- ifelse(is.finite(a), mm$sd, NA_real_)
  } else {
    post <- intercept_posterior(object, method, samples, seed)
    if (unconditional == "first") {
      u <- lambda_uncertainty(object)
      post$sd <- sqrt(post$sd^2 + u$var_rho * u$d_intercepts^2)
    }
  }
  df <- if (family_statistic(object$family) == "t") post$df.residual else NA_real_
  q <- if (is.na(df)) stats::qnorm((1 + level) / 2) else stats::qt((1 + level) / 2, df)
  ends <- if (unconditional == "integrated" && length(mix$weights) > 1) mixture_interval(mix$means, sds, mix$weights, level, df)
          else cbind(a - q * post$sd, a + q * post$sd)
  out <- data.frame(node = node_labels(object), estimate = a, std.error = post$sd,
                    conf.low = ends[, 1], conf.high = ends[, 2], stringsAsFactors = FALSE)
  if (post$method == "stochastic") out$mc.error <- post$mc
  structure(out, method = post$method, samples = post$samples,
            lambda = if (unconditional == "integrated") mix$table)
}

# The reading of `unconditional`: "none" (FALSE), "first" (TRUE) or
# "integrated".
check_unconditional <- function(x) {
  if (identical(x, "integrated")) return("integrated")
  if (!is.logical(x) || length(x) != 1 || is.na(x))
    input_error("`unconditional` must be TRUE, FALSE or \"integrated\", not %s", format_value(x))
  if (x) "first" else "none"
}

# The uncertainty of a lambda chosen by REML or ML, for the unconditional
# spread: `var_rho`, the inverse of the criterion's second derivative in
# rho = log(lambda) at the fit (0 where the criterion is flat or concave
# there, or where the search ended at a limit of the model, with a warning:
# no correction), and the derivatives in rho of the intercepts and
# coefficients, all from the fits at rho +- UNCONDITIONAL_STEP (`up`,
# `down`, kept for other derivatives) by central differences (errors of the
# order of the step's square, 1e-4 relative). `at(r)` refits at rho + r and
# `score(f)` gives a fit's criterion, `s0` the fit's own.
# The scores take one log-determinant method, so that their differences are
# those of one smooth function. `asked` names the option in messages.
lambda_uncertainty <- function(object, asked = "`unconditional = TRUE`") {
  crit <- object$lambda_search$criterion
  if (is.null(crit) || !crit %in% c("reml", "ml") || !is.null(object$lambda_search$penalty))
    input_error("%s counts the uncertainty of a lambda chosen by REML or ML (rnc(lambda = \"reml\")), but this fit's lambda %s",
                asked, if (is.null(crit)) "was given" else sprintf("was chosen by %s", toupper(crit)))
  if (object$family$iterative || !is.null(object$family$inference))
    not_available(object$family, asked, "it refits the Gaussian model at nearby penalties")
  limit <- object$lambda_search$limit
  if (!is.na(limit)) {
    # the criterion has no curvature to measure there
    warning(structure(class = c("tarnwick_lambda_at_limit", "warning", "condition"),
      list(message = sprintf("the %s search ended at the limit lambda -> %s, where the criterion has no minimum: %s adds nothing to the spread",
                             toupper(crit), if (limit == "zero") "0" else "Inf", asked),
           call = NULL, criterion = crit, limit = limit, lambda = object$lambda)))
    p <- length(object$coefficients)
    return(list(var_rho = 0, d_intercepts = rep(0, length(object$intercepts)),
                d_coefficients = rep(0, p), up = object, down = object, step = 1))
  }
  h <- UNCONDITIONAL_STEP
  d <- list(X = object$x, y = object$y, L = object$laplacian, index = object$node_index,
            weights = object$weights, offset = object$offset, names = names(object$intercepts),
            form = object$form)
  at <- function(x) {
    l <- object$lambda * exp(x)
    new_rnc(d, solve_gaussian(d, object$penalty, l), l, object$penalty, object$family)
  }
  up <- at(h)
  down <- at(-h)
  # the log-determinants of the search: exact up to the size it takes them
  # exactly, as a stochastic estimate's bias drifts with lambda
  s0 <- likelihood_score(object, crit,
                         if (length(object$intercepts) <= EXACT_TRACE_NODES) "cholesky" else "auto")
  score <- function(f) likelihood_score(f, crit, s0$logdet, groups = s0$groups)$value
  f2 <- (score(up) - 2 * s0$value + score(down)) / h^2
  list(var_rho = if (is.finite(f2) && f2 > 0) 1 / f2 else 0,
       d_intercepts = unname(up$intercepts - down$intercepts) / (2 * h),
       d_coefficients = unname(up$coefficients - down$coefficients) / (2 * h),
       up = up, down = down, step = h, at = at, score = score, s0 = s0$value)
}

# The posterior of rho = log(lambda), read from a REML or ML criterion V:
# exp(-V(rho)) is the likelihood of rho (for the Gaussian family exactly,
# with the scale integrated out under a flat prior on its log), taken in its
# Laplace approximation N(rho_hat, V_rho) (V_rho from lambda_uncertainty(),
# its standard deviation capped at INTEGRATED_RHO_SD) and integrated by
# Gauss-Hermite points. The weights stay those of the normal: V levels off
# as lambda -> Inf (all intercepts equal), and, with one observation per
# node, falls slowly as lambda -> 0 while the scale estimate vanishes, so
# that exp(-V) over the normal density grows without bound at the outer
# points, which then take the mixture (with `weighting = "posterior"`, the
# benchmark's comparison, they are multiplied by that ratio, with a prior
# exp(-rho / 2), flat on the intercepts' prior standard deviation). `fits`
# are the refits at the points (the fit itself at the middle one,
# `centre`), `weights` sum to 1, `table` reports lambda and weight. Where
# the criterion has no curvature to read (at a limit of the search, with
# lambda_uncertainty()'s warning), the fit alone.
lambda_mixture <- function(object, points = INTEGRATED_POINTS, weighting = "laplace") {
  u <- lambda_uncertainty(object, "`unconditional = \"integrated\"`")
  if (!(u$var_rho > 0))
    return(list(fits = list(object), weights = 1, centre = 1L,
                table = data.frame(lambda = object$lambda, weight = 1)))
  gh <- gauss_hermite(points)
  off <- sqrt(2 * min(u$var_rho, INTEGRATED_RHO_SD^2)) * gh$nodes
  centre <- which(gh$nodes == 0)
  fits <- lapply(seq_along(off), function(j) if (j == centre) object else u$at(off[j]))
  lw <- log(gh$weights)
  if (weighting == "posterior")
    lw <- lw + gh$nodes^2 - (vapply(fits, u$score, 0) - u$s0) - off / 2
  w <- exp(lw - max(lw))
  w <- w / sum(w)
  list(fits = fits, weights = w, centre = centre,
       table = data.frame(lambda = object$lambda * exp(off), weight = w))
}

# The quadrature points in log(lambda) of unconditional = "integrated":
# seven nodes reach 3.7 standard deviations of rho either side; and the
# largest standard deviation of rho they are spread by (where the criterion
# is flatter than that, lambda * exp(+-3.7) is already a factor of 40).
INTEGRATED_POINTS <- 7L
INTEGRATED_RHO_SD <- 1

# Gauss-Hermite nodes and weights (weight function exp(-x^2)) by the
# eigenvalues of the Jacobi matrix; for an odd number, the middle node is 0
# exactly and the nodes are symmetric.
gauss_hermite <- function(n) {
  J <- matrix(0, n, n)
  if (n > 1) J[cbind(1:(n - 1), 2:n)] <- J[cbind(2:n, 1:(n - 1))] <- sqrt(seq_len(n - 1) / 2)
  e <- eigen(J, symmetric = TRUE)
  o <- order(e$values)
  x <- e$values[o]
  x <- (x - rev(x)) / 2
  w <- sqrt(pi) * e$vectors[1, o]^2
  list(nodes = x, weights = (w + rev(w)) / 2)
}

# The mean and standard deviation of each row's mixture: component means
# and standard deviations in the columns of `means` and `sds`, mixed by
# `weights` (the variance within plus that between).
mixture_moments <- function(means, sds, weights) {
  means <- as.matrix(means)
  mu <- drop(means %*% weights)
  dev <- means - mu
  dev[!is.finite(dev)] <- NA_real_
  list(mean = mu, sd = sqrt(drop((as.matrix(sds)^2 + dev^2) %*% weights)))
}

# The central `level` interval of each row's mixture of t distributions
# on `df` degrees of freedom (normal for NA), centred at the columns of
# `means` and scaled by those of `sds`, mixed by `weights`: its quantiles,
# by bisection (60 halvings of a bracket of 10 scales about the
# components). Rows with a missing or infinite part give that part.
mixture_interval <- function(means, sds, weights, level, df = NA_real_) {
  means <- as.matrix(means)
  sds <- as.matrix(sds)
  cdf <- if (is.na(df)) stats::pnorm else function(z) stats::pt(z, df)
  ok <- rowSums(!is.finite(means) | !is.finite(sds)) == 0
  ends <- vapply(c((1 - level) / 2, (1 + level) / 2), function(p) {
    lo <- apply(means - 10 * sds, 1, min)
    hi <- apply(means + 10 * sds, 1, max)
    lo[!ok] <- hi[!ok] <- NA_real_
    for (it in 1:60) {
      mid <- (lo + hi) / 2
      below <- drop(cdf((mid - means) / sds) %*% weights) < p
      below[!ok] <- FALSE
      lo <- ifelse(below, mid, lo)
      hi <- ifelse(below, hi, mid)
    }
    (lo + hi) / 2
  }, numeric(nrow(means)))
  matrix(ends, ncol = 2)
}

# The step in log(lambda) of the unconditional spread's differences.
UNCONDITIONAL_STEP <- 0.01

node_labels <- function(object) {
  nm <- names(object$intercepts)
  if (is.null(nm)) as.character(seq_along(object$intercepts)) else nm
}

# Positions of the nodes named (or numbered) by `parm` of confint().
check_node_parm <- function(parm, nodes) {
  pos <- if (is.character(parm)) match(parm, nodes) else parm
  if (!is.numeric(pos) || anyNA(pos) || any(pos < 1 | pos > length(nodes) | pos != round(pos))) {
    bad <- if (is.character(parm)) parm[is.na(pos)][1] else format_value(parm)
    input_error("`parm` must name nodes of the fit or give their positions from 1 to %d, not %s",
                length(nodes), bad)
  }
  as.integer(pos)
}

check_level <- function(level) {
  level <- check_number(level, "level", min = 0, open = TRUE)
  if (level >= 1) input_error("`level` must be below 1, not %g", level)
  level
}

# The pieces of the posterior that the uncertainty methods share, for the
# fit's bounded part: its node system, G^-1, sigma and the residual degrees
# of freedom, and `keep`, the positions of its finite intercepts.
posterior_parts <- function(object) {
  if (!inherits(object, "rnc")) input_error("`object` must be a fit from rnc(), not %s",
                                            describe_class(object))
  if (!is.null(object$family$inference))
    not_available(object$family, "the posterior of the intercepts",
                  "the partial likelihood does not see their overall level; the coefficients' vcov() is")
  # the scale of a family with fixed dispersion is 1, without the fit's
  # degrees of freedom (which its normal quantiles do not take)
  parts <- if (object$family$dispersion == "fixed") list(sigma = 1, df.residual = NA_real_)
           else inference_parts(object, covariance = FALSE)
  bounded <- bounded_fit(object)
  sys <- node_system(bounded)
  list(fit = bounded, sys = sys, Gi = inverse_spd(sys$G), sigma = parts$sigma,
       df.residual = parts$df.residual, keep = which(is.finite(object$intercepts)))
}

# Posterior standard deviations of all m intercepts (NA where unbounded),
# with the Monte Carlo errors of a stochastic estimate.
intercept_posterior <- function(object, method = "auto", samples = 50L, seed = 1L) {
  method <- check_choice(method, c("auto", "exact", "selected", "stochastic"), "method")
  samples <- check_count(samples, "samples")
  if (samples < 2) input_error("`samples` must be at least 2, so that the estimate has a standard error")
  seed <- as.integer(check_number(seed, "seed"))
  if (!is.null(object$family$inference)) return(dense_intercept_posterior(object, method))
  pp <- posterior_parts(object)
  d <- kinv_diagonal(pp, method, samples, seed)
  shared <- if (ncol(pp$sys$S)) rowSums((pp$sys$S %*% pp$Gi) * pp$sys$S) else 0
  v <- pp$sigma^2 * (d$value + shared)
  m <- length(object$intercepts)
  sd <- mc <- rep(NA_real_, m)
  sd[pp$keep] <- sqrt(v)
  # delta method: se(sqrt(v)) = se(v) / (2 sqrt(v))
  if (!is.null(d$se)) mc[pp$keep] <- pp$sigma^2 * d$se / (2 * sqrt(v))
  list(sd = sd, mc = mc, method = d$method, samples = if (d$method == "stochastic") samples else 0L,
       df.residual = pp$df.residual)
}

# The posterior spread of the intercepts of a family with its own dense
# inference (Cox): about the network's mean level, which its likelihood does
# not see.
dense_intercept_posterior <- function(object, method) {
  if (!method %in% c("auto", "exact"))
    not_available(object$family, sprintf("method = \"%s\"", method), "use method = \"exact\"")
  keep <- which(is.finite(object$intercepts))
  v <- object$family$inference(bounded_fit(object), "exact", FALSE, intercepts = TRUE)$variance
  sd <- rep(NA_real_, length(object$intercepts))
  sd[keep] <- sqrt(pmax(v, 0))
  list(sd = sd, mc = rep(NA_real_, length(sd)), method = "exact", samples = 0L,
       df.residual = NA_real_)
}

# The largest sparse Cholesky factor (entries) that selected inversion
# takes: its values and the inverse's on its pattern, about 0.8 GB; and the
# largest factorisation (flops) whose selected inversion, which costs some
# times as much, it takes (on a lattice of 10^5 nodes, 5e8 flops take 2 s).
SELECTED_FACTOR_LIMIT <- 5e7
SELECTED_FLOPS_LIMIT <- 5e9

# The diagonal of K^-1 for the node system of `pp` by `method`, with the
# standard errors of a stochastic estimate (`se`).
kinv_diagonal <- function(pp, method, samples, seed) {
  K <- pp$sys$K
  m <- nrow(K)
  if (method == "auto") {
    if (m <= 3000) method <- "exact"
    else {
      # the draws' own solve chooses: where it takes a factor that selected
      # inversion can take, that gives the exact diagonal instead
      est <- stochastic_diagonal(pp, samples, seed, factor_ok = TRUE)
      if (is.null(est)) method <- "selected" else return(c(est, method = "stochastic"))
    }
  }
  switch(method,
         exact = {
           if (m > 10000)
             input_error("method = \"exact\" inverts the %d x %d node system densely, which is beyond the 10000 nodes it takes: use method = \"selected\" or \"stochastic\"",
                         m, m)
           list(value = diag(inverse_spd_nodes(K)), method = method)
         },
         selected = list(value = selected_diagonal(K), method = method),
         stochastic = c(stochastic_diagonal(pp, samples, seed), method = method))
}

# diag(K^-1) by selected inversion of a simplicial Cholesky factor of K.
selected_diagonal <- function(K) {
  ch <- tryCatch(Matrix::Cholesky(Matrix::forceSymmetric(K, "L"), LDL = FALSE, super = FALSE,
                                  perm = TRUE),
                 error = function(e)
                   input_error("the fit's node system has no sparse Cholesky factor (%s): it is singular to working precision",
                               conditionMessage(e)))
  F <- methods::as(ch, "sparseMatrix")
  out <- numeric(nrow(K))
  out[ch@perm + 1L] <- rnc_selected_inverse_diagonal(F@p, F@i, F@x, nrow(K))
  out
}

# The largest number of values held at once by the stochastic draws of
# intercepts (about 400 MB): beyond, the draws are made and solved in
# batches.
DRAW_BATCH_VALUES <- 5e7

# The Rao-Blackwellised estimate of diag(K^-1) and its standard errors from
# `samples` draws of N(0, K^-1); with `factor_ok`, NULL where the solve of
# the first batch takes a Cholesky factor that selected inversion can take.
stochastic_diagonal <- function(pp, samples, seed, factor_ok = FALSE) {
  K <- pp$sys$K
  m <- nrow(K)
  dK <- Matrix::diag(K)
  B <- incidence(pp$fit$laplacian)
  # a batch holds the draws at the observations, the edges and the nodes
  per_draw <- length(pp$sys$w) + nrow(B) + 2 * m
  batch <- max(2L, min(samples, floor(DRAW_BATCH_VALUES / per_draw)))
  s1 <- s2 <- numeric(m)
  factored <- with_seed(seed, function() {
    done <- 0L
    while (done < samples) {
      k <- min(batch, samples - done)
      r <- solve_nodes(K, node_precision_draws(pp$fit, pp$sys, k, B = B), full = TRUE)
      if (factor_ok && done == 0L && r$method %in% c("cholesky", "dense") &&
          r$factor_nnz <= SELECTED_FACTOR_LIMIT && r$factor_flops <= SELECTED_FLOPS_LIMIT)
        return(TRUE)
      X <- r$x
      u2 <- (X - as.matrix(K %*% X) / dK)^2
      s1 <<- s1 + rowSums(u2)
      s2 <<- s2 + rowSums(u2^2)
      done <- done + k
    }
    FALSE
  })
  if (factored) return(NULL)
  mean <- s1 / samples
  spread <- sqrt(pmax(s2 / samples - mean^2, 0) * samples / (samples - 1))
  list(value = 1 / dK + mean, se = spread / sqrt(samples))
}

# K^-1 B by the sparse solve, for the node system K of a fit; with `full`,
# the solve's whole report.
solve_nodes <- function(K, B, full = FALSE) {
  r <- tryCatch(rnc_sparse_solve(K, B, strict = TRUE), error = function(e)
    input_error("the fit's node system could not be solved (%s): it is singular to working precision",
                conditionMessage(e)))
  if (full) r else r$x
}

# k draws (m x k) of N(0, K) for K = Z'WZ + lambda L:
# Z'W^{1/2} e1 + sqrt(lambda) B' e2, with B'B = L (B from incidence()). With `coefficients`,
# also those of X'W^{1/2} e1 + Q^{1/2} e3 (p x k), so that together they are
# draws of N(0, A).
node_precision_draws <- function(object, sys, k, coefficients = FALSE,
                                 B = incidence(object$laplacian)) {
  m <- nrow(sys$K)
  n <- length(sys$w)
  e1 <- matrix(stats::rnorm(n * k), n, k) * sqrt(sys$w)
  out <- node_sums(e1, object$node_index, m)
  if (nrow(B) && object$lambda > 0)
    out <- out + sqrt(object$lambda) * as.matrix(Matrix::crossprod(B, matrix(stats::rnorm(nrow(B) * k), nrow(B), k)))
  if (!coefficients) return(out)
  p <- ncol(object$x)
  list(alpha = out, beta = crossprod(object$x, e1) +
         symmetric_root(object$penalty) %*% matrix(stats::rnorm(p * k), p, k))
}

# The weighted incidence matrix B of a Laplacian L = B'B: one row
# sqrt(a) (e_i - e_j) per edge of weight a, and one row sqrt(x) e_i per node
# whose diagonal exceeds its degree by x.
incidence <- function(L) {
  off <- Matrix::tril(off_diagonal(L), -1)
  off <- methods::as(off, "TsparseMatrix")
  a <- -off@x
  if (any(a < 0)) input_error("the fit's network has negative edge weights, so its penalty has no incidence form")
  extra <- laplacian_excess(L)
  pinned <- which(extra > 0)
  ne <- length(a)
  rows <- c(seq_len(ne), seq_len(ne), ne + seq_along(pinned))
  Matrix::sparseMatrix(i = rows, j = c(off@i + 1L, off@j + 1L, pinned),
                       x = c(sqrt(a), -sqrt(a), sqrt(extra[pinned])),
                       dims = c(ne + length(pinned), nrow(L)))
}

# The symmetric square root of a positive semi-definite matrix.
symmetric_root <- function(Q) {
  if (!length(Q)) return(matrix(0, 0, 0))
  e <- eigen((Q + t(Q)) / 2, symmetric = TRUE)
  e$vectors %*% (sqrt(pmax(e$values, 0)) * t(e$vectors))
}

#' Draws from the posterior of a network-cohesion fit
#'
#' Draws `theta = (alpha, beta)` from the Gaussian posterior `N(theta_hat,
#' sigma^2 A^-1)` of [vcov.rnc()] and [node_effects()] (for the binomial and
#' Poisson families its Laplace approximation) by perturbation and
#' optimisation: each draw is `theta_hat + sigma A^-1 b` with `b ~ N(0, A)`
#' made from standard normal vectors, `b = [Z X]' W^{1/2} e1 + (sqrt(lambda)
#' B' e2, Q^{1/2} e3)` (`B` the weighted incidence matrix of the network,
#' `L = B'B`), and `A^-1 b` is solved as the fit solves its system: one
#' sparse multi-column solve with `K = Z'WZ + lambda L`, then the reduced
#' coefficient block. No dense `m x m` matrix is formed, so this works on
#' networks of any size that the fit works on. Unbounded intercepts stay at
#' `-Inf` or `Inf` in every draw.
#'
#' @param object a fit from [rnc()] (not Cox).
#' @param n the number of draws.
#' @param seed the seed of the draws; the session's random number stream is
#'   left as it was.
#' @return A list with `intercepts`, an m x n matrix (rows named by node),
#'   and `coefficients`, a p x n matrix (rows named by coefficient).
#' @seealso [node_effects()], [simulate.rnc()].
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' draws <- posterior_draws(fit, 200)
#' apply(draws$coefficients, 1, sd)
#' sqrt(diag(vcov(fit)))
posterior_draws <- function(object, n, seed = 1L) {
  n <- check_count(n, "n")
  seed <- as.integer(check_number(seed, "seed"))
  pp <- posterior_parts(object)
  sys <- pp$sys
  m <- length(object$intercepts)
  p <- length(object$coefficients)
  b <- with_seed(seed, function() node_precision_draws(pp$fit, sys, n, coefficients = TRUE))
  u <- solve_nodes(sys$K, b$alpha)
  beta <- if (p) pp$Gi %*% (b$beta - node_sums_weighted(pp$fit, u))
          else matrix(0, 0, n)
  alpha <- if (p) u - sys$S %*% beta else u
  out_alpha <- matrix(object$intercepts, m, n)
  out_alpha[pp$keep, ] <- out_alpha[pp$keep, ] + pp$sigma * alpha
  list(intercepts = structure(out_alpha, dimnames = list(names(object$intercepts), NULL)),
       coefficients = structure(object$coefficients + pp$sigma * beta,
                                dimnames = list(names(object$coefficients), NULL)))
}

# C'u = X'WZ u for node values u (m x k): the coefficients' side of the
# node system applied to u, as X' (w * u[node]).
node_sums_weighted <- function(object, u) {
  w <- hat_weights(object)
  crossprod(object$x, w * u[object$node_index, , drop = FALSE])
}

#' Simulate responses from a network-cohesion fit
#'
#' As [stats::simulate()] does for `lm` and `glm` fits: `nsim` sets of
#' responses drawn from the fitted model at the fitted means, Gaussian with
#' standard deviation `sigma / sqrt(weight)` ([sigma.rnc()]), binomial with
#' the fit's trials (the successes over the trials, as the fit took the
#' response: 0/1 responses without weights draw 0/1), Poisson counts. The
#' parameters are the fitted ones, not draws of their posterior
#' ([posterior_draws()] gives those).
#'
#' @param object a fit from [rnc()] of the gaussian, binomial or poisson
#'   family.
#' @param nsim the number of response sets.
#' @param seed `NULL` to draw from the session's random number stream, or
#'   a seed to draw from (the stream is restored afterwards, as
#'   [stats::simulate()] does).
#' @param ... unused.
#' @return A data frame with one column `sim_1`, ... per set and one row per
#'   observation of the fit, with attribute `seed` as [stats::simulate()]
#'   sets it.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' sims <- simulate(fit, nsim = 3, seed = 1)
#' head(sims)
simulate.rnc <- function(object, nsim = 1, seed = NULL, ...) {
  check_no_dots(...)
  nsim <- check_count(nsim, "nsim")
  fam <- object$family$family
  if (!fam %in% c("gaussian", "binomial", "poisson"))
    not_available(object$family, "simulate()", "responses are drawn for the gaussian, binomial and poisson families")
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    RNGstate <- get(".Random.seed", envir = globalenv())
  } else {
    seed <- check_number(seed, "seed")
    old <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old, envir = globalenv()))
    set.seed(seed)
    RNGstate <- structure(seed, kind = as.list(RNGkind()))
  }
  mu <- unname(object$fitted.values)
  n <- length(mu)
  w <- if (is.null(object$weights)) rep(1, n) else object$weights
  draws <- switch(fam,
    gaussian = ifelse(rep(w, nsim) > 0, mu + stats::rnorm(n * nsim) * sigma(object) / sqrt(w), NA_real_),
    poisson = stats::rpois(n * nsim, mu),
    binomial = {
      size <- if (!is.null(object$trials)) object$trials else w
      if (any(abs(size - round(size)) > 1e-7))
        input_error("simulate() draws binomial responses with the fit's weights as numbers of trials, which must be whole numbers")
      size <- rep(round(size), nsim)
      ifelse(size > 0, stats::rbinom(n * nsim, size, mu) / size, 0)
    })
  out <- as.data.frame(matrix(draws, n, nsim))
  names(out) <- paste0("sim_", seq_len(nsim))
  rownames(out) <- if (is.null(names(object$fitted.values))) NULL else names(object$fitted.values)
  attr(out, "seed") <- RNGstate
  out
}

#' Leverages of a network-cohesion fit
#'
#' The diagonal of the hat matrix `H = [Z X] A^-1 [Z X]' W` (see [edf()]),
#' whose trace is the fit's effective degrees of freedom: observation `i`'s
#' leverage is its weight times the posterior variance of its linear
#' predictor over the scale, `w_i Var(eta_i | y) / sigma^2`, as in
#' [predict.rnc()] with `se.fit = TRUE`. For the binomial and Poisson
#' families `W` holds the working weights at convergence, as
#' [stats::hatvalues()] has them for a `glm`. Observations of an unbounded
#' component (intercept at `-Inf` or `Inf`) have leverage 0; with
#' `na.action = na.exclude` rows dropped for missing values get `NA`. Not
#' available for Cox fits.
#'
#' @param model a fit from [rnc()].
#' @param ... not used; an unknown argument is an error.
#' @return A numeric vector with one leverage per observation.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' h <- hatvalues(fit)
#' c(sum(h), edf(fit)$total)
hatvalues.rnc <- function(model, ...) {
  check_no_dots(...)
  if (!inherits(model, "rnc")) input_error("`model` must be a fit from rnc(), not %s",
                                           describe_class(model))
  if (!is.null(model$family$inference))
    not_available(model$family, "hatvalues()", "its leverages need the intercepts' posterior")
  s <- prediction_spread(model, model$x, list(train = model$node_index),
                         model$linear.predictors, "link", "none", 0.95)
  w <- hat_weights(model)
  h <- ifelse(w > 0, w * s$se.fit^2 / s$residual.scale^2, 0)
  names(h) <- names(model$linear.predictors)
  stats::naresid(model$na.action, h)
}

#' @importFrom stats hatvalues simulate
NULL
