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
#' @param ... unused.
#' @return A numeric vector with one prediction per new observation; for
#'   `type = "survival"`, a matrix with one row per observation and one
#'   column per time.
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
#' pred2 <- predict(fit2, test, nodes = test$node, network = netsim_edges)
predict.rnc <- function(object, newdata = NULL, nodes = NULL, network = NULL,
                        type = c("link", "response", "survival"), offset = NULL,
                        net_type = "auto", directed = c("refuse", "symmetrise", "symmetrize"),
                        vertices = NULL, times = NULL, ...) {
  type <- match.arg(type)
  if (type == "survival") check_times(object, times)
  if (is.null(newdata)) {
    if (!is.null(nodes) || !is.null(network) || !is.null(offset))
      input_error("`nodes`, `network` and `offset` need `newdata`")
    if (type == "survival")
      return(survival_at(object, fitted(object, type = "link"), times))
    return(fitted(object, type = if (type == "link") "link" else "response"))
  }
  if (is.null(object$terms) && (is.matrix(newdata) || is.data.frame(newdata)) &&
      nrow(newdata) == 0) {
    # no new observations, as predict.lm() gives for a frame without rows
    if (ncol(newdata) != length(object$coef_names))
      input_error("`newdata` has %d columns but the fit has %d covariates", ncol(newdata),
                  length(object$coef_names))
    return(numeric(0))
  }
  nd <- new_design(object, newdata, offset)
  X <- nd$X
  a <- new_intercepts(object, matrix(object$intercepts), nrow(X), nodes, network,
                      network_reading(net_type, directed, vertices))
  eta <- drop(a) + drop(X %*% object$coefficients)
  if (!is.null(nd$offset)) eta <- eta + nd$offset
  names(eta) <- rownames(X)
  switch(type, link = eta, response = object$family$linkinv(eta),
         survival = survival_at(object, eta, times))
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
  L <- object$laplacian
  m <- nrow(L)
  if (!is.null(nodes) && length(nodes) != n_new)
    input_error("`nodes` has %d elements but `newdata` has %d rows", length(nodes), n_new)
  if (is.null(network)) {
    if (is.null(nodes))
      input_error("give `nodes`, the training node of each new observation, or the joint `network` that links new nodes to the training nodes")
    idx <- match_nodes(nodes, L, "nodes")
    return(alpha[idx, , drop = FALSE])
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
  out <- matrix(NA_real_, n_new, ncol(alpha))
  j <- match(idx, pos)
  known <- !is.na(j)
  out[known, ] <- alpha[j[known], ]
  if (all(known)) return(out)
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
  a_new <- carry_intercepts(Lj[new, new, drop = FALSE], Lj[new, pos, drop = FALSE], alpha)
  out[!known, ] <- a_new[match(idx[!known], new), ]
  out
}
