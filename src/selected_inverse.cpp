// The diagonal of the inverse of a sparse SPD matrix from its Cholesky
// factor, by selected inversion (Takahashi's recursion).

#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A lower-triangular factor in compressed columns: column j holds rows
// row[start[j]] .. row[start[j + 1] - 1], increasing, the first being j.
struct LowerFactor {
  const std::vector<int>& start;
  const std::vector<int>& row;
  const std::vector<double>& value;
  int n;
};

// Position in the factor's arrays of entry (r, c), r >= c, which the filled
// pattern of a Cholesky factor holds whenever r and c share a column below
// the diagonal.
std::size_t entry_at(const LowerFactor& f, int r, int c) {
  const auto first = f.row.begin() + f.start[c];
  const auto last = f.row.begin() + f.start[c + 1];
  const auto it = std::lower_bound(first, last, r);
  if (it == last || *it != r) {
    throw std::invalid_argument("the factor's pattern is not closed: entry (" +
                                std::to_string(r + 1) + ", " + std::to_string(c + 1) +
                                ") is missing, so it is not a Cholesky factor's filled pattern");
  }
  return static_cast<std::size_t>(it - f.row.begin());
}

// For M = F F' (F lower triangular with a positive diagonal, n x n), the
// entries of Z = M^-1 on the pattern of F, computed from the last column
// to the first: with the unit factor U = F diag(F)^-1 and D_j = F_jj^2,
//   Z_ij = -sum_{k > j} Z_ik U_kj  (i > j in column j's pattern),
//   Z_jj = 1 / D_j - sum_{k > j} U_kj Z_kj,
// the sums running over column j's pattern, on which every Z_ik needed is
// already known. Returns the diagonal of Z.
arma::vec takahashi_diagonal(const LowerFactor& f) {
  std::vector<double> z(f.value.size(), 0.0);
  std::vector<double> unit;
  std::vector<int> rows;
  arma::vec diagonal(f.n);
  for (int j = f.n - 1; j >= 0; --j) {
    const int b = f.start[j], e = f.start[j + 1];
    const double pivot = f.value[b];
    const int below = e - b - 1;
    rows.assign(f.row.begin() + b + 1, f.row.begin() + e);
    unit.resize(below);
    for (int t = 0; t < below; ++t) unit[t] = f.value[b + 1 + t] / pivot;
    // Z_ij for the rows of column j, from the columns after j
    for (int s = below - 1; s >= 0; --s) {
      const int i = rows[s];
      double sum = 0.0;
      for (int t = 0; t < below; ++t) {
        const int k = rows[t];
        const std::size_t at = i >= k ? entry_at(f, i, k) : entry_at(f, k, i);
        sum += z[at] * unit[t];
      }
      z[b + 1 + s] = -sum;
    }
    double sum = 0.0;
    for (int t = 0; t < below; ++t) sum += unit[t] * z[b + 1 + t];
    z[b] = 1.0 / (pivot * pivot) - sum;
    diagonal[j] = z[b];
  }
  return diagonal;
}

}  // namespace

// The diagonal of (F F')^-1 for the n x n lower-triangular Cholesky factor
// F given in compressed columns (p, i, x of a dtCMatrix), rows sorted and
// the diagonal entry first in each column.
// [[Rcpp::export]]
Rcpp::NumericVector rnc_selected_inverse_diagonal(Rcpp::IntegerVector p, Rcpp::IntegerVector i,
                                        Rcpp::NumericVector x, int n) {
  if (n < 0 || p.size() != n + 1)
    throw std::invalid_argument("p must have n + 1 = " + std::to_string(n + 1) +
                                " elements, not " + std::to_string(p.size()));
  const std::vector<int> start(p.begin(), p.end());
  const std::vector<int> row(i.begin(), i.end());
  const std::vector<double> value(x.begin(), x.end());
  if (start[0] != 0 || static_cast<std::size_t>(start[n]) != row.size() ||
      row.size() != value.size())
    throw std::invalid_argument("p, i and x do not describe one compressed-column matrix");
  for (int j = 0; j < n; ++j) {
    const int b = start[j], e = start[j + 1];
    if (e <= b || static_cast<std::size_t>(e) > row.size() || row[b] != j || !(value[b] > 0) || !std::isfinite(value[b]))
      throw std::invalid_argument("column " + std::to_string(j + 1) +
                                  " of the factor does not start with a positive diagonal entry");
    for (int t = b + 1; t < e; ++t)
      if (row[t] <= row[t - 1] || row[t] >= n)
        throw std::invalid_argument("the rows of column " + std::to_string(j + 1) +
                                    " of the factor are not increasing within 1.." +
                                    std::to_string(n));
  }
  const arma::vec d = takahashi_diagonal(LowerFactor{start, row, value, n});
  return Rcpp::NumericVector(d.begin(), d.end());
}
