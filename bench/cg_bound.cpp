// The memory traffic of one block conjugate-gradient iteration without its
// arithmetic: the yardstick of bench-cg-bound.R. The gather pass reads, for
// every stored entry of A, the row of its column in a row-major block of
// single-precision directions (as the package's product does, prefetching
// the same distance ahead) and writes one row of double sums per row of A;
// the stream pass reads and writes what the update of x and r and the new
// direction touch. Neither waits on the other's results, so their time is
// what the memory gives, not what the iteration's dependencies allow.
// [[Rcpp::plugins(openmp)]]
#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

constexpr int kAhead = 16;
constexpr int kChunk = 4096;

// Zeroed memory on 2 MB boundaries, in huge pages where the system gives
// them on request (as the package's solver asks for its vectors).
template <typename T>
struct Big {
  explicit Big(std::size_t n) : n(n) {
    void* q = nullptr;
    const std::size_t bytes = std::max<std::size_t>(n * sizeof(T), 1);
    if (posix_memalign(&q, std::size_t(2) << 20, bytes) != 0) {
      Rcpp::stop("out of memory");
    }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(q, bytes, MADV_HUGEPAGE);
#endif
    std::memset(q, 0, bytes);
    p = static_cast<T*>(q);
  }
  ~Big() { std::free(p); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
  T* p = nullptr;
  std::size_t n = 0;
};

// The OpenMP threads set for a measurement, and put back after it: the
// package's solver shares the runtime.
struct Threads {
  explicit Threads(int threads) {
#ifdef _OPENMP
    before = omp_get_max_threads();
    omp_set_num_threads(threads);
#endif
  }
  ~Threads() {
#ifdef _OPENMP
    omp_set_num_threads(before);
#endif
  }
  int before = 1;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

template <int G>
void gather(const int* ap, const int* ai, int n, const float* P, double* Q) {
  const int nnz = ap[n];
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, kChunk)
#endif
  for (int i = 0; i < n; ++i) {
    double acc[G] = {};
    for (int t = ap[i]; t < ap[i + 1]; ++t) {
      if (t + kAhead < nnz) __builtin_prefetch(P + std::size_t(ai[t + kAhead]) * G);
      const float* pj = P + std::size_t(ai[t]) * G;
      for (int c = 0; c < G; ++c) acc[c] += pj[c];
    }
    for (int c = 0; c < G; ++c) Q[std::size_t(i) * G + c] = acc[c];
  }
}

// The sum of row(i) over the rows 0 .. n-1, taken in chunks of rows on the
// threads as the solver takes them.
template <typename Row>
double over_chunks(std::size_t n, const Row& row) {
  const long chunks = static_cast<long>((n + kChunk - 1) / kChunk);
  double s = 0;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : s)
#endif
  for (long h = 0; h < chunks; ++h) {
    const std::size_t i1 = std::min(n, std::size_t(h + 1) * kChunk);
    for (std::size_t i = std::size_t(h) * kChunk; i < i1; ++i) s += row(i);
  }
  return s;
}

}  // namespace

// Seconds per gather pass over the pattern of A (a dgCMatrix) for each
// group width in `widths` (1, 2, 4, 8 or 16), medians of `reps` passes, on
// `threads` OpenMP threads.
// [[Rcpp::export]]
Rcpp::NumericVector gather_pass_seconds(Rcpp::S4 A, Rcpp::IntegerVector widths,
                                        int reps, int threads) {
  const Threads keep(threads);
  const Rcpp::IntegerVector ap = A.slot("p"), ai = A.slot("i");
  const int n = ap.size() - 1;
  Rcpp::NumericVector out(widths.size());
  for (int w = 0; w < widths.size(); ++w) {
    const int G = widths[w];
    Big<float> P(std::size_t(n) * G);
    Big<double> Q(std::size_t(n) * G);
    std::vector<double> t(reps);
    for (int r = 0; r < reps; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      switch (G) {
        case 1: gather<1>(ap.begin(), ai.begin(), n, P.p, Q.p); break;
        case 2: gather<2>(ap.begin(), ai.begin(), n, P.p, Q.p); break;
        case 4: gather<4>(ap.begin(), ai.begin(), n, P.p, Q.p); break;
        case 8: gather<8>(ap.begin(), ai.begin(), n, P.p, Q.p); break;
        case 16: gather<16>(ap.begin(), ai.begin(), n, P.p, Q.p); break;
        default: Rcpp::stop("widths must be 1, 2, 4, 8 or 16");
      }
      t[r] = seconds_since(t0);
    }
    std::sort(t.begin(), t.end());
    out[w] = t[reps / 2];
  }
  return out;
}

// Seconds per pass of the iteration's vector streams for n rows and k
// columns: x += a p and r -= a q with the sums r'D^-1 r, r'r and x'x, then
// p = D^-1 r + b p (x, r, q in double, p in single precision); the median
// of `reps`, on `threads` OpenMP threads.
// [[Rcpp::export]]
double stream_pass_seconds(double n_rows, int k, int reps, int threads) {
  const Threads keep(threads);
  const std::size_t n = static_cast<std::size_t>(n_rows), nk = n * k;
  Big<double> x(nk), r(nk), q(nk), dinv(n);
  Big<float> p(nk);
  std::vector<double> t(reps);
  double sink = 0;
  for (int rep = 0; rep < reps; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    sink += over_chunks(n, [&](std::size_t i) {
      const double d = dinv.p[i];
      double s = 0;
      for (int c = 0; c < k; ++c) {
        const std::size_t o = i * k + c;
        const double xv = x.p[o] + 1e-3 * p.p[o];
        const double rv = r.p[o] - 1e-3 * q.p[o];
        x.p[o] = xv;
        r.p[o] = rv;
        s += rv * rv * d + rv * rv + xv * xv;
      }
      return s;
    });
    over_chunks(n, [&](std::size_t i) {
      const double d = dinv.p[i];
      for (int c = 0; c < k; ++c) {
        const std::size_t o = i * k + c;
        p.p[o] = static_cast<float>(d * r.p[o] + 0.5 * p.p[o]);
      }
      return 0.0;
    });
    t[rep] = seconds_since(t0);
  }
  if (sink != sink) Rcpp::Rcout << "";  // keep the sums
  std::sort(t.begin(), t.end());
  return t[reps / 2];
}

// The STREAM triad a = b + s c over three arrays of n doubles, on `threads`
// OpenMP threads: the best of `reps` passes, in GB/s of 24 bytes per row
// (as STREAM counts it).
// [[Rcpp::export]]
double triad_gbps(double n_rows, int reps, int threads) {
  const Threads keep(threads);
  const std::size_t n = static_cast<std::size_t>(n_rows);
  Big<double> a(n), b(n), c(n);
  double best = 0;
  for (int rep = 0; rep < reps; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
#ifdef _OPENMP
#pragma omp parallel for schedule(static)
#endif
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i) a.p[i] = b.p[i] + 3.0 * c.p[i];
    best = std::max(best, 24.0 * n / seconds_since(t0) / 1e9);
  }
  if (a.p[n / 2] != 0) Rcpp::Rcout << "";  // keep the pass
  return best;
}
