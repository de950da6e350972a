// Sparse solves of certified systems (diagonal-dominance certificate, block
// conjugate gradients, sparse Cholesky) behind `sparse_solve`, and the
// entries that take the network as a sparse matrix.
#include "tarnwick.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define eigen_assert(x)                                              \
  do {                                                               \
    if (!(x)) throw std::logic_error("Eigen assertion failed: " #x); \
  } while (false)
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

using arma::uword;
using EigenSp = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using EigenPerm = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

static_assert(sizeof(uword) == sizeof(int), "32-bit Armadillo indices");

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Largest certified condition bound: two backward-stable solves of such a
// system agree to about 1e6 eps, well under 1e-9.
constexpr double kKappaMax = 1e6;
// Relative forward error asked of the iterative solver.
constexpr double kForwardTol = 1e-12;
// Relative residual asked of it where no eigenvalue bound is known.
constexpr double kResidualTol = 1e-12;
// Most trailing rows set apart as a dense border around a certified block.
constexpr uword kBorderMax = 256;
// Rows per partial sum in the iterative solve's inner products.
constexpr uword kChunk = 4096;
// Bytes of search directions that the product with A should find in cache.
constexpr uword kCacheBytes = uword(16) << 20;
// Most columns in one group (a power of two).
constexpr uword kGroupMax = 16;
// Cost model, in sparse-kernel flops: a dense BLAS-3 flop is this many
// times cheaper (measured with OpenBLAS on two cores: a dense solve with
// 4000 right-hand sides against conjugate gradients with as many); the
// ordering costs this much per stored entry.
constexpr double kDenseSpeedup = 40;
constexpr double kOrderingCost = 40;
// A flop of the simplicial Cholesky factorisation and solves is this many
// times dearer than one of the conjugate gradients (measured on lattices).
constexpr double kCholeskyCost = 2.5;
// Largest Cholesky factor considered, in entries (about 1.2 GB).
constexpr double kFactorMax = 1e8;
// Largest Cholesky factor, in entries and flops, taken for accuracy alone
// (well under a second); the ordering is tried only up to kAccurateRows.
constexpr double kAccurateFactor = 4e6;
constexpr uword kAccurateRows = 20000;
constexpr double kAccurateFlops = 2e9;

std::string num(double v) {
  std::ostringstream s;
  s.precision(6);
  s << v;
  return s.str();
}

std::string num(uword v) { return std::to_string(v); }

// A square matrix in compressed-column form over borrowed arrays (0-based,
// row indices increasing within each column).
struct CscView {
  uword n = 0;
  const int* p = nullptr;
  const int* i = nullptr;
  const double* x = nullptr;
  uword nnz() const { return n ? static_cast<uword>(p[n]) : 0; }
};

// The same with its own arrays.
struct Csc {
  uword n = 0;
  std::vector<int> p, i;
  std::vector<double> x;
  CscView view() const { return {n, p.data(), i.data(), x.data()}; }
};

CscView view_of(const arma::sp_mat& A) {
  A.sync();
  return {A.n_rows, reinterpret_cast<const int*>(A.col_ptrs),
          reinterpret_cast<const int*>(A.row_indices), A.values};
}

Csc transpose(const CscView& A) {
  Csc T;
  T.n = A.n;
  const uword nz = A.nnz();
  T.p.assign(A.n + 1, 0);
  T.i.resize(nz);
  T.x.resize(nz);
  for (uword t = 0; t < nz; ++t) ++T.p[A.i[t] + 1];
  for (uword r = 0; r < A.n; ++r) T.p[r + 1] += T.p[r];
  std::vector<int> next(T.p.begin(), T.p.end() - 1);
  for (uword j = 0; j < A.n; ++j) {
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const int d = next[A.i[t]]++;
      T.i[d] = static_cast<int>(j);
      T.x[d] = A.x[t];
    }
  }
  return T;
}

// What one O(nnz) scan of a square sparse matrix shows. The bounds describe
// the leading block (rows and columns 0 .. lead-1); rows after it form a
// dense border that is eliminated separately.
struct Certificate {
  std::string fault;     // a non-finite entry, else empty
  double asym = 0;       // 1-norm of (A - A')/2 over the 1-norm of A
  double norm1 = 0;      // 1-norm of A
  bool weak = false;     // a_ii >= sum_j |a_ij| in every row
  bool strict = false;   // the leading block is strictly dominant
  uword lead = 0;
  double margin = 0;     // min over the block of a_ii - sum_j |a_ij|
  double upper = 0;      // max over the block of a_ii + sum_j |a_ij|
  double jacobi = kInf;  // bound on the condition of the Jacobi-scaled block
  double kappa() const { return strict ? upper / margin : kInf; }
};

// Eigenvalues of a symmetric strictly dominant block lie in [margin, upper]
// (Gershgorin), and 1 / margin bounds the 1-norm of its inverse, so
// upper / margin bounds its condition in both norms. When the whole matrix
// is not dominant, up to `border_max` trailing rows are set apart if that
// leaves a strictly dominant leading block.
Certificate certify(const CscView& A, uword border_max, bool symmetric) {
  Certificate c;
  const uword n = A.n;
  std::vector<double> diag(n, 0.0), rowsum(n, 0.0), colsum(n, 0.0);
  for (uword j = 0; j < n; ++j) {
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = A.i[t];
      const double v = A.x[t];
      if (!std::isfinite(v)) {
        c.fault = "its entry (" + num(i + 1) + ", " + num(j + 1) + ") is " +
                  num(v);
        return c;
      }
      if (i == j) {
        diag[i] = v;
      } else {
        rowsum[i] += std::abs(v);
        colsum[j] += std::abs(v);
      }
    }
  }
  for (uword j = 0; j < n; ++j) {
    c.norm1 = std::max(c.norm1, std::abs(diag[j]) + colsum[j]);
  }
  // Symmetry: column j of A merged with column j of A'.
  const Csc At = symmetric ? Csc() : transpose(A);
  double asym = 0;
  for (uword j = 0; j < n && !symmetric; ++j) {
    int s = A.p[j], t = At.p[j];
    const int se = A.p[j + 1], te = At.p[j + 1];
    double col = 0;
    while (s < se || t < te) {
      const int ra = s < se ? A.i[s] : static_cast<int>(n);
      const int rb = t < te ? At.i[t] : static_cast<int>(n);
      double a = 0, b = 0;
      if (ra <= rb) a = A.x[s++];
      if (rb <= ra) b = At.x[t++];
      col += std::abs(a - b) / 2;
    }
    asym = std::max(asym, col);
  }
  c.asym = c.norm1 > 0 ? asym / c.norm1 : 0;
  // Off-diagonal sums of both orientations: in a certified matrix they
  // differ only by rounding.
  std::vector<double> off(n);
  for (uword i = 0; i < n; ++i) off[i] = std::max(rowsum[i], colsum[i]);
  c.weak = true;
  for (uword i = 0; i < n; ++i) c.weak = c.weak && diag[i] >= off[i];
  // The largest lead such that every row before it dominates its entries in
  // the columns before it; columns leave from the end one at a time.
  std::vector<double> excl(n, 0.0);
  const auto fails = [&](uword i) { return !(diag[i] > off[i] - excl[i]); };
  uword failing = 0;
  for (uword i = 0; i < n; ++i) failing += fails(i);
  uword lead = n;
  const uword stop = n > border_max ? n - border_max : 0;
  while (failing > 0 && lead > stop + 1) {
    const uword j = lead - 1;
    if (fails(j)) --failing;
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = A.i[t];
      if (i >= j) continue;
      const bool before = fails(i);
      excl[i] += std::abs(A.x[t]);
      if (before && !fails(i)) --failing;
    }
    --lead;
  }
  if (failing > 0 || n == 0) return c;
  c.strict = true;
  c.lead = lead;
  c.margin = kInf;
  double rho = 0;
  for (uword i = 0; i < lead; ++i) {
    const double r = std::max(0.0, off[i] - excl[i]);
    c.margin = std::min(c.margin, diag[i] - r);
    c.upper = std::max(c.upper, diag[i] + r);
    rho = std::max(rho, r / diag[i]);
  }
  c.jacobi = (1 + rho) / (1 - rho);
  return c;
}

