// The BLAS's thread count, read and set through the first of the known
// interfaces that the loaded libraries export (none is looked for on
// Windows).
#include "blas_threads.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace tarnwick {

namespace {

struct ThreadControl {
  int (*get)();
  void (*set)(int);
};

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
      return {reinterpret_cast<int (*)()>(get),
              reinterpret_cast<void (*)(int)>(set)};
    }
  }
  return {nullptr, nullptr};
#endif
}

const ThreadControl& control() {
  static const ThreadControl c = find_control();
  return c;
}

}  // namespace

int blas_thread_count() { return control().get ? control().get() : 0; }

void set_blas_thread_count(int threads) {
  if (control().set && threads > 0) control().set(threads);
}

BlasThreadLimit::BlasThreadLimit(int most) {
  if (most < 1) return;
  const int now = blas_thread_count();
  if (now > most) {
    before_ = now;
    set_blas_thread_count(most);
  }
}

BlasThreadLimit::~BlasThreadLimit() {
  if (before_ > 0) set_blas_thread_count(before_);
}

}  // namespace tarnwick
