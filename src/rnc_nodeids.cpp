// Node-id network-cohesion least squares: the eliminating and augmented-system
// solvers with their entries, and the node-id solution path.
#include "tarnwick.h"

#include <stdexcept>
#include <string>

// Sparse copy of the n x n weight matrix. A diagonal W, the usual case, is
// recognised in one pass (stopping at the first off-diagonal non-zero) and
// copied from its diagonal alone; the result is the same as sparse(W).
static arma::sp_mat sparse_weights(const arma::mat& W) {
  if (W.is_square() && W.is_diagmat()) {
    return create_sparse_diagonal(W.diag());
  }
  return arma::sp_mat(W);
}

// Stacked penalty blockdiag(lambda L, Q) of size (m + p) square, where m is
// the number of node intercepts.
static arma::sp_mat stacked_penalty(const arma::mat& L, const arma::mat& Q,
                                    double lambda, arma::uword m,
                                    arma::uword p) {
  arma::mat P(m + p, m + p, arma::fill::zeros);
  P.submat(0, 0, m - 1, m - 1) = L * lambda;
  P.submat(m, m, m + p - 1, m + p - 1) = Q;
  return arma::sp_mat(P);
}

// Node-id fit for any weights W (n x n) by eliminating the node intercepts
// through A = Z'W Z + lambda L (m x m):
//   [uY, UX] = A^-1 [Z'W Y, Z'W X],
//   [X'W X - X'W Z UX + Q] beta = X'W Y - X'W Z uY,  alpha = uY - UX beta.
// All products go through the sparse W and Zs, so nothing n x n is formed
// beyond W itself. The dense Z is not needed. Y is n x k; returns
// (m + p) x k.
arma::mat RNC_nodeids_LS(arma::mat X, arma::mat Y, arma::sp_mat L,
                         arma::sp_mat Q, arma::sp_mat W, arma::mat /* Z */,
                         arma::sp_mat Zs, double lambda) {
  const arma::uword k = Y.n_cols;
  const arma::uword p = X.n_cols;
  const arma::sp_mat ZtW = Zs.t() * W;
  const arma::sp_mat A = ZtW * Zs + L * lambda;
  const arma::mat ZtWY = ZtW * Y;
  const arma::mat ZtWX = ZtW * X;
  const arma::mat S = sparse_solve(A, arma::join_rows(ZtWY, ZtWX));
  const arma::mat uY = S.head_cols(k);
  const arma::mat UX = S.tail_cols(p);
  const arma::mat XtW = X.t() * W;
  const arma::mat XtWZ = XtW * Zs;
  const arma::mat G = XtW * X - XtWZ * UX + Q;
  const arma::mat R = XtW * Y - XtWZ * uY;
  const arma::mat beta = arma::solve(G, R);
  const arma::mat alpha = uY - UX * beta;
  return arma::join_cols(alpha, beta);
}

// Augmented node-id system (ZX'W ZX + P) theta = ZX'W Y with ZX = [Z, X],
// assembled sparse and solved in one step. P is the stacked (m + p) square
// penalty. Returns (m + p) x k.
arma::mat RNC_nodeids_LS_Naive(arma::mat X, arma::mat Y, arma::sp_mat P,
                               arma::sp_mat W, arma::mat Z) {
  const arma::mat ZX = arma::join_rows(Z, X);
  const arma::sp_mat ZXs(ZX);
  const arma::sp_mat M = (ZXs.t() * W) * ZXs + P;
  const arma::mat b = (ZX.t() * W) * Y;
  return sparse_solve(M, b);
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
  const arma::sp_mat Ls(Lm);
  const arma::sp_mat Qs(Qm);
  const arma::sp_mat Ws = sparse_weights(Wm);
  const arma::sp_mat Zs(Zm);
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
  const arma::sp_mat Ws = sparse_weights(Wm);
  const arma::sp_mat Ps = stacked_penalty(Lm, Qm, lambda, m, Xm.n_cols);
  const arma::mat theta = RNC_nodeids_LS_Naive(Xm, Ym, Ps, Ws, Zm);
  return make_alpha_beta_list(theta, m);
}

// Node-id solution path.

// The size error Armadillo raises for an operation on an ar x ac and a
// br x bc operand.
static std::logic_error size_error(const char* op, arma::uword ar,
                                   arma::uword ac, arma::uword br,
                                   arma::uword bc) {
  return std::logic_error(
      std::string(op) + ": incompatible matrix dimensions: " +
      std::to_string(ar) + "x" + std::to_string(ac) + " and " +
      std::to_string(br) + "x" + std::to_string(bc));
}

// Unweighted node-id path: one lambda, K coefficient penalties gamma_s given
// in the eigenbasis of T = X'M X with M = I - Z A^-1 Z', A = Z'Z + lambda L.
// M is never formed: T = X'X - (Z'X)' A^-1 (Z'X) and R = X'Y - (Z'X)' A^-1 Z'Y.
// Each step s solves beta_s = V diag(1 / (d + gamma_s)) V'R and
// a_s = A^-1 Z'(Y - X beta_s). Returns alpha_nodeids (m x K), alpha = Z a
// (n x K) and beta (p x K).
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_path(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                                   Rcpp::NumericMatrix L, double lambda,
                                   Rcpp::List gammas, Rcpp::NumericMatrix Z) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  const arma::mat Zm = mat_over(Z);
  const arma::sp_mat Ls(Lm);
  const arma::sp_mat Zs(Zm);
  const arma::uword n = Xm.n_rows;
  const arma::uword p = Xm.n_cols;
  const arma::uword m = Lm.n_rows;

  const arma::sp_mat A = Zs.t() * Zs + Ls * lambda;
  const arma::mat Ainv = sparse_solve(A, arma::eye<arma::mat>(m, m));
  // Shape checks of the products with the n x n matrix M that is not formed.
  if (Zm.n_rows != n) {
    throw size_error("subtraction", n, n, Zm.n_rows, Zm.n_rows);
  }
  if (Ym.n_rows != n) {
    throw size_error("matrix multiplication", p, n, Ym.n_rows, Ym.n_cols);
  }
  const arma::mat ZtX = Zs.t() * Xm;
  const arma::mat UX = Ainv * ZtX;
  const arma::mat uY = Ainv * (Zs.t() * Ym);
  const arma::mat T = Xm.t() * Xm - ZtX.t() * UX;
  const arma::mat R = Xm.t() * Ym - ZtX.t() * uY;

  arma::vec d;
  arma::mat V;
  arma::eig_sym(d, V, T);
  const arma::mat g = V.t() * R;

  const arma::uword K = gammas.size();
  arma::mat beta_path(p, K, arma::fill::zeros);
  arma::mat alpha_nodeids(m, K, arma::fill::zeros);
  for (arma::uword s = 0; s < K; ++s) {
    Rcpp::checkUserInterrupt();
    Rcpp::NumericVector gr = gammas[s];
    const arma::vec gamma(gr.begin(), gr.size(), false, true);
    const arma::vec q = 1.0 / (d + gamma);
    const arma::sp_mat Dq = create_sparse_diagonal(q);
    const arma::mat beta = (V * Dq) * g;
    beta_path.col(s) = beta;
    alpha_nodeids.col(s) = uY - UX * beta;
  }
  const arma::mat alpha = Zs * alpha_nodeids;
  return Rcpp::List::create(Rcpp::Named("alpha_nodeids") = alpha_nodeids,
                            Rcpp::Named("alpha") = alpha,
                            Rcpp::Named("beta") = beta_path);
}
