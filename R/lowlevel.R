# Documentation of the compiled routines, exported under their own names.

#' Low-level single-penalty solvers
#'
#' Fit the network-cohesion model for one network penalty from dense
#' matrices, solving
#' \deqn{(W + \lambda L)\alpha + W X\beta = W Y,\quad X^T W\alpha + (X^T W X + Q)\beta = X^T W Y.}{(W + lambda L) alpha + W X beta = W Y, X' W alpha + (X' W X + Q) beta = X' W Y.}
#' `rnc_solver()` eliminates the intercepts (with one solve against
#' `[Y, X]` when `W` is the identity, within 1e-12 per entry, where `Y` must
#' have one column); `rnc_solver_naive()` solves the whole augmented system
#' at once. Wrong sizes end in the linear-algebra library's errors; [rnc()]
#' is the checked interface.
#'
#' Values that no fit can be made of are refused with an error of class
#' `std::invalid_argument` that names the argument, the entry and its value:
#' a non-finite entry of `X`, `Y`, `L`, `Q` or `W`; a `W` or `Q` that is not
#' symmetric positive semi-definite (a negative diagonal entry, or for one
#' that is not diagonal, a failed Cholesky factorisation); a negative or
#' non-finite `lambda`. A `lambda` so large that `lambda` times the largest
#' diagonal entry of `L` exceeds 1e12 times the least positive weight of a
#' node is refused with class `std::domain_error`, whose message gives the
#' largest usable `lambda`: beyond it the weights are lost in rounding and
#' the intercepts with them (as `lambda` grows, the intercepts approach one
#' per network component long before that).
#'
#' Systems that the sparse solvers cannot take (they are not shown positive
#' definite) go to a dense LAPACK solve of the n x n system. That solve runs
#' in the BLAS and cannot be interrupted: an interrupt is acted on just
#' before and just after it. Its memory (about 16 n^2 bytes, plus the BLAS's
#' buffers) is asked for first, so that where it cannot be had the call ends
#' in an error instead of waiting inside the BLAS.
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

#' Low-level solution path and path prediction
#'
#' `rnc_solver_path()` fits the unweighted network-cohesion model for one
#' network penalty and a list of K coefficient penalties at the cost of about
#' one fit: one solve with `I + lambda L` against `[Y, X]` and one
#' eigendecomposition `T = V diag(d) t(V)` of `T = t(X) (X - (I + lambda
#' L)^-1 X)`. Step s uses the penalty matrix `V diag(gammas[[s]]) t(V)`, so
#' a constant vector `rep(c, p)` is the ridge penalty `c I` (and other
#' vectors are penalties in the eigenbasis of `T`, with `gammas[[s]][i]`
#' going with the i-th smallest eigenvalue). `rnc_nodeids_solver_path()` is
#' the same for the node-id form with node matrix `Z`.
#' `rnc_solver_path_predict()` fits the path and predicts new observations,
#' whose intercepts solve `L22 alpha_new = -L21 alpha`, returning the mean
#' squared error of every step. [rnc_path()] and [cv_rnc()] are the checked
#' interface.
#'
#' Non-finite entries of the matrices, a negative or non-finite `lambda` and
#' path penalties that are negative or not finite are refused, as is a new
#' observation with no path through the network to a training observation
#' (its intercept would not be determined): errors of class
#' `std::invalid_argument` naming the argument and entry. `lambda` is
#' limited as for [rnc_solver()], the weights being 1.
#'
#' @param X,Y training covariates (n x p) and response (n x 1).
#' @param L network penalty matrix: n x n, or m x m for the node-id path.
#' @param lambda network penalty weight.
#' @param gammas list of K numeric vectors of length p.
#' @param Z n x m matrix mapping node intercepts to observations.
#' @param Xnew,Ynew covariates and response of the new observations.
#' @param L22,L21 new-new and new-training blocks of the joint network
#'   penalty matrix.
#' @param return_fit whether to return the path along with the errors.
#' @return `rnc_solver_path()`: a list with `alpha` (n x K) and `beta`
#'   (p x K). `rnc_nodeids_solver_path()`: a list with `alpha_nodeids`
#'   (m x K), `alpha` (n x K, `Z %*% alpha_nodeids`) and `beta` (p x K).
#'   `rnc_solver_path_predict()`: a list with `errs` (K x 1), preceded by
#'   `alpha` and `beta` when `return_fit` is true.
#' @usage rnc_solver_path(X, Y, L, lambda, gammas)
#' @usage rnc_nodeids_solver_path(X, Y, L, lambda, gammas, Z)
#' @usage rnc_solver_path_predict(X, Y, L, Xnew, Ynew, L22, L21, lambda,
#'   gammas, return_fit)
#' @name rnc_solver_path
#' @aliases rnc_nodeids_solver_path rnc_solver_path_predict
#' @export rnc_solver_path rnc_nodeids_solver_path rnc_solver_path_predict
#' @examples
#' L <- as.matrix(graph_laplacian(cbind(1:5, 2:6)))
#' set.seed(1)
#' X <- matrix(rnorm(12), 6, 2)
#' Y <- matrix(rnorm(6))
#' path <- rnc_solver_path(X, Y, L, 1, list(c(1, 1), c(0.1, 0.1)))
#' path$beta
#' # predict nodes 5 and 6 from a fit on nodes 1 to 4
#' tr <- 1:4; nw <- 5:6
#' Ltr <- as.matrix(graph_laplacian(cbind(1:3, 2:4)))
#' rnc_solver_path_predict(X[tr, ], Y[tr, , drop = FALSE], Ltr, X[nw, ],
#'                         Y[nw, , drop = FALSE], L[nw, nw], L[nw, tr], 1,
#'                         list(c(1, 1), c(0.1, 0.1)), FALSE)
NULL

