#' tarnwick: regression with network cohesion
#'
#' Fits regression with network cohesion: every observation, or every
#' network node, has its own intercept, smoothed over the network's graph
#' Laplacian, while the covariates share one penalised coefficient vector.
#'
#' The interface: [rnc()] for one fit (Gaussian or binomial, weighted, with
#' node ids), [rnc_path()] for a path of coefficient penalties, [cv_rnc()] to
#' choose one by cross-validation, [predict.rnc()] for new observations and
#' new nodes, [graph_laplacian()] for the networks users hold, and
#' [tree_psi()] for psi features of the trees of a random forest. The
#' compiled routines underneath are exported under their own names:
#' [rnc_solver()], [rnc_solver_naive()], [rnc_nodeids_solver()],
#' [rnc_nodeids_solver_naive()], [rnc_logistic_solver()],
#' [rnc_solver_path()], [rnc_nodeids_solver_path()],
#' [rnc_solver_path_predict()], [get_tree_paths_cpp()], [extract_psi_cpp()]
#' and [extract_psi_chr_cpp()].
#'
#' See `vignette("tarnwick")` for a walk through.
#'
#' @section Threads:
#' The fits run in parallel on every CPU the R process may use, unless told
#' otherwise: `tarnwick_threads(n)` sets the number of threads of the
#' package's parallel loops (OpenMP) and of the BLAS (where it can be set)
#' for the rest of the session, and `options(tarnwick.threads = n)` or the
#' environment variable `TARNWICK_THREADS`, set before the package loads,
#' sets it from the start. See [tarnwick_threads()].
#' @keywords internal
#' @useDynLib tarnwick, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef fitted predict residuals deviance nobs formula model.matrix
#' @importFrom graphics plot
#' @importFrom methods as
#' @importFrom Matrix sparseMatrix
"_PACKAGE"

.onLoad <- function(libname, pkgname) {
  apply_thread_setting()
}
