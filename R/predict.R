# Prediction for new observations: intercepts of training nodes as fitted,
# intercepts of new nodes carried over through the network.

#' Predict from a network-cohesion fit
#'
#' New observations take the intercept of their network node. For a node of
#' the training network that is its fitted intercept. For a new node, the
#' intercept is carried over from the training nodes through the network:
#' with `network` the network of training and new nodes together, and `L22`,
#' `L21` its new-new and new-training blocks, the new intercepts solve
#' `L22 %*% a_new = -L21 %*% alpha` (each new node gets the weighted mean of
#' its neighbours' intercepts; this minimises the network penalty with the
#' training intercepts held fixed, as [rnc_solver_path_predict()] does). A
#' new node with no path to any training node has no intercept, and
#' prediction for it fails with an error naming it.
#'
#' `nodes` may also be the bare name of a column of `newdata` that holds
#' them (`nodes = node`); without `nodes` and `network`, a formula fit made
#' with `nodes = col` takes the nodes of the new observations from the
#' column `col` of `newdata`. Arguments that `predict` does not take are an
#' error naming them.
#'
#' @param object a fit from [rnc()].
#' @param newdata covariates of the new observations: a data frame for a fit
#'   made with a formula, a matrix otherwise. `NULL` returns the fitted
#'   values.
#' @param nodes the node of each new observation: a node name or number of
#'   the training network, or, when `network` is given, of that network.
#' @param network the network of training and new nodes together, in any
#'   form that [rnc()] accepts. Training nodes are found in it by name when
#'   both networks name their nodes, otherwise they are its first nodes, in
#'   training order. Without `nodes`, the new observations are the nodes
#'   after the training nodes, one each, in order.
#' @param type `"link"` for the linear predictor, `"response"` for the mean
#'   (probabilities for the binomial family, the relative risk `exp(eta)`
#'   for a Cox fit), or, for a Cox fit, `"survival"`: the survival
#'   probabilities `exp(-H0(t) exp(eta))` at `times`, from the Breslow
#'   estimate `H0` of the baseline cumulative hazard at the fit (for Efron
#'   ties, its Efron form, as [survival::survfit()] gives it).
#' @param times for `type = "survival"`: the times to give the survival
#'   probabilities at.
#' @param offset for a fit from a covariate matrix with an offset, the offset
#'   of the new observations (a formula fit takes it from `newdata`: its
#'   `offset()` terms and the `offset` argument of the fit, evaluated there).
#' @param net_type,directed,vertices how to read `network`: the `type`,
#'   `directed` and `vertices` arguments of [graph_laplacian()].
#' @param se.fit whether to give standard errors: the posterior standard
#'   deviations of the predictions (see [node_effects()] and [vcov.rnc()]),
#'   `sd(alpha_i + x' beta)` with the covariance of intercept and
#'   coefficients included, on the scale of `type` (the delta method for
#'   `"response"`). For a new node, whose intercept is carried over as the
#'   linear map `M alpha` of the training intercepts, the variance of `M
#'   alpha` is found by sparse solves, without a dense inverse (and so are
#'   the training nodes' variances, except for more than 1000 distinct
#'   training nodes of a network beyond 3000 nodes, which take the diagonal
#'   of [node_effects()]'s automatic method).
#' @param interval for a Gaussian fit, `"confidence"` or `"prediction"`
#'   intervals (the latter adds `sigma^2` of a new observation of weight
#'   1), from the t distribution on [df.residual.rnc()] degrees of freedom,
#'   as [stats::predict.lm()] gives them.
#' @param level the level of the intervals.
#' @param unconditional whether `se.fit` and the intervals also count the
#'   uncertainty of a `lambda` chosen by REML or ML: `TRUE` to first order,
#'   `"integrated"` by integrating over `log(lambda)` (see [node_effects()];
#'   the prediction is then the mixture's mean of the linear predictor, on
#'   the response scale its inverse link); `FALSE` by default, as for
#'   [mgcv::predict.gam()].
#' @param ... unused.
#' @return A numeric vector with one prediction per new observation; for
#'   `type = "survival"`, a matrix with one row per observation and one
#'   column per time; with `interval`, a matrix with columns `fit`, `lwr`
#'   and `upr`. With `se.fit = TRUE`, as [stats::predict.glm()], a list of
#'   `fit` (the above), `se.fit` and `residual.scale` ([sigma.rnc()]).
#' @export
#' @examples
#' data(netsim)
#' # fit on the first 120 nodes, predict the last 30 through the network
#' train <- netsim[netsim$node %in% sprintf("n%03d", 1:120), ]
#' test <- netsim[!netsim$node %in% train$node, ]
#' fit <- rnc(y ~ x1 + x2 + x3, data = train, network = netsim_edges,
#'            lambda = 0.1, penalty = 0.1, nodes = node)
#' pred <- predict(fit, test, nodes = test$node)
#' # the training network was given whole, so the test nodes are in it already
#' sqrt(mean((pred - test$y)^2))
#'
#' # a training network without the test nodes, and the joint network apart
#' keep <- netsim_edges$from %in% train$node & netsim_edges$to %in% train$node
#' fit2 <- rnc(y ~ x1 + x2 + x3, data = train, network = netsim_edges[keep, ],
#'             vertices = train$node, lambda = 0.1, penalty = 0.1, nodes = node)
#' pred2 <- predict(fit2, test, nodes = node, network = netsim_edges, se.fit = TRUE)
#' head(pred2$se.fit)
#' head(predict(fit, test, interval = "prediction"))
predict.rnc <- function(object, newdata = NULL, nodes = NULL, network = NULL,
                        type = c("link", "response", "survival"), offset = NULL,
                        net_type = "auto", directed = c("refuse", "symmetrise", "symmetrize"),
                        vertices = NULL, times = NULL, se.fit = FALSE,
                        interval = c("none", "confidence", "prediction"), level = 0.95,
                        unconditional = FALSE, ...) {
  check_no_dots(...)
  type <- check_choice(type, c("link", "response", "survival"), "type")
  se.fit <- check_flag(se.fit, "se.fit")
  unconditional <- check_unconditional(unconditional)
  interval <- check_choice(interval, c("none", "confidence", "prediction"), "interval")
  spread <- se.fit || interval != "none"
  if (interval != "none" && object$family$family != "gaussian")
    input_error("`interval` is for Gaussian fits; for a %s fit use se.fit = TRUE, whose standard errors are on the scale of `type`",
                object$family$family)
  if (spread) level <- check_level(level)
  if (type == "survival") {
    check_times(object, times)
    if (spread) not_available(object$family, "se.fit and interval for type = \"survival\"",
                              "use type = \"link\" or \"response\"")
  }
  nodes_expr <- substitute(nodes)
  if (is.null(newdata)) {
    if (!is.null(nodes_expr) || !is.null(network) || !is.null(offset))
      input_error("`nodes`, `network` and `offset` need `newdata`")
    if (type == "survival")
      return(survival_at(object, fitted(object, type = "link"), times))
    if (!spread) return(fitted(object, type = type))
    X <- object$x
    map <- list(train = object$node_index)
    eta <- object$linear.predictors
  } else {
    if (is.null(object$terms) && (is.matrix(newdata) || is.data.frame(newdata)) &&
        nrow(newdata) == 0) {
      # no new observations, as predict.lm() gives for a frame without rows
      if (ncol(newdata) != length(object$coef_names))
        input_error("`newdata` has %d columns but the fit has %d covariates", ncol(newdata),
                    length(object$coef_names))
      return(numeric(0))
    }
    nodes <- observation_nodes(object, newdata, nodes_expr,
                               if (is_column(nodes_expr, newdata)) NULL else nodes, network)
    nd <- new_design(object, newdata, offset)
    X <- nd$X
    map <- node_map(object, nrow(X), nodes, network, network_reading(net_type, directed, vertices))
    a <- intercepts_of(object, map, matrix(object$intercepts))
    eta <- drop(a) + drop(X %*% object$coefficients)
    if (!is.null(nd$offset)) eta <- eta + nd$offset
    names(eta) <- rownames(X)
    if (!spread)
      return(switch(type, link = eta, response = object$family$linkinv(eta),
                    survival = survival_at(object, eta, times)))
  }
  out <- prediction_spread(object, X, map, eta, type, interval, level, unconditional)
  if (is.null(newdata)) out[c("fit", "se.fit")] <- lapply(out[c("fit", "se.fit")], function(v)
    stats::napredict(object$na.action, v))
  if (se.fit) out else out$fit
}

