// Node-id network-cohesion least squares: the eliminating and augmented-system
// solvers with their entries.
#include "tarnwick.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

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

// [[S, B], [C, D]] as one sparse matrix, for S sparse (m x m) and B
// (m x p), C (p x m), D (p x p) dense; zeros of the dense blocks are not
// stored.
arma::sp_mat bordered_matrix(const arma::sp_mat& S, const arma::mat& B,
                             const arma::mat& C, const arma::mat& D) {
  const arma::uword m = S.n_rows, p = D.n_rows, n = m + p;
  if (S.n_cols != m || B.n_rows != m || B.n_cols != p || C.n_rows != p ||
      C.n_cols != m || D.n_cols != p) {
    throw std::logic_error("bordered_matrix(): blocks of inconsistent sizes");
  }
  S.sync();
  std::vector<arma::uword> ri;
  std::vector<double> v;
  ri.reserve(S.n_nonzero + B.n_elem + C.n_elem + D.n_elem);
  v.reserve(ri.capacity());
  arma::uvec cp(n + 1);
  cp[0] = 0;
  const auto dense = [&](const double* x, arma::uword rows, arma::uword off) {
    for (arma::uword i = 0; i < rows; ++i) {
      if (x[i] != 0) {
        ri.push_back(off + i);
        v.push_back(x[i]);
      }
    }
  };
  for (arma::uword j = 0; j < m; ++j) {
    for (arma::uword t = S.col_ptrs[j]; t < S.col_ptrs[j + 1]; ++t) {
      ri.push_back(S.row_indices[t]);
      v.push_back(S.values[t]);
    }
    if (p) dense(C.colptr(j), p, m);
    cp[j + 1] = ri.size();
  }
  for (arma::uword c = 0; c < p; ++c) {
    dense(B.colptr(c), m, 0);
    dense(D.colptr(c), p, m);
    cp[m + c + 1] = ri.size();
  }
  return arma::sp_mat(arma::uvec(ri), cp, arma::vec(v), n, n, false);
}

// Augmented node-id system (ZX'W ZX + P) theta = ZX'W Y with ZX = [Z, X],
// P the stacked (m + p) square penalty. Its blocks are formed apart
// (Z'W Z sparse, the borders Z'W X, X'W Z and X'W X dense) and joined
// once; the shapes are first checked in the order in which the products of
// the whole system would meet them, so a mismatch fails with the message of
// its step. Solved in one step; returns (m + p) x k.
arma::mat augmented_solve(const arma::mat& X, const arma::mat& Y,
                          const arma::sp_mat& P, const arma::sp_mat& W,
                          const arma::sp_mat& Zs) {
  // ZX = [Z, X]: Armadillo joins an empty block to anything.
  const bool z_empty = Zs.n_rows == 0 && Zs.n_cols == 0;
  const bool x_empty = X.n_rows == 0 && X.n_cols == 0;
  if (Zs.n_rows != X.n_rows && !z_empty && !x_empty) {
    throw std::logic_error(
        "join_rows() / join_horiz(): number of rows must be the same");
  }
  const arma::uword r = std::max(Zs.n_rows, X.n_rows);
  const arma::uword c = Zs.n_cols + X.n_cols;
  // ZX'W, then ZX'W ZX + P and ZX'W Y.
  if (r != W.n_rows) {
    throw shape_error("matrix multiplication", c, r, W.n_rows, W.n_cols);
  }
  if (W.n_cols != r) {
    throw shape_error("matrix multiplication", c, W.n_cols, r, c);
  }
  if (P.n_rows != c || P.n_cols != c) {
    throw shape_error("addition", c, c, P.n_rows, P.n_cols);
  }
  if (W.n_cols != Y.n_rows) {
    throw shape_error("matrix multiplication", c, W.n_cols, Y.n_rows, Y.n_cols);
  }
  const arma::sp_mat ZtW = Zs.t() * W;
  const arma::mat WtX = sp_t_times(W, X);
  const arma::sp_mat M =
      bordered_matrix(ZtW * Zs, ZtW * X, sp_t_times(Zs, WtX).t(),
                      WtX.t() * X) +
      P;
  const arma::mat b = arma::join_cols(ZtW * Y, WtX.t() * Y);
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
