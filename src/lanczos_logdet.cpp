// Stochastic Lanczos quadrature of log|diag(c) + lambda L| and of its
// derivative in lambda, every probe's recurrence in one lockstep block.
#include "lanczos_logdet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tarnwick {

namespace {

// Nodes per block of the parallel passes: each block's sums are its own
// and are added in block order, so the estimates do not depend on the
// number of threads.
constexpr uword kNodeBlock = 4096;
// Entries of Kt ahead of a gather at which the direction it will read is
// asked for.
constexpr int kGatherAhead = 16;
// Probes handled as one group in the inner loops (packed arithmetic).
constexpr uword kLanes = 4;
// Columns of L solved at once for the exact trace of K^-1 L.
constexpr uword kTraceColumns = 512;

// The Jacobi-scaled system Kt = D^-1/2 (diag(c) + lambda L) D^-1/2 (K), with
// s = D^-1/2: over L's own pattern where that holds every diagonal entry
// (only the values are new), else over its pattern and the diagonal.
struct Scaled {
  Csc own;
  BigVector<double> x;
  CscView K;
  arma::vec s;
};

Scaled scaled_system(const arma::vec& c, const CscView& L, double lambda) {
  const uword m = L.n;
  arma::vec d = c;
  uword diagonals = 0;
  for (uword j = 0; j < m; ++j) {
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      if (static_cast<uword>(L.i[t]) == j) {
        d(j) += lambda * L.x[t];
        ++diagonals;
      }
    }
  }
  Scaled out;
  out.s.set_size(m);
  for (uword j = 0; j < m; ++j) {
    if (!(d(j) > 0) || !std::isfinite(d(j))) {
      throw std::invalid_argument(
          "the node system is not positive definite: its diagonal entry " +
          num(j + 1) + " is " + num(d(j)) +
          " (a node without weight and without edges)");
    }
    out.s(j) = 1 / std::sqrt(d(j));
  }
  const arma::vec& sc = out.s;
  const auto value = [&](uword i, uword j, double l) {
    return i == j ? 1.0 : lambda * l * sc(i) * sc(j);
  };
  if (diagonals == m) {
    out.x.resize(L.nnz());
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (L.nnz() >= (1u << 16))
#endif
    for (uword j = 0; j < m; ++j) {
      for (int t = L.p[j]; t < L.p[j + 1]; ++t) out.x[t] = value(L.i[t], j, L.x[t]);
    }
    out.K = {m, L.p, L.i, out.x.data()};
    return out;
  }
  Csc& K = out.own;
  K.n = m;
  K.p.assign(m + 1, 0);
  K.i.reserve(L.nnz() + m);
  K.x.reserve(L.nnz() + m);
  for (uword j = 0; j < m; ++j) {
    bool placed = false;
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      const uword i = L.i[t];
      if (i == j) continue;
      if (!placed && i > j) {
        K.i.push_back(static_cast<int>(j));
        K.x.push_back(1.0);
        placed = true;
      }
      K.i.push_back(static_cast<int>(i));
      K.x.push_back(value(i, j, L.x[t]));
    }
    if (!placed) {
      K.i.push_back(static_cast<int>(j));
      K.x.push_back(1.0);
    }
    K.p[j + 1] = static_cast<int>(K.i.size());
  }
  out.K = K.view();
  return out;
}

// Runs body(first, last, sums) over the blocks of m nodes in parallel, each
// block adding to its own k sums, and returns the sums added in block
// order.
template <class Body>
arma::vec block_sums(uword m, uword k, const Body& body) {
  const uword blocks = (m + kNodeBlock - 1) / kNodeBlock;
  arma::mat part(k, blocks, arma::fill::zeros);
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (std::size_t(m) * k >= (1u << 16))
#endif
  for (uword b = 0; b < blocks; ++b) {
    body(b * kNodeBlock, std::min(m, (b + 1) * kNodeBlock), part.colptr(b));
  }
  return arma::sum(part, 1);
}

