// The diagonal-dominance certificate of a sparse symmetric system, the
// singular-block test, the scans of a network's diagonal and row sums, and
// the compressed-column helpers they work on.
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>


namespace tarnwick {

namespace {

// Stored entries from which the certificate's columns are summed in
// parallel.
constexpr uword kParallelCertify = uword(1) << 20;

}  // namespace

std::string num(double v) {
  std::ostringstream s;
  s.precision(6);
  s << v;
  return s.str();
}

std::string num(uword v) { return std::to_string(v); }

CscView view_of(const arma::sp_mat& A) {
  A.sync();
  return {A.n_rows, reinterpret_cast<const int*>(A.col_ptrs),
          reinterpret_cast<const int*>(A.row_indices), A.values};
}

Csc transpose(const CscView& A) {
  Csc T;
  T.n = A.n;
  const uword nz = A.nnz();
  T.p.assign(A.n + 1, 0);
  T.i.resize(nz);
  T.x.resize(nz);
  for (uword t = 0; t < nz; ++t) ++T.p[A.i[t] + 1];
  for (uword r = 0; r < A.n; ++r) T.p[r + 1] += T.p[r];
  std::vector<int> next(T.p.begin(), T.p.end() - 1);
  for (uword j = 0; j < A.n; ++j) {
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const int d = next[A.i[t]]++;
      T.i[d] = static_cast<int>(j);
      T.x[d] = A.x[t];
    }
  }
  return T;
}

// Eigenvalues of a symmetric strictly dominant block lie in [margin, upper]
// (Gershgorin), and 1 / margin bounds the 1-norm of its inverse, so
// upper / margin bounds its condition in both norms. When the whole matrix
// is not dominant, up to `border_max` trailing rows are set apart if that
// leaves a strictly dominant leading block.
Certificate certify(const CscView& A, uword border_max, bool symmetric) {
  Certificate c;
  const uword n = A.n;
  std::vector<double> diag(n, 0.0), rowsum, colsum(n, 0.0);
  // Each column's diagonal and off-diagonal sum, the columns in parallel;
  // the first column holding a value that is not finite, or n.
  const long long cols = static_cast<long long>(n);
  long long first_bad = cols;
#pragma omp parallel for schedule(static) reduction(min : first_bad) \
    if (A.nnz() >= kParallelCertify)
  for (long long jj = 0; jj < cols; ++jj) {
    const uword j = static_cast<uword>(jj);
    double col = 0;
    bool finite = true;
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const double v = A.x[t];
      finite = finite && std::isfinite(v);
      if (static_cast<uword>(A.i[t]) == j) {
        diag[j] = v;
      } else {
        col += std::abs(v);
      }
    }
    colsum[j] = col;
    if (!finite) first_bad = std::min(first_bad, jj);
  }
  if (first_bad < cols) {
    const uword j = static_cast<uword>(first_bad);
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      if (!std::isfinite(A.x[t])) {
        c.fault = "its entry (" + num(uword(A.i[t]) + 1) + ", " + num(j + 1) + ") is " +
                  num(A.x[t]);
        return c;
      }
    }
  }
  // Row i of an exactly symmetric A holds the values of column i in the same
  // order, so that its sum is the column's to the last bit; otherwise the rows
  // are summed apart.
  const bool rows_apart = !symmetric;
  if (rows_apart) {
    rowsum.assign(n, 0.0);
    for (uword j = 0; j < n; ++j) {
      for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
        const uword i = A.i[t];
        if (i != j) rowsum[i] += std::abs(A.x[t]);
      }
    }
  }
  for (uword j = 0; j < n; ++j) {
    c.norm1 = std::max(c.norm1, std::abs(diag[j]) + colsum[j]);
  }
  // Symmetry: column j of A merged with column j of A', where the test
  // without a copy does not show it exactly symmetric.
  symmetric = symmetric || symmetric_within(A, 0);
  const Csc At = symmetric ? Csc() : transpose(A);
  double asym = 0;
  for (uword j = 0; j < n && !symmetric; ++j) {
    int s = A.p[j], t = At.p[j];
    const int se = A.p[j + 1], te = At.p[j + 1];
    double col = 0;
    while (s < se || t < te) {
      const int ra = s < se ? A.i[s] : static_cast<int>(n);
      const int rb = t < te ? At.i[t] : static_cast<int>(n);
      double a = 0, b = 0;
      if (ra <= rb) a = A.x[s++];
      if (rb <= ra) b = At.x[t++];
      col += std::abs(a - b) / 2;
    }
    asym = std::max(asym, col);
  }
  c.asym = c.norm1 > 0 ? asym / c.norm1 : 0;
  // Off-diagonal sums of both orientations: in a certified matrix they
  // differ only by rounding.
  std::vector<double> off = std::move(colsum);
  if (rows_apart) {
    for (uword i = 0; i < n; ++i) off[i] = std::max(rowsum[i], off[i]);
  }
  c.weak = true;
  for (uword i = 0; i < n; ++i) c.weak = c.weak && diag[i] >= off[i];
  // The largest lead such that every row before it dominates its entries in
  // the columns before it; columns leave from the end one at a time.
  std::vector<double> excl(n, 0.0);
  const auto fails = [&](uword i) { return !(diag[i] > off[i] - excl[i]); };
  uword failing = 0;
  for (uword i = 0; i < n; ++i) failing += fails(i);
  uword lead = n;
  const uword stop = n > border_max ? n - border_max : 0;
  while (failing > 0 && lead > stop + 1) {
    const uword j = lead - 1;
    if (fails(j)) --failing;
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = A.i[t];
      if (i >= j) continue;
      const bool before = fails(i);
      excl[i] += std::abs(A.x[t]);
      if (before && !fails(i)) --failing;
    }
    --lead;
  }
  if (failing > 0 || n == 0) return c;
  c.strict = true;
  c.lead = lead;
  c.margin = kInf;
  double rho = 0;
  for (uword i = 0; i < lead; ++i) {
    const double r = std::max(0.0, off[i] - excl[i]);
    c.margin = std::min(c.margin, diag[i] - r);
    c.upper = std::max(c.upper, diag[i] + r);
    rho = std::max(rho, r / diag[i]);
  }
  c.jacobi = (1 + rho) / (1 - rho);
  return c;
}

