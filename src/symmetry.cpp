// The exact symmetry test of a compressed-column matrix, without a copy of
// it.
//
// Each stored entry (i, j) above the diagonal must have its partner (j, i)
// among the entries of column i below the diagonal. Taken in the order of
// j, the partners of row i's entries are column i's entries below the
// diagonal in order, so a cursor per column walks them, and every one must
// have been met by the end. Looking the partners up in the order of the
// columns would jump all over A, a miss of cache and of the page tables at
// every entry on a large network (4.3 s for 10^8 entries where this was
// measured). The entries above the diagonal are therefore first sent, a
// batch at a time, to the block of columns their partners lie in; a block's
// columns are a few MB of A, which stay in cache while its entries are
// matched, and the blocks are matched in parallel.
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tarnwick {

namespace {

// Columns per block: their slots are about 2 MB on a network of average
// degree 10.
constexpr uword kSymmetryBlock = uword(1) << 14;
// Entries sent to the blocks at a time (8 bytes each).
constexpr std::size_t kSymmetryBatch = std::size_t(1) << 23;
// Stored entries from which the blocks are matched in parallel.
constexpr uword kParallelSymmetry = uword(1) << 20;
// Entries of a block's list ahead of the current one whose slots are asked
// for: the list is in the order of A, but with gaps no hardware prefetcher
// can guess.
constexpr std::size_t kMatchAhead = 16;

// An entry above the diagonal: its position in A and its column.
struct Upper {
  int t, j;
};

class SymmetryTest {
 public:
  SymmetryTest(const CscView& A, double rel, uword block, std::size_t batch)
      : A_(A), rel_(rel), block_(std::max<uword>(block, 1)),
        batch_(std::max<std::size_t>(batch, 1)),
        blocks_(A.n == 0 ? 0 : (A.n - 1) / block_ + 1), at_(A.n) {}

  bool run() {
    const uword n = A_.n;
    // each column's cursor at its first entry below the diagonal
    for (uword i = 0; i < n; ++i) {
      const int* first = A_.i + A_.p[i];
      at_[i] = static_cast<int>(
          std::upper_bound(first, A_.i + A_.p[i + 1], static_cast<int>(i)) - A_.i);
    }
    std::vector<std::size_t> start(blocks_ + 1);
    std::vector<Upper> sent;
    for (uword j0 = 0; j0 < n;) {
      // columns j0 .. j1-1: at least one, then while the batch has room
      std::fill(start.begin(), start.end(), 0);
      std::size_t count = 0;
      uword j1 = j0;
      while (j1 < n && (j1 == j0 || count < batch_)) {
        for_upper(j1, [&](int t) {
          ++start[A_.i[t] / block_ + 1];
          ++count;
        });
        ++j1;
      }
      for (uword b = 0; b < blocks_; ++b) start[b + 1] += start[b];
      sent.resize(count);
      std::vector<std::size_t> next(start.begin(), start.end() - 1);
      for (uword j = j0; j < j1; ++j) {
        for_upper(j, [&](int t) {
          sent[next[A_.i[t] / block_]++] = {t, static_cast<int>(j)};
        });
      }
      if (!match(sent, start)) return false;
      j0 = j1;
    }
    for (uword i = 0; i < n; ++i) {
      skip_zeros(i);
      if (at_[i] != A_.p[i + 1]) return false;
    }
    return true;
  }

 private:
  // f(t) for the stored nonzero entries t of column j above the diagonal.
  template <typename F>
  void for_upper(uword j, F f) const {
    for (int t = A_.p[j]; t < A_.p[j + 1]; ++t) {
      if (static_cast<uword>(A_.i[t]) >= j) break;
      if (A_.x[t] != 0) f(t);
    }
  }

  void skip_zeros(uword i) {
    while (at_[i] < A_.p[i + 1] && A_.x[at_[i]] == 0) ++at_[i];
  }

  bool differ(double a, double b) const {
    return rel_ > 0 ? !(std::abs(a - b) <= rel_ * std::max(std::abs(a), std::abs(b)))
                    : a != b;
  }

  // Matches each block's entries against its columns' cursors; a block
  // touches only its own cursors, so the blocks run in parallel.
  bool match(const std::vector<Upper>& sent, const std::vector<std::size_t>& start) {
    const long long nb = static_cast<long long>(blocks_);
    int ok = 1;
    int threads = 1;
#ifdef _OPENMP
    if (A_.nnz() >= kParallelSymmetry) threads = std::max(1, std::min(omp_get_max_threads(), 8));
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads) if (threads > 1) reduction(min : ok)
#endif
    for (long long b = 0; b < nb; ++b) {
      const std::size_t end = start[b + 1];
      for (std::size_t k = start[b]; k < end; ++k) {
        if (k + kMatchAhead < end) {
          __builtin_prefetch(A_.i + sent[k + kMatchAhead].t);
          __builtin_prefetch(A_.x + sent[k + kMatchAhead].t);
        }
        const int t = sent[k].t;
        const uword i = static_cast<uword>(A_.i[t]);
        skip_zeros(i);
        const int c = at_[i];
        if (c == A_.p[i + 1] || A_.i[c] != sent[k].j || differ(A_.x[c], A_.x[t])) {
          ok = 0;
          break;
        }
        ++at_[i];
      }
    }
    return ok == 1;
  }

  const CscView& A_;
  const double rel_;
  const uword block_;
  const std::size_t batch_;
  const uword blocks_;
  std::vector<int> at_;
};

}  // namespace

bool symmetric_within(const CscView& A, double rel) {
  return symmetric_in_blocks(A, rel, kSymmetryBlock, kSymmetryBatch);
}

bool symmetric_in_blocks(const CscView& A, double rel, uword block, std::size_t batch) {
  return SymmetryTest(A, rel, block, batch).run();
}

}  // namespace tarnwick