// w += column j of A times the rows of `from` (kp values a node, side by
// side), a multiple of kLanes.
template <class T>
void add_neighbours(const CscView& A, uword j, const T* from, uword kp, double* w) {
  const int nnz = A.p[A.n];
  for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
    // the neighbours' values are read in the graph's order, which no
    // hardware prefetcher can guess: ask for them ahead
    if (t + kGatherAhead < nnz) {
      const char* ahead =
          reinterpret_cast<const char*>(from + std::size_t(A.i[t + kGatherAhead]) * kp);
      for (uword b = 0; b < kp * sizeof(T); b += 64) __builtin_prefetch(ahead + b);
    }
    const double a = A.x[t];
    const T* pi = from + std::size_t(A.i[t]) * kp;
    for (uword q = 0; q < kp; q += kLanes) {
      for (uword l = 0; l < kLanes; ++l) w[q + l] += a * pi[q + l];
    }
  }
}

// A 64-bit mix of x (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The keys of k probes drawn from `seed`; probe q's sign at node j is
// sign_at(key[q], j).
std::vector<std::uint64_t> probe_keys(uword k, std::uint64_t seed) {
  std::vector<std::uint64_t> key(k);
  for (uword q = 0; q < k; ++q) key[q] = mix(mix(seed) + q);
  return key;
}

inline double sign_at(std::uint64_t key, uword j) {
  return (mix(key + j) >> 63) ? 1.0 : -1.0;
}

// Gauss's quadrature of u' log(A) u from the tridiagonal matrix of the
// Lanczos recurrence started at u (|u|^2 = uu): uu e1' log(T) e1.
double log_quadrature(const std::vector<double>& diag,
                      const std::vector<double>& off, double uu) {
  const uword n = diag.size();
  arma::mat T(n, n, arma::fill::zeros);
  for (uword j = 0; j < n; ++j) {
    T(j, j) = diag[j];
    if (j + 1 < n) T(j, j + 1) = T(j + 1, j) = off[j];
  }
  arma::vec theta;
  arma::mat V;
  if (!arma::eig_sym(theta, V, T)) {
    throw std::runtime_error("eig_sym(): decomposition failed");
  }
  double q = 0;
  for (uword i = 0; i < n; ++i) {
    if (!(theta(i) > 0)) {
      throw std::invalid_argument(
          "the node system is not positive definite: its Lanczos recurrence "
          "meets the eigenvalue " + num(theta(i)));
    }
    q += V(0, i) * V(0, i) * std::log(theta(i));
  }
  return uu * q;
}

}  // namespace

arma::mat probe_signs(uword m, uword k, std::uint64_t seed) {
  const std::vector<std::uint64_t> key = probe_keys(k, seed);
  arma::mat U(m, k);
  for (uword q = 0; q < k; ++q) {
    for (uword j = 0; j < m; ++j) U(j, q) = sign_at(key[q], j);
  }
  return U;
}

uword weightless_node(const arma::vec& c, const CscView& L, double lambda) {
  const uword m = L.n;
  if (lambda == 0) {
    for (uword j = 0; j < m; ++j) {
      if (!(c(j) > 0)) return j;
    }
    return m;
  }
  if (arma::all(c > 0)) return m;
  const std::vector<int> label =
      connected_components(static_cast<int>(m), L.p, L.i, L.x, true);
  const int parts = label.empty() ? 0 : *std::max_element(label.begin(), label.end());
  std::vector<char> weighted(parts, 0);
  for (uword j = 0; j < m; ++j) {
    double diagonal = 0, row = 0;
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      row += L.x[t];
      if (static_cast<uword>(L.i[t]) == j) diagonal = L.x[t];
    }
    const bool excess = row > kExcessRounding * std::abs(diagonal);
    if (c(j) > 0 || excess) weighted[label[j] - 1] = 1;
  }
  for (uword j = 0; j < m; ++j) {
    if (!weighted[label[j] - 1]) return j;
  }
  return m;
}

