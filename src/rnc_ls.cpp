// Network-cohesion least squares: numeric helpers, the block-elimination,
// general-weight and augmented-system solvers, and their entries.
#include "tarnwick.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

// Dense scans of n x n inputs run on up to two threads once the matrix is
// this large: reading it is then the bulk of a fast fit.
constexpr arma::uword kScanParallel = arma::uword(1) << 20;

// Whether the 8 doubles from x are all zero (of either sign): one test of
// their bits, so that the scans below pass over the zero entries of a large
// sparse matrix at the speed of memory.
inline bool zero_block(const double* x) {
  std::uint64_t u[8], any = 0;
  std::memcpy(u, x, sizeof u);
  for (int k = 0; k < 8; ++k) any |= u[k] << 1;
  return any == 0;
}

// True when M is square and within 1e-12 of the identity in every entry.
// A NaN entry never fails the comparison. Columns are split between two
// threads for a large M; the diagonal entry is tested apart from the rest.
bool is_identity_matrix(const arma::mat& M) {
  if (M.n_rows != M.n_cols) return false;
  const arma::uword n = M.n_rows;
  const auto off_small = [](const double* c, arma::uword i0, arma::uword i1) {
    bool bad = false;
    arma::uword i = i0;
    for (; i + 8 <= i1; i += 8) {
      if (zero_block(c + i)) continue;
      for (int k = 0; k < 8; ++k) bad |= std::abs(c[i + k]) > 1e-12;
    }
    for (; i < i1; ++i) bad |= std::abs(c[i]) > 1e-12;
    return !bad;
  };
  int failed = 0;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(2) \
    reduction(+ : failed) if (M.n_elem >= kScanParallel)
#endif
  for (arma::uword j = 0; j < n; ++j) {
    const double* c = M.colptr(j);
    failed += std::abs(c[j] - 1.0) > 1e-12 || !off_small(c, 0, j) ||
              !off_small(c, j + 1, n);
  }
  return failed == 0;
}

// Sparse copy of scale * M holding the entries that are not zero, as
// sp_mat(M * scale) would, read in one pass over M (columns split between
// two threads for a large M).
arma::sp_mat sparse_of(const arma::mat& M, double scale) {
  const arma::uword r = M.n_rows, c = M.n_cols;
  int nt = 1;
#ifdef _OPENMP
  if (M.n_elem >= kScanParallel) nt = 2;
#endif
  std::vector<std::vector<arma::uword>> rows(nt);
  std::vector<std::vector<double>> vals(nt);
  // No exception may leave a parallel region (the runtime would terminate
  // R): each thread keeps what it throws (an allocation failing in a large
  // copy), and the first is thrown again after the region.
  std::vector<std::exception_ptr> thrown(nt);
  arma::uvec cp(c + 1, arma::fill::zeros);
#ifdef _OPENMP
#pragma omp parallel num_threads(nt)
#endif
  {
    int t = 0;
#ifdef _OPENMP
    t = omp_get_thread_num();
#endif
    try {
      std::vector<arma::uword>& ri = rows[t];
      std::vector<double>& v = vals[t];
      for (arma::uword j = c * t / nt; j < c * (t + 1) / nt; ++j) {
        const double* x = M.colptr(j);
        const arma::uword before = ri.size();
        const auto keep = [&](arma::uword i) {
          const double e = x[i] * scale;
          if (e != 0) {
            ri.push_back(i);
            v.push_back(e);
          }
        };
        arma::uword i = 0;
        for (; i + 8 <= r; i += 8) {
          if (zero_block(x + i)) continue;
          for (arma::uword k = i; k < i + 8; ++k) keep(k);
        }
        for (; i < r; ++i) keep(i);
        cp[j + 1] = ri.size() - before;
      }
    } catch (...) {
      thrown[t] = std::current_exception();
    }
  }
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
  for (arma::uword j = 0; j < c; ++j) cp[j + 1] += cp[j];
  arma::uvec ri(cp[c]);
  arma::vec v(cp[c]);
  arma::uword o = 0;
  for (int t = 0; t < nt; ++t) {
    std::copy(rows[t].begin(), rows[t].end(), ri.begin() + o);
    std::copy(vals[t].begin(), vals[t].end(), v.begin() + o);
    o += rows[t].size();
  }
  return arma::sp_mat(ri, cp, v, r, c, false);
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
  const arma::uvec keep = arma::find(d != 0);
  arma::uvec cp(m + 1, arma::fill::zeros);
  for (arma::uword t = 0; t < keep.n_elem; ++t) cp[keep[t] + 1] = 1;
  cp = arma::cumsum(cp);
  return arma::sp_mat(keep, cp, arma::vec(d.elem(keep)), m, m, false);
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
  return augmented_solve(X, Y, P, W, arma::speye<arma::sp_mat>(n, n));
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

// [[Rcpp::export]]
Rcpp::List rnc_solver(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                      Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                      Rcpp::NumericMatrix W, double lambda) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q);
  const arma::mat Wm = mat_over(W);
  const arma::sp_mat Ls = sparse_of(Lm);
  arma::mat theta;
  if (is_identity_matrix(Wm)) {
    theta = RNC_LS_BlockSolve(Xm, Ym, Ls, Qm, lambda);
  } else {
    theta = RNC_LS(Xm, Ym, Ls, sparse_of(Qm), sparse_of(Wm), lambda);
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
  const arma::sp_mat Ws = sparse_of(Wm);
  const arma::sp_mat Ps = stacked_penalty(Lm, Qm, lambda, n, Xm.n_cols);
  const arma::mat theta = RNC_LS_Naive(Xm, Ym, Ps, Ws);
  return make_alpha_beta_list(theta, n);
}
