# The restricted (REML) and marginal (ML) likelihood of the network penalty:
# the intercepts read as a Gaussian random effect with precision
# lambda L / phi, the coefficients with precision Q / phi, both improper
# along the directions their penalties leave free.

#' Restricted and marginal likelihood of a network-cohesion fit
#'
#' Read the penalties as Gaussian priors (as [vcov.rnc()] does): the
#' intercepts `alpha ~ N(0, phi (lambda L)^-)` and the coefficients
#' `beta ~ N(0, phi Q^-)`, each improper (flat) along the directions its
#' penalty leaves free: the level of each connected component of the network
#' without diagonal excess, and the unpenalised covariates. `reml_score()`
#' gives minus the log of the restricted likelihood of `lambda` (and `Q`),
#' the density of the data with every intercept and coefficient integrated
#' out; `method = "ml"` gives minus the log marginal likelihood, in which
#' only the penalised directions are integrated out and the free ones are
#' held at their estimates. Smaller is better: `rnc(lambda = "reml")`
#' minimises it over `lambda`.
#'
#' For the Gaussian family the integral is exact. With `D_p` the penalised
#' residual sum of squares at the fit, `A` the matrix of its penalised system
#' (see [edf()]), `S = blockdiag(lambda L, Q)` the penalty, `M` the number of
#' free directions and `n` the observations of positive weight,
#' \deqn{V_R = \frac{D_p}{2\phi} + \frac{n - M}{2}\log(2\pi\phi) - \frac12\sum_i \log w_i + \frac12\log|A| - \frac12\log|S|_+ + \frac12 \sum_c \log m_c}{V_R = D_p/(2 phi) + (n - M)/2 log(2 pi phi) - sum(log w)/2 + log|A|/2 - log|S|_+/2 + sum_c log(m_c)/2}
#' at the scale `phi` that minimises it, `D_p / (n - M)`; `m_c` counts the
#' nodes of free component `c` (the flat prior on a component's level is
#' uniform in the level itself). For ML, `log|A|` is the log-determinant of
#' `A` over the penalised directions only, the scale is `D_p / n` and `M`
#' and the `m_c` term drop out. For the binomial and Poisson families, whose
#' dispersion is 1, the score is the Laplace approximation of the same
#' integral at the fit: `-l + D_pen / 2 + log|A| / 2 - log|S|_+ / 2 -
#' (M / 2) log(2 pi)` (with the `m_c` term for REML), `l` the
#' log-likelihood ([logLik.rnc()]) and `D_pen` the penalty at the fit, `A`
#' built with the working weights of the fit. These are the criteria that
#' [mgcv::gam()] minimises with `method = "REML"` and `"ML"` for the same
#' model (an `s(node, bs = "mrf")` smooth); `quasipoisson`, which has no
#' likelihood, has neither.
#'
#' `log|S|_+` holds `rank(L) log(lambda) + log|L|_+ + log|Q|_+`. The
#' log pseudo-determinant `log|L|_+` of the Laplacian depends on the network
#' alone, not on the penalties, and costs a factorisation of its own, so the
#' score leaves it out: the score is that of [mgcv::gam()] plus
#' `log|L|_+ / 2`, and scores compare between fits on the same network.
#'
#' `log|A| = log|K| + log|G|` with the node system `K = Z'WZ + lambda L` and
#' the reduced coefficient block `G` (see [edf()]). `log|K|` comes from a
#' sparse Cholesky factor where the solve engine would take one, and
#' otherwise from stochastic Lanczos quadrature with `probes` Rademacher
#' probes drawn from `seed` (the same probes for every `lambda`, so that the
#' score is a smooth function of it); the result's `se` is then the
#' standard error of that estimate, 0 for an exact one.
#'
#' @param object a fit from [rnc()].
#' @param method `"reml"` or `"ml"`.
#' @param logdet how to find `log|K|`: `"auto"`, `"cholesky"` or
#'   `"stochastic"`.
#' @param probes,seed the probes of the stochastic estimate.
#' @return An object of class `"rnc_likelihood_score"`: a list with `value`
#'   (the score), `se`, `method`, `scale` (the scale `phi` at which it is
#'   taken: 1 where the dispersion is fixed), `free` (`M`) and `logdet` (the
#'   method that gave `log|K|`).
#' @seealso [select_lambda] for `rnc(lambda = "reml")`.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, nodes = node)
#' reml_score(fit)
#' reml_score(fit, method = "ml")
reml_score <- function(object, method = c("reml", "ml"), logdet = c("auto", "cholesky", "stochastic"),
                       probes = 30L, seed = 1L) {
  if (!inherits(object, "rnc")) input_error("`object` must be a fit from rnc(), not %s",
                                            describe_class(object))
  method <- check_choice(method, c("reml", "ml"), "method")
  logdet <- check_choice(logdet, c("auto", "cholesky", "stochastic"), "logdet")
  probes <- check_count(probes, "probes")
  if (probes < 2) input_error("`probes` must be at least 2, so that the estimate has a standard error")
  seed <- as.integer(check_number(seed, "seed"))
  s <- likelihood_score(object, method, logdet, probes, seed)
  s$groups <- NULL
  s
}