LogdetProbes lanczos_logdet(const arma::vec& c, const CscView& L, double lambda,
                            uword k, std::uint64_t seed, uword steps, double tol,
                            const std::function<void()>& interrupt) {
  const uword m = L.n;
  if (c.n_elem != m) {
    throw std::invalid_argument("lanczos_logdet(): c needs " + num(m) + " values");
  }
  if (!(lambda > 0)) {
    throw std::invalid_argument("lanczos_logdet(): lambda must be positive");
  }
  LogdetProbes out;
  out.value.zeros(k);
  out.derivative.zeros(k);
  out.steps.zeros(k);
  out.converged.assign(k, 1);
  if (m == 0 || k == 0) return out;
  const Scaled sys = scaled_system(c, L, lambda);
  const CscView K = sys.K;
  const arma::vec& s = sys.s;
  const double diagonal = arma::accu(arma::log(s)) * -2;  // sum log D

  // Each block is kp x m: the probes' values at a node side by side, with
  // zero probes (which take no step) up to a whole number of lanes, so that
  // the loops over the probes run in fixed groups.
  const uword kp = (k + kLanes - 1) / kLanes * kLanes;
  const std::vector<std::uint64_t> key = probe_keys(k, seed);
  // The directions P are held in single precision: the products with Kt,
  // which gather every neighbour's kp values, read half as much memory.
  // Each direction is the rounded one, and Kt P, the residuals and the
  // coefficients are formed from it in double precision: conjugacy is lost
  // to a few 1e-8, far below what the probes' spread and the stopping rule
  // leave, and the estimate stays a fixed function of lambda. The probes
  // themselves are not held: their signs are drawn again where they are
  // read.
  arma::mat R(kp, m), W(kp, m);
  arma::fmat P(kp, m);
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (std::size_t(m) * k >= (1u << 16))
#endif
  for (uword j = 0; j < m; ++j) {
    double* r = R.colptr(j);
    float* p = P.colptr(j);
    for (uword q = 0; q < kp; ++q) {
      r[q] = q < k ? sign_at(key[q], j) : 0.0;
      p[q] = static_cast<float>(r[q]);
    }
  }
  arma::vec rr0(kp, arma::fill::zeros);
  rr0.head(k).fill(double(m));
  arma::vec rr = rr0;
  // the probes' u' x for x the iterate of x = Kt^-1 Ct u (Ct = D^-1 diag(c)),
  // summed over the steps as the iterate is
  arma::vec xcu(kp, arma::fill::zeros);
  const arma::vec cs = c % arma::square(s);
  std::vector<std::vector<double>> diag(kp), off(kp);
  std::vector<char> active(kp, 1);
  arma::vec alpha(kp), beta(kp), last_alpha(kp, arma::fill::zeros),
      last_beta(kp, arma::fill::zeros);
  for (uword q = 0; q < kp; ++q) active[q] = rr0(q) > 0;

  for (uword step = 0; step < steps; ++step) {
    if (std::none_of(active.begin(), active.end(), [](char a) { return a; })) break;
    if (interrupt) interrupt();
    // W = Kt P, and the probes' p'Kt p
    const arma::vec pw = block_sums(m, kp, [&](uword first, uword last, double* sum) {
      for (uword j = first; j < last; ++j) {
        double* w = W.colptr(j);
        std::fill(w, w + kp, 0.0);
        add_neighbours(K, j, P.memptr(), kp, w);
        const float* pj = P.colptr(j);
        for (uword q = 0; q < kp; ++q) sum[q] += pj[q] * w[q];
      }
    });
    for (uword q = 0; q < kp; ++q) {
      alpha(q) = 0;
      if (!active[q]) continue;
      if (!(pw(q) > 0)) {
        throw std::invalid_argument(
            "the node system is not positive definite: its conjugate "
            "gradients meet a direction of curvature " + num(pw(q)));
      }
      alpha(q) = rr(q) / pw(q);
    }
    // R -= alpha W, the new residuals' squares, and p' Ct u (the iterate
    // x itself is not kept: x += alpha p)
    const arma::vec sums = block_sums(m, 2 * kp, [&](uword first, uword last, double* sum) {
      double* pcu = sum + kp;
      for (uword j = first; j < last; ++j) {
        double* r = R.colptr(j);
        const float* p = P.colptr(j);
        const double* w = W.colptr(j);
        const double cj = cs(j);
        for (uword q = 0; q < kp; ++q) {
          r[q] -= alpha(q) * w[q];
          sum[q] += r[q] * r[q];
        }
        for (uword q = 0; q < k; ++q) pcu[q] += cj * p[q] * sign_at(key[q], j);
      }
    });
    const arma::vec rr_new = sums.head(kp);
    xcu += alpha % sums.tail(kp);
    for (uword q = 0; q < kp; ++q) {
      beta(q) = 0;
      if (!active[q]) continue;
      // the Lanczos tridiagonal from the coefficients of conjugate gradients
      diag[q].push_back(1 / alpha(q) +
                        (step ? last_beta(q) / last_alpha(q) : 0.0));
      out.steps(q) = step + 1;
      const bool met = !(rr_new(q) > 0) || std::sqrt(rr_new(q) / rr0(q)) <= tol;
      const bool done = met || step + 1 == steps;
      out.converged[q] = met;
      beta(q) = rr_new(q) / rr(q);
      if (done) {
        active[q] = 0;
        beta(q) = 0;
      } else {
        off[q].push_back(std::sqrt(beta(q)) / alpha(q));
      }
      last_alpha(q) = alpha(q);
      last_beta(q) = beta(q);
      rr(q) = rr_new(q);
    }
    // P = R + beta P (a finished probe's P is no longer read)
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (std::size_t(m) * k >= (1u << 16))
#endif
    for (uword j = 0; j < m; ++j) {
      float* p = P.colptr(j);
      const double* r = R.colptr(j);
      for (uword q = 0; q < kp; ++q) p[q] = static_cast<float>(r[q] + beta(q) * p[q]);
    }
  }

  // With Kt x = u - r, u' Kt^-1 Lt u for the iterate x is
  // x' (Kt - Ct) u / lambda = (u'u - r'u - x' Ct u) / lambda.
  const arma::vec ru = block_sums(m, kp, [&](uword first, uword last, double* sum) {
    for (uword j = first; j < last; ++j) {
      const double* r = R.colptr(j);
      for (uword q = 0; q < k; ++q) sum[q] += r[q] * sign_at(key[q], j);
    }
  });
  for (uword q = 0; q < k; ++q) {
    out.value(q) = diagonal + (diag[q].empty() ? 0.0 : log_quadrature(diag[q], off[q], rr0(q)));
    out.derivative(q) = (rr0(q) - ru(q) - xcu(q)) / lambda;
  }
  return out;
}

