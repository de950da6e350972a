// Node-id network-cohesion least squares: the eliminating and augmented-system
// solvers with their entries.
#include "tarnwick.h"

// Node-id fit for any weights W (n x n) by eliminating the node intercepts
// through A = Z'W Z + lambda L (m x m):
//   [uY, UX] = A^-1 [Z'W Y, Z'W X],
//   [X'W X - X'W Z UX + Q] beta = X'W Y - X'W Z uY,  alpha = uY - UX beta.
// All products go through the sparse W and Zs, so nothing n x n is formed
// beyond W itself. The dense Z is not needed. Y is n x k; returns
// (m + p) x k.
arma::mat RNC_nodeids_LS(arma::mat X, arma::mat Y, arma::sp_mat L,
                         arma::sp_mat Q, arma::sp_mat W, const arma::mat& /* Z */,
                         arma::sp_mat Zs, double lambda) {
  const arma::uword k = Y.n_cols;
  const arma::uword p = X.n_cols;
  const arma::sp_mat ZtW = Zs.t() * W;
  const arma::sp_mat A = ZtW * Zs + L * lambda;
  if (A.n_rows == 0 && p > 0) {
    // No nodes: a weighted ridge regression on the covariates alone.
    const arma::mat XtW = X.t() * W;
    const arma::mat beta = arma::solve(XtW * X + Q, XtW * Y);
    return arma::join_cols(arma::mat(0, k), beta);
  }
  if (A.n_rows == 0) return arma::mat(0, k);
  const arma::mat ZtWY = ZtW * Y;
  const arma::mat ZtWX = ZtW * X;
  const arma::mat S = sparse_solve(A, arma::join_rows(ZtWY, ZtWX));
  const arma::mat uY = S.head_cols(k);
  const arma::mat UX = S.tail_cols(p);
  if (p == 0) {
    // No coefficients: the node intercepts alone, alpha = A^-1 Z'W Y.
    return arma::join_cols(uY, arma::mat(0, k));
  }
  // X'W and X'W Z as transposes of sparse-times-dense products (W'X and
  // Z'(W'X)), which Armadillo forms far faster than dense-times-sparse ones.
  const arma::mat WtX = sp_t_times(W, X);
  const arma::mat XtWZ = sp_t_times(Zs, WtX).t();
  const arma::mat G = WtX.t() * X - XtWZ * UX + Q;
  const arma::mat R = WtX.t() * Y - XtWZ * uY;
  const arma::mat beta = arma::solve(G, R);
  const arma::mat alpha = uY - UX * beta;
  return arma::join_cols(alpha, beta);
}

// Augmented node-id system (ZX'W ZX + P) theta = ZX'W Y with ZX = [Z, X],
// assembled sparse and solved in one step. P is the stacked (m + p) square
// penalty. Returns (m + p) x k.
arma::mat augmented_solve(const arma::mat& X, const arma::mat& Y,
                          const arma::sp_mat& P, const arma::sp_mat& W,
                          const arma::sp_mat& Zs) {
  const arma::sp_mat ZXs = arma::join_rows(Zs, sparse_of(X));
  const arma::sp_mat ZXtW = ZXs.t() * W;
  const arma::sp_mat M = ZXtW * ZXs + P;
  const arma::mat b = ZXtW * Y;
  return sparse_solve(M, b);
}

arma::mat RNC_nodeids_LS_Naive(arma::mat X, arma::mat Y, arma::sp_mat P,
                               arma::sp_mat W, const arma::mat& Z) {
  return augmented_solve(X, Y, P, W, sparse_of(Z));
}

// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                              Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                              Rcpp::NumericMatrix W, Rcpp::NumericMatrix Z,
                              double lambda) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q);
  const arma::mat Wm = mat_over(W);
  const arma::mat Zm = mat_over(Z);
  const arma::sp_mat Ls = sparse_of(Lm);
  const arma::sp_mat Qs = sparse_of(Qm);
  const arma::sp_mat Ws = sparse_of(Wm);
  const arma::sp_mat Zs = sparse_of(Zm);
  const arma::mat theta = RNC_nodeids_LS(Xm, Ym, Ls, Qs, Ws, Zm, Zs, lambda);
  return make_alpha_beta_list(theta, Lm.n_rows);
}

// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_naive(Rcpp::NumericMatrix X,
                                    Rcpp::NumericMatrix Y,
                                    Rcpp::NumericMatrix L,
                                    Rcpp::NumericMatrix Q,
                                    Rcpp::NumericMatrix W,
                                    Rcpp::NumericMatrix Z, double lambda) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q);
  const arma::mat Wm = mat_over(W);
  const arma::mat Zm = mat_over(Z);
  const arma::uword m = Lm.n_rows;
  const arma::sp_mat Ws = sparse_of(Wm);
  const arma::sp_mat Ps = stacked_penalty(Lm, Qm, lambda, m, Xm.n_cols);
  const arma::mat theta = RNC_nodeids_LS_Naive(Xm, Ym, Ps, Ws, Zm);
  return make_alpha_beta_list(theta, m);
}
