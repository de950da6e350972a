// The augmented system of the node-id model, assembled whole and solved in
// one step: the plain algorithm behind the naive routines.
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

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
// P the stacked (m + p) square penalty. Its blocks are formed apart (Z'W Z,
// the borders Z'W X, X'W Z and X'W X) and joined once: sparse where W is
// (Z'W Z sparse, the system solved by sparse_solve), dense where most of W
// is not zero (W Z from whole columns of W, the system solved densely). The
// shapes are first checked in the order in which the products of the whole
// system would meet them, so a mismatch fails with the message of its step.
// Solved in one step; returns (m + p) x k.
arma::mat augmented_solve(const arma::mat& X, const arma::mat& Y,
                          const arma::sp_mat& P, const arma::mat& W,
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
  // Covariates in other units scale rows and columns of the system by
  // factors that a pivoted solve still sees; each covariate is brought to a
  // column norm near 1 by a power of two (exact), its penalty with it, and
  // its coefficient scaled back after the solve.
  if (!x_empty && X.n_cols > 0) {
    const arma::uword m = Zs.n_cols, p = X.n_cols;
    arma::vec d(p, arma::fill::ones);
    for (arma::uword j = 0; j < p; ++j) {
      const double v = arma::norm(X.col(j));
      if (v > 0 && std::isfinite(v)) d(j) = std::ldexp(1.0, -std::ilogb(v));
    }
    if (arma::any(d != 1)) {
      arma::mat Xd = X;
      Xd.each_row() %= d.t();
      arma::vec all(m + p, arma::fill::ones);
      all.tail(p) = d;
      arma::sp_mat Pd = P;
      for (arma::sp_mat::iterator it = Pd.begin(); it != Pd.end(); ++it) {
        *it = (*it) * all(it.row()) * all(it.col());
      }
      // (the scaled covariates have norms in [1, 2): this call scales none)
      arma::mat theta = augmented_solve(Xd, Y, Pd, W, Zs);
      theta.tail_rows(p).each_col() %= d;
      return theta;
    }
  }
  if (dense_off_diagonal(W) && !z_empty && !x_empty) {
    // One system of (m + p)^2 entries, its blocks written in place: every
    // large temporary costs its page faults again, a large share of a dense
    // fit. With Z = I, Z'W Z is W.
    const arma::uword m = Zs.n_cols;
    const bool identity = sparse_identity(Zs);
    const arma::mat WZ = identity ? arma::mat() : dense_times_sparse(W, Zs);
    const arma::mat& wz = identity ? W : WZ;
    const arma::mat WX = W * X, WY = W * Y;
    arma::mat M(c, c, arma::fill::none);
    if (m) {
      if (identity) {
        M.submat(0, 0, m - 1, m - 1) = W;
      } else {
        M.submat(0, 0, m - 1, m - 1) = sp_t_times(Zs, WZ);
      }
      M.submat(0, m, m - 1, c - 1) = sp_t_times(Zs, WX);
      M.submat(m, 0, c - 1, m - 1) = X.t() * wz;
    }
    M.submat(m, m, c - 1, c - 1) = X.t() * WX;
    M += P;
    return tarnwick::dense_solve(
        M, arma::join_cols(sp_t_times(Zs, WY), X.t() * WY));
  }
  const arma::sp_mat Ws = sparse_of(W);
  const arma::sp_mat ZtW = Zs.t() * Ws;
  const arma::mat WtX = sp_t_times(Ws, X);
  const arma::sp_mat M =
      bordered_matrix(ZtW * Zs, ZtW * X, sp_t_times(Zs, WtX).t(),
                      WtX.t() * X) +
      P;
  const arma::mat b = arma::join_cols(ZtW * Y, WtX.t() * Y);
  return sparse_solve(M, b);
}

// Stacked penalty blockdiag(lambda L, Q) of size (m + p) square, where m is
// the number of intercepts.
arma::sp_mat stacked_penalty(const arma::mat& L, const arma::mat& Q,
                             double lambda, arma::uword m, arma::uword p) {
  // The checks and messages of placing each block into a dense (m + p)
  // square matrix, in the same order; an empty block has no placement.
  const auto place = [](arma::uword k, const arma::mat& B) {
    if (k == 0) {
      throw std::out_of_range(
          "Mat::submat(): indices out of bounds or incorrectly used");
    }
    if (B.n_rows != k || B.n_cols != k) {
      throw std::logic_error(
          "copy into submatrix: incompatible matrix dimensions: " +
          std::to_string(k) + "x" + std::to_string(k) + " and " +
          std::to_string(B.n_rows) + "x" + std::to_string(B.n_cols));
    }
  };
  place(m, L);
  place(p, Q);
  return bordered_matrix(sparse_of(L, lambda),
                         arma::mat(m, p, arma::fill::zeros),
                         arma::mat(p, m, arma::fill::zeros), Q);
}