// A symmetric weakly dominant matrix with a non-negative diagonal is
// positive definite exactly when every connected block of its off-diagonal
// pattern holds a strictly dominant row. Returns a row of the first block
// that holds none, or n.
uword singular_block(const CscView& A) {
  const uword n = A.n;
  std::vector<uword> parent(n);
  std::iota(parent.begin(), parent.end(), uword(0));
  const auto root = [&parent](uword i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<double> diag(n, 0.0), off(n, 0.0);
  for (uword j = 0; j < n; ++j) {
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = A.i[t];
      if (i == j) {
        diag[j] = A.x[t];
      } else if (A.x[t] != 0) {
        off[j] += std::abs(A.x[t]);
        const uword a = root(i), b = root(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<char> excess(n, 0);
  for (uword i = 0; i < n; ++i) {
    if (diag[i] > off[i]) excess[root(i)] = 1;
  }
  for (uword i = 0; i < n; ++i) {
    if (!excess[root(i)]) return i;
  }
  return n;
}

// Column loops of fixed length, unrolled so that their values stay in
// registers.
#if defined(__clang__)
#define TW_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define TW_UNROLL _Pragma("GCC unroll 16")
#else
#define TW_UNROLL
#endif

// W consecutive values as one vector (GCC and clang vector extensions), so
// that the column loops below compile to packed arithmetic; a group of G
// columns is handled as G / W such vectors, W = 2 (what every x86-64
// register holds) or 1 for a single column.
template <uword W>
struct Lanes {
  typedef double D __attribute__((vector_size(8 * W)));
  typedef float F __attribute__((vector_size(4 * W)));
};

// A single value is a plain scalar (one-element vectors compile poorly).
template <>
struct Lanes<1> {
  typedef double D;
};

// Value w of a lane vector.
template <typename V>
double lane(const V& v, uword w) {
  return v[w];
}
inline double lane(double v, uword) { return v; }

// A group of G columns as H vectors of W values.
template <uword G>
struct Width {
  static constexpr uword W = G >= 2 ? 2 : 1, H = G / W;
  using D = typename Lanes<W>::D;
};

// The W values from v as a lane vector (floats widened to doubles), and
// back (narrowed to floats).
template <uword W>
typename Lanes<W>::D lanes(const double* v) {
  typename Lanes<W>::D d;
  std::memcpy(&d, v, sizeof d);
  return d;
}

template <uword W>
typename Lanes<W>::D lanes(const float* v) {
  typename Lanes<W>::F f;
  std::memcpy(&f, v, sizeof f);
  return __builtin_convertvector(f, typename Lanes<W>::D);
}

template <uword W>
void store(double* v, const typename Lanes<W>::D& d) {
  std::memcpy(v, &d, sizeof d);
}

template <uword W>
void store(float* v, const typename Lanes<W>::D& d) {
  const typename Lanes<W>::F f =
      __builtin_convertvector(d, typename Lanes<W>::F);
  std::memcpy(v, &f, sizeof f);
}

// A single column: plain conversions.
template <>
inline double lanes<1>(const float* v) {
  return *v;
}

template <>
inline void store<1>(float* v, const double& d) {
  *v = static_cast<float>(d);
}

#if defined(__SSE2__)
// Two floats to two doubles in one instruction (the generic conversion
// above takes them one at a time); the 8 bytes pass through memcpy.
template <>
inline Lanes<2>::D lanes<2>(const float* v) {
  double t;
  std::memcpy(&t, v, sizeof t);
  return _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(t)));
}

template <>
inline void store<2>(float* v, const Lanes<2>::D& d) {
  const double t = _mm_cvtsd_f64(_mm_castps_pd(_mm_cvtpd_ps(d)));
  std::memcpy(v, &t, sizeof t);
}
#endif

// Calls f(std::integral_constant<uword, G>()) for G = g, a power of two up
// to kGroupMax, so that the callee's column loops have a fixed length.
template <typename F>
void with_size(uword g, const F& f) {
  switch (g) {
    case 1: f(std::integral_constant<uword, 1>()); break;
    case 2: f(std::integral_constant<uword, 2>()); break;
    case 4: f(std::integral_constant<uword, 4>()); break;
    case 8: f(std::integral_constant<uword, 8>()); break;
    default: f(std::integral_constant<uword, kGroupMax>());
  }
}

// Jacobi-preconditioned conjugate gradients for k right-hand sides at once,
// resumable. The product with A is formed a row at a time from the columns
// of `rows` (A when symmetric, else A'). The k columns are split into groups
// whose vectors fit in cache together; each group is stored row-major
// (g x n), so one row's g values are contiguous, and the product streams A
// once per group; when every off-diagonal entry has the same value only the
// pattern is read. The search directions are kept in single precision,
// which halves the memory traffic of the product: x and r are updated with
// the rounded direction itself, so r stays the residual of x to double
// rounding and only the conjugacy of the directions suffers, by about 1e-7.
// Column c is done once ||r_c|| <= tau margin ||x_c|| when margin > 0 (then
// its relative forward error is below tau), else once ||r_c|| <= tau ||b_c||;
// done columns are confirmed on the residual recomputed in double from x.
// Done columns stay in the loops with zero step lengths, which leaves their
// x exactly as it is.
class BlockCg {
 public:
  BlockCg(const CscView& rows, const arma::mat& B, const arma::mat* start,
          double margin, double tau)
      : A_(rows), n_(B.n_rows), k_(padded(B.n_cols, B.n_rows)), kb_(B.n_cols),
        margin_(margin), tau_(tau),
        nchunks_((n_ + kChunk - 1) / kChunk), dinv_(n_), diag_(n_),
        rho_(k_, 0.0), alpha_(k_, 0.0), beta_(k_, 0.0), bnorm_(k_),
        active_(k_, 0) {
    // Groups of 16, 8, 4, 2 or 1 columns, as large as the cache allows.
    const uword fit = kCacheBytes / (sizeof(float) * std::max<uword>(n_, 1));
    for (uword c0 = 0; c0 < k_;) {
      uword g = kGroupMax;
      while (g > 1 && (g > fit || g > k_ - c0)) g /= 2;
      group_.push_back({c0, g, std::size_t(c0) * n_});
      c0 += g;
    }
    bool seen = false;
    for (uword i = 0; i < n_; ++i) {
      double d = 0;
      for (int t = A_.p[i]; t < A_.p[i + 1]; ++t) {
        if (static_cast<uword>(A_.i[t]) == i) {
          d = A_.x[t];
        } else if (!seen) {
          offval_ = A_.x[t];
          seen = true;
        } else {
          uniform_ = uniform_ && A_.x[t] == offval_;
        }
      }
      diag_[i] = d;
      dinv_[i] = d > 0 ? 1.0 / d : 1.0;
    }
    b_ = grouped(B);
    x_.assign(std::size_t(k_) * n_, 0.0);
    r_ = b_;
    p_.assign(std::size_t(k_) * n_, 0.0f);
    q_.assign(std::size_t(k_) * n_, 0.0);
    if (start && start->n_rows == n_ && start->n_cols == kb_ &&
        start->is_finite()) {
      x_ = grouped(*start);
      apply(x_.data());
      for (std::size_t t = 0; t < r_.size(); ++t) r_[t] = b_[t] - q_[t];
    }
    for (uword c = 0; c < k_; ++c) {
      bnorm_[c] = c < kb_ ? arma::norm(B.col(c)) : 0.0;
      if (bnorm_[c] > 0) all_.push_back(c);
    }
    activate(all_);
    restart();
  }

  // Iterates until every column is done or `until` iterations in all.
  // Returns true when done.
  bool run(uword until, bool verbose) {
    while (running_ > 0 && it_ < until && !breakdown_ && !stalled_) {
      Rcpp::checkUserInterrupt();
      ++it_;
      const std::vector<double> pq = apply(p_.data());
      for (uword c = 0; c < k_; ++c) {
        alpha_[c] = 0;
        if (!active_[c]) continue;
        if (!(pq[c] > 0)) {
          breakdown_ = true;
          return false;
        }
        alpha_[c] = rho_[c] / pq[c];
      }
      const std::vector<double> s = update();
      std::vector<uword> still;
      worst_ = 0;
      for (uword c = 0; c < k_; ++c) {
        beta_[c] = 0;
        if (!active_[c]) continue;
        const double rt = ratio(c, s);
        beta_[c] = s[3 * c] / rho_[c];
        rho_[c] = s[3 * c];
        if (rt > 1) {
          still.push_back(c);
          worst_ = std::max(worst_, rt);
        }
      }
      if (it_ == 1) first_worst_ = worst_;
      activate(still);
      if (running_ == 0) {
        confirm();
      } else {
        direction(false);
      }
      if (verbose && (it_ % 25 == 0 || running_ == 0)) {
        Rcpp::Rcout << "sparse_solve: conjugate gradients, iteration " << it_
                    << ", " << running_ << " of " << k_
                    << " columns running, stopping ratio " << num(worst_)
                    << std::endl;
      }
    }
    return running_ == 0;
  }

  // Iterations still needed at the rate seen so far (infinite when none).
  double remaining() const {
    if (running_ == 0) return 0;
    if (stalled_ || it_ < 2 || !(worst_ < first_worst_)) return kInf;
    const double rate = std::log(worst_ / first_worst_) / (it_ - 1);
    return std::log(worst_) / -rate;
  }

  uword iterations() const { return it_; }
  double worst() const { return worst_; }
  bool breakdown() const { return breakdown_; }

  arma::mat solution() const {
    arma::mat X(n_, kb_);
    for (const Group& gr : group_) {
      for (uword i = 0; i < n_; ++i) {
        for (uword c = 0; c < gr.size && gr.first + c < kb_; ++c) {
          X(i, gr.first + c) = x_[gr.offset + std::size_t(i) * gr.size + c];
        }
      }
    }
    return X;
  }

 private:
  // Columns first .. first+size-1, stored from `offset` on, row-major.
  struct Group {
    uword first, size;
    std::size_t offset;  // k n can exceed the 32-bit index range
  };

  // Columns in the layout: up to 16 they are padded with zero columns to a
  // power of two, so that one pass over A serves them all.
  static uword padded(uword k, uword n) {
    if (k > kGroupMax || k == 0) return k;
    uword g = 1;
    while (g < k) g *= 2;
    return g * sizeof(float) * n <= kCacheBytes ? g : k;
  }

  // M (n x kb) in the grouped layout, zero in the padding columns.
  std::vector<double> grouped(const arma::mat& M) const {
    std::vector<double> v(std::size_t(k_) * n_, 0.0);
    for (const Group& gr : group_) {
      for (uword i = 0; i < n_; ++i) {
        for (uword c = 0; c < gr.size && gr.first + c < kb_; ++c) {
          v[gr.offset + std::size_t(i) * gr.size + c] = M(i, gr.first + c);
        }
      }
    }
    return v;
  }

  void activate(const std::vector<uword>& cols) {
    std::fill(active_.begin(), active_.end(), 0);
    for (uword c : cols) active_[c] = 1;
    running_ = cols.size();
  }

  // Runs body(group, i0, i1, out) over every group and chunk of rows; `out`
  // receives `nsum` sums per column of the group. Threads only for large
  // systems: on the shared two-core machine this runs on, threads waiting
  // at the barriers made small solves two to three times slower.
  template <typename Body>
  std::vector<double> chunk_sums(uword nsum, const Body& body) {
    const uword tasks = group_.size() * nchunks_;
    std::vector<double> part(std::size_t(tasks) * kGroupMax * nsum, 0.0);
    // What a task throws is kept and thrown again after the region, which
    // no exception may leave.
    std::exception_ptr thrown;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) \
    if (std::size_t(n_) * k_ >= (std::size_t(1) << 22))
#endif
    for (uword h = 0; h < tasks; ++h) {
      const Group& gr = group_[h / nchunks_];
      const uword c = h % nchunks_;
      try {
        body(gr, c * kChunk, std::min(n_, (c + 1) * kChunk),
             part.data() + std::size_t(h) * kGroupMax * nsum);
      } catch (...) {
#ifdef _OPENMP
#pragma omp critical(tarnwick_chunk_sums)
#endif
        if (!thrown) thrown = std::current_exception();
      }
    }
    if (thrown) std::rethrow_exception(thrown);
    std::vector<double> tot(k_ * nsum, 0.0);
    for (uword h = 0; h < tasks; ++h) {
      const Group& gr = group_[h / nchunks_];
      for (uword m = 0; m < gr.size * nsum; ++m) {
        tot[gr.first * nsum + m] += part[std::size_t(h) * kGroupMax * nsum + m];
      }
    }
    return tot;
  }

  // Rows i0 .. i1-1 of q = A v for one group of G columns, and their share
  // of v'q.
  template <uword G, typename T>
  void rows_product(const T* P, double* Qg, uword i0, uword i1,
                    double* out) const {
    constexpr uword W = Width<G>::W, H = Width<G>::H;
    using D = typename Width<G>::D;
    const int* ap = A_.p;
    const int* ai = A_.i;
    const double* ax = A_.x;
    D dot[H];
    TW_UNROLL for (uword h = 0; h < H; ++h) dot[h] = D{};
    for (uword i = i0; i < i1; ++i) {
      D acc[H];
      TW_UNROLL for (uword h = 0; h < H; ++h) acc[h] = D{};
      const T* pi = P + std::size_t(i) * G;
      if (uniform_) {
        // diag(d) v + off * (sum of the neighbours' v)
        for (int t = ap[i]; t < ap[i + 1]; ++t) {
          const uword j = ai[t];
          if (j == i) continue;
          const T* pj = P + std::size_t(j) * G;
          TW_UNROLL for (uword h = 0; h < H; ++h) acc[h] += lanes<W>(pj + h * W);
        }
        const double di = diag_[i];
        TW_UNROLL for (uword h = 0; h < H; ++h) {
          acc[h] = di * lanes<W>(pi + h * W) + offval_ * acc[h];
        }
      } else {
        for (int t = ap[i]; t < ap[i + 1]; ++t) {
          const double a = ax[t];
          const T* pj = P + uword(ai[t]) * G;
          TW_UNROLL for (uword h = 0; h < H; ++h) {
            acc[h] += a * lanes<W>(pj + h * W);
          }
        }
      }
      double* qi = Qg + std::size_t(i) * G;
      TW_UNROLL for (uword h = 0; h < H; ++h) {
        store<W>(qi + h * W, acc[h]);
        dot[h] += lanes<W>(pi + h * W) * acc[h];
      }
    }
    for (uword c = 0; c < G; ++c) out[c] += lane(dot[c / W], c % W);
  }

  // q = A v and v'q, for v held like x (double) or like p (single).
  template <typename T>
  std::vector<double> apply(const T* V) {
    return chunk_sums(1, [=](const Group& gr, uword i0, uword i1, double* out) {
      const T* P = V + gr.offset;
      double* Qg = q_.data() + gr.offset;
      with_size(gr.size, [&](auto g) {
        rows_product<decltype(g)::value>(P, Qg, i0, i1, out);
      });
    });
  }

  // x += alpha p, r -= alpha q; then r'z, r'r and x'x (z = D^-1 r).
  std::vector<double> update() {
    double* X = x_.data();
    double* R = r_.data();
    const float* P = p_.data();
    const double* Qm = q_.data();
    const double* al = alpha_.data();
    const double* dv = dinv_.data();
    return chunk_sums(3, [=](const Group& gr, uword i0, uword i1, double* out) {
      with_size(gr.size, [&](auto g) {
        constexpr uword G = decltype(g)::value;
        constexpr uword W = Width<G>::W, H = Width<G>::H;
        using D = typename Width<G>::D;
        D a[H], rz[H], rr[H], xx[H];
        TW_UNROLL for (uword h = 0; h < H; ++h) {
          a[h] = lanes<W>(al + gr.first + h * W);
          rz[h] = rr[h] = xx[h] = D{};
        }
        for (uword i = i0; i < i1; ++i) {
          const std::size_t o = gr.offset + std::size_t(i) * G;
          const double di = dv[i];
          TW_UNROLL for (uword h = 0; h < H; ++h) {
            const std::size_t oh = o + h * W;
            const D x = lanes<W>(X + oh) + a[h] * lanes<W>(P + oh);
            const D r = lanes<W>(R + oh) - a[h] * lanes<W>(Qm + oh);
            store<W>(X + oh, x);
            store<W>(R + oh, r);
            rr[h] += r * r;
            rz[h] += r * r * di;
            xx[h] += x * x;
          }
        }
        for (uword c = 0; c < G; ++c) {
          out[3 * c] += lane(rz[c / W], c % W);
          out[3 * c + 1] += lane(rr[c / W], c % W);
          out[3 * c + 2] += lane(xx[c / W], c % W);
        }
      });
    });
  }

  // p = D^-1 r + beta p (beta taken as 0 for a fresh start), rounded.
  void direction(bool fresh) {
    float* P = p_.data();
    const double* R = r_.data();
    const double* dv = dinv_.data();
    const double* be = beta_.data();
    chunk_sums(0, [=](const Group& gr, uword i0, uword i1, double*) {
      with_size(gr.size, [&](auto g) {
        constexpr uword G = decltype(g)::value;
        constexpr uword W = Width<G>::W, H = Width<G>::H;
        using D = typename Width<G>::D;
        D b[H];
        TW_UNROLL for (uword h = 0; h < H; ++h) {
          b[h] = lanes<W>(be + gr.first + h * W);
        }
        for (uword i = i0; i < i1; ++i) {
          const std::size_t o = gr.offset + std::size_t(i) * G;
          const double di = dv[i];
          TW_UNROLL for (uword h = 0; h < H; ++h) {
            const std::size_t oh = o + h * W;
            const D z = di * lanes<W>(R + oh);
            // A fresh start does not read P, which may hold anything.
            store<W>(P + oh, fresh ? z : z + b[h] * lanes<W>(P + oh));
          }
        }
      });
    });
  }

  // Starts the running columns afresh from their current residuals.
  void restart() {
    std::fill(alpha_.begin(), alpha_.end(), 0.0);
    const std::vector<double> s = update();
    for (uword c = 0; c < k_; ++c) rho_[c] = s[3 * c];
    direction(true);
  }

  // Recomputes r = b - A x for every column; columns that miss their target
  // run again, at most a few times (then the target is out of reach).
  void confirm() {
    apply(x_.data());
    for (std::size_t t = 0; t < r_.size(); ++t) r_[t] = b_[t] - q_[t];
    std::fill(alpha_.begin(), alpha_.end(), 0.0);
    const std::vector<double> s = update();
    std::vector<uword> still;
    for (uword c : all_) {
      if (ratio(c, s) > 1) still.push_back(c);
    }
    activate(still);
    if (running_ == 0) return;
    if (++restarts_ > 3) {
      stalled_ = true;
    } else {
      restart();
    }
  }

  double ratio(uword c, const std::vector<double>& s) const {
    const double rn = std::sqrt(s[3 * c + 1]);
    if (rn == 0) return 0;
    if (margin_ > 0) {
      const double xn = std::sqrt(s[3 * c + 2]);
      return xn > 0 ? rn / (tau_ * margin_ * xn) : kInf;
    }
    return rn / (tau_ * bnorm_[c]);
  }

  const CscView A_;
  const uword n_, k_, kb_;
  const double margin_, tau_;
  const uword nchunks_;
  std::vector<Group> group_;
  bool uniform_ = true;
  double offval_ = 0;
  std::vector<double> b_, x_, r_, q_;
  std::vector<float> p_;
  std::vector<double> dinv_, diag_, rho_, alpha_, beta_, bnorm_;
  std::vector<char> active_;
  std::vector<uword> all_;
  uword running_ = 0;
  uword it_ = 0;
  int restarts_ = 0;
  double worst_ = kInf, first_worst_ = kInf;
  bool breakdown_ = false;
  bool stalled_ = false;
};

// A fill-reducing (approximate minimum degree) ordering P of A and the size
// of the Cholesky factor of P A P', counted along the elimination tree. The
// count stops once it passes `cap`: the factor is then too large to want.
struct Analysis {
  EigenSp upper;   // upper triangle of P A P'
  EigenPerm perm;  // P
  bool fits = false;
  double nnz = 0;    // entries of the factor
  double flops = 0;  // of the factorisation
};

Analysis analyse(const CscView& A, double cap) {
  Analysis an;
  const int n = static_cast<int>(A.n);
  const Eigen::Map<const EigenSp> M(n, n, static_cast<int>(A.nnz()), A.p, A.i,
                                    A.x);
  EigenPerm pinv;
  Eigen::AMDOrdering<int> amd;
  amd(M.selfadjointView<Eigen::Lower>(), pinv);
  an.perm = pinv.inverse();
  an.upper.resize(n, n);
  an.upper.selfadjointView<Eigen::Upper>() =
      M.selfadjointView<Eigen::Lower>().twistedBy(an.perm);
  std::vector<int> parent(n, -1), tag(n), count(n, 1);
  double total = n;
  for (int k = 0; k < n; ++k) {
    tag[k] = k;
    for (EigenSp::InnerIterator it(an.upper, k); it; ++it) {
      int i = static_cast<int>(it.index());
      if (i >= k) continue;
      for (; tag[i] != k; i = parent[i]) {
        if (parent[i] == -1) parent[i] = k;
        ++count[i];
        ++total;
        tag[i] = k;
      }
    }
    if (total > cap) return an;
  }
  an.fits = true;
  an.nnz = total;
  for (int j = 0; j < n; ++j) an.flops += double(count[j]) * count[j];
  return an;
}

// Solves A X = B with the Cholesky factor of P A P'. False when the
// factorisation meets a non-positive pivot.
bool cholesky_solve(const Analysis& an, const arma::mat& B, arma::mat& X) {
  Eigen::SimplicialLLT<EigenSp, Eigen::Upper, Eigen::NaturalOrdering<int>> llt;
  llt.compute(an.upper);
  if (llt.info() != Eigen::Success) return false;
  const uword n = B.n_rows, k = B.n_cols;
  X.set_size(n, k);
  const EigenPerm pinv = an.perm.inverse();
  for (uword c = 0; c < k; ++c) {
    Rcpp::checkUserInterrupt();
    const Eigen::Map<const Eigen::VectorXd> b(B.colptr(c), n);
    Eigen::VectorXd y = an.perm * b;
    llt.matrixL().solveInPlace(y);
    llt.matrixU().solveInPlace(y);
    Eigen::Map<Eigen::VectorXd>(X.colptr(c), n) = pinv * y;
  }
  return true;
}

// What a solve did; shown by rnc_sparse_solve.
struct Report {
  std::string method;
  uword iterations = 0;
  double kappa = kInf;
  double factor_nnz = 0;
};

struct Options {
  std::string method = "auto";  // or "cg", "cholesky"
  bool strict = false;          // no dense fallback; failures are errors
  bool verbose = false;
  double tol = kForwardTol;     // forward error asked of the iterative solve
  bool symmetric = false;       // the caller has checked the symmetry
  const arma::mat* start = nullptr;  // first guess for the iterative solve
};

[[noreturn]] void not_definite(const std::string& why) {
  throw std::invalid_argument(
      "sparse_solve(): the system matrix is not symmetric positive "
      "definite: " + why);
}

// Whether the graph of A looks planar-like: the widest level of a
// breadth-first search holds at most 16 sqrt(n) rows. Such graphs have small
// separators and so small Cholesky factors under a fill-reducing ordering;
// on expanders (random and social graphs) the levels hold a fixed share of
// all rows, and the ordering alone would be costly.
bool lattice_like(const CscView& A) {
  const uword n = A.n;
  std::vector<char> seen(n, 0);
  std::vector<uword> level, next;
  uword widest = 0;
  for (uword s = 0; s < n; ++s) {
    if (seen[s]) continue;
    seen[s] = 1;
    level.assign(1, s);
    while (!level.empty()) {
      widest = std::max<uword>(widest, level.size());
      next.clear();
      for (uword i : level) {
        for (int t = A.p[i]; t < A.p[i + 1]; ++t) {
          const uword j = A.i[t];
          if (!seen[j]) {
            seen[j] = 1;
            next.push_back(j);
          }
        }
      }
      level.swap(next);
    }
  }
  return widest <= 16 * std::sqrt(double(n));
}

// Solves A X = B (A n x n, accepted by the caller) by conjugate gradients or
// sparse Cholesky; `o.method` may force one ("auto" chooses). The choice is
// by estimated cost: on planar-like graphs the factor's size is counted
// first and Cholesky taken when it is cheaper than the iterations the
// condition bound predicts; elsewhere a short run of conjugate gradients
// comes first, and only when its rate predicts more work than an
// alternative costs (a factor counted under that cost, or the dense solve
// when one is allowed) does the alternative take over. Returns false when
// the dense solve should be used instead.
bool sparse_methods(const CscView& A, const arma::mat& B, const Certificate& c,
                    const Options& o, arma::mat& X, Report* rep) {
  const uword n = A.n, k = B.n_cols;
  const double nnz = static_cast<double>(A.nnz());
  const bool bounded = c.strict && c.lead == n;
  // With a bound, ratio <= 1 means ||r|| <= max(tol margin, 64 eps upper)
  // ||x||: the asked forward error, or where that is out of reach, a
  // backward error of a few rounding errors.
  const double tau =
      bounded ? std::max(o.tol, 64 * kEps * c.kappa()) : kResidualTol;
  // The iterative solve can reach the accuracy of the dense one only when
  // the bound is modest; the strict mode has no other choice.
  const bool cg_fits = o.strict || tau <= 1e-10;
  const double per_it = k * (2 * nnz + 12.0 * n);
  const double dense_cost =
      o.strict || n > 46000
          ? kInf
          : (std::pow(double(n), 3) / 3 + 2.0 * n * n * k) / kDenseSpeedup +
                2.0 * n * n;
  // A well-conditioned system on any graph needs about `probe` iterations;
  // the condition bound predicts at most `bound_its`.
  const double probe = std::ceil(std::log(2 / tau) / std::log(2.5));
  const double bound_its =
      std::isfinite(c.jacobi)
          ? std::ceil(0.5 * std::sqrt(c.jacobi) * std::log(2 / tau)) + 1
          : kInf;
  if (rep) rep->kappa = c.kappa();
  const bool chooses = o.method == "auto";
  const bool planar = chooses && lattice_like(A);
  if (chooses && (!cg_fits || per_it * probe >= dense_cost) && !planar) {
    return false;
  }
  // Minimum degree orderings of expanders take time that grows faster than
  // their size (about two minutes for a million nodes of degree 10).
  const double ordering_cost =
      kOrderingCost * nnz * (planar ? 1.0 : std::max(1.0, n / 1e4));

  Analysis an;
  const auto chol_cost = [&]() {
    return an.fits ? kCholeskyCost * (an.flops + 4 * an.nnz * k) : kInf;
  };
  const auto count_factor = [&](double budget) {
    const double cap = std::min(kFactorMax, std::max(4 * nnz, budget / (4.0 * k + 8)));
    an = analyse(A, cap);
  };
  bool use_cg = o.method == "cg";
  // In the strict mode a condition bound too large for the asked forward
  // accuracy sends the system to a small Cholesky factor where there is
  // one: its solution is a fixed function of A and B, while the iterative
  // one then varies with its start by up to the asked tolerance (enough to
  // keep a reweighting loop from settling).
  const bool accuracy_first =
      chooses && o.strict && !(tau <= o.tol) && n <= kAccurateRows;
  if (accuracy_first) {
    an = analyse(A, kAccurateFactor);
    an.fits = an.fits && an.flops <= kAccurateFlops;
    use_cg = !an.fits;
  } else if (planar) {
    count_factor(std::min(cg_fits ? bound_its * per_it : kInf, dense_cost));
    use_cg = cg_fits && bound_its * per_it < std::min(chol_cost(), dense_cost);
    if (!use_cg && !an.fits) return false;
  } else if (chooses) {
    use_cg = true;
  } else if (o.method == "cholesky") {
    count_factor(kInf);
  }

  bool done = false;
  std::unique_ptr<BlockCg> cg;
  Csc At;
  if (use_cg) {
    if (c.asym > 0) At = transpose(A);
    cg.reset(new BlockCg(c.asym > 0 ? At.view() : A, B, o.start,
                         bounded ? c.margin : 0.0, tau));
    done = cg->run(chooses && !an.fits ? uword(probe) : 100000, o.verbose);
    if (!done && chooses && !cg->breakdown() && !an.fits) {
      const double left = cg->remaining() * per_it;
      if (std::min(left, dense_cost) > 4 * ordering_cost) {
        count_factor(std::min(left, dense_cost));
      }
      const double alt = std::min(chol_cost(), dense_cost);
      if (left <= alt) {
        // Go on, up to what the alternative would cost.
        const double extra = std::max(2 * cg->remaining(),
                                      std::isfinite(alt) ? alt / per_it : kInf);
        done = cg->run(std::isfinite(extra)
                           ? cg->iterations() + uword(extra) + 10
                           : 100000,
                       o.verbose);
      }
    }
    if (cg->breakdown()) {
      if (o.strict) {
        not_definite("conjugate gradients met a direction of non-positive curvature");
      }
      return false;
    }
  }
  if (done) {
    X = cg->solution();
    if (rep) {
      rep->method = "cg";
      rep->iterations = cg->iterations();
    }
    return true;
  }
  if (an.fits && (o.method != "auto" || chol_cost() <= dense_cost)) {
    if (o.verbose) {
      Rcpp::Rcout << "sparse_solve: Cholesky factor with " << num(an.nnz)
                  << " entries for " << n << " rows" << std::endl;
    }
    if (cholesky_solve(an, B, X)) {
      if (rep) {
        rep->method = "cholesky";
        rep->factor_nnz = an.nnz;
      }
      return true;
    }
    if (o.strict) not_definite("its Cholesky factorisation meets a non-positive pivot");
    return false;
  }
  if (o.strict) {
    throw std::runtime_error(
        "sparse_solve(): conjugate gradients did not converge in " +
        num(cg ? cg->iterations() : uword(0)) +
        " iterations and the Cholesky factor is too large");
  }
  return false;
}

// Bordered system: a certified leading block A11 (b x b) and r trailing rows.
// With V = A11^-1 A12 and S = A22 - A21 V (r x r),
//   X2 = S^-1 (B2 - A21 U), X1 = U - V X2, where U = A11^-1 B1.
// The condition of A is bounded through the block inverse
//   [[A11^-1 + V S^-1 V', -V S^-1], [-S^-1 V', S^-1]];
// false when that bound is not small enough.
bool bordered_solve(const arma::sp_mat& A, const arma::mat& B,
                    const Certificate& c, const Options& o, arma::mat& X,
                    Report* rep) {
  const uword n = A.n_rows, b = c.lead, k = B.n_cols;
  const arma::sp_mat A11 = A.submat(0, 0, b - 1, b - 1);
  const arma::mat A12(A.submat(0, b, b - 1, n - 1));
  const arma::sp_mat A21 = A.submat(b, 0, n - 1, b - 1);
  const arma::mat A22(A.submat(b, b, n - 1, n - 1));
  arma::mat UV;
  if (!sparse_methods(view_of(A11), arma::join_rows(B.head_rows(b), A12), c,
                      o, UV, rep)) {
    return false;
  }
  const arma::mat U = UV.head_cols(k);
  const arma::mat V = UV.tail_cols(n - b);
  const arma::mat S = A22 - A21 * V;
  arma::mat Sinv;
  if (!arma::inv_sympd(Sinv, arma::symmatu(S))) return false;
  const double s1 = arma::norm(Sinv, 1);
  const double v1 = arma::norm(V, 1), vinf = arma::norm(V, "inf");
  const double inv1 =
      std::max(1 / c.margin + v1 * s1 * vinf + s1 * vinf, v1 * s1 + s1);
  const double kappa = c.norm1 * inv1;
  if (!(kappa <= kKappaMax)) return false;
  const arma::mat X2 = arma::solve(S, B.tail_rows(n - b) - A21 * U);
  X = arma::join_cols(U - V * X2, X2);
  if (rep) {
    rep->kappa = kappa;
    rep->method = "bordered " + rep->method;
  }
  return true;
}

// The dense solve of an n x n system holds the densified matrix and its
// factor besides the right-hand sides and the solution; where that much
// memory cannot be had (an address-space limit), the BLAS underneath may wait
// for it forever instead of failing, so the room is asked for first, with
// 256 MB for the BLAS's own buffers, and an error is raised when it is not
// there.
void reserve_dense_solve(uword n, uword k) {
  const double bytes =
      (2.0 * n * n + 2.0 * n * k) * sizeof(double) + 256.0 * (1 << 20);
  void* room = bytes < 9.0e18 ? std::malloc(static_cast<std::size_t>(bytes))
                              : nullptr;
  if (!room) {
    throw std::runtime_error(
        "sparse_solve(): the dense solve of a " + num(n) + " x " + num(n) +
        " system needs about " + num(bytes / 1e9) +
        " GB, more memory than can be had");
  }
  std::free(room);
}

// Solves a certified system sparsely into X; false (X untouched) when A is
// not certified or the dense solve is the cheaper one.
bool try_certified(const arma::sp_mat& A, const arma::mat& B, const Options& o,
                   arma::mat& X, Report* rep) {
  const uword n = A.n_rows;
  if (o.method == "dense" || n == 0 || A.n_cols != n || B.n_rows != n ||
      B.n_cols == 0 || !B.is_finite()) {
    return false;
  }
  const Certificate c = certify(view_of(A), std::min(kBorderMax, n / 8), false);
  const bool ok = c.fault.empty() && c.strict && c.kappa() <= kKappaMax &&
                  c.asym * c.kappa() <= 1e-11;
  if (!ok) return false;
  if (c.lead == n) return sparse_methods(view_of(A), B, c, o, X, rep);
  return bordered_solve(A, B, c, o, X, rep);
}

// The solve behind sparse_solve: certified systems sparsely, everything else
// by the LAPACK sparse solve exactly as before, warnings included.
arma::mat solve_certified(const arma::sp_mat& A, const arma::mat& B,
                          const Options& o, Report* rep) {
  arma::mat X;
  if (try_certified(A, B, o, X, rep)) return X;
  if (o.method != "auto" && o.method != "dense") {
    throw std::invalid_argument(
        "sparse_solve(): the system is not certified for method '" +
        o.method + "'");
  }
  if (rep) rep->method = "dense";
  reserve_dense_solve(A.n_rows, B.n_cols);
  Rcpp::checkUserInterrupt();  // the dense solve itself cannot be interrupted
  X = arma::spsolve(A, B, "lapack");
  Rcpp::checkUserInterrupt();
  return X;
}

// The solve of the sparse-input entries: nothing is densified, and a system
// that is not shown symmetric positive definite is an error.
arma::mat solve_strict(const CscView& A, const arma::mat& B, const Options& o,
                       Report* rep = nullptr) {
  const uword n = A.n;
  if (B.n_rows != n) {
    throw std::invalid_argument("sparse_solve(): the right-hand side has " +
                                num(B.n_rows) + " rows for a system of " +
                                num(n));
  }
  if (!B.is_finite()) {
    throw std::invalid_argument(
        "sparse_solve(): the right-hand side has non-finite values");
  }
  arma::mat X(n, B.n_cols, arma::fill::zeros);
  if (n == 0 || B.n_cols == 0) return X;
  const Certificate c = certify(A, 0, o.symmetric);
  if (!c.fault.empty()) not_definite(c.fault);
  if (c.asym > 1e-12) {
    not_definite("it is not symmetric (its antisymmetric part has 1-norm " +
                 num(c.asym) + " relative to its own)");
  }
  if (!c.strict && c.weak) {
    const uword bad = singular_block(A);
    if (bad < n) {
      not_definite(
          "it is singular: no row of the connected block of row " +
          num(bad + 1) +
          " exceeds its off-diagonal entries on the diagonal (a network "
          "component that carries no positive weight)");
    }
  }
  Options so = o;
  so.strict = true;
  if (so.method == "dense") so.method = "auto";
  sparse_methods(A, B, c, so, X, rep);
  return X;
}

// The fits eliminate the intercepts without cancellation (see
// reduce_to_nodes), so a relative error of 1e-10 in the solve carries over
// to the coefficients as it is; L has been checked symmetric.
Options fit_options(bool verbose) {
  Options o;
  o.verbose = verbose;
  o.tol = 1e-10;
  o.symmetric = true;
  return o;
}

// A dgCMatrix from R, read in place after checking its slots.
struct RSparse {
  Rcpp::IntegerVector p, i;
  Rcpp::NumericVector x;
  uword rows = 0, cols = 0;
  CscView view() const { return {cols, p.begin(), i.begin(), x.begin()}; }
};

RSparse read_sparse(SEXP s, const std::string& name) {
  if (!Rf_isS4(s) || !Rcpp::S4(s).is("dgCMatrix")) {
    throw std::invalid_argument(
        name + " must be a sparse matrix of class dgCMatrix (package Matrix)");
  }
  Rcpp::S4 m(s);
  RSparse r;
  const Rcpp::IntegerVector dim = m.slot("Dim");
  r.p = m.slot("p");
  r.i = m.slot("i");
  r.x = m.slot("x");
  // Sizes are checked before any slot is indexed: Dim must be two counts
  // and p must hold one entry more than there are columns.
  if (dim.size() != 2 || dim[0] == NA_INTEGER || dim[1] == NA_INTEGER ||
      dim[0] < 0 || dim[1] < 0 || r.p.size() != R_xlen_t(dim[1]) + 1) {
    throw std::invalid_argument(name + " is not a valid dgCMatrix (slots Dim, p)");
  }
  r.rows = dim[0];
  r.cols = dim[1];
  const R_xlen_t nz = r.i.size();
  bool ok = r.x.size() == nz && r.p[0] == 0 && R_xlen_t(r.p[r.cols]) == nz;
  for (uword j = 0; ok && j < r.cols; ++j) {
    ok = r.p[j] <= r.p[j + 1];
    for (int t = r.p[j]; ok && t < r.p[j + 1]; ++t) {
      ok = r.i[t] >= 0 && uword(r.i[t]) < r.rows &&
           (t == r.p[j] || r.i[t - 1] < r.i[t]);
    }
  }
  if (!ok) {
    throw std::invalid_argument(name + " is not a valid dgCMatrix (slots p, i, x)");
  }
  return r;
}

// L (m x m) must be a symmetric finite matrix.
RSparse read_network(SEXP s, const std::string& name) {
  RSparse L = read_sparse(s, name);
  if (L.rows != L.cols) {
    throw std::invalid_argument(name + " must be square, not " +
                                num(L.rows) + " x " + num(L.cols));
  }
  const CscView v = L.view();
  const Csc T = transpose(v);
  for (uword j = 0; j < L.cols; ++j) {
    for (int t = v.p[j]; t < v.p[j + 1]; ++t) {
      const double a = v.x[t];
      if (!std::isfinite(a)) {
        throw std::invalid_argument(name + "[" + num(uword(v.i[t]) + 1) +
                                    ", " + num(j + 1) + "] is " + num(a));
      }
    }
    // Column j of L against column j of L' (row j of L).
    int s1 = v.p[j], t1 = T.p[j];
    while (s1 < v.p[j + 1] || t1 < T.p[j + 1]) {
      const int ra = s1 < v.p[j + 1] ? v.i[s1] : int(L.rows);
      const int rb = t1 < T.p[j + 1] ? T.i[t1] : int(L.rows);
      const uword row = std::min(ra, rb);
      const double a = ra <= rb ? v.x[s1++] : 0.0;
      const double b = rb <= ra ? T.x[t1++] : 0.0;
      if (std::abs(a - b) > 1e-12 * std::max(std::abs(a), std::abs(b))) {
        throw std::invalid_argument(
            name + " is not symmetric: " + name + "[" + num(row + 1) + ", " +
            num(j + 1) + "] = " + num(a) + " but " + name + "[" +
            num(j + 1) + ", " + num(row + 1) + "] = " + num(b));
      }
    }
  }
  return L;
}

// diag(d) + lambda L as its own matrix.
Csc shifted(const CscView& L, const arma::vec& d, double lambda) {
  Csc A;
  A.n = L.n;
  A.p.assign(L.n + 1, 0);
  A.i.reserve(L.nnz() + L.n);
  A.x.reserve(L.nnz() + L.n);
  for (uword j = 0; j < L.n; ++j) {
    bool placed = false;
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      const uword i = L.i[t];
      if (!placed && i >= j) {
        A.i.push_back(static_cast<int>(j));
        A.x.push_back(d(j) + (i == j ? lambda * L.x[t] : 0.0));
        placed = true;
        if (i == j) continue;
      }
      A.i.push_back(static_cast<int>(i));
      A.x.push_back(lambda * L.x[t]);
    }
    if (!placed) {
      A.i.push_back(static_cast<int>(j));
      A.x.push_back(d(j));
    }
    A.p[j + 1] = static_cast<int>(A.i.size());
  }
  return A;
}

