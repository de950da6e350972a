# TEMPORARY stand-in for node_effects() until the one in R/uncertainty.R is
# merged; delete this file then. Dense: the alpha block of A^-1 of the
# penalised system (see edf()), K^-1 + S G^-1 S', for networks of up to
# 10000 nodes; a Cox fit gets NA standard errors here.
node_effects <- function(object, level = 0.95) {
  a <- object$intercepts
  se <- rep(NA_real_, length(a))
  if (is.null(object$family$inference)) {
    bounded <- bounded_fit(object)
    sys <- node_system(bounded)
    Gi <- inverse_spd(sys$G)
    v <- diag(inverse_spd_nodes(sys$K))
    if (length(Gi)) v <- v + rowSums((sys$S %*% Gi) * sys$S)
    sigma <- inference_parts(object, covariance = FALSE)$sigma
    se[is.finite(a)] <- sigma * sqrt(v)
  }
  z <- stats::qnorm(1 - (1 - level) / 2)
  data.frame(node = if (is.null(names(a))) seq_along(a) else names(a),
             estimate = unname(a), std.error = se,
             conf.low = unname(a) - z * se, conf.high = unname(a) + z * se)
}
