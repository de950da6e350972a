// The block conjugate gradients behind the sparse solves: columns in groups
// on packed values (cg_lanes.h), single-precision search directions, and
// the resumable solver with its small interface (sparse_solve.h).
#include "sparse_solve.h"
#include "cg_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tarnwick {

using namespace packed;

namespace {

// Rows per partial sum in the iterative solve's inner products.
constexpr uword kChunk = 4096;
// Bytes of search directions that the product with A should find in cache.
constexpr uword kCacheBytes = uword(16) << 20;
// Rows times stored columns that each thread of the loops over rows is
// given at least: a thread waits for the others at the end of each loop,
// and on a shared machine one of them is often put aside, so that small
// loops on many threads wait most of the time (fits of 11 columns on a
// random graph on two cores: 2 x 10^4 rows, 0.072 s on one thread against
// 0.094 on two; 10^5 rows, 0.35 s against 0.25; on seven cores of a busy
// machine, 10^5 rows took 0.45 s on one thread and 0.8 on seven).
constexpr std::size_t kThreadEntries = std::size_t(1) << 19;
// Entries of A ahead of the product at which the neighbour's values are
// asked for: the rows of the search directions are read in the graph's
// order, which no hardware prefetcher can guess, and a read from memory
// takes as long as the product of a hundred entries or so. On a random
// graph of 10^6 rows and degree 10 (16 columns, two cores) an iteration
// took 0.081 s asking 16 entries ahead, 0.060 at 32, 0.051 at 64, 0.042 at
// 128 and 0.045 at 256.
constexpr int kPrefetchAhead = 128;



// Most columns in a group for n rows: as many as the cache holds, so that
// the product finds the neighbours' values there. Where fewer than 8 fit
// (beyond about half a million rows) the values come mostly from memory
// whatever the group, and the largest groups stream A the fewest times and
// use the most of each cache line they fetch. For 11 columns of a random
// graph, groups of 8, 2 and 1 took 0.88 of the time of groups of 4, 4, 2
// and 1 at 10^6 rows, and half the time of single columns at 10^7.
uword group_limit(uword n) {
  const uword fit = kCacheBytes / (sizeof(float) * std::max<uword>(n, 1));
  return fit >= 8 ? fit : kGroupMax;
}

}  // namespace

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
class BlockCg::Impl {
 public:
  Impl(const CscView& rows, const arma::mat& B, const arma::mat* start,
          double margin, double tau)
      : A_(rows), B_(B), n_(B.n_rows), k_(padded(B.n_cols, B.n_rows)), kb_(B.n_cols),
        margin_(margin), tau_(tau),
        nchunks_((n_ + kChunk - 1) / kChunk), dinv_(n_), diag_(n_),
        rho_(k_, 0.0), alpha_(k_, 0.0), beta_(k_, 0.0), bnorm_(k_),
        scale_(k_, 1.0),
        active_(k_, 0) {
    // Groups of 16, 8, 4, 2 or 1 columns, as large as group_limit allows.
    const uword fit = group_limit(n_);
    for (uword c0 = 0; c0 < k_;) {
      uword g = kGroupMax;
      while (g > 1 && (g > fit || g > k_ - c0)) g /= 2;
      const uword real = c0 < kb_ ? std::min(g, kb_ - c0) : 0;
      group_.push_back({c0, g, real, std::size_t(c0) * n_,
                        std::size_t(std::min(c0, kb_)) * n_});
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
      dinv_max_ = std::max(dinv_max_, dinv_[i]);
    }
    r_ = grouped(B);
    p_.assign(std::size_t(k_) * n_, 0.0f);
    q_.assign(std::size_t(kb_) * n_, 0.0);
    if (start && start->n_rows == n_ && start->n_cols == kb_ &&
        start->is_finite()) {
      x_ = grouped(*start);
      scaled_start();
    } else {
      x_.assign(std::size_t(kb_) * n_, 0.0);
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
      const std::vector<double> pq = apply(p_.data(), true);
      for (uword c = 0; c < k_; ++c) {
        alpha_[c] = 0;
        if (!active_[c]) continue;
        if (!(pq[c] > 0)) {
          breakdown_ = true;
          return false;
        }
        alpha_[c] = rho_[c] * scale_[c] / pq[c];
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

  // The solution, once the work vectors other than x are given back: the
  // copy then never holds more memory than the iterations did (at 10^7 rows
  // and 11 columns, 0.9 GB on top of 4.5).
  arma::mat solution() {
    release(r_);
    release(q_);
    release(p_);
    arma::mat X = fresh_mat(n_, kb_);
    for (const Group& gr : group_) {
      for (uword i = 0; i < n_; ++i) {
        for (uword c = 0; c < gr.real; ++c) {
          X(i, gr.first + c) = x_[gr.xoffset + std::size_t(i) * gr.real + c];
        }
      }
    }
    release(x_);
    return X;
  }

 private:
  template <typename T>
  static void release(BigVector<T>& v) {
    BigVector<T>().swap(v);
  }

  // Columns first .. first+size-1, their directions stored from `offset`
  // on, row-major; x, r and q hold only the `real` columns that are not
  // padding, row-major from `xoffset` on.
  struct Group {
    uword first, size, real;
    std::size_t offset, xoffset;  // k n can exceed the 32-bit index range
  };

  // Columns in the layout: up to 16 they are padded with zero columns to a
  // power of two, so that one pass over A serves them all, where the padded
  // directions fit in cache, where not even one column's do, or where not
  // even 8 columns' do and the columns would otherwise take three groups or
  // more. Beyond the cache every pass reads its rows from memory, at about
  // the same cost per entry whatever its width (at 10^7 rows a pass of 1
  // column took two thirds of the time of one of 8), and 16 single-precision
  // values are one cache line: one pass of 16 costs less than passes of 8, 2
  // and 1 (at 10^6 rows and 11 columns on two cores, an iteration took 0.042
  // s against 0.053, for a peak 0.12 GB higher). Padding costs the updates
  // of the directions, which stream the zero columns too: for two groups it
  // is no gain. x, r and q are kept without the padding (at 10^7 rows, 11
  // columns in 16 would take 1.2 GB more).
  static uword padded(uword k, uword n) {
    if (k > kGroupMax || k == 0) return k;
    uword g = 1;
    while (g < k) g *= 2;
    const bool fits = g * sizeof(float) * n <= kCacheBytes;
    const bool none_fits = sizeof(float) * n > kCacheBytes;
    const bool many_groups = group_limit(n) >= g && __builtin_popcount(k) >= 3;
    return fits || none_fits || many_groups ? g : k;
  }

  // M (n x kb) in the grouped layout of x, r and q.
  BigVector<double> grouped(const arma::mat& M) const {
    BigVector<double> v(std::size_t(kb_) * n_);
    for (const Group& gr : group_) {
      for (uword i = 0; i < n_; ++i) {
        for (uword c = 0; c < gr.real; ++c) {
          v[gr.xoffset + std::size_t(i) * gr.real + c] = M(i, gr.first + c);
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
  // receives `nsum` sums per column of the group, on one thread for each
  // kThreadEntries rows times columns.
  template <typename Body>
  std::vector<double> chunk_sums(uword nsum, const Body& body) {
    const uword tasks = group_.size() * nchunks_;
    std::vector<double> part(std::size_t(tasks) * kGroupMax * nsum, 0.0);
    // What a task throws is kept and thrown again after the region, which
    // no exception may leave.
    std::exception_ptr thrown;
#ifdef _OPENMP
    const int threads = static_cast<int>(std::min<std::size_t>(
        std::size_t(omp_get_max_threads()),
        std::max<std::size_t>(1, std::size_t(n_) * k_ / kThreadEntries)));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) \
    if (threads > 1)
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
  // of v'q. v's rows are G values apart when Full (the directions, or x in
  // a group without padding), else `real` values apart (x in a padded
  // group, read as G values with zeros after); q keeps `real` values a row.
  template <uword G, bool Full, typename T>
  void rows_product(const T* P, uword real, double* Qg, uword i0, uword i1,
                    double* out) const {
    constexpr uword W = Width<G>::W, H = Width<G>::H;
    using D = typename Width<G>::D;
    const int* ap = A_.p;
    const int* ai = A_.i;
    const double* ax = A_.x;
    const int nnz = ap[n_];
    const uword stride = Full ? G : real;
    T buf[G] = {};
    // Row j of v as G values.
    auto row = [&](uword j) -> const T* {
      if (Full) return P + std::size_t(j) * G;
      std::memcpy(buf, P + std::size_t(j) * real, real * sizeof(T));
      return buf;
    };
    D dot[H];
    TW_UNROLL for (uword h = 0; h < H; ++h) dot[h] = D{};
    for (uword i = i0; i < i1; ++i) {
      D acc[H];
      TW_UNROLL for (uword h = 0; h < H; ++h) acc[h] = D{};
      const T* pi;
      if (uniform_) {
        // diag(d) v + off * (sum of the neighbours' v)
        for (int t = ap[i]; t < ap[i + 1]; ++t) {
          if (t + kPrefetchAhead < nnz) {
            prefetch_row<G>(P + std::size_t(ai[t + kPrefetchAhead]) * stride);
          }
          const uword j = ai[t];
          if (j == i) continue;
          const T* pj = row(j);
          TW_UNROLL for (uword h = 0; h < H; ++h) acc[h] += lanes<W>(pj + h * W);
        }
        const double di = diag_[i];
        pi = row(i);
        TW_UNROLL for (uword h = 0; h < H; ++h) {
          acc[h] = di * lanes<W>(pi + h * W) + offval_ * acc[h];
        }
      } else {
        for (int t = ap[i]; t < ap[i + 1]; ++t) {
          if (t + kPrefetchAhead < nnz) {
            prefetch_row<G>(P + std::size_t(ai[t + kPrefetchAhead]) * stride);
          }
          const double a = ax[t];
          const T* pj = row(ai[t]);
          TW_UNROLL for (uword h = 0; h < H; ++h) {
            acc[h] += a * lanes<W>(pj + h * W);
          }
        }
        pi = row(i);
      }
      double* qi = Qg + std::size_t(i) * real;
      if (real == G) {
        TW_UNROLL for (uword h = 0; h < H; ++h) store<W>(qi + h * W, acc[h]);
      } else {
        double q[G];
        TW_UNROLL for (uword h = 0; h < H; ++h) store<W>(q + h * W, acc[h]);
        std::memcpy(qi, q, real * sizeof(double));
      }
      TW_UNROLL for (uword h = 0; h < H; ++h) {
        dot[h] += lanes<W>(pi + h * W) * acc[h];
      }
    }
    for (uword c = 0; c < G; ++c) out[c] += lane(dot[c / W], c % W);
  }

  // q = A v and v'q, for v the directions (single) or x (double).
  template <typename T>
  std::vector<double> apply(const T* V, bool directions) {
    return chunk_sums(1, [=](const Group& gr, uword i0, uword i1, double* out) {
      if (gr.real == 0) return;
      const T* P = V + (directions ? gr.offset : gr.xoffset);
      double* Qg = q_.data() + gr.xoffset;
      with_size(gr.size, [&](auto g) {
        constexpr uword G = decltype(g)::value;
        if (directions || gr.real == G) {
          rows_product<G, true>(P, gr.real, Qg, i0, i1, out);
        } else {
          rows_product<G, false>(P, gr.real, Qg, i0, i1, out);
        }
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
      if (gr.real < gr.size) {
        padded_update(gr, i0, i1, out);
        return;
      }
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
          const std::size_t o = gr.xoffset + std::size_t(i) * G;
          const std::size_t po = gr.offset + std::size_t(i) * G;
          const double di = dv[i];
          TW_UNROLL for (uword h = 0; h < H; ++h) {
            const std::size_t oh = o + h * W;
            const D x = lanes<W>(X + oh) + a[h] * lanes<W>(P + po + h * W);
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

  // update() in a padded group, column by column over its real columns
  // (the same arithmetic): x, r and q are `real` values a row, p G.
  void padded_update(const Group& gr, uword i0, uword i1, double* out) {
    const uword G = gr.size, k = gr.real;
    double* X = x_.data() + gr.xoffset;
    double* R = r_.data() + gr.xoffset;
    const double* Qm = q_.data() + gr.xoffset;
    const float* P = p_.data() + gr.offset;
    const double* a = alpha_.data() + gr.first;
    double rz[kGroupMax] = {}, rr[kGroupMax] = {}, xx[kGroupMax] = {};
    for (uword i = i0; i < i1; ++i) {
      const std::size_t o = std::size_t(i) * k, po = std::size_t(i) * G;
      const double di = dinv_[i];
      for (uword c = 0; c < k; ++c) {
        const double x = X[o + c] + a[c] * double(P[po + c]);
        const double r = R[o + c] - a[c] * Qm[o + c];
        X[o + c] = x;
        R[o + c] = r;
        rr[c] += r * r;
        rz[c] += r * r * di;
        xx[c] += x * x;
      }
    }
    for (uword c = 0; c < k; ++c) {
      out[3 * c] += rz[c];
      out[3 * c + 1] += rr[c];
      out[3 * c + 2] += xx[c];
    }
  }

  // direction() in a padded group; the padding directions stay zero.
  void padded_direction(const Group& gr, uword i0, uword i1, bool fresh) {
    const uword G = gr.size, k = gr.real;
    float* P = p_.data() + gr.offset;
    const double* R = r_.data() + gr.xoffset;
    const double* b = beta_.data() + gr.first;
    const double* sc = scale_.data() + gr.first;
    for (uword i = i0; i < i1; ++i) {
      const std::size_t o = std::size_t(i) * k, po = std::size_t(i) * G;
      const double di = dinv_[i];
      for (uword c = 0; c < k; ++c) {
        const double z = di * sc[c] * R[o + c];
        P[po + c] = static_cast<float>(fresh ? z : z + b[c] * double(P[po + c]));
      }
    }
  }

  // p = s D^-1 r + beta p (beta taken as 0 for a fresh start), rounded.
  void direction(bool fresh) {
    float* P = p_.data();
    const double* R = r_.data();
    const double* dv = dinv_.data();
    const double* be = beta_.data();
    const double* sc = scale_.data();
    chunk_sums(0, [=](const Group& gr, uword i0, uword i1, double*) {
      if (gr.real < gr.size) {
        padded_direction(gr, i0, i1, fresh);
        return;
      }
      with_size(gr.size, [&](auto g) {
        constexpr uword G = decltype(g)::value;
        constexpr uword W = Width<G>::W, H = Width<G>::H;
        using D = typename Width<G>::D;
        D b[H], s[H];
        TW_UNROLL for (uword h = 0; h < H; ++h) {
          b[h] = lanes<W>(be + gr.first + h * W);
          s[h] = lanes<W>(sc + gr.first + h * W);
        }
        for (uword i = i0; i < i1; ++i) {
          const std::size_t o = gr.xoffset + std::size_t(i) * G;
          const std::size_t ph = gr.offset + std::size_t(i) * G;
          const double di = dv[i];
          TW_UNROLL for (uword h = 0; h < H; ++h) {
            const std::size_t oh = o + h * W, pw = ph + h * W;
            const D z = di * s[h] * lanes<W>(R + oh);
            // A fresh start does not read P, which may hold anything.
            store<W>(P + pw, fresh ? z : z + b[h] * lanes<W>(P + pw));
          }
        }
      });
    });
  }

  // Starts the running columns afresh from their current residuals.
  // Each column's directions are kept scaled by a power of two that puts
  // their largest entry near 1 (|D^-1 r|_max <= max(D^-1) ||r||): single
  // precision spans only 1e-38 .. 3e38, and the directions of a system
  // scaled by 1e-100 would overflow it as they stand. A power of two
  // changes no rounding, and the steps are taken in proportion.
  void restart() {
    std::fill(alpha_.begin(), alpha_.end(), 0.0);
    const std::vector<double> s = update();
    for (uword c = 0; c < k_; ++c) {
      rho_[c] = s[3 * c];
      const double rn = std::sqrt(s[3 * c + 1]);
      int e = 0;
      if (rn > 0 && std::isfinite(rn)) {
        e = std::ilogb(dinv_max_) + std::ilogb(rn);
        e = std::max(-900, std::min(900, e));
      }
      scale_[c] = std::ldexp(1.0, -e);
    }
    direction(true);
  }

  // r = b - A x, with b read from the caller's B (zero in the padding
  // columns).
  void residual() {
    apply(x_.data(), false);
    for (const Group& gr : group_) {
      for (uword i = 0; i < n_; ++i) {
        const std::size_t o = gr.xoffset + std::size_t(i) * gr.real;
        for (uword c = 0; c < gr.real; ++c) {
          r_[o + c] = B_(i, gr.first + c) - q_[o + c];
        }
      }
    }
  }

  // Scales each column of the start x to the multiple of it nearest the
  // solution in the A-norm, (x'b / x'Ax) x, and sets r = b - A x: one
  // product, as the start as given would take, and a start that is no
  // nearer than zero becomes no worse than zero.
  void scaled_start() {
    const std::vector<double> xq = apply(x_.data(), false);
    std::vector<double> xb(k_, 0.0);
    for (const Group& gr : group_) {
      for (uword i = 0; i < n_; ++i) {
        const double* x = x_.data() + gr.xoffset + std::size_t(i) * gr.real;
        for (uword c = 0; c < gr.real; ++c) {
          xb[gr.first + c] += x[c] * B_(i, gr.first + c);
        }
      }
    }
    std::vector<double> a(k_, 0.0);
    for (uword c = 0; c < k_; ++c) a[c] = xq[c] > 0 ? xb[c] / xq[c] : 0.0;
    for (const Group& gr : group_) {
      for (uword i = 0; i < n_; ++i) {
        const std::size_t o = gr.xoffset + std::size_t(i) * gr.real;
        for (uword c = 0; c < gr.real; ++c) {
          const uword col = gr.first + c;
          x_[o + c] *= a[col];
          r_[o + c] = B_(i, col) - a[col] * q_[o + c];
        }
      }
    }
  }

  // Recomputes r = b - A x for every column; columns that miss their target
  // run again, at most a few times (then the target is out of reach).
  void confirm() {
    residual();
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
      // a norm that overflowed shows nothing done
      const double xn = std::sqrt(s[3 * c + 2]);
      return xn > 0 && std::isfinite(xn) ? rn / (tau_ * margin_ * xn) : kInf;
    }
    return rn / (tau_ * bnorm_[c]);
  }

  const CscView A_;
  const arma::mat& B_;  // the right-hand sides, which outlive the solver
  const uword n_, k_, kb_;
  const double margin_, tau_;
  const uword nchunks_;
  std::vector<Group> group_;
  bool uniform_ = true;
  double offval_ = 0;
  // In huge pages (big_memory.h): the product reads the directions at the
  // rows of the neighbours, in no order, and from 4 KB pages nearly every
  // read of a large system would also miss the address cache.
  BigVector<double> x_, r_, q_;
  BigVector<float> p_;
  std::vector<double> dinv_, diag_, rho_, alpha_, beta_, bnorm_, scale_;
  double dinv_max_ = 0;
  std::vector<char> active_;
  std::vector<uword> all_;
  uword running_ = 0;
  uword it_ = 0;
  int restarts_ = 0;
  double worst_ = kInf, first_worst_ = kInf;
  bool breakdown_ = false;
  bool stalled_ = false;
};

BlockCg::BlockCg(const CscView& rows, const arma::mat& B,
                 const arma::mat* start, double margin, double tau)
    : impl_(std::make_unique<Impl>(rows, B, start, margin, tau)) {}
BlockCg::~BlockCg() = default;
bool BlockCg::run(uword until, bool verbose) { return impl_->run(until, verbose); }
double BlockCg::remaining() const { return impl_->remaining(); }
uword BlockCg::iterations() const { return impl_->iterations(); }
bool BlockCg::breakdown() const { return impl_->breakdown(); }
arma::mat BlockCg::solution() { return impl_->solution(); }

}  // namespace tarnwick
