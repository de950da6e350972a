// Memory for the large arrays of big systems. Where this was measured, the
// first touch of memory fresh from the system cost about 3 s per GB in 4 KB
// pages (a fault for each, 14 microseconds apiece) and 0.1 s per GB in 2 MB
// pages: at ten million nodes the faults of the fit's arrays alone took tens
// of seconds. Blocks of 4 MB and more are therefore asked for in huge pages
// where the system gives them on request (Linux's transparent huge pages in
// "madvise" mode); a refusal costs nothing.
#ifndef TARNWICK_BIG_MEMORY_H
#define TARNWICK_BIG_MEMORY_H

#include "tarnwick.h"

#include <cstddef>
#include <vector>

namespace tarnwick {

// Memory of `bytes` (aligned for huge pages when large), and its release.
void* big_allocate(std::size_t bytes);
void big_free(void* p);
// Asks that the pages of [p, p + bytes) not yet touched come as huge pages,
// and touches them on all the package's threads: the kernel zeroes a fresh
// page in the thread that first touches it, which took 1.5 of the 4 s of a
// fit's first call at 10^6 rows on two cores where one thread filled the
// arrays (a fit of 10^7 rows on fifteen cores: 12.9 s, against 26.9). The
// memory's contents are undefined before and after.
void prepare_pages(void* p, std::size_t bytes);

template <typename T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <typename U>
  BigAllocator(const BigAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(big_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) { big_free(p); }
};

template <typename T, typename U>
bool operator==(const BigAllocator<T>&, const BigAllocator<U>&) { return true; }
template <typename T, typename U>
bool operator!=(const BigAllocator<T>&, const BigAllocator<U>&) { return false; }

template <typename T>
using BigVector = std::vector<T, BigAllocator<T>>;

// A rows x cols matrix not yet written, whose pages are asked for as huge
// pages; and the same filled with zeros.
arma::mat fresh_mat(arma::uword rows, arma::uword cols);
arma::mat zeros_mat(arma::uword rows, arma::uword cols);

}  // namespace tarnwick

#endif
