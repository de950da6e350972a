// Shared declarations: the kernels and numeric helpers used across files, in
// Armadillo and standard types (r_bridge.h holds the R side).
#ifndef TARNWICK_H
#define TARNWICK_H

#include <RcppArmadillo.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The LAPACK sparse solve of A X = B (A densified, dense solver with default
// options). Every kernel solves its sparse systems through this one function.
// A system certified symmetric positive definite and well conditioned from
// its sparse form is solved sparsely instead, or by its dense Cholesky factor
// where that is the cheaper (to the accuracy of the dense solve, which would
// neither warn nor fail on it); `start`, when given with
// the shape of the solution, is a first guess for the iterative solver.
arma::mat sparse_solve(const arma::sp_mat& A, const arma::mat& B,
                       const arma::mat* start = nullptr);

// Numeric helpers (dense_inputs.cpp).
bool is_identity_matrix(const arma::mat& M);
double calculate_mse(arma::mat M, arma::vec v);
// Sparse copy of scale * M (entries that are not zero), one pass over M;
// used for every dense input, the weight matrix W included.
arma::sp_mat sparse_of(const arma::mat& M, double scale = 1.0);
// Whether more than an eighth of the off-diagonal entries of the square M
// are not zero: a weight matrix better multiplied and solved with densely.
bool dense_off_diagonal(const arma::mat& M);
// Whether the sparse Z is the identity (square, a stored 1 on each diagonal
// place and nothing else).
bool sparse_identity(const arma::sp_mat& Z);
// W Z for a dense W (r x n) and a sparse Z (n x m), from whole columns of W.
arma::mat dense_times_sparse(const arma::mat& W, const arma::sp_mat& Z);

// The augmented system (augmented_solve.cpp), with its stacked penalty
// blockdiag(lambda L, Q).
arma::sp_mat stacked_penalty(const arma::mat& L, const arma::mat& Q,
                             double lambda, arma::uword m, arma::uword p);
arma::sp_mat bordered_matrix(const arma::sp_mat& S, const arma::mat& B,
                             const arma::mat& C, const arma::mat& D);
arma::mat augmented_solve(const arma::mat& X, const arma::mat& Y,
                          const arma::sp_mat& P, const arma::mat& W,
                          const arma::sp_mat& Zs);

// Logistic fit (rnc_logistic.cpp).
// Linear predictor alpha[node(i)] + x_i' beta (n x 1) from theta =
// [alpha; beta]; without node ids, observation i has intercept i.
arma::mat eta_from_theta(const arma::mat& theta, const arma::mat& X,
                         const arma::uvec& node = arma::uvec());
arma::mat logit_p(arma::mat eta);
// With prior weights (empty for all 1), their weighted sum.
double loglike_bernoulli(arma::mat Y, arma::mat mu,
                         const arma::vec& prior = arma::vec());
// Component labels 1, 2, ... of the nodes of an m-node graph whose edges are
// the non-zero entries of a compressed-column matrix (column pointers p, row
// indices i, values x), read in place; each edge read once from above the
// diagonal when the matrix is known to be symmetric.
std::vector<int> connected_components(int m, const int* p, const int* i,
                                      const double* x, bool symmetric);
// Hop distance of every node, within its component (labels as above), from a
// node far from the rest of the component (graph_components.cpp).
std::vector<int> hop_distances(int m, const int* p, const int* i,
                               const double* x, const std::vector<int>& label);
// Whether each node of such a graph (its pattern symmetric) lies in its
// 3-core, left once nodes of degree at most two are peeled away, again and
// again (graph_components.cpp).
std::vector<char> three_core(int m, const int* p, const int* i,
                             const double* x);
// The error Armadillo raises for an operation `op` ("matrix
// multiplication", "addition", ...) on an ar x ac and a br x bc operand,
// for shape checks made before the operation, or in place of one that is
// not formed.
inline std::logic_error shape_error(const char* op, arma::uword ar,
                                    arma::uword ac, arma::uword br,
                                    arma::uword bc) {
  return std::logic_error(std::string(op) +
                          ": incompatible matrix dimensions: " +
                          std::to_string(ar) + "x" + std::to_string(ac) +
                          " and " + std::to_string(br) + "x" +
                          std::to_string(bc));
}

// S' B for a sparse S (r x c) and a dense B (r x k), r checked as the
// product would: each entry a sum over one column of S, read in place (no
// transposed copy; Armadillo computes S.t() * B as (B' S)', a slow
// dense-times-sparse product, and reads an empty side through a null
// pointer) (dense_inputs.cpp).
arma::mat sp_t_times(const arma::sp_mat& S, const arma::mat& B);


#endif