FactorLogdet factor_logdet(const SparseFactor& F, const CscView& L, const arma::mat& U,
                           bool exact) {
  const uword m = L.n;
  FactorLogdet out;
  out.value = F.log_determinant();
  if (!exact) {
    const arma::mat X = F.solve(U);
    const arma::mat LU = csc_times(L, m, U);
    out.derivative = arma::sum(X % LU, 0).t();
    return out;
  }
  double trace = 0;
  for (uword j0 = 0; j0 < m; j0 += kTraceColumns) {
    const uword b = std::min(m, j0 + kTraceColumns) - j0;
    arma::mat B(m, b, arma::fill::zeros);
    for (uword j = 0; j < b; ++j) {
      for (int t = L.p[j0 + j]; t < L.p[j0 + j + 1]; ++t) B(L.i[t], j) = L.x[t];
    }
    const arma::mat X = F.solve(B);
    for (uword j = 0; j < b; ++j) trace += X(j0 + j, j);
  }
  out.derivative = arma::vec{trace};
  return out;
}

LaplacianLanczos laplacian_lanczos(const CscView& L, uword probes, std::uint64_t seed,
                                   uword steps, const arma::mat& starts,
                                   const std::function<void()>& interrupt) {
  const uword m = L.n;
  if (starts.n_cols && starts.n_rows != m) {
    throw std::invalid_argument("laplacian_lanczos(): starts needs " + num(m) + " rows");
  }
  const uword k = probes + starts.n_cols;
  LaplacianLanczos out;
  out.alpha.zeros(steps, k);
  out.beta.zeros(steps, k);
  out.steps.zeros(k);
  if (m == 0 || k == 0 || steps == 0) return out;
  const uword kp = (k + kLanes - 1) / kLanes * kLanes;
  const std::vector<std::uint64_t> key = probe_keys(probes, seed);
  arma::vec norms(starts.n_cols);
  for (uword s = 0; s < starts.n_cols; ++s) {
    norms(s) = arma::norm(starts.col(s));
    if (!(norms(s) > 0) || !std::isfinite(norms(s))) {
      throw std::invalid_argument("laplacian_lanczos(): start " + num(s + 1) +
                                  " must be finite and not zero");
    }
  }
  // U the current Lanczos vectors, V the previous ones, overwritten by the
  // next (each node's kp values side by side)
  arma::mat U(kp, m), V(kp, m, arma::fill::zeros);
  const double start = 1 / std::sqrt(double(m));
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (std::size_t(m) * k >= (1u << 16))
#endif
  for (uword j = 0; j < m; ++j) {
    double* u = U.colptr(j);
    for (uword q = 0; q < kp; ++q) {
      u[q] = q < probes ? sign_at(key[q], j) * start
             : q < k    ? starts(j, q - probes) / norms(q - probes)
                        : 0.0;
    }
  }
  std::vector<char> active(kp, 0);
  for (uword q = 0; q < k; ++q) active[q] = 1;
  arma::vec a(kp, arma::fill::zeros), b(kp, arma::fill::zeros), scale(kp);
  double top = 0;  // the largest diagonal entry met: the scale of L's spectrum
  for (uword step = 0; step < steps; ++step) {
    if (std::none_of(active.begin(), active.end(), [](char x) { return x; })) break;
    if (interrupt) interrupt();
    // V = L U - b V, and the probes' U'V
    a = block_sums(m, kp, [&](uword first, uword last, double* sum) {
      for (uword j = first; j < last; ++j) {
        double* v = V.colptr(j);
        for (uword q = 0; q < kp; ++q) v[q] = -b(q) * v[q];
        add_neighbours(L, j, U.memptr(), kp, v);
        const double* uj = U.colptr(j);
        for (uword q = 0; q < kp; ++q) sum[q] += uj[q] * v[q];
      }
    });
    // V -= a U, and its squares
    const arma::vec vv = block_sums(m, kp, [&](uword first, uword last, double* sum) {
      for (uword j = first; j < last; ++j) {
        double* v = V.colptr(j);
        const double* u = U.colptr(j);
        for (uword q = 0; q < kp; ++q) {
          v[q] -= a(q) * u[q];
          sum[q] += v[q] * v[q];
        }
      }
    });
    for (uword q = 0; q < kp; ++q) {
      scale(q) = 0;
      if (!active[q]) {
        b(q) = 0;
        continue;
      }
      out.alpha(step, q) = a(q);
      out.steps(q) = step + 1;
      top = std::max(top, std::abs(a(q)));
      b(q) = std::sqrt(vv(q));
      // an invariant Krylov space: the quadrature is exact from here
      if (!(b(q) > 1e-10 * top) || step + 1 == steps) {
        active[q] = 0;
        b(q) = 0;
        continue;
      }
      out.beta(step, q) = b(q);
      scale(q) = 1 / b(q);
    }
    // the next vectors into V, and U's place for the ones after them
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (std::size_t(m) * k >= (1u << 16))
#endif
    for (uword j = 0; j < m; ++j) {
      double* v = V.colptr(j);
      for (uword q = 0; q < kp; ++q) v[q] *= scale(q);
    }
    U.swap(V);
  }
  return out;
}

}  // namespace tarnwick