// A symmetric weakly dominant matrix with a non-negative diagonal is
// positive definite exactly when every connected block of its off-diagonal
// pattern holds a strictly dominant row. Returns a row of the first block
// that holds none, or n.
uword singular_block(const CscView& A) {
  const uword n = A.n;
  std::vector<uword> parent(n);
  std::iota(parent.begin(), parent.end(), uword(0));
  const auto root = [&parent](uword i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<double> diag(n, 0.0), off(n, 0.0);
  for (uword j = 0; j < n; ++j) {
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = A.i[t];
      if (i == j) {
        diag[j] = A.x[t];
      } else if (A.x[t] != 0) {
        off[j] += std::abs(A.x[t]);
        const uword a = root(i), b = root(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<char> excess(n, 0);
  for (uword i = 0; i < n; ++i) {
    if (diag[i] > off[i]) excess[root(i)] = 1;
  }
  for (uword i = 0; i < n; ++i) {
    if (!excess[root(i)]) return i;
  }
  return n;
}

// The diagonal of A, its row sums and the range of its entries off the
// diagonal (min infinite and max minus infinite when there are none), in
// one pass.
void network_scan(const CscView& A, arma::vec& diag, arma::vec& sums,
                  double& off_min, double& off_max, bool symmetric) {
  diag.zeros(A.n);
  sums.zeros(A.n);
  off_min = kInf;
  off_max = -kInf;
  for (uword j = 0; j < A.n; ++j) {
    double col = 0;
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = static_cast<uword>(A.i[t]);
      const double a = A.x[t];
      if (symmetric) {
        col += a;
      } else {
        sums[i] += a;
      }
      if (i == j) {
        diag[j] += a;
      } else {
        off_min = std::min(off_min, a);
        off_max = std::max(off_max, a);
      }
    }
    if (symmetric) sums[j] = col;
  }
}

RowBalance row_balance(const arma::vec& diag, const arma::vec& sums) {
  RowBalance b;
  const uword n = diag.n_elem;
  b.excess.zeros(n);
  constexpr double kRounding = 1e-8, kLastBits = 1e-14;
  const double tiny = std::numeric_limits<double>::min();
  for (uword i = 0; i < n; ++i) {
    const double scale = std::max(std::abs(diag[i]), tiny);
    const double s = sums[i], size = std::abs(s);
    if (s > kRounding * scale) {
      b.excess[i] = s;
      b.any_excess = true;
    }
    if (b.below == 0 && s < -kRounding * scale) {
      b.below = i + 1;
      b.below_sum = s;
    }
    if (b.unbalanced == 0 && size > kRounding * scale) {
      b.unbalanced = i + 1;
      b.unbalanced_sum = s;
    }
    b.rounding = b.rounding || (size > kLastBits * scale && size <= kRounding * scale);
    b.unit_diagonal = b.unit_diagonal && (std::abs(scale - 1) <= kRounding || scale <= tiny);
  }
  return b;
}

}  // namespace tarnwick
