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

// Blocks of 4 MB and more start on a 2 MB boundary and are advised as huge pages before their
// first write; smaller ones come from plain malloc, and big_free releases both.
constexpr std::size_t kHugeBytes = std::size_t(2) << 20;

}  // namespace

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

void* big_allocate(std::size_t bytes) {
  void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= 2 * kHugeBytes) {
    if (posix_memalign(&p, kHugeBytes, bytes) != 0) throw std::bad_alloc();
    prefer_huge_pages(p, bytes);
    return p;
  }
#endif
  // malloc(0) may return null, which the check below would take for exhausted memory.
  p = std::malloc(bytes > 0 ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void big_free(void* p) { std::free(p); }

arma::mat fresh_mat(arma::uword rows, arma::uword cols) {
  arma::mat M(rows, cols, arma::fill::none);
  prefer_huge_pages(M.memptr(), sizeof(double) * M.n_elem);
  return M;
}

arma::mat zeros_mat(arma::uword rows, arma::uword cols) {
  arma::mat M = fresh_mat(rows, cols);
  // Zeroing is the first write, so it must follow the advice given in fresh_mat.
  M.zeros();
  return M;
}

}  // namespace tarnwick