#' @export
print.rnc_likelihood_score <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("%s score %s%s\n", toupper(x$method), format(x$value, digits = digits),
              if (x$se > 0) sprintf(" (standard error %s)", format(x$se, digits = digits)) else ""))
  invisible(x)
}

# `search`, where a search over lambda calls, is its environment: the free
# groups it found once and how its log-determinants are taken (see
# sparse_likelihood_parts()). For the Gaussian REML score the result also
# holds `slope`, the derivative of the score in log(lambda) less that of its
# log|G| / 2, and `log_g` (log|G|), where the derivative of log|K| is known:
# with phi at its optimum and the envelope theorem (the derivative of D_p in
# lambda is a'La at the fit), d/d log(lambda) of the score is
# lambda a'La / (2 phi) + (lambda tr(K^-1 L) + d log|G| / d log(lambda) - rank(L)) / 2.
likelihood_score <- function(object, method, logdet = "auto", probes = 30L, seed = 1L,
                             groups = NULL, search = NULL) {
  fam <- object$family
  if (fam$dispersion == "pearson")
    not_available(fam, sprintf("a %s score", toupper(method)),
                  "it needs a likelihood: choose `lambda` by \"gcv\" or by cross-validation")
  if (!(object$lambda > 0))
    input_error("a %s score needs a positive `lambda`: at lambda = 0 the prior of the intercepts is flat", toupper(method))
  b <- bounded_fit(object)
  # the free groups of one network are the same at every positive lambda:
  # a search finds them once
  if (!is.null(search)) groups <- search$groups
  fg <- if (is.null(groups)) free_groups(b$laplacian, b$lambda) else groups
  if (!is.null(search)) search$groups <- fg
  parts <- if (is.null(fam$inference)) sparse_likelihood_parts(b, method, logdet, probes, seed, fg,
                                                               search)
           else dense_likelihood_parts(b, method, fg)
  pen <- penalty_parts(b)
  w <- if (is.null(b$weights)) rep(1, length(b$y)) else b$weights
  n <- sum(w > 0)
  free <- length(parts$sizes) + pen$unpenalised
  reml <- method == "reml"
  slope <- NA_real_
  # log|S|_+ without log|L|_+; the level of a free component is uniform
  log_s <- parts$rank_L * log(b$lambda) + pen$log_q
  shape <- (parts$log_a - log_s + if (reml) sum(log(parts$sizes)) else 0) / 2
  if (fam$dispersion == "deviance") {
    dp <- stats::deviance(b) + pen$value
    k <- if (reml) n - free else n
    if (k <= 0 || !(dp > 0))
      input_error("a %s score needs more observations than free directions and a fit that does not interpolate", toupper(method))
    scale <- dp / k
    value <- k / 2 * (1 + log(2 * pi * scale)) - sum(log(w[w > 0])) / 2 + shape
    if (reml && !is.null(parts$dlog_k) && is.finite(parts$dlog_k))
      slope <- pen$network / (2 * scale) + (b$lambda * parts$dlog_k - parts$rank_L) / 2
  } else {
    ll <- fit_loglik(b, 0)
    scale <- 1
    value <- -as.numeric(ll) + pen$value / 2 + shape -
      (if (reml) free else 0) / 2 * log(2 * pi)
  }
  structure(list(value = value, se = parts$se, method = method, scale = scale, free = free,
                 logdet = parts$logdet, groups = fg, slope = slope, log_g = parts$log_g),
            class = "rnc_likelihood_score")
}

# The penalty at the fit, lambda a'La + b'Qb, and log|Q|_+ with the
# dimension of Q's null space.
penalty_parts <- function(b) {
  a <- b$intercepts
  Q <- b$penalty
  beta <- b$coefficients
  ev <- if (length(Q)) eigen(Q, symmetric = TRUE, only.values = TRUE)$values else numeric()
  pos <- ev > 1e-10 * max(1, abs(ev))
  network <- b$lambda * sum(a * as.numeric(b$laplacian %*% a))
  value <- network + if (length(beta)) sum(beta * (Q %*% beta)) else 0
  list(value = value, network = network, log_q = sum(log(ev[pos])), unpenalised = sum(!pos))
}

