// Network-cohesion least squares: numeric helpers, the block-elimination,
// general-weight and augmented-system solvers, and their entries.
#include "tarnwick.h"

#include <stdexcept>
#include <string>

// True when M is square and within 1e-12 of the identity in every entry.
// A NaN entry never fails the comparison.
bool is_identity_matrix(const arma::mat& M) {
  if (M.n_rows != M.n_cols) return false;
  const arma::uword n = M.n_rows;
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = 0; i < n; ++i) {
      const double e = (i == j) ? 1.0 : 0.0;
      if (std::abs(M.at(i, j) - e) > 1e-12) return false;
    }
  }
  return true;
}

// Mean squared difference between the first numel(v) elements of M (in
// storage order) and v; NaN for an empty v. M must hold at least as many
// elements as v.
double calculate_mse(arma::mat M, arma::vec v) {
  const int m = static_cast<int>(v.n_elem);
  if (m <= 0) return 0.0 / m;
  if (M.n_elem < v.n_elem) {
    throw std::logic_error(
        "calculate_mse(): incompatible sizes: " + std::to_string(M.n_elem) +
        " observed values for " + std::to_string(v.n_elem) + " predictions");
  }
  double sum = 0.0;
  for (int i = 0; i < m; ++i) {
    const double d = v[i] - M[i];
    sum += d * d;
  }
  return sum / m;
}

// Square sparse matrix with d on its diagonal (zeros are not stored).
arma::sp_mat create_sparse_diagonal(arma::vec d) {
  const arma::uword m = d.n_elem;
  arma::sp_mat S(m, m);
  for (arma::uword i = 0; i < m; ++i) S(i, i) = d(i);
  return S;
}

// Unweighted fit by eliminating the intercepts: one solve of
// (I + lambda L) S = [Y, X] (n x (1 + p)), then the p x p system
// [X'(X - SX) + Q] beta = X'(Y - SY). Y must be n x 1. Returns (n + p) x 1.
arma::mat RNC_LS_BlockSolve(arma::mat X, arma::mat Y, arma::sp_mat L,
                            arma::mat Q, double lambda) {
  const arma::uword n = X.n_rows;
  const arma::uword p = X.n_cols;
  const arma::sp_mat I = arma::speye<arma::sp_mat>(n, n);
  const arma::mat D = arma::join_rows(Y, X);
  const arma::sp_mat A = I + L * lambda;
  const arma::mat S = sparse_solve(A, D);
  // With no observations (S has no rows) the first column is built, not
  // extracted: col() would hand Armadillo a null column pointer.
  const arma::mat SY =
      (S.n_rows || !S.n_cols) ? arma::mat(S.col(0)) : arma::mat(0, 1);
  const arma::mat SX = S.cols(1, p);
  const arma::mat G = X.t() * (X - SX) + Q;
  const arma::mat R = X.t() * (Y - SY);
  const arma::mat beta = arma::solve(G, R);
  const arma::mat alpha = SY - SX * beta;
  return arma::join_cols(alpha, beta);
}

// Weighted fit for any W by eliminating the intercepts through
// A = W + lambda L:
//   [X'W X - X'W A^-1 W X + Q] beta = X'W Y - X'W A^-1 W Y,
//   alpha = A^-1 W (Y - X beta).
// This is the node-id fit with the identity as node matrix: one solve of A
// against [W Y, W X] (k + p right-hand sides) stands in for the explicit
// inverse. Y is n x k; returns (n + p) x k.
arma::mat RNC_LS(arma::mat X, arma::mat Y, arma::sp_mat L, arma::sp_mat Q,
                 arma::sp_mat W, double lambda) {
  const arma::uword n = X.n_rows;
  return RNC_nodeids_LS(X, Y, L, Q, W, arma::mat(),
                        arma::speye<arma::sp_mat>(n, n), lambda);
}

// Augmented system (Z'W Z + P) theta = Z'W Y with Z = [I, X], assembled
// sparse and solved in one step. P is the stacked (n + p) square penalty.
arma::mat RNC_LS_Naive(arma::mat X, arma::mat Y, arma::sp_mat P,
                       arma::sp_mat W) {
  const arma::uword n = X.n_rows;
  return RNC_nodeids_LS_Naive(X, Y, P, W, arma::eye<arma::mat>(n, n));
}

// Sparse copy of the n x n weight matrix. A diagonal W, the usual case, is
// recognised in one pass (stopping at the first off-diagonal non-zero) and
// copied from its diagonal alone; the result is the same as sparse(W).
arma::sp_mat sparse_weights(const arma::mat& W) {
  if (W.is_square() && W.is_diagmat()) {
    return create_sparse_diagonal(W.diag());
  }
  return arma::sp_mat(W);
}

// Stacked penalty blockdiag(lambda L, Q) of size (m + p) square, where m is
// the number of intercepts.
arma::sp_mat stacked_penalty(const arma::mat& L, const arma::mat& Q,
                                    double lambda, arma::uword m,
                                    arma::uword p) {
  arma::mat P(m + p, m + p, arma::fill::zeros);
  P.submat(0, 0, m - 1, m - 1) = L * lambda;
  P.submat(m, m, m + p - 1, m + p - 1) = Q;
  return arma::sp_mat(P);
}

// [[Rcpp::export]]
Rcpp::List rnc_solver(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                      Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                      Rcpp::NumericMatrix W, double lambda) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q);
  const arma::mat Wm = mat_over(W);
  const arma::sp_mat Ls(Lm);
  arma::mat theta;
  if (is_identity_matrix(Wm)) {
    theta = RNC_LS_BlockSolve(Xm, Ym, Ls, Qm, lambda);
  } else {
    theta = RNC_LS(Xm, Ym, Ls, arma::sp_mat(Qm), sparse_weights(Wm), lambda);
  }
  return make_alpha_beta_list(theta, Xm.n_rows);
}

// [[Rcpp::export]]
Rcpp::List rnc_solver_naive(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                            Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                            Rcpp::NumericMatrix W, double lambda) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q);
  const arma::mat Wm = mat_over(W);
  const arma::uword n = Xm.n_rows;
  const arma::sp_mat Ws = sparse_weights(Wm);
  const arma::sp_mat Ps = stacked_penalty(Lm, Qm, lambda, n, Xm.n_cols);
  const arma::mat theta = RNC_LS_Naive(Xm, Ym, Ps, Ws);
  return make_alpha_beta_list(theta, n);
}
