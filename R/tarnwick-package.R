#' tarnwick: regression with network cohesion
#'
#' Compiled fits of the network-cohesion model and tree psi features.
#' @keywords internal
"_PACKAGE"