# Whether `expr` is the name of a column of the data frame `newdata`.
is_column <- function(expr, newdata) {
  is.data.frame(newdata) && is.name(expr) && as.character(expr) %in% names(newdata)
}

# The nodes of new observations: a column of `newdata` named bare as
# `nodes`; `nodes` as given; or, without either and without a joint
# network, the column of `newdata` that a formula fit took its nodes from.
observation_nodes <- function(object, newdata, expr, nodes, network) {
  if (is_column(expr, newdata)) return(newdata[[as.character(expr)]])
  if (!is.null(nodes) || !is.null(network) || !is.data.frame(newdata)) return(nodes)
  own <- object$call$nodes
  if (is.character(own) && length(own) == 1) own <- as.name(own)
  if (is_column(own, newdata)) newdata[[as.character(own)]] else NULL
}

# The intercepts (n x K) that the node map of new observations gives them
# from the training intercepts `alpha` (m x K).
intercepts_of <- function(object, map, alpha) {
  n <- length(map$train)
  out <- matrix(NA_real_, n, ncol(alpha))
  known <- !is.na(map$train)
  out[known, ] <- alpha[map$train[known], ]
  if (all(known)) return(out)
  a_new <- carry_intercepts(map$L22, map$L21, alpha)
  out[!known, ] <- a_new[map$new[!known], ]
  out
}