#' Low-level node-id solvers
#'
#' Fit the node-id form of the network-cohesion model, in which several
#' observations may share one network node: with `Z` the n x m matrix that
#' maps the m node intercepts to the observations, they solve
#' \deqn{(Z^T W Z + \lambda L)\alpha + Z^T W X\beta = Z^T W Y,\quad X^T W Z\alpha + (X^T W X + Q)\beta = X^T W Y.}{(Z' W Z + lambda L) alpha + Z' W X beta = Z' W Y, X' W Z alpha + (X' W X + Q) beta = X' W Y.}
#' `rnc_nodeids_solver()` eliminates the node intercepts;
#' `rnc_nodeids_solver_naive()` solves the augmented system at once. Wrong
#' sizes end in the linear-algebra library's errors; [rnc()] with `nodes` is
#' the checked interface. Values are checked as for [rnc_solver()], `Z`
#' too, the weight of node k being `sum(diag(W) * Z[, k]^2)`.
#'
#' @param X n x p covariate matrix (p >= 1).
#' @param Y n x k response matrix.
#' @param L m x m network penalty matrix over the nodes.
#' @param Q p x p coefficient penalty matrix.
#' @param W n x n observation weight matrix.
#' @param lambda network penalty weight.
#' @param Z n x m observation-to-node matrix (one 1 per row for node ids).
#' @return A list of two matrices: `alpha` (m x k node intercepts) and
#'   `beta` (p x k coefficients).
#' @usage rnc_nodeids_solver(X, Y, L, Q, W, Z, lambda)
#' @usage rnc_nodeids_solver_naive(X, Y, L, Q, W, Z, lambda)
#' @name rnc_nodeids_solver
#' @aliases rnc_nodeids_solver_naive
#' @export rnc_nodeids_solver rnc_nodeids_solver_naive
#' @examples
#' L <- as.matrix(graph_laplacian(data.frame(from = 1:2, to = 2:3)))
#' Z <- diag(3)[c(1, 1, 2, 3, 3), ]
#' X <- matrix(c(0.5, -1, 0.3, 2, 1.1), 5, 1)
#' Y <- matrix(c(1, 0.4, 0.9, 3, 2))
#' fit <- rnc_nodeids_solver(X, Y, L, diag(0.1, 1), diag(5), Z, lambda = 1)
#' fit$alpha
NULL

#' Low-level logistic solver
#'
#' Fits the logistic network-cohesion model, success probability
#' `plogis(alpha_i + x_i' beta)`, by iteratively reweighted least squares
#' from `theta_init = c(alpha, beta)`: it minimises the binomial deviance
#' plus `lambda * t(alpha) %*% L %*% alpha + t(beta) %*% Q %*% beta`. The
#' loop stops after `max_iter` weighted solves, when a fitted probability
#' leaves `[1e-8, 0.99999999]`, or when the relative change of theta falls
#' below `tol`; with `verbose` it prints one line per iteration. It does not
#' say which of these happened: [rnc()] with `family = "binomial"` does.
#' Values are checked as for [rnc_solver()] (`theta_init` too), `lambda`
#' being limited for the largest working weight, 1/4.
#'
#' @param X n x p covariate matrix.
#' @param Y n x 1 matrix of 0/1 responses.
#' @param L n x n network penalty matrix.
#' @param Q p x p coefficient penalty matrix.
#' @param lambda network penalty weight.
#' @param theta_init (n + p) x 1 starting values.
#' @param max_iter iteration cap (at least 1).
#' @param tol tolerance on the relative change of theta.
#' @param verbose whether to print progress.
#' @return A list of two matrices: `alpha` (n x 1) and `beta` (p x 1).
#' @usage rnc_logistic_solver(X, Y, L, Q, lambda, theta_init, max_iter, tol,
#'   verbose)
#' @name rnc_logistic_solver
#' @export rnc_logistic_solver
#' @examples
#' L <- as.matrix(graph_laplacian(cbind(1:5, 2:6)))
#' X <- matrix(c(0.5, -1, 0.3, 2, 1.1, -0.4), 6, 1)
#' Y <- matrix(c(1, 0, 0, 1, 1, 0))
#' fit <- rnc_logistic_solver(X, Y, L, diag(1, 1), 1, matrix(0, 7, 1), 25L,
#'                            1e-8, FALSE)
#' fit$beta
NULL

