// The sparse solve engine: the measured system (solve_shape.cpp) solved as
// the cost model plans, by conjugate gradients, sparse Cholesky or the dense
// solve, bordered systems, the strict solve of the sparse-input entries, and
// sparse_solve itself.
#include "sparse_solve.h"

#include "blas_threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#ifdef _OPENMP
#include <omp.h>
#endif

using arma::uword;

namespace tarnwick {

namespace {

// A sparse Cholesky factor of A, ordered and counted; it fits when its
// entries are within `cap`.
struct Counted {
  std::unique_ptr<SparseFactor> factor;
  FactorCount count;
};

Counted count_factor(const CscView& A, double cap, bool verbose = false) {
  const auto started = std::chrono::steady_clock::now();
  Counted f;
  f.factor.reset(new SparseFactor(A));
  f.count = {f.factor->nnz() <= cap, f.factor->nnz(), f.factor->flops()};
  if (verbose) {
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - started;
    Rcpp::Rcout << "sparse_solve: counted a Cholesky factor of "
                << num(f.count.nnz) << " entries and " << num(f.count.flops)
                << " flops in " << num(took.count()) << " s" << std::endl;
  }
  return f;
}

bool strict(const Options& o) { return o.policy == Policy::Strict; }

// Bytes a Cholesky factor of nnz entries takes with its solve of k columns:
// values and row indices, half as much again for a supernodal layout's
// padding, and the right-hand sides, the solution and CHOLMOD's copy.
double factor_bytes(double nnz, uword n, uword k) {
  return 1.5 * nnz * (sizeof(double) + sizeof(int)) +
         3.0 * double(n) * double(k) * sizeof(double);
}

// Whether the factor fits in the machine's physical memory; where it does
// not, the error says what it needs. `iterations`: those conjugate
// gradients took before the factor was asked for.
bool factor_fits_memory(double nnz, uword n, uword k, uword iterations) {
  const double bytes = factor_bytes(nnz, n, k);
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  double physical = pages > 0 && page > 0 ? double(pages) * double(page) : kInf;
  // an address-space limit on the process counts too
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    physical = std::min(physical, double(limit.rlim_cur));
  }
  if (std::isfinite(bytes) && bytes <= physical) return true;
  throw std::runtime_error(
      "sparse_solve(): conjugate gradients did not converge in " +
      num(iterations) + " iterations, and the Cholesky factor of this " +
      num(n) + "-row system needs " +
      (std::isfinite(bytes) ? "about " + num(bytes / 1e9) + " GB"
                            : std::string("more entries than can be indexed")) +
      ", more than the " + num(physical / 1e9) +
      " GB of memory this process may have");
}

[[noreturn]] void not_definite(const std::string& why) {
  throw std::invalid_argument(
      "sparse_solve(): the system matrix is not symmetric positive "
      "definite: " + why);
}

// How a solve opens as its plan says: the factor counted (none where it
// opens with CG), whether CG runs (first as a probe whose rate decides) and
// whether the dense solve is taken instead.
struct Opened {
  Counted an;
  bool use_cg = false, probing = false, dense = false;
};

Opened open_solve(const CscView& A, const SolveShape& shape, const SolveCosts& cost,
                  const Plan& plan, bool verbose) {
  Opened o;
  o.use_cg = plan.opening == Opening::Cg || plan.opening == Opening::CgProbe;
  switch (plan.opening) {
    case Opening::AccurateFactor:
      o.an = count_factor(A, plan.factor_cap, verbose);
      o.an.count.fits = accurate_factor_fits(o.an.count);
      o.use_cg = !o.an.count.fits;
      break;
    case Opening::CountFactor: {
      o.an = count_factor(A, plan.factor_cap, verbose);
      const PlanarStep step = planar_step(shape, cost, o.an.count);
      o.use_cg = step != PlanarStep::Factor;
      o.probing = step == PlanarStep::CgProbe;
      o.dense = !o.use_cg && !o.an.count.fits;
      break;
    }
    case Opening::Cholesky:
      o.an = count_factor(A, plan.factor_cap, verbose);
      break;
    case Opening::Dense:
      o.dense = true;
      break;
    default:
      break;
  }
  return o;
}

// Solves A X = B (A n x n, accepted by the caller) by conjugate gradients or
// sparse Cholesky as the cost model plans (solve_cost.cpp): this function
// only measures (the graph's shape, a factor's size, the rate of a short
// run) and follows the plan. Returns false when the dense solve should be
// used instead.
bool methods_as_given(const CscView& A, const arma::mat& B,
                      const Certificate& c, const Options& o, arma::mat& X,
                      Report* rep) {
  const uword n = A.n, k = B.n_cols;
  const bool bounded = c.strict && c.lead == n;
  const SolveShape shape = measured_shape(A, c, o, k);
  if (rep) rep->kappa = c.kappa();
  const SolveCosts cost = solve_costs(shape);
  const Plan plan = open_plan(shape, cost);
  if (plan.opening == Opening::Dense) return false;

  Opened open = open_solve(A, shape, cost, plan, o.verbose);
  if (open.dense) return false;
  Counted& an = open.an;
  const bool use_cg = open.use_cg, probing = open.probing;

  bool done = false;
  std::unique_ptr<BlockCg> cg;
  Csc At;
  if (use_cg) {
    if (c.asym > 0) At = transpose(A);
    cg.reset(new BlockCg(c.asym > 0 ? At.view() : A, B, o.start,
                         bounded ? c.margin : 0.0, shape.tau));
    done = cg->run(uword(first_run_iterations(plan, an.count, probing)), o.verbose);
    if (!done && o.method == Method::Auto && !cg->breakdown() &&
        (probing || !an.count.fits)) {
      const double budget =
          an.count.fits ? 0
                        : probe_factor_budget(shape, cost, double(cg->iterations()),
                                              cg->remaining());
      if (budget > 0) {
        // a factor counted already is weighed again under the new cap
        const double cap = factor_cap(shape, budget);
        if (an.factor) {
          an.count.fits = an.count.nnz <= cap;
        } else {
          an = count_factor(A, cap);
        }
      }
      const double until =
          probe_continue_to(shape, cost, an.count,
                            double(cg->iterations()), cg->remaining());
      if (until > 0) done = cg->run(uword(until), o.verbose);
    }
    if (cg->breakdown()) {
      if (strict(o)) {
        not_definite("conjugate gradients met a direction of non-positive curvature");
      }
      return false;
    }
  }
  if (done) {
    X = cg->solution();
    if (rep) {
      rep->method = "cg";
      rep->iterative = true;
      rep->iterations = cg->iterations();
    }
    return true;
  }
  if (!done && strict(o) && !an.count.fits) {
    // Conjugate gradients did not get there and there is no dense solve to
    // fall back on: the factor is taken whenever it fits in memory.
    if (!an.factor) {
      try {
        an = count_factor(A, kInf);
      } catch (const std::bad_alloc&) {
        throw std::runtime_error(
            "sparse_solve(): conjugate gradients did not converge, and the "
            "memory to count the Cholesky factor of this " + num(n) +
            "-row system could not be had");
      }
    }
    an.count.fits = factor_fits_memory(an.count.nnz, n, k, cg ? cg->iterations() : 0);
  }
  if (takes_cholesky(shape, cost, an.count)) {
    if (o.verbose) {
      Rcpp::Rcout << "sparse_solve: Cholesky factor with " << num(an.count.nnz)
                  << " entries for " << n << " rows"
                  << (an.factor->reused() ? ", its ordering kept from the last" : "")
                  << std::endl;
    }
    bool factorised;
    try {
      factorised = an.factor->factorise();
    } catch (const std::bad_alloc&) {
      throw std::runtime_error(
          "sparse_solve(): the Cholesky factor of this " + num(n) +
          "-row system needs about " + num(factor_bytes(an.count.nnz, n, k) / 1e9) +
          " GB, and that much memory could not be had");
    }
    if (factorised) {
      X = an.factor->solve(B);
      if (rep) {
        rep->method = "cholesky";
        rep->factor_nnz = an.count.nnz;
        rep->factor_flops = an.count.flops;
        rep->supernodal = an.factor->supernodal();
        rep->logdet = an.factor->log_determinant();
      }
      keep_factor(std::move(an.factor));
      return true;
    }
    if (strict(o)) not_definite("its Cholesky factorisation meets a non-positive pivot");
    return false;
  }
  if (strict(o)) {
    throw std::runtime_error(
        "sparse_solve(): conjugate gradients did not converge in " +
        num(cg ? cg->iterations() : uword(0)) +
        " iterations and the Cholesky factor is too large");
  }
  return false;
}

// Exponents of two beyond which a system is brought near 1 before it is
// solved: the iterative solve's norms square its values, and a Cholesky
// factor's pivots of a matrix scaled by 1e-300 are subnormal.
constexpr int kScaleSlack = 64;

int exponent_of(double v) {
  return v > 0 && std::isfinite(v) ? std::ilogb(v) : 0;
}

// The largest absolute value of column j of B, read in place.
double largest_abs(const arma::mat& B, uword j) {
  const double* b = B.colptr(j);
  double m = 0;
  for (uword i = 0; i < B.n_rows; ++i) m = std::max(m, std::abs(b[i]));
  return m;
}

// methods_as_given on a system whose scale (A's 1-norm, or the largest value
// of a column of B) is beyond 2^+-64: A and every column of B are scaled by
// powers of two to near 1, which changes no rounding, and the solution is
// scaled back. Systems near 1 are solved as they are, without copies.
bool sparse_methods(const CscView& A, const arma::mat& B, const Certificate& c,
                    const Options& o, arma::mat& X, Report* rep) {
  const uword k = B.n_cols;
  const int ea = exponent_of(c.norm1);
  std::vector<int> eb(k);
  bool far = std::abs(ea) > kScaleSlack;
  for (uword j = 0; j < k; ++j) {
    eb[j] = exponent_of(largest_abs(B, j));
    far = far || std::abs(eb[j]) > kScaleSlack;
  }
  if (!far) return methods_as_given(A, B, c, o, X, rep);
  const double sa = std::ldexp(1.0, -ea);
  // A's pattern as it is, its values scaled
  BigVector<double> xs(A.x, A.x + A.nnz());
  for (double& v : xs) v *= sa;
  const CscView As{A.n, A.p, A.i, xs.data()};
  Certificate cs = c;
  cs.norm1 *= sa;
  cs.margin *= sa;
  cs.upper *= sa;
  arma::mat Bs(B), start;
  Options so = o;
  // a start of another shape is not used (the iterative solve ignores it)
  so.start = nullptr;
  if (o.start && o.start->n_rows == B.n_rows && o.start->n_cols == k) {
    start = *o.start;
    so.start = &start;
  }
  for (uword j = 0; j < k; ++j) {
    Bs.col(j) *= std::ldexp(1.0, -eb[j]);
    if (so.start) start.col(j) *= std::ldexp(1.0, ea - eb[j]);
  }
  if (!methods_as_given(As, Bs, cs, so, X, rep)) return false;
  for (uword j = 0; j < k; ++j) X.col(j) *= std::ldexp(1.0, eb[j] - ea);
  // |A| = |As| / sa^n
  if (rep) rep->logdet += double(A.n) * ea * std::log(2.0);
  return true;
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
    // |A| = |A11| |S|, S positive definite (inverted above)
    rep->logdet += arma::log_det_sympd(arma::symmatu(S));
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

// The LAPACK solve of A X = B with A densified.
arma::mat densified_solve(const arma::sp_mat& A, const arma::mat& B) {
  reserve_dense_solve(A.n_rows, B.n_cols);
  return tarnwick::dense_solve(arma::mat(A), B);
}

// The dense solve of a system shown symmetric positive definite: its
// Cholesky factor, made in place in the one dense copy (the general solve
// copies the matrix again and takes twice the flops). Should the factor meet
// a non-positive pivot after all, the general solve.
arma::mat densified_spd_solve(const arma::sp_mat& A, const arma::mat& B) {
  const uword n = A.n_rows;
  reserve_dense_solve(n, B.n_cols);
  arma::mat D(A);
  arma::mat X(B);
  char lower = 'L';
  arma::blas_int rows = static_cast<arma::blas_int>(n);
  arma::blas_int k = static_cast<arma::blas_int>(B.n_cols);
  arma::blas_int info = 0;
  Rcpp::checkUserInterrupt();
  {
    const BlasThreadLimit threads(dense_blas_threads(n, B.n_cols));
    arma::lapack::posv(&lower, &rows, &k, D.memptr(), &rows, X.memptr(),
                       &rows, &info);
  }
  Rcpp::checkUserInterrupt();
  if (info == 0) return X;
  D.reset();  // the general solve makes its own copies
  return dense_solve(arma::mat(A), B);
}

// How a system fared with the certified solve.
enum class Certified {
  No,        // not shown symmetric positive definite
  Solved,    // solved sparsely into X
  DenseSpd,  // shown symmetric positive definite; the dense solve is cheaper
};

// Solves a certified system sparsely into X where that is the cheaper; X is
// untouched otherwise.
Certified try_certified(const arma::sp_mat& A, const arma::mat& B,
                        const Options& o, arma::mat& X, Report* rep) {
  const uword n = A.n_rows;
  if (n == 0 || A.n_cols != n || B.n_rows != n || B.n_cols == 0 ||
      !B.is_finite()) {
    return Certified::No;
  }
  const Certificate c = certify(view_of(A), std::min(kBorderMax, n / 8), false);
  const bool ok = c.fault.empty() && c.strict && c.kappa() <= kKappaMax &&
                  c.asym * c.kappa() <= 1e-11;
  if (!ok) return Certified::No;
  // strictly dominant throughout with a positive diagonal, and exactly
  // symmetric
  const bool spd = c.lead == n && c.asym == 0;
  if (o.method == Method::Dense) return spd ? Certified::DenseSpd : Certified::No;
  if (c.lead < n) {
    return bordered_solve(A, B, c, o, X, rep) ? Certified::Solved
                                              : Certified::No;
  }
  if (sparse_methods(view_of(A), B, c, o, X, rep)) return Certified::Solved;
  return spd ? Certified::DenseSpd : Certified::No;
}

}  // namespace

// Armadillo's dense solve with its default options (singular systems warn
// and are solved approximately), with an interrupt acted on just before and
// just after it: the solve itself runs in the BLAS and cannot be
// interrupted.
arma::mat dense_solve(const arma::mat& A, const arma::mat& B) {
  // A system without rows has the empty solution (Armadillo would warn that
  // it is singular).
  if (A.n_rows == 0 && A.n_cols == 0 && B.n_rows == 0) {
    return arma::mat(0, B.n_cols);
  }
  reserve_dense_solve(A.n_rows, B.n_cols);
  Rcpp::checkUserInterrupt();
  arma::mat X;
  bool solved;
  {
    const BlasThreadLimit threads(
        dense_blas_threads(A.n_rows, B.n_cols, DenseFactor::Lu));
    solved = arma::solve(X, A, B);
  }
  if (!solved) throw std::runtime_error("spsolve(): solution not found");
  Rcpp::checkUserInterrupt();
  return X;
}

// The solve behind sparse_solve: certified systems sparsely, or where the
// dense solve is the cheaper through their dense Cholesky factor; everything
// else by the general LAPACK solve, warnings included.
arma::mat solve_certified(const arma::sp_mat& A, const arma::mat& B,
                          const Options& o, Report* rep) {
  arma::mat X;
  const Certified got = try_certified(A, B, o, X, rep);
  if (got == Certified::Solved) return X;
  if (o.method != Method::Auto && o.method != Method::Dense) {
    throw std::invalid_argument(
        std::string("sparse_solve(): the system is not certified for method '") +
        (o.method == Method::Cg ? "cg" : "cholesky") + "'");
  }
  if (rep) rep->method = "dense";
  return got == Certified::DenseSpd ? densified_spd_solve(A, B)
                                    : densified_solve(A, B);
}

// The solve of the sparse-input entries: nothing is densified, and a system
// that is not shown symmetric positive definite is an error.
arma::mat solve_strict(const CscView& A, const arma::mat& B, const Options& o,
                       Report* rep) {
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
  if (n == 0 || B.n_cols == 0) return arma::mat(n, B.n_cols, arma::fill::zeros);
  const Certificate c = certify(A, 0, o.symmetric);
  if (!c.fault.empty()) not_definite(c.fault);
  if (c.asym > 1e-12) {
    not_definite("it is not symmetric (its antisymmetric part has 1-norm " +
                 num(c.asym) + " relative to its own)");
  }
  if (!c.strict && c.weak) {
    const uword bad = singular_block(A);
    if (bad < n) {
      throw SingularSystem(
          "sparse_solve(): the system matrix is not symmetric positive "
          "definite: it is singular: no row of the connected block of row " +
          num(bad + 1) +
          " exceeds its off-diagonal entries on the diagonal (a network "
          "component that carries no positive weight)",
          bad);
    }
  }
  Options so = o;
  so.policy = Policy::Strict;
  if (so.method == Method::Dense) so.method = Method::Auto;
  arma::mat X;
  // The strict plans never end in the dense solve; should one ever, that is
  // a fault here, not a zero solution.
  if (!sparse_methods(A, B, c, so, X, rep)) {
    throw std::logic_error(
        "sparse_solve(): no sparse method was left for a strict solve");
  }
  return X;
}

std::unique_ptr<SparseFactor> planned_factor(const CscView& A, uword k,
                                             const Options& o) {
  Options so = o;
  so.policy = Policy::Strict;
  if (so.method == Method::Dense) so.method = Method::Auto;
  const Certificate c = certify(A, 0, so.symmetric);
  if (!c.fault.empty()) not_definite(c.fault);
  const SolveShape shape = measured_shape(A, c, so, k);
  const SolveCosts cost = solve_costs(shape);
  const Plan plan = open_plan(shape, cost);
  Opened open = open_solve(A, shape, cost, plan, so.verbose);
  if (open.use_cg || open.dense || !open.an.factor || !open.an.count.fits) return nullptr;
  return std::move(open.an.factor);
}

// The fits eliminate the intercepts without cancellation (see
// reduce_to_nodes), so a relative error of 1e-10 in the solve carries over
// to the coefficients as it is; L has been checked symmetric.
Method method_named(const std::string& name) {
  if (name == "auto") return Method::Auto;
  if (name == "dense") return Method::Dense;
  if (name == "cg") return Method::Cg;
  if (name == "cholesky") return Method::Cholesky;
  throw std::invalid_argument(
      "method must be one of auto, dense, cg, cholesky, not '" + name + "'");
}

Options fit_options(bool verbose) {
  Options o;
  o.policy = Policy::Strict;
  o.verbose = verbose;
  o.tol = 1e-10;
  o.symmetric = true;
  return o;
}

}  // namespace tarnwick

using tarnwick::Options;

arma::mat sparse_solve(const arma::sp_mat& A, const arma::mat& B,
                       const arma::mat* start) {
#ifdef TARNWICK_DENSE_SOLVES
  // A build for benchmarks: every system takes the LAPACK solve.
  return tarnwick::densified_solve(A, B);
#else
  Options o;
  o.start = start;
  return tarnwick::solve_certified(A, B, o, nullptr);
#endif
}

namespace tarnwick {

arma::mat solve_spd(const CscView& A, const arma::mat& B, const Options& o,
                    Report* rep) {
  if (o.policy == Policy::Strict) return solve_strict(A, B, o, rep);
  if (A.n == 0) return arma::mat(0, B.n_cols);
  // The dense-input routines' systems, as Armadillo's sparse matrix.
  const uword nnz = A.nnz();
  arma::uvec ri(nnz), cp(A.n + 1);
  std::copy(A.i, A.i + nnz, ri.begin());
  std::copy(A.p, A.p + A.n + 1, cp.begin());
  const arma::sp_mat As(ri, cp, arma::vec(A.x, nnz), A.n, A.n);
  return sparse_solve(As, B, o.start);
}

}  // namespace tarnwick
