// Thread counts of the libraries the fits run on: the BLAS that R links,
// where that BLAS lets a program read and set it, and OpenMP's for the
// package's own parallel loops. The workers of a cross-validation already
// share the cores: each keeps its BLAS to one thread (an idle
// multithreaded BLAS keeps its threads spinning for a while after each
// call), and its own loops too when there are several workers.
#include <Rcpp.h>

#include "blas_threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

bool positive(int threads) { return threads != NA_INTEGER && threads > 0; }

}  // namespace

// The BLAS's thread count before the call (NA where it cannot be read), set
// to `threads` when that is a positive number.
// [[Rcpp::export]]
int blas_threads_cpp(int threads) {
  const int before = tarnwick::blas_thread_count();
  if (before == 0) return NA_INTEGER;
  if (positive(threads)) tarnwick::set_blas_thread_count(threads);
  return before;
}

// The most threads the package's parallel loops take, before the call (NA
// in a build without OpenMP), set to `threads` when that is positive.
// [[Rcpp::export]]
int omp_threads_cpp(int threads) {
#ifdef _OPENMP
  const int before = omp_get_max_threads();
  if (positive(threads)) omp_set_num_threads(threads);
  return before;
#else
  (void)threads;
  return NA_INTEGER;
#endif
}
