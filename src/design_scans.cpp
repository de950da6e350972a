// Passes over a dense covariate matrix that the R side makes around a fit:
// read in place through its read-only pointer (r_bridge.h), so that a
// matrix R has wrapped to give it names is never copied for them, and
// split among threads where the matrix is large.
#include "r_bridge.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// Values of a matrix beyond which its passes are shared among threads.
constexpr double kThreaded = double(1 << 20);

}  // namespace

// The sum of squares of each column of x. Each column is summed in row
// order by one thread, so the result does not depend on the thread count.
// [[Rcpp::export]]
Rcpp::NumericVector column_sums_of_squares_cpp(SEXP x) {
  const tarnwick::RMatrix X(x);
  const arma::mat& M = X.mat();
  const arma::uword n = M.n_rows;
  const int p = static_cast<int>(M.n_cols);
  Rcpp::NumericVector out(tarnwick::fresh_r_vector(REALSXP, p));
  double* s = out.begin();
  const bool threads = double(M.n_elem) >= kThreaded && p > 1;
  (void)threads;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (threads)
#endif
  for (int j = 0; j < p; ++j) {
    const double* c = M.colptr(j);
    // four partial sums keep the adds independent
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    arma::uword i = 0;
    for (; i + 4 <= n; i += 4) {
      a0 += c[i] * c[i];
      a1 += c[i + 1] * c[i + 1];
      a2 += c[i + 2] * c[i + 2];
      a3 += c[i + 3] * c[i + 3];
    }
    for (; i < n; ++i) a0 += c[i] * c[i];
    s[j] = (a0 + a1) + (a2 + a3);
  }
  return out;
}

// x b for x (n x p) and b (p values). Each row's sum runs over the columns
// in order, so the result does not depend on the thread count.
// [[Rcpp::export]]
Rcpp::NumericVector design_times_cpp(SEXP x, Rcpp::NumericVector b) {
  const tarnwick::RMatrix X(x);
  const arma::mat& M = X.mat();
  if (static_cast<arma::uword>(b.size()) != M.n_cols) {
    throw std::invalid_argument("b must hold " + std::to_string(M.n_cols) +
                                " values, one per column, not " +
                                std::to_string(b.size()));
  }
  const arma::uword n = M.n_rows, p = M.n_cols;
  Rcpp::NumericVector out(tarnwick::fresh_r_vector(REALSXP, n));
  double* o = out.begin();
  const double* coef = b.begin();
  // rows in blocks, each block's columns added in order
  constexpr arma::uword block = 4096;
  const arma::uword blocks = (n + block - 1) / block;
  const bool threads = double(M.n_elem) >= kThreaded;
  (void)threads;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (threads)
#endif
  for (arma::uword k = 0; k < blocks; ++k) {
    const arma::uword lo = k * block, hi = std::min(n, lo + block);
    for (arma::uword i = lo; i < hi; ++i) o[i] = 0;
    for (arma::uword j = 0; j < p; ++j) {
      const double* c = M.colptr(j);
      const double bj = coef[j];
      for (arma::uword i = lo; i < hi; ++i) o[i] += c[i] * bj;
    }
  }
  return out;
}
