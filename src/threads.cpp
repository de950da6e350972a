// Thread counts of the libraries the fits run on: the BLAS that R links,
// where that BLAS lets a program read and set it, and OpenMP's for the
// package's own parallel loops. The workers of a cross-validation already
// share the cores: each keeps its BLAS to one thread (an idle
// multithreaded BLAS keeps its threads spinning for a while after each
// call), and its own loops too when there are several workers.
#include <Rcpp.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif
#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

struct ThreadControl {
  int (*get)();
  void (*set)(int);
};

// The first of the known interfaces that the loaded libraries export
// (none is looked for on Windows).
ThreadControl find_control() {
#if defined(_WIN32)
  return {nullptr, nullptr};
#else
  static const char* const names[][2] = {
      {"openblas_get_num_threads", "openblas_set_num_threads"},
      {"MKL_Get_Max_Threads", "MKL_Set_Num_Threads"},
  };
  for (const auto& n : names) {
    void* get = dlsym(RTLD_DEFAULT, n[0]);
    void* set = dlsym(RTLD_DEFAULT, n[1]);
    if (get && set) {
      return {reinterpret_cast<int (*)()>(get), reinterpret_cast<void (*)(int)>(set)};
    }
  }
  return {nullptr, nullptr};
#endif
}

bool positive(int threads) { return threads != NA_INTEGER && threads > 0; }

}  // namespace

// The BLAS's thread count before the call (NA where it cannot be read), set
// to `threads` when that is a positive number.
// [[Rcpp::export]]
int blas_threads_cpp(int threads) {
  static const ThreadControl control = find_control();
  if (!control.get) return NA_INTEGER;
  const int before = control.get();
  if (positive(threads)) control.set(threads);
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