void check_lambda(double lambda) {
  if (!std::isfinite(lambda) || lambda < 0) {
    throw std::invalid_argument("lambda must be a non-negative finite number, not " +
                                num(lambda));
  }
}

void check_finite(const arma::mat& M, const std::string& name) {
  for (uword j = 0; j < M.n_cols; ++j) {
    for (uword i = 0; i < M.n_rows; ++i) {
      if (!std::isfinite(M(i, j))) {
        throw std::invalid_argument(name + "[" + num(i + 1) + ", " +
                                    num(j + 1) + "] is " + num(M(i, j)));
      }
    }
  }
}

// X (n x p, p >= 1) and Y (n x k, k >= 1) with finite values.
void check_design(const arma::mat& X, const arma::mat& Y) {
  if (X.n_cols == 0) throw std::invalid_argument("X must have at least one column");
  if (Y.n_rows != X.n_rows || Y.n_cols == 0) {
    throw std::invalid_argument("Y must have " + num(X.n_rows) +
                                " rows and at least one column, not " +
                                num(Y.n_rows) + " x " + num(Y.n_cols));
  }
  check_finite(X, "X");
  check_finite(Y, "Y");
}

void check_penalty(const arma::mat& Q, uword p) {
  if (Q.n_rows != p || Q.n_cols != p) {
    throw std::invalid_argument("Q must be " + num(p) + " x " + num(p) +
                                ", not " + num(Q.n_rows) + " x " +
                                num(Q.n_cols));
  }
  check_finite(Q, "Q");
}

