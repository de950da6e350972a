// Reading dense inputs: the identity test, sparse copies of dense matrices,
// and the mean squared error of predictions.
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

// Threads for a scan of `elements` values: two for a large one (the scan is
// bound by memory, which two threads already saturate), never more than the
// package's own limit (one in the folds of a cross-validation).
int scan_threads(arma::uword elements) {
#ifdef _OPENMP
  if (elements >= kScanParallel) return std::min(2, omp_get_max_threads());
#endif
  return 1;
}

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
#pragma omp parallel for schedule(static) num_threads(scan_threads(M.n_elem)) \
    reduction(+ : failed)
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
  const int nt = scan_threads(M.n_elem);
  std::vector<std::vector<arma::uword>> rows(nt);
  std::vector<std::vector<double>> vals(nt);
  // No exception may leave a parallel region (the runtime would terminate
  // R): each thread keeps what it throws (an allocation failing in a large
  // copy), and the first is thrown again after the region.
  std::vector<std::exception_ptr> thrown(nt);
  arma::uvec cp(c + 1, arma::fill::zeros);
#ifdef _OPENMP
#pragma omp parallel for schedule(static, 1) num_threads(nt)
#endif
  // One chunk of columns per index, whichever thread the runtime gives it
  // (it may give fewer threads than asked, inside another parallel region).
  for (int t = 0; t < nt; ++t) {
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

bool dense_off_diagonal(const arma::mat& M) {
  const arma::uword n = M.n_rows;
  if (M.n_cols != n || n < 2) return false;
  const arma::uword need = n * (n - 1) / 8;
  arma::uword seen = 0;
  for (arma::uword j = 0; j < n; ++j) {
    const double* c = M.colptr(j);
    arma::uword i = 0;
    for (; i + 8 <= n; i += 8) {
      if (zero_block(c + i)) continue;
      for (arma::uword k = i; k < i + 8; ++k) seen += c[k] != 0;
    }
    for (; i < n; ++i) seen += c[i] != 0;
    seen -= c[j] != 0;  // the diagonal entry is not counted
    if (seen > need) return true;
  }
  return false;
}

arma::mat sp_t_times(const arma::sp_mat& S, const arma::mat& B) {
  if (S.n_rows != B.n_rows) {
    throw shape_error("matrix multiplication", S.n_cols, S.n_rows, B.n_rows,
                      B.n_cols);
  }
  arma::mat out(S.n_cols, B.n_cols, arma::fill::zeros);
  if (S.n_nonzero == 0 || out.n_elem == 0) return out;
  S.sync();
  const arma::uword c = S.n_cols;
  const arma::uword* cp = S.col_ptrs;
  const arma::uword* ri = S.row_indices;
  const double* v = S.values;
  for (arma::uword k = 0; k < B.n_cols; ++k) {
    const double* b = B.colptr(k);
    double* o = out.colptr(k);
#ifdef _OPENMP
#pragma omp parallel for schedule(static) \
    num_threads(scan_threads(S.n_nonzero))
#endif
    for (arma::uword j = 0; j < c; ++j) {
      double sum = 0;
      for (arma::uword t = cp[j]; t < cp[j + 1]; ++t) sum += v[t] * b[ri[t]];
      o[j] = sum;
    }
  }
  return out;
}

bool sparse_identity(const arma::sp_mat& Z) {
  const arma::uword n = Z.n_rows;
  if (Z.n_cols != n || Z.n_nonzero != n) return false;
  Z.sync();
  for (arma::uword j = 0; j < n; ++j) {
    if (Z.col_ptrs[j + 1] != j + 1 || Z.row_indices[j] != j ||
        Z.values[j] != 1) {
      return false;
    }
  }
  return true;
}

arma::mat dense_times_sparse(const arma::mat& W, const arma::sp_mat& Z) {
  if (W.n_cols != Z.n_rows) {
    throw shape_error("matrix multiplication", W.n_rows, W.n_cols, Z.n_rows,
                      Z.n_cols);
  }
  arma::mat WZ(W.n_rows, Z.n_cols, arma::fill::zeros);
  if (WZ.n_elem == 0) return WZ;
  Z.sync();
  for (arma::uword j = 0; j < Z.n_cols; ++j) {
    double* out = WZ.colptr(j);
    for (arma::uword t = Z.col_ptrs[j]; t < Z.col_ptrs[j + 1]; ++t) {
      const double z = Z.values[t];
      const double* w = W.colptr(Z.row_indices[t]);
      for (arma::uword i = 0; i < W.n_rows; ++i) out[i] += z * w[i];
    }
  }
  return WZ;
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
