# Network penalties for cross-validation: checked when given, otherwise a
# grid made from the network and the amount of data at its nodes.

# The network penalties, unique and increasing: `lambda` checked, or, when
# NULL, lambda_grid() of `nlambda` values.
check_lambdas <- function(lambda, d, nlambda, family = gaussian_family()) {
  if (is.null(lambda)) {
    nlambda <- check_count(nlambda, "nlambda")
    if (nlambda < 1) input_error("`nlambda` must be at least 1")
    return(lambda_grid(d, nlambda, family))
  }
  if (!is.numeric(lambda) || length(lambda) == 0 || anyNA(lambda) ||
      any(!is.finite(lambda)) || any(lambda < 0))
    input_error("`lambda` must hold finite numbers >= 0, or be NULL for a grid from the data")
  sort(unique(as.numeric(lambda)))
}

# The grid for the data d (network d$L, observations at nodes d$index,
# optional d$weights, and the response d$y) of the family.
lambda_grid <- function(d, nlambda, family = gaussian_family()) {
  L <- d$L
  w <- if (is.null(d$weights)) rep(1, length(d$index)) else as.numeric(d$weights)
  total <- rowsum(w, d$index)
  # the weight a node's observations bring, in working weights at the mean
  c <- stats::median(total[total > 0]) * family$grid_weight(d, w)
  deg <- Matrix::diag(L)
  if (!length(c) || !is.finite(c) || c <= 0 || !any(deg > 0))
    input_error("a grid of network penalties needs a network with edges and observations with positive weight: give `lambda`")
  lo <- c / (20 * stats::median(deg[deg > 0]))
  hi <- 10 * c / min(algebraic_connectivity(L))
  if (nlambda == 1) return(sqrt(lo * hi))
  exp(seq(log(lo), log(max(hi, 100 * lo)), length.out = nlambda))
}

# An upper bound on the algebraic connectivity of each component with
# edges: the Rayleigh quotient of the centred hop distance from a node at
# the component's edge.
algebraic_connectivity <- function(L) {
  A <- as_dgc(L)
  comp <- graph_components(L)
  hop <- as.numeric(graph_sweep_cpp(nrow(A), A@p, A@i, A@x))
  x <- hop - stats::ave(hop, comp)
  num <- rowsum(x * as.numeric(L %*% x), comp)
  den <- rowsum(x^2, comp)
  (num / den)[den > 0]
}