# Fits, standard errors and intervals of the linear predictors `eta` of
# observations with covariates X at the nodes of `map`. The linear
# predictor of a new observation is r' alpha + x' beta, with r the unit
# vector of its training node or, for a new node, the row of the carry-over
# map M = -L22^-1 L21; its posterior variance (see node_effects()) is
#   sigma^2 (r' K^-1 r + (S' r - x)' G^-1 (S' r - x)).
# The response scale takes the delta method, |dmu/deta| times the link's.
prediction_spread <- function(object, X, map, eta, type, interval, level, unconditional = "none") {
  pp <- posterior_parts(object)
  se <- link_spread(object, pp, X, map)
  if (unconditional != "none") {
    # the linear predictors of the fits at other lambdas (offsets cancel)
    eta_at <- function(f) drop(intercepts_of(f, map, matrix(f$intercepts))) +
      drop(X %*% f$coefficients)
    if (unconditional == "first") {
      u <- lambda_uncertainty(object)
      se <- sqrt(se^2 + u$var_rho * ((eta_at(u$up) - eta_at(u$down)) / (2 * u$step))^2)
    } else {
      mix <- lambda_mixture(object)
      n <- nrow(X)
      nm <- names(eta)
      pps <- lapply(seq_along(mix$fits), function(j)
        if (j == mix$centre) pp else posterior_parts(mix$fits[[j]]))
      ses <- matrix(vapply(seq_along(mix$fits), function(j)
        if (j == mix$centre) se else link_spread(mix$fits[[j]], pps[[j]], X, map), numeric(n)), n)
      # with the offsets, which the fits share
      etas <- matrix(vapply(mix$fits, eta_at, numeric(n)), n)
      etas <- etas + (eta - etas[, mix$centre])
      mm <- mixture_moments(etas, ses, mix$weights)
      eta <- stats::setNames(mm$mean, nm)
      se <- mm$sd
      if (interval != "none" && length(mix$weights) > 1) {
        # the interval of the mixture: of the linear predictor, or of a new
        # observation at each lambda's own scale
        spreads <- if (interval == "confidence") ses
                   else sqrt(ses^2 + rep(vapply(pps, function(q) q$sigma^2, 0), each = n))
        ends <- mixture_interval(etas, spreads, mix$weights, level, pp$df.residual)
        names(se) <- nm
        return(list(fit = cbind(fit = eta, lwr = ends[, 1], upr = ends[, 2]), se.fit = se,
                    residual.scale = pp$sigma))
      }
    }
  }
  fit <- eta
  if (type == "response") {
    fit <- object$family$linkinv(eta)
    se <- se * abs(object$family$mu.eta(eta))
  }
  names(se) <- names(fit) <- names(eta)
  if (interval != "none") {
    q <- stats::qt((1 + level) / 2, pp$df.residual)
    half <- q * if (interval == "confidence") se else sqrt(se^2 + pp$sigma^2)
    fit <- cbind(fit = fit, lwr = fit - half, upr = fit + half)
  }
  list(fit = fit, se.fit = se, residual.scale = pp$sigma)
}