// Checks what every sparse-input fit takes: the design, lambda and the
// network, which has one node per observation when `per_observation`.
RSparse read_fit(const arma::mat& X, const arma::mat& Y, SEXP L, double lambda,
                 bool per_observation) {
  check_design(X, Y);
  check_lambda(lambda);
  RSparse Ls = read_network(L, "L");
  const uword n = X.n_rows;
  if (per_observation && Ls.rows != n) {
    throw std::invalid_argument("L must be " + num(n) + " x " + num(n) +
                                ", one row per observation, not " +
                                num(Ls.rows) + " x " + num(Ls.cols));
  }
  return Ls;
}

arma::vec read_weights(const Rcpp::NumericVector& w, uword n) {
  if (uword(w.size()) != n) {
    throw std::invalid_argument("w must hold " + num(n) +
                                " weights, one per observation, not " +
                                num(uword(w.size())));
  }
  for (uword i = 0; i < n; ++i) {
    if (!std::isfinite(w[i]) || w[i] < 0) {
      throw std::invalid_argument("w[" + num(i + 1) + "] is " + num(w[i]) +
                                  "; weights must be non-negative and finite");
    }
  }
  return arma::vec(w.begin(), n);
}

// 1-based node ids (one per observation) as 0-based rows of L.
arma::uvec read_ids(const Rcpp::IntegerVector& ids, uword n, uword m) {
  if (uword(ids.size()) != n) {
    throw std::invalid_argument("ids must hold " + num(n) +
                                " node ids, one per observation, not " +
                                num(uword(ids.size())));
  }
  arma::uvec node(n);
  for (uword i = 0; i < n; ++i) {
    if (ids[i] == NA_INTEGER || ids[i] < 1 || uword(ids[i]) > m) {
      throw std::out_of_range(
          "ids[" + num(i + 1) + "] is " +
          (ids[i] == NA_INTEGER ? std::string("NA") : std::to_string(ids[i])) +
          ", not a node id in 1.." + num(m));
    }
    node(i) = ids[i] - 1;
  }
  return node;
}

