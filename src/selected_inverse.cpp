// The diagonal of the inverse of a sparse SPD matrix from its Cholesky
// factor, by selected inversion (Takahashi's recursion).

#include <RcppArmadillo.h>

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

// For M = F F' (F lower triangular with a positive diagonal, n x n), the
// entries of Z = M^-1 on the pattern of F, computed from the last column
// to the first: with the unit factor U = F diag(F)^-1 and D_j = F_jj^2,
//   Z_ij = -sum_{k > j} Z_ik U_kj  (i > j in column j's pattern),
//   Z_jj = 1 / D_j - sum_{k > j} U_kj Z_kj,
// the sums running over column j's pattern R_j. The filled pattern holds
// every Z_ik with i, k in R_j in column min(i, k), so walking the columns k
// of R_j and picking their rows in R_j (through a scatter map) visits each
// such pair once, and Z_ik serves both Z_ij and, by symmetry, Z_kj. A
// pattern that is not closed misses pairs, which the count of pairs shows.
// Returns the diagonal of Z.
arma::vec takahashi_diagonal(const LowerFactor& f) {
  std::vector<double> z(f.value.size(), 0.0);
  std::vector<double> unit, sum;
  std::vector<long> slot(f.n, -1);
  arma::vec diagonal(f.n);
  for (int j = f.n - 1; j >= 0; --j) {
    const int b = f.start[j], e = f.start[j + 1];
    const double pivot = f.value[b];
    const int below = e - b - 1;
    unit.resize(below);
    sum.assign(below, 0.0);
    for (int t = 0; t < below; ++t) {
      unit[t] = f.value[b + 1 + t] / pivot;
      slot[f.row[b + 1 + t]] = t;
    }
    long pairs = 0;
    for (int t = 0; t < below; ++t) {
      const int k = f.row[b + 1 + t];
      for (int q = f.start[k]; q < f.start[k + 1]; ++q) {
        const long s = slot[f.row[q]];
        if (s < 0) continue;
        ++pairs;
        sum[s] += z[q] * unit[t];             // Z_rk U_kj towards Z_rj
        if (s != t) sum[t] += z[q] * unit[s];  // Z_kr U_rj towards Z_kj
      }
    }
    for (int t = 0; t < below; ++t) slot[f.row[b + 1 + t]] = -1;
    if (pairs != static_cast<long>(below) * (below + 1) / 2) {
      throw std::invalid_argument("the factor's pattern is not closed in column " +
                                  std::to_string(j + 1) +
                                  ", so it is not a Cholesky factor's filled pattern");
    }
    double d = 0.0;
    for (int t = 0; t < below; ++t) {
      z[b + 1 + t] = -sum[t];
      d += unit[t] * z[b + 1 + t];
    }
    z[b] = 1.0 / (pivot * pivot) - d;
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