# The posterior standard deviations of the linear predictors (without
# their offsets) of observations with covariates X at the nodes of `map`,
# for the posterior parts `pp` of `object` (see prediction_spread()).
link_spread <- function(object, pp, X, map) {
  keep <- pp$keep
  at <- match(seq_along(object$intercepts), keep)   # bounded position of each node
  n <- nrow(X)
  quad <- rep(NA_real_, n)
  SR <- matrix(0, n, ncol(X))
  rows <- which(!is.na(map$train))
  b <- at[map$train[rows]]
  rows <- rows[!is.na(b)]
  b <- b[!is.na(b)]
  if (length(b)) {
    u <- unique(b)
    quad[rows] <- kinv_at(pp, u)[match(b, u)]
    SR[rows, ] <- pp$sys$S[b, , drop = FALSE]
  }
  carried <- which(is.na(map$train))
  if (length(carried)) {
    u <- unique(map$new[carried])
    E <- matrix(0, nrow(map$L22), length(u))
    E[cbind(u, seq_along(u))] <- 1
    Mt <- -as.matrix(Matrix::crossprod(map$L21, solve_nodes(as_dgc(map$L22), E)))
    # a carried intercept is finite where no unbounded node reaches it
    finite <- colSums(abs(Mt[-keep, , drop = FALSE])) == 0
    Mt <- Mt[keep, , drop = FALSE]
    k <- match(map$new[carried], u)
    quad[carried] <- ifelse(finite, kinv_quadratic(pp, Mt), NA)[k]
    SR[carried, ] <- crossprod(Mt, pp$sys$S)[k, , drop = FALSE]
  }
  D <- SR - X
  pp$sigma * sqrt(quad + rowSums((D %*% pp$Gi) * D))
}

# Diagonal entries of K^-1 at the nodes `at` of the node system of `pp`: by
# solves for a few nodes, from kinv_diagonal() for many of a large system.
kinv_at <- function(pp, at) {
  m <- nrow(pp$sys$K)
  if (m > 3000 && length(at) > 1000) return(kinv_diagonal(pp, "auto", 50L, 1L)$value[at])
  E <- Matrix::sparseMatrix(i = at, j = seq_along(at), x = 1, dims = c(m, length(at)))
  kinv_quadratic(pp, E)
}

# diag(R' K^-1 R) for the columns of R (m x k): from the dense inverse of a
# small system, otherwise by sparse solves in batches of columns.
kinv_quadratic <- function(pp, R) {
  K <- pp$sys$K
  m <- nrow(K)
  if (m <= 3000) return(Matrix::colSums(R * (inverse_spd_nodes(K) %*% R)))
  batch <- max(1L, floor(DRAW_BATCH_VALUES / (2 * m)))  # a batch and its solution
  out <- numeric(ncol(R))
  for (first in seq(1L, ncol(R), by = batch)) {
    cols <- first:min(ncol(R), first + batch - 1L)
    Rc <- as.matrix(R[, cols, drop = FALSE])
    out[cols] <- colSums(Rc * solve_nodes(K, Rc))
  }
  out
}