// Sums of the rows of M (n x c) scaled by w, gathered by node: Z'W M (m x c).
arma::mat node_sums(const arma::mat& M, const arma::vec& w,
                    const arma::uvec& node, uword m) {
  arma::mat out(m, M.n_cols, arma::fill::zeros);
  for (uword c = 0; c < M.n_cols; ++c) {
    const double* col = M.colptr(c);
    double* o = out.colptr(c);
    for (uword i = 0; i < M.n_rows; ++i) o[node(i)] += w(i) * col[i];
  }
  return out;
}

// A M for A (rows x n, compressed columns) and M (n x c).
arma::mat csc_times(const CscView& A, uword rows, const arma::mat& M) {
  arma::mat out(rows, M.n_cols, arma::fill::zeros);
  for (uword c = 0; c < M.n_cols; ++c) {
    const double* m = M.colptr(c);
    double* o = out.colptr(c);
    for (uword j = 0; j < A.n; ++j) {
      for (int t = A.p[j]; t < A.p[j + 1]; ++t) o[A.i[t]] += A.x[t] * m[j];
    }
  }
  return out;
}

// The network fit reduced to the nodes. With C = Z'W Z (diagonal node
// weights), U = Z'W X, Uy = Z'W Y and A = C + lambda L (m x m), one solve
// S = A^-1 [Uy, U] (m x (k + p)) eliminates the intercepts, leaving
//   G = X'W X + Q - U' SX,  R = X'W Y - U' SY.
// Both are formed without the cancellation of those differences: with the
// node means V = C^+ U, Vy = C^+ Uy and Xc = X - Z V, Yc = Y - Z Vy,
//   G = Q + Xc'W Xc + lambda SX' L V,  R = Xc'W Yc + lambda SX' L Vy,
// since U'(C^+ - A^-1) b = lambda (A^-1 U)' L C^+ b for b in the range of
// C. Every observation its own node gives the model on n nodes. S holds
// SY (k columns) then SX (p columns).
struct Reduced {
  arma::mat S, G, R;
};

