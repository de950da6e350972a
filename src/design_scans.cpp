// Scans of a dense covariate matrix that the R-side checks make before a
// fit: read in place, in one pass, and split among threads by column.
#include <Rcpp.h>

#ifdef _OPENMP
#include <omp.h>
#endif

// The sum of squares of each column of x. Each column is summed in row
// order by one thread, so the result does not depend on the thread count;
// columns are shared out only when x is large enough for threads to pay.
// [[Rcpp::export]]
Rcpp::NumericVector column_sums_of_squares_cpp(Rcpp::NumericMatrix x) {
  const R_xlen_t n = x.nrow();
  const int p = x.ncol();
  Rcpp::NumericVector out(p);
  const double* v = x.begin();
  double* s = out.begin();
  const bool threads = double(n) * p >= double(1 << 20) && p > 1;
  (void)threads;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (threads)
#endif
  for (int j = 0; j < p; ++j) {
    const double* c = v + j * n;
    // four partial sums keep the adds independent
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    R_xlen_t i = 0;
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
