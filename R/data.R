# Documentation of the simulated data sets.

#' Simulated network data with three communities
#'
#' A network of 150 nodes in three communities of 50 (edges are likely within
#' a community and rare between communities) with one observation per node.
#' The response depends on the covariates and on a node intercept that is
#' mostly the community's effect (-2, 0 and 2 for A, B and C), so that
#' intercepts of linked nodes are close: the setting that regression with
#' network cohesion is made for. Made by `data-raw/netsim.R` in the package
#' sources.
#'
#' @format `netsim` is a data frame of 150 rows, one per node, in node order:
#' \describe{
#'   \item{node}{node id, `"n001"` to `"n150"`, as in `netsim_edges`}
#'   \item{community}{the node's community, a factor with levels A, B, C}
#'   \item{x1, x2}{numeric covariates, standard normal}
#'   \item{x3}{a factor covariate with levels low, mid, high}
#'   \item{y}{continuous response: intercept + 1.5 x1 - x2 + (0, 0.5, 1)
#'     for x3, plus normal noise with standard deviation 0.5}
#'   \item{yb}{0/1 response, Bernoulli with success probability
#'     `plogis((intercept + 1.5 x1 - x2 + (0, 0.5, 1)) / 2)`}
#' }
#' `netsim_edges` is a data frame of the undirected edges, one per row, with
#' columns `from` and `to` holding node ids.
#' @examples
#' data(netsim)
#' head(netsim)
#' head(netsim_edges)
#' L <- graph_laplacian(netsim_edges)
#' dim(L)
#' @docType data
#' @keywords datasets
#' @usage data(netsim)
#' @name netsim
#' @aliases netsim_edges
NULL