Reduced reduce_to_nodes(const arma::mat& X, const arma::mat& Y,
                        const CscView& L, const arma::mat& Q,
                        const arma::vec& w, const arma::uvec& node,
                        double lambda, const Options& o) {
  const uword m = L.n, k = Y.n_cols, p = X.n_cols;
  const arma::mat Uy = node_sums(Y, w, node, m);
  const arma::mat U = node_sums(X, w, node, m);
  const arma::vec c = node_sums(arma::ones<arma::vec>(X.n_rows), w, node, m);
  const Csc A = shifted(L, c, lambda);
  Reduced r;
  r.S = solve_strict(A.view(), arma::join_rows(Uy, U), o);
  const arma::subview<double> SX = r.S.tail_cols(p);
  arma::vec cinv(m, arma::fill::zeros);
  for (uword v = 0; v < m; ++v) {
    if (c(v) > 0) cinv(v) = 1 / c(v);
  }
  const arma::mat V = U.each_col() % cinv;
  const arma::mat Vy = Uy.each_col() % cinv;
  const arma::mat Xc = X - V.rows(node);
  const arma::mat WXc = Xc.each_col() % w;
  const arma::mat G = Q + WXc.t() * Xc + lambda * SX.t() * csc_times(L, m, V);
  r.G = (G + G.t()) / 2;
  r.R = WXc.t() * (Y - Vy.rows(node)) + lambda * SX.t() * csc_times(L, m, Vy);
  return r;
}