# The free intercept groups of a fit's network: their sizes and the rank of
# L.
free_groups <- function(L, lambda) {
  g <- intercept_groups(L, lambda)
  sizes <- as.numeric(table(g[!is.na(g)]))
  list(group = g, sizes = sizes, rank_L = nrow(L) - length(sizes))
}

# log|A| (or, for ML, over the penalised directions) from the node system:
# log|A| = log|K| + log|G|. For ML, with N the orthonormal levels of the
# free components (K is block diagonal by component, so N'K^-1 N is
# diagonal and one solve against the ones gives it) and E the penalised
# directions of Q: log|P'KP| = log|K| + log|N'K^-1 N| for P the complement of
# N, and the coefficients' block is E'GE + E'S'N (N'K^-1 N)^-1 N'SE.
#
# Within a search (`search` its environment) the REML parts also give
# dlog_k = tr(K^-1 L), the derivative of log|K| in lambda, and log_g. Where
# every node weighs the same c and the network has more than
# EXACT_TRACE_NODES nodes, every evaluation takes log|K| and its derivative from one Lanczos run over L
# (laplacian_quadrature(), kept in the search), the same estimate at every
# lambda; otherwise each as reml_score() does, the derivative from the same
# runs or factor (exactly up to EXACT_TRACE_NODES nodes), or from the
# quadrature over L where the fit's factor gave log|K| and the weights are
# equal. Elsewhere dlog_k is NA.
sparse_likelihood_parts <- function(b, method, logdet, probes, seed, fg, search = NULL) {
  L <- b$laplacian
  m <- nrow(L)
  p <- ncol(b$x)
  # the fit's own solve gave log|K| where it took a factor, and G
  known <- b$system
  reml <- method == "reml"
  cnt <- if (reml && (p == 0 || !is.null(known$G)))
    node_sums(hat_weights(b), b$node_index, m)[, 1]
  even <- !is.null(cnt) && m > 0 && all(abs(cnt - cnt[1]) <= 1e-12 * cnt[1]) && cnt[1] > 0
  if (!isTRUE(search$slopes)) search <- NULL
  if (!is.null(search) && reml && is.null(search$mode))
    search$mode <- if (even && m > EXACT_TRACE_NODES && logdet != "cholesky") "quadrature"
                   else "each"
  log_g <- if (!is.null(cnt) && p) log_det_spd(known$G) else 0
  done <- function(ld, dlog_k = ld$derivative)
    list(log_a = ld$value + log_g, se = ld$se, sizes = fg$sizes, rank_L = fg$rank_L,
         logdet = ld$method, dlog_k = dlog_k, log_g = log_g)
  quadrature <- function() {
    if (is.null(search$quadrature))
      search$quadrature <- laplacian_quadrature(as_dgc(L), probes, seed)
    ld <- quadrature_logdet(search$quadrature, cnt[1], b$lambda)
    search$quadrature <- ld$quadrature
    ld$method <- "stochastic"
    ld
  }
  if (!is.null(search) && identical(search$mode, "quadrature")) return(done(quadrature()))
  reuse <- reml && logdet != "stochastic" && isTRUE(is.finite(known$logdet)) &&
    (p == 0 || !is.null(known$G))
  if (reuse) {
    ld <- list(value = known$logdet, se = 0, method = "cholesky")
    if (is.null(search)) return(done(ld, NA_real_))
    # the derivative: exact from the factor on a small network, from the
    # quadrature over L with equal weights, else unknown
    dlog_k <- if (m <= EXACT_TRACE_NODES)
      logdet_checked(cnt, as_dgc(L), b$lambda, "cholesky", probes, LANCZOS_STEPS, seed)$derivative
    else if (even) quadrature()$derivative else NA_real_
    return(done(ld, dlog_k))
  }
  sys <- if (!is.null(cnt)) list(cnt = cnt, G = known$G) else node_system(b)
  ld <- logdet_checked(sys$cnt, as_dgc(L), b$lambda, logdet, probes, LANCZOS_STEPS, seed)
  if (reml) {
    if (is.null(cnt)) log_g <- if (p) log_det_spd(sys$G) else 0
    return(done(ld))
  }
  log_a <- ld$value
  G <- sys$G
  if (length(fg$sizes)) {
    v <- node_solve(sys$K, rep(1, m))
    g <- fg$group
    free <- !is.na(g)
    gi <- match(g[free], sort(unique(g[free])))
    d <- as.numeric(rowsum(v[free], gi)) / fg$sizes
    log_a <- log_a + sum(log(d))
    if (p) {
      # N'S: the node sums of S over each free group, over sqrt(m_c)
      NS <- rowsum(sys$S[free, , drop = FALSE], gi) / sqrt(fg$sizes)
      G <- G + crossprod(NS, NS / d)
    }
  }
  if (p) {
    e <- eigen(b$penalty, symmetric = TRUE)
    E <- e$vectors[, e$values > 1e-10 * max(1, abs(e$values)), drop = FALSE]
    if (ncol(E)) log_a <- log_a + log_det_spd(crossprod(E, G %*% E))
  }
  list(log_a = log_a, se = ld$se, sizes = fg$sizes, rank_L = fg$rank_L, logdet = ld$method)
}

