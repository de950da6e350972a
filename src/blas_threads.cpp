// The thread count of the BLAS that R links, where that BLAS lets a program
// read and set it. A cross-validation's folds run on workers that already
// share the cores; an idle multithreaded BLAS keeps its threads spinning for
// a while after each call, so each worker keeps its BLAS to one thread.
#include <Rcpp.h>

#include <dlfcn.h>

namespace {

struct ThreadControl {
  int (*get)();
  void (*set)(int);
};

// The first of the known interfaces that the loaded libraries export.
ThreadControl find_control() {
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
}

}  // namespace

// The BLAS's thread count before the call (NA where it cannot be read), set
// to `threads` when that is a positive number.
// [[Rcpp::export]]
int blas_threads_cpp(int threads) {
  static const ThreadControl control = find_control();
  if (!control.get) return NA_INTEGER;
  const int before = control.get();
  if (threads != NA_INTEGER && threads > 0) control.set(threads);
  return before;
}