// theta = (alpha (m x k) over beta (p x k)) of the weighted node-id fit;
// the solution of the node system goes to *solved when asked for.
arma::mat fit_nodes(const arma::mat& X, const arma::mat& Y, const CscView& L,
                    const arma::mat& Q, const arma::vec& w,
                    const arma::uvec& node, double lambda, const Options& o,
                    arma::mat* solved = nullptr) {
  Reduced r = reduce_to_nodes(X, Y, L, Q, w, node, lambda, o);
  const uword k = Y.n_cols, p = X.n_cols;
  const arma::mat beta = arma::solve(r.G, r.R);
  arma::mat theta =
      arma::join_cols(r.S.head_cols(k) - r.S.tail_cols(p) * beta, beta);
  if (solved) *solved = std::move(r.S);
  return theta;
}

// Unweighted path over the nodes, the part shared by all steps: the
// eliminated system with T = G without Q = V diag(d) V' and g = V'R; S
// holds SY (one column) then SX.
struct PathBasis {
  arma::mat S, V;
  arma::vec d, g;
};

PathBasis path_basis(const arma::mat& X, const arma::mat& Y, const CscView& L,
                     const arma::uvec& node, double lambda, const Options& o) {
  if (Y.n_cols != 1) {
    throw std::invalid_argument("Y must have exactly one column, not " +
                                num(Y.n_cols));
  }
  const uword p = X.n_cols;
  const arma::vec w = arma::ones<arma::vec>(X.n_rows);
  const arma::mat Q0(p, p, arma::fill::zeros);
  Reduced r = reduce_to_nodes(X, Y, L, Q0, w, node, lambda, o);
  PathBasis b;
  if (!arma::eig_sym(b.d, b.V, arma::symmatu(r.G))) {
    throw std::runtime_error("eig_sym(): decomposition failed");
  }
  b.g = b.V.t() * r.R;
  b.S = std::move(r.S);
  return b;
}

// The steps: with gamma_s = gamma_at(s) (length p),
//   beta_s = V ((d + gamma_s)^-1 .* g),  a_s = SY - SX beta_s.
// Fills a (m x K, node intercepts), beta (p x K) and, when given, alpha
// (n x K, each observation's node intercept). The caller allocates them
// after the solve, so that a long path and the solver's work space are not
// held at once.
void path_steps(const PathBasis& b, const arma::uvec& node,
                const std::function<arma::vec(uword)>& gamma_at, arma::mat& a,
                arma::mat& beta, arma::mat* alpha) {
  const uword p = b.d.n_elem;
  for (uword s = 0; s < a.n_cols; ++s) {
    Rcpp::checkUserInterrupt();
    const arma::vec gs = gamma_at(s);
    if (gs.n_elem != p) {
      throw std::invalid_argument("gammas[[" + num(s + 1) + "]] must hold " +
                                  num(p) + " values, not " + num(gs.n_elem));
    }
    const arma::vec q = 1.0 / (b.d + gs);
    beta.col(s) = b.V * (q % b.g);
    a.col(s) = b.S.col(0) - b.S.tail_cols(p) * beta.col(s);
    if (alpha) {
      double* out = alpha->colptr(s);
      const double* as = a.colptr(s);
      for (uword i = 0; i < node.n_elem; ++i) out[i] = as[node(i)];
    }
  }
}

// Reads list element s as a numeric vector.
std::function<arma::vec(uword)> gamma_reader(const Rcpp::List& gammas) {
  return [&gammas](uword s) {
    const Rcpp::NumericVector g(static_cast<SEXP>(gammas[s]));
    return arma::vec(g.begin(), g.size());
  };
}

// A dense matrix writing into an R matrix's memory.
arma::mat mat_into(Rcpp::NumericMatrix& M) {
  return arma::mat(M.begin(), M.nrow(), M.ncol(), false, true);
}

arma::uvec identity_nodes(uword n) {
  return arma::regspace<arma::uvec>(0, n == 0 ? 0 : n - 1).head(n);
}

}  // namespace

bool certified_solve(const arma::sp_mat& A, const arma::mat& B, arma::mat& X,
                     const arma::mat* start) {
#ifdef TARNWICK_DENSE_SOLVES
  // A build for benchmarks: every system takes the LAPACK solve.
  return false;
#else
  Options o;
  o.start = start;
  return try_certified(A, B, o, X, nullptr);
#endif
}

arma::mat sparse_solve(const arma::sp_mat& A, const arma::mat& B,
                       const arma::mat* start) {
  arma::mat X;
  if (certified_solve(A, B, X, start)) return X;
  return arma::spsolve(A, B, "lapack");
}

// Solves A X = B for a dgCMatrix A as sparse_solve does (strict = FALSE), or
// as the sparse-input entries do (strict = TRUE); method "dense", "cg" or
// "cholesky" forces a solver, "auto" chooses. Returns the solution, the
// method used, its iterations and the certified condition bound.
// [[Rcpp::export]]
Rcpp::List rnc_sparse_solve(SEXP A, Rcpp::NumericMatrix B,
                            std::string method = "auto", bool strict = false,
                            bool verbose = false) {
  if (method != "auto" && method != "dense" && method != "cg" &&
      method != "cholesky") {
    throw std::invalid_argument("method must be one of auto, dense, cg, "
                                "cholesky, not '" + method + "'");
  }
  const RSparse As = read_sparse(A, "A");
  if (As.rows != As.cols) {
    throw std::invalid_argument("A must be square, not " + num(As.rows) +
                                " x " + num(As.cols));
  }
  Options o;
  o.method = method;
  o.verbose = verbose;
  Report rep;
  const arma::mat Bm = mat_over(B);
  arma::mat X;
  if (strict) {
    X = solve_strict(As.view(), Bm, o, &rep);
  } else {
    const arma::sp_mat Aa = Rcpp::as<arma::sp_mat>(A);
    X = solve_certified(Aa, Bm, o, &rep);
  }
  return Rcpp::List::create(Rcpp::Named("x") = X,
                            Rcpp::Named("method") = rep.method,
                            Rcpp::Named("iterations") = double(rep.iterations),
                            Rcpp::Named("kappa") = rep.kappa,
                            Rcpp::Named("factor_nnz") = rep.factor_nnz);
}

// The fit of rnc_solver with the network L as a dgCMatrix (n x n) and the
// weights as a vector w (W = diag(w)); Y is n x k. Returns (alpha, beta).
// [[Rcpp::export]]
Rcpp::List rnc_solver_sparse(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                             SEXP L, Rcpp::NumericMatrix Q,
                             Rcpp::NumericVector w, double lambda,
                             bool verbose = false) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Qm = mat_over(Q);
  check_penalty(Qm, Xm.n_cols);
  const RSparse Ls = read_fit(Xm, Ym, L, lambda, true);
  const uword n = Xm.n_rows;
  Options o = fit_options(verbose);
  const arma::mat theta = fit_nodes(Xm, Ym, Ls.view(), Qm, read_weights(w, n),
                                    identity_nodes(n), lambda, o);
  return make_alpha_beta_list(theta, n);
}

