// Huge-page memory for large arrays (see big_memory.h).
#include "big_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarnwick {

namespace {

constexpr std::size_t kHugeBytes = std::size_t(2) << 20;
// Blocks from this size on are touched in parallel.
constexpr std::size_t kParallelTouchBytes = std::size_t(8) << 20;

void prefer_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < 2 * kHugeBytes) return;
  // the whole huge pages inside the block
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  // The start rounds up and the end down, so a block spanning 3 MB to 9 MB is advised from 4 to 8
  // MB and its neighbours' pages are left alone.
  const std::uintptr_t first = (a + kHugeBytes - 1) & ~(kHugeBytes - 1);
  const std::uintptr_t last = (a + bytes) & ~(kHugeBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// One write in every 4 KB page, the pages split evenly between the threads.
void first_touch(void* p, std::size_t bytes) {
  if (bytes < kParallelTouchBytes) return;
  volatile char* c = static_cast<volatile char*>(p);
  const std::ptrdiff_t pages = static_cast<std::ptrdiff_t>((bytes + 4095) / 4096);
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < pages; ++i) c[i * 4096] = 0;
}

}  // namespace

void prepare_pages(void* p, std::size_t bytes) {
  prefer_huge_pages(p, bytes);
  first_touch(p, bytes);
}

void* big_allocate(std::size_t bytes) {
  void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= 2 * kHugeBytes) {
    if (posix_memalign(&p, kHugeBytes, bytes) != 0) throw std::bad_alloc();
    prepare_pages(p, bytes);
    return p;
  }
#endif
  p = std::malloc(bytes > 0 ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void big_free(void* p) { std::free(p); }

arma::mat fresh_mat(arma::uword rows, arma::uword cols) {
  arma::mat M(rows, cols, arma::fill::none);
  prepare_pages(M.memptr(), sizeof(double) * M.n_elem);
  return M;
}

arma::mat zeros_mat(arma::uword rows, arma::uword cols) {
  arma::mat M = fresh_mat(rows, cols);
  // Zeroing is the first write, so it must follow the advice given in fresh_mat.
  M.zeros();
  return M;
}

}  // namespace tarnwick
