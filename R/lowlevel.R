# Documentation of the compiled routines, exported under their own names.

#' Low-level single-penalty solvers
#'
#' Fit the network-cohesion model for one network penalty from dense
#' matrices, solving
#' \deqn{(W + \lambda L)\alpha + W X\beta = W Y,\quad X^T W\alpha + (X^T W X + Q)\beta = X^T W Y.}{(W + lambda L) alpha + W X beta = W Y, X' W alpha + (X' W X + Q) beta = X' W Y.}
#' `rnc_solver()` eliminates the intercepts (with one solve against
#' `[Y, X]` when `W` is the identity, within 1e-12 per entry, where `Y` must
#' have one column); `rnc_solver_naive()` solves the whole augmented system
#' at once. Arguments are not checked beyond the linear algebra: wrong sizes
#' end in the linear-algebra library's errors. [rnc()] is the checked
#' interface.
#'
#' @param X n x p covariate matrix (p >= 1).
#' @param Y n x k response matrix.
#' @param L n x n network penalty matrix (a graph Laplacian).
#' @param Q p x p coefficient penalty matrix.
#' @param W n x n observation weight matrix.
#' @param lambda network penalty weight.
#' @return A list of two matrices: `alpha` (n x k intercepts) and `beta`
#'   (p x k coefficients).
#' @usage rnc_solver(X, Y, L, Q, W, lambda)
#' @usage rnc_solver_naive(X, Y, L, Q, W, lambda)
#' @name rnc_solver
#' @aliases rnc_solver_naive
#' @export rnc_solver rnc_solver_naive
#' @examples
#' L <- graph_laplacian(cbind(1:4, 2:5))
#' X <- matrix(c(0.5, -1, 0.3, 2, 1.1), 5, 1)
#' Y <- matrix(c(1, 0.4, 0.9, 3, 2))
#' fit <- rnc_solver(X, Y, as.matrix(L), diag(0.1, 1), diag(5), lambda = 1)
#' fit$beta
#' all.equal(fit, rnc_solver_naive(X, Y, as.matrix(L), diag(0.1, 1), diag(5), 1))
NULL