// The node-id fit of rnc_nodeids_solver with L a dgCMatrix (m x m), the
// weights as a vector w (length n) and ids (length n, in 1..m) in place of
// Z. Returns (alpha (m x k), beta).
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_sparse(Rcpp::NumericMatrix X,
                                     Rcpp::NumericMatrix Y, SEXP L,
                                     Rcpp::NumericMatrix Q,
                                     Rcpp::NumericVector w,
                                     Rcpp::IntegerVector ids, double lambda,
                                     bool verbose = false) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Qm = mat_over(Q);
  check_penalty(Qm, Xm.n_cols);
  const RSparse Ls = read_fit(Xm, Ym, L, lambda, false);
  const uword n = Xm.n_rows, m = Ls.rows;
  Options o = fit_options(verbose);
  const arma::mat theta = fit_nodes(Xm, Ym, Ls.view(), Qm, read_weights(w, n),
                                    read_ids(ids, n, m), lambda, o);
  return make_alpha_beta_list(theta, m);
}

// The path of rnc_solver_path with L a dgCMatrix. Returns (alpha, beta).
// [[Rcpp::export]]
Rcpp::List rnc_solver_path_sparse(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                                  SEXP L, double lambda, Rcpp::List gammas,
                                  bool verbose = false) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const RSparse Ls = read_fit(Xm, Ym, L, lambda, true);
  const uword n = Xm.n_rows;
  const arma::uvec node = identity_nodes(n);
  const PathBasis b =
      path_basis(Xm, Ym, Ls.view(), node, lambda, fit_options(verbose));
  const uword K = gammas.size();
  Rcpp::NumericMatrix alpha_r(n, K), beta_r(Xm.n_cols, K);
  arma::mat a = mat_into(alpha_r), beta = mat_into(beta_r);
  path_steps(b, node, gamma_reader(gammas), a, beta, nullptr);
  return Rcpp::List::create(Rcpp::Named("alpha") = alpha_r,
                            Rcpp::Named("beta") = beta_r);
}

// The node-id path of rnc_nodeids_solver_path with L a dgCMatrix and node
// ids in place of Z. Returns (alpha_nodeids, alpha, beta).
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_path_sparse(Rcpp::NumericMatrix X,
                                          Rcpp::NumericMatrix Y, SEXP L,
                                          double lambda, Rcpp::List gammas,
                                          Rcpp::IntegerVector ids,
                                          bool verbose = false) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const RSparse Ls = read_fit(Xm, Ym, L, lambda, false);
  const uword n = Xm.n_rows, m = Ls.rows;
  const arma::uvec node = read_ids(ids, n, m);
  const PathBasis b =
      path_basis(Xm, Ym, Ls.view(), node, lambda, fit_options(verbose));
  const uword K = gammas.size();
  Rcpp::NumericMatrix a_r(m, K), alpha_r(n, K), beta_r(Xm.n_cols, K);
  arma::mat a = mat_into(a_r), alpha = mat_into(alpha_r),
            beta = mat_into(beta_r);
  path_steps(b, node, gamma_reader(gammas), a, beta, &alpha);
  return Rcpp::List::create(Rcpp::Named("alpha_nodeids") = a_r,
                            Rcpp::Named("alpha") = alpha_r,
                            Rcpp::Named("beta") = beta_r);
}

// rnc_solver_path_predict with L, L22 and L21 as dgCMatrix. Returns
// (alpha, beta, errs) or (errs).
// [[Rcpp::export]]
Rcpp::List rnc_solver_path_predict_sparse(
    Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L,
    Rcpp::NumericMatrix Xnew, Rcpp::NumericMatrix Ynew, SEXP L22, SEXP L21,
    double lambda, Rcpp::List gammas, bool return_fit, bool verbose = false) {
  const Rcpp::List fit = rnc_solver_path_sparse(X, Y, L, lambda, gammas, verbose);
  Rcpp::NumericMatrix alpha_r = fit["alpha"];
  Rcpp::NumericMatrix beta_r = fit["beta"];
  const arma::mat alpha = mat_over(alpha_r);
  const arma::mat beta = mat_over(beta_r);
  const arma::mat Xn = mat_over(Xnew);
  const arma::mat Yn = mat_over(Ynew);
  const uword n = X.nrow(), p = X.ncol(), K = alpha.n_cols;
  const RSparse A22 = read_network(L22, "L22");
  const RSparse A21 = read_sparse(L21, "L21");
  const uword nn = A22.rows;
  if (A21.rows != nn || A21.cols != n) {
    throw std::invalid_argument("L21 must be " + num(nn) + " x " + num(n) +
                                ", not " + num(A21.rows) + " x " +
                                num(A21.cols));
  }
  if (Xn.n_rows != nn || Xn.n_cols != p) {
    throw std::invalid_argument("Xnew must be " + num(nn) + " x " + num(p) +
                                ", not " + num(Xn.n_rows) + " x " +
                                num(Xn.n_cols));
  }
  if (Yn.n_elem < nn) {
    throw std::invalid_argument("Ynew must hold " + num(nn) +
                                " values, one per new observation, not " +
                                num(Yn.n_elem));
  }
  check_finite(Xn, "Xnew");
  const CscView v21 = A21.view();
  for (uword t = 0; t < v21.nnz(); ++t) {
    if (!std::isfinite(v21.x[t])) {
      throw std::invalid_argument("L21 has a non-finite value");
    }
  }
  const arma::mat B = -csc_times(v21, nn, alpha);
  Options o = fit_options(verbose);
  const arma::mat alpha_new = solve_strict(A22.view(), B, o);
  arma::vec errs(K, arma::fill::zeros);
  for (uword s = 0; s < K; ++s) {
    errs(s) = calculate_mse(Yn, alpha_new.col(s) + Xn * beta.col(s));
  }
  if (!return_fit) return Rcpp::List::create(Rcpp::Named("errs") = errs);
  return Rcpp::List::create(Rcpp::Named("alpha") = alpha_r,
                            Rcpp::Named("beta") = beta_r,
                            Rcpp::Named("errs") = errs);
}
namespace {

// The logistic fit on a dgCMatrix L, its arguments checked first.
LogitFit logistic_sparse(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L,
                         Rcpp::NumericMatrix Q, double lambda,
                         Rcpp::NumericMatrix theta_init, int max_iter,
                         double tol, bool verbose, bool solver_verbose,
                         const arma::vec& offset) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Qm = mat_over(Q);
  check_penalty(Qm, Xm.n_cols);
  const RSparse Ls = read_fit(Xm, Ym, L, lambda, true);
  const uword n = Xm.n_rows, p = Xm.n_cols;
  if (Ym.n_cols != 1) {
    throw std::invalid_argument("Y must have exactly one column, not " +
                                num(Ym.n_cols));
  }
  const arma::mat theta0 = mat_over(theta_init);
  if (theta0.n_rows != n + p || theta0.n_cols != 1) {
    throw std::invalid_argument("theta_init must be " + num(n + p) +
                                " x 1, not " + num(theta0.n_rows) + " x " +
                                num(theta0.n_cols));
  }
  check_finite(theta0, "theta_init");
  if (!offset.is_empty()) check_finite(offset, "offset");
  const arma::uvec node = identity_nodes(n);
  // The dense fit's reweighted loop, each step the weighted fit on the
  // sparse L, started from the previous step's solution.
  arma::mat S;
  return logit_irls(Xm, Ym, theta0, max_iter, tol, verbose,
                    [&](const arma::mat& z, const arma::vec& w) {
                      Options o = fit_options(solver_verbose);
                      o.start = S.is_empty() ? nullptr : &S;
                      return fit_nodes(Xm, z, Ls.view(), Qm, w, node, lambda,
                                       o, &S);
                    },
                    offset);
}

}  // namespace

// rnc_logistic_solver with L as a dgCMatrix; the same arguments, printed
// lines and result, plus the solver's progress lines when verbose.
// [[Rcpp::export]]
Rcpp::List rnc_logistic_solver_sparse(Rcpp::NumericMatrix X,
                                      Rcpp::NumericMatrix Y, SEXP L,
                                      Rcpp::NumericMatrix Q, double lambda,
                                      Rcpp::NumericMatrix theta_init,
                                      int max_iter, double tol, bool verbose) {
  const LogitFit fit = logistic_sparse(X, Y, L, Q, lambda, theta_init,
                                       max_iter, tol, verbose, verbose,
                                       arma::vec());
  return make_alpha_beta_list(fit.theta, X.nrow());
}

// The same fit with its number of iterations and stop reason, for the
// package's R interface: list(alpha, beta, iter, stop). `offset` (length n,
// or empty for none) is added to the linear predictor; `verbose` prints the
// iteration lines only, not the solver's.
// [[Rcpp::export]]
Rcpp::List rnc_logistic_fit_sparse(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                                   SEXP L, Rcpp::NumericMatrix Q, double lambda,
                                   Rcpp::NumericMatrix theta_init, int max_iter,
                                   double tol, bool verbose,
                                   Rcpp::NumericVector offset) {
  const arma::vec off(offset.begin(), offset.size(), false, true);
  const LogitFit fit = logistic_sparse(X, Y, L, Q, lambda, theta_init,
                                       max_iter, tol, verbose, false, off);
  const Rcpp::List ab = make_alpha_beta_list(fit.theta, X.nrow());
  return Rcpp::List::create(Rcpp::Named("alpha") = ab["alpha"],
                            Rcpp::Named("beta") = ab["beta"],
                            Rcpp::Named("iter") = fit.iter,
                            Rcpp::Named("stop") = fit.stop);
}