# The times of survival predictions: a fit with a baseline hazard, and
# finite non-negative times.
check_times <- function(object, times) {
  if (is.null(object$baseline))
    input_error("type = \"survival\" is for Cox fits, which have a baseline hazard; this fit's family is %s",
                object$family$family)
  if (length(object$surv$strata))
    not_available(object$family, "type = \"survival\" for a stratified fit",
                  "its baseline hazard is one per stratum; use type = \"link\" or \"response\"")
  if (!is.numeric(times) || !length(times) || any(!is.finite(times) | times < 0))
    input_error("`times` must hold finite non-negative times for type = \"survival\"")
}

# Survival probabilities exp(-H0(t) exp(eta)) of linear predictors eta at
# `times` (rows: observations, columns: times).
survival_at <- function(object, eta, times) {
  b <- object$baseline
  H <- c(0, b$cumhaz)[findInterval(times, b$time) + 1]
  S <- exp(-outer(exp(unname(eta)), H))
  dimnames(S) <- list(names(eta), format(times))
  S
}

# Intercepts (n_new x K) of new observations from the training intercepts
# `alpha` (m x K, training node order) of `object`.
new_intercepts <- function(object, alpha, n_new, nodes, network, how) {
  intercepts_of(object, node_map(object, n_new, nodes, network, how), alpha)
}

# Where the intercept of each of n_new new observations comes from: `train`,
# the training node (NA for a new node), and for new nodes `new`, their
# position among the new nodes linked to the training ones, whose
# intercepts L22 a_new = -L21 alpha carries over (L22, L21 the new-new and
# new-training blocks of the joint Laplacian, training columns in training
# order).
node_map <- function(object, n_new, nodes, network, how) {
  L <- object$laplacian
  m <- nrow(L)
  if (!is.null(nodes) && length(nodes) != n_new)
    input_error("`nodes` has %d elements but `newdata` has %d rows", length(nodes), n_new)
  if (is.null(network)) {
    if (is.null(nodes))
      input_error("give `nodes`, the training node of each new observation, or the joint `network` that links new nodes to the training nodes")
    return(list(train = match_nodes(nodes, L, "nodes")))
  }
  labels <- if (is.null(nodes) || is.numeric(nodes)) NULL else unique(as.character(nodes))
  Lj <- read_network(network, how, labels = labels)
  mj <- nrow(Lj)
  if (!is.null(rownames(L)) && !is.null(rownames(Lj))) {
    pos <- match(rownames(L), rownames(Lj))
    if (anyNA(pos))
      input_error("`network` lacks %d of the training nodes, for example \"%s\"",
                  sum(is.na(pos)), rownames(L)[is.na(pos)][1])
  } else {
    if (mj < m)
      input_error("`network` has %d nodes, fewer than the %d training nodes", mj, m)
    pos <- seq_len(m)
  }
  if (is.null(nodes)) {
    if (mj != m + n_new)
      input_error("`network` has %d nodes: without `nodes` it must hold the %d training nodes followed by the %d new observations",
                  mj, m, n_new)
    idx <- setdiff(seq_len(mj), pos)
  } else {
    idx <- match_nodes(nodes, Lj, "nodes")
  }
  j <- match(idx, pos)
  known <- !is.na(j)
  if (all(known)) return(list(train = j))
  linked <- reaches(Lj, pos)
  lost <- unique(idx[!known & !linked[idx]])
  if (length(lost)) {
    nm <- if (is.null(rownames(Lj))) as.character(lost) else rownames(Lj)[lost]
    input_error("new node%s %s %s no path to any training node in `network`, so %s intercept is not determined",
                if (length(lost) > 1) "s" else "",
                paste0("\"", utils::head(nm, 5), "\"", collapse = ", "),
                if (length(lost) > 1) "have" else "has", if (length(lost) > 1) "their" else "its")
  }
  new <- setdiff(which(linked), pos)
  list(train = j, new = match(idx, new), L22 = Lj[new, new, drop = FALSE],
       L21 = Lj[new, pos, drop = FALSE])
}