# The same from the dense posterior precision of a family with its own
# inference (Cox): its log-determinant over the directions the likelihood
# sees, the level common to the whole network being left out.
dense_likelihood_parts <- function(b, method, fg) {
  if (method == "ml")
    not_available(b$family, "an ML score", "use lambda = \"reml\"")
  dense <- b$family$inference(b, "exact", FALSE, precision = TRUE)
  # the common level is not integrated: one free direction and its size
  # fewer
  sizes <- if (dense$common_free) fg$sizes[-1] else fg$sizes
  list(log_a = dense$log_precision, se = 0, sizes = sizes, rank_L = fg$rank_L, logdet = "dense")
}

log_det_spd <- function(G) {
  R <- tryCatch(chol(G), error = function(e)
    input_error("the fit's coefficient system is singular to working precision: it has no likelihood score; a positive `penalty` helps"))
  2 * sum(log(diag(R)))
}

# K^-1 v for the sparse node system K.
node_solve <- function(K, v) {
  as.numeric(rnc_sparse_solve(as_dgc(K), matrix(v), "auto", TRUE)$x)
}

# Where a Gaussian REML search takes its log-determinants from the
# quadrature over L (equal node weights c, more than EXACT_TRACE_NODES
# nodes), a start near the minimum from the same Lanczos run, before any
# fit: with the covariates' least-squares fit r taken out of the responses
# and b = Z'W r, the model of the nodes alone has, at every lambda,
# D_p = r'Wr - b'K^-1 b and lambda a'La = lambda b'K^-1 L K^-1 b, both
# functions of L that one more Lanczos run (from b) gives, and with them the
# score's derivative in log(lambda) (less that of log|G|). The start is
# where that derivative turns from negative to positive, over `limits` (NULL
# where it does not, or where the weights are not equal). The run is kept
# in `search` for the evaluations.
reml_start <- function(d, limits, search, probes = 30L, seed = 1L) {
  L <- d$L
  m <- nrow(L)
  w <- prior_weights(d)
  c <- node_sums(w, d$index, m)[, 1]
  if (m <= EXACT_TRACE_NODES || !(c[1] > 0) || any(abs(c - c[1]) > 1e-12 * c[1])) return(NULL)
  y <- if (is.null(d$offset)) d$y else d$y - d$offset
  X <- as.matrix(d$X)
  pos <- w > 0
  r <- if (ncol(X)) as.numeric(y - X %*% stats::lm.wfit(X[pos, , drop = FALSE], y[pos],
                                                          w[pos])$coefficients)
       else y
  r[!is.finite(r)] <- 0
  b <- node_sums(w * r, d$index, m)[, 1]
  if (!any(b != 0)) return(NULL)
  q <- laplacian_quadrature(as_dgc(L), probes, seed, starts = cbind(b))
  search$quadrature <- q
  rr <- sum(w * r^2)
  k <- sum(pos) - ncol(X) - 1
  x <- seq(limits[1], limits[2], length.out = 200)
  slope <- vapply(x, function(x) {
    l <- exp(x)
    dp <- rr - quadrature_form(q, 1, function(t) 1 / (c[1] + l * t))
    pen <- l * quadrature_form(q, 1, function(t) t / (c[1] + l * t)^2)
    tr <- q$m * mean(vapply(q$rules, function(u) sum(u$last$weights * u$last$nodes /
                                                       (c[1] + l * u$last$nodes)), 0))
    pen / (2 * dp / k) + (l * tr - (m - 1)) / 2
  }, 0)
  turn <- which(slope[-200] < 0 & slope[-1] >= 0)
  if (!length(turn) || any(!is.finite(slope))) return(NULL)
  i <- turn[1]
  x[i] - slope[i] * (x[i + 1] - x[i]) / (slope[i + 1] - slope[i])
}