#' Low-level tree paths and psi features
#'
#' `get_tree_paths_cpp()` lists the ancestors of tree nodes, from the parent
#' up to the root (id 0), given the node table of a tree whose split nodes
#' each have two children. `extract_psi_cpp()` builds the psi-feature
#' matrix of one tree: one row per sample, one column per split node, `+1`
#' when the node is on the path of the sample's leaf and the sample's value
#' is above the node's threshold, `-1` when it is on the path and not
#' above, `0` off the path. `extract_psi_chr_cpp()` does the same with the
#' splits given as text: a comma-separated set of whole-number category
#' codes for a split on one of `categorical_vars` (`+1` when the sample's
#' code, its value truncated toward zero, is in the set; `""` is the empty
#' set), a real threshold written in decimal (or `Inf`) otherwise. See
#' [tree_psi()] for the interface on ranger forests.
#'
#' A missing value (`NA` or `NaN`) in `X` goes left (`-1`) at every split on
#' the sample's path that tests it, at a threshold and at a category set
#' alike, and so does a value beyond the int range at a category set.
#'
#' Malformed input is an error naming the argument and the value: a `NaN`
#' or `NA` threshold; threshold text that is no decimal number (`"nan"`,
#' `"0x1p3"`, `"1.5abc"`); a category field that is no whole number
#' (`"1.5"`, `"1;3"`; an empty field fails with `"stoi"`); a name of
#' `leaf_paths` that is no whole number in decimal digits (`"1e+05"`,
#' `"0.5"`; `"junk"` fails with `"stoi"`), or a leaf named twice; a sample
#' leaf without a path, a node on a path that is not among
#' `split_node_ids`, a split variable outside `X`. `get_tree_paths_cpp()`
#' refuses an id that is no child, a child without a parent row and a
#' cycle of parents.
#'
#' @param leaf_ids integer ids of the nodes whose paths to list.
#' @param left_child_ids,right_child_ids,split_node_ids integer columns of
#'   the node table: the two children of each split node, and its id.
#' @param X numeric matrix of samples (rows) and variables (columns).
#' @param sample_leaf_ids integer id of the leaf each sample reaches.
#' @param leaf_paths list of leaf paths (as from `get_tree_paths_cpp()`),
#'   named by leaf id.
#' @param split_vars integer 0-based column of `X` that each split node
#'   tests.
#' @param split_values thresholds (numeric for `extract_psi_cpp()`) or split
#'   texts (character for `extract_psi_chr_cpp()`), one per split node.
#' @param categorical_vars integer 0-based columns of `X` that are
#'   categorical.
#' @return `get_tree_paths_cpp()`: an unnamed list of integer vectors.
#'   The others: a numeric matrix with one row per sample and one column per
#'   split node.
#' @usage get_tree_paths_cpp(leaf_ids, left_child_ids, right_child_ids,
#'   split_node_ids)
#' @usage extract_psi_cpp(X, sample_leaf_ids, leaf_paths, split_node_ids,
#'   split_vars, split_values)
#' @usage extract_psi_chr_cpp(X, sample_leaf_ids, leaf_paths, split_node_ids,
#'   split_vars, split_values, categorical_vars)
#' @name get_tree_paths_cpp
#' @aliases extract_psi_cpp extract_psi_chr_cpp
#' @export get_tree_paths_cpp extract_psi_cpp extract_psi_chr_cpp
#' @examples
#' # root 0 splits into 1 and 2; node 1 into leaves 3 and 4; 2 into 5 and 6
#' paths <- get_tree_paths_cpp(3:6, c(1L, 3L, 5L), c(2L, 4L, 6L), 0:2)
#' names(paths) <- 3:6
#' X <- rbind(c(0.2, 2.0), c(0.7, 9.0))
#' extract_psi_cpp(X, c(3L, 6L), paths, 0:2, c(0L, 1L, 1L), c(0.5, 2, 3))
#' extract_psi_chr_cpp(rbind(c(7.5, 3), c(5, 4)), c(3L, 6L), paths, 0:2,
#'                     c(0L, 1L, 1L), c("5", "1,3", "2"), 1L)
NULL
