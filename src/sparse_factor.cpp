// The sparse Cholesky factor of a symmetric positive definite system: a
// fill-reducing (approximate minimum degree) ordering, the factor's size
// counted from it, and the factorisation, supernodal where the fronts are
// large enough for dense kernels to pay (on one BLAS thread where they are
// small). The arithmetic is CHOLMOD's, as built into the Matrix package and
// registered there for other packages.
#include "sparse_solve.h"

#include <R_ext/Rdynload.h>
#include <cholmod.h>

#include "blas_threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace tarnwick {

namespace {

[[noreturn]] void failed(const cholmod_common& c, const char* step) {
  if (c.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(std::string("sparse Cholesky: ") + step +
                           " failed (status " + std::to_string(c.status) +
                           ")");
}

void start(cholmod_common& c) {
  M_R_cholmod_start(&c);
  // Failures come back as a status, read after each call; CHOLMOD must
  // not raise R errors through this C++ code.
  c.error_handler = nullptr;
}

// The first entry of column j of A on or below the diagonal.
int lower_start(const CscView& A, uword j) {
  return static_cast<int>(
      std::lower_bound(A.i + A.p[j], A.i + A.p[j + 1], static_cast<int>(j)) - A.i);
}

}  // namespace

// The symbolic analysis of one pattern, kept for the next factor of the
// same pattern (the steps of a reweighted fit, the lambdas of a search,
// the folds of a path): the pattern's lower triangle, which is all that
// CHOLMOD reads, the simplicial analysis that counts the factor (with its
// ordering), and the supernodal layout once a factor has been laid out so.
// A factor takes copies of these, so that the cache may move on to another
// pattern while a factor of this one is in use.
class Analysis {
 public:
  Analysis(const CscView& A) : n(A.n) {
    start(c);
    p.assign(n + 1, 0);
    for (uword j = 0; j < n; ++j) {
      p[j + 1] = p[j] + (A.p[j + 1] - lower_start(A, j));
    }
    i.resize(p[n]);
    for (uword j = 0; j < n; ++j) {
      const int t = lower_start(A, j);
      std::copy(A.i + t, A.i + A.p[j + 1], i.begin() + p[j]);
    }
  }
  ~Analysis() {
    if (simplicial) M_cholmod_free_factor(&simplicial, &c);
    if (supernodes) M_cholmod_free_factor(&supernodes, &c);
    M_cholmod_finish(&c);
  }
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  // Whether the lower triangle of A has exactly this pattern.
  bool matches(const CscView& A) const {
    if (A.n != n) return false;
    for (uword j = 0; j < n; ++j) {
      const int t = lower_start(A, j), count = A.p[j + 1] - t;
      if (count != p[j + 1] - p[j] ||
          !std::equal(A.i + t, A.i + A.p[j + 1], i.begin() + p[j])) {
        return false;
      }
    }
    return true;
  }

  uword n;
  BigVector<int> p, i;
  cholmod_common c;
  // Symbolic factors (CHOLMOD_PATTERN); the simplicial one is null where
  // the factor is beyond CHOLMOD's integer indices (counts infinite).
  cholmod_factor* simplicial = nullptr;
  cholmod_factor* supernodes = nullptr;
  double lnz = kInf, fl = kInf;
};

namespace {

// The analysis of the last pattern factorised, shared by the factors made
// from it. The lock covers the cache and every Analysis (their common
// and the supernodal layout added to one).
std::mutex analysis_lock;
std::shared_ptr<Analysis> last_analysis;

// A copy of the symbolic factor F, made with (and to be freed with) c.
cholmod_factor* copy_of(cholmod_factor* F, cholmod_common& c) {
  cholmod_factor* L = M_cholmod_copy_factor(F, &c);
  if (!L || c.status < CHOLMOD_OK) failed(c, "the copy of the analysis");
  return L;
}

}  // namespace

void release_analyses() {
  std::shared_ptr<Analysis> gone;
  std::lock_guard<std::mutex> hold(analysis_lock);
  gone.swap(last_analysis);
}

class SparseFactor::Impl {
 public:
  cholmod_common c;
  cholmod_sparse lower;  // A's lower triangle, over A's own arrays
  cholmod_factor* L = nullptr;
  std::shared_ptr<Analysis> analysis;
  bool reused = false;  // the analysis was an earlier factor's
  bool refactorised = false;  // computed in a kept factor's place

  explicit Impl(const CscView& A) {
    start(c);
    c.quick_return_if_not_posdef = 1;
    // LL', never LDL' (below, a simplicial factor is set to LL' before it
    // is computed): an indefinite system then meets a non-positive pivot
    // instead of being factorised.
    c.final_ll = 1;
    std::memset(&lower, 0, sizeof lower);
    lower.nrow = lower.ncol = A.n;
    lower.nzmax = A.nnz();
    lower.p = const_cast<int*>(A.p);
    lower.i = const_cast<int*>(A.i);
    lower.x = const_cast<double*>(A.x);
    lower.stype = -1;
    lower.itype = CHOLMOD_INT;
    lower.xtype = CHOLMOD_REAL;
    lower.dtype = CHOLMOD_DOUBLE;
    lower.sorted = 1;
    lower.packed = 1;
  }
  ~Impl() {
    if (L) M_cholmod_free_factor(&L, &c);
    M_cholmod_finish(&c);
  }
  // Takes the analysis of A's pattern from the cache, or makes it (and
  // leaves it there in place of the last one). A simplicial analysis counts
  // the factor without laying out supernodes, whose index arrays alone can
  // be large for a factor too big to make.
  void analyse(const CscView& A) {
    {
      std::lock_guard<std::mutex> hold(analysis_lock);
      if (last_analysis && last_analysis->matches(A)) {
        analysis = last_analysis;
        reused = true;
        if (analysis->simplicial) L = copy_of(analysis->simplicial, c);
        return;
      }
      // another pattern's analysis is let go before this one is made
      last_analysis.reset();
    }
    auto made = std::make_shared<Analysis>(A);
    c.supernodal = CHOLMOD_SIMPLICIAL;
    L = M_cholmod_analyze(&lower, &c);
    if (c.status == CHOLMOD_TOO_LARGE) {
      if (L) M_cholmod_free_factor(&L, &c);
    } else {
      if (!L || c.status < CHOLMOD_OK) failed(c, "the ordering");
      made->lnz = c.lnz;
      made->fl = c.fl;
    }
    std::lock_guard<std::mutex> hold(analysis_lock);
    if (L) made->simplicial = copy_of(L, made->c);
    analysis = made;
    last_analysis = std::move(made);
  }
  // Replaces the simplicial analysis in L by the supernodal layout of its
  // ordering, from the analysis where an earlier factor made it.
  void lay_out_supernodes() {
    {
      std::lock_guard<std::mutex> hold(analysis_lock);
      if (analysis->supernodes) {
        cholmod_factor* S = copy_of(analysis->supernodes, c);
        M_cholmod_free_factor(&L, &c);
        L = S;
        return;
      }
    }
    // the ordering found is kept and the analysis redone with supernodes
    std::vector<int> perm(static_cast<const int*>(L->Perm),
                          static_cast<const int*>(L->Perm) + L->n);
    M_cholmod_free_factor(&L, &c);
    c.supernodal = CHOLMOD_AUTO;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_GIVEN;
    c.postorder = 1;
    L = M_cholmod_analyze_p(&lower, perm.data(), nullptr, 0, &c);
    if (!L || c.status < CHOLMOD_OK) failed(c, "the analysis");
    std::lock_guard<std::mutex> hold(analysis_lock);
    if (!analysis->supernodes) analysis->supernodes = copy_of(L, analysis->c);
  }
};

SparseFactor::SparseFactor(const CscView& A) : impl_(new Impl(A)) {
  // A factor beyond the indices counts as infinite, and so never fits.
  impl_->analyse(A);
  nnz_ = impl_->analysis->lnz;
  flops_ = impl_->analysis->fl;
}

SparseFactor::~SparseFactor() = default;

bool SparseFactor::reused() const { return impl_->reused; }

namespace {

std::mutex keeping_lock;
int keepings = 0;
std::unique_ptr<SparseFactor> kept_factor;

}  // namespace

FactorKeeping::FactorKeeping() {
  std::lock_guard<std::mutex> hold(keeping_lock);
  ++keepings;
}

FactorKeeping::~FactorKeeping() {
  std::unique_ptr<SparseFactor> gone;
  std::lock_guard<std::mutex> hold(keeping_lock);
  if (--keepings == 0) gone.swap(kept_factor);
}

void keep_factor(std::unique_ptr<SparseFactor> f) {
  std::lock_guard<std::mutex> hold(keeping_lock);
  if (keepings > 0) kept_factor.swap(f);
}

std::unique_ptr<SparseFactor> SparseFactor::take_kept() const {
  std::unique_ptr<SparseFactor> f;
  std::lock_guard<std::mutex> hold(keeping_lock);
  if (kept_factor && kept_factor->impl_->analysis == impl_->analysis) {
    f.swap(kept_factor);
  } else {
    kept_factor.reset();
  }
  return f;
}

bool SparseFactor::factorise() {
  Impl& f = *impl_;
  if (!f.L) throw std::logic_error("sparse Cholesky: no analysis to factorise");
  // Where CHOLMOD's rule (flops per factor entry) finds supernodes worth it,
  // the factor is laid out in them; where it does not, the analysis that
  // counted the factor is the one it would make again, and is factorised
  // as it is.
  if (flops_ >= f.c.supernodal_switch * nnz_) {
    // a kept supernodal factor of this analysis is computed again in place
    std::unique_ptr<SparseFactor> kept = take_kept();
    if (kept && kept->impl_->L && kept->impl_->L->is_super &&
        kept->impl_->L->xtype == CHOLMOD_REAL) {
      std::swap(f.c, kept->impl_->c);
      std::swap(f.L, kept->impl_->L);
      f.refactorised = true;
    } else {
      kept.reset();
      f.lay_out_supernodes();
    }
  }
  supernodal_ = f.L->is_super;
  if (!supernodal_ &&
      !M_cholmod_change_factor(CHOLMOD_PATTERN, 1, 0, 1, 1, f.L, &f.c)) {
    failed(f.c, "the analysis");
  }
  const BlasThreadLimit threads(blas_threads());
  if (!M_cholmod_factorize(&f.lower, f.L, &f.c)) failed(f.c, "the factorisation");
  if (f.c.status == CHOLMOD_NOT_POSDEF) return false;
  if (f.c.status < CHOLMOD_OK) failed(f.c, "the factorisation");
  return true;
}

arma::mat SparseFactor::solve(const arma::mat& B) const {
  Impl& f = *impl_;
  const uword n = B.n_rows, k = B.n_cols;
  arma::mat X(n, k);
  if (n == 0 || k == 0) return X;
  cholmod_dense b;
  std::memset(&b, 0, sizeof b);
  b.nrow = n;
  b.ncol = k;
  b.nzmax = n * k;
  b.d = n;
  b.x = const_cast<double*>(B.memptr());
  b.xtype = CHOLMOD_REAL;
  b.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* x;
  {
    const BlasThreadLimit threads(blas_threads());
    x = M_cholmod_solve(CHOLMOD_A, f.L, &b, &f.c);
  }
  if (!x || f.c.status < CHOLMOD_OK) failed(f.c, "the solve");
  std::memcpy(X.memptr(), x->x, sizeof(double) * n * k);
  M_cholmod_free_dense(&x, &f.c);
  return X;
}

double SparseFactor::log_determinant() const {
  const cholmod_factor* F = impl_->L;
  if (!F || !F->is_ll || F->xtype != CHOLMOD_REAL) {
    throw std::logic_error("sparse Cholesky: no LL' factor to take the determinant of");
  }
  const double* x = static_cast<const double*>(F->x);
  double half = 0;  // log|A| / 2: the sum of the logs of L's diagonal
  if (F->is_super) {
    // supernode s holds columns super[s] .. super[s + 1] - 1 as a dense
    // column-major block of pi[s + 1] - pi[s] rows, from x[px[s]]
    const int* super = static_cast<const int*>(F->super);
    const int* pi = static_cast<const int*>(F->pi);
    const int* px = static_cast<const int*>(F->px);
    for (std::size_t s = 0; s < F->nsuper; ++s) {
      const int rows = pi[s + 1] - pi[s];
      for (int j = 0; j < super[s + 1] - super[s]; ++j) {
        half += std::log(x[std::size_t(px[s]) + std::size_t(j) * (rows + 1)]);
      }
    }
  } else {
    // each column's diagonal entry comes first
    const int* p = static_cast<const int*>(F->p);
    for (std::size_t j = 0; j < F->n; ++j) half += std::log(x[p[j]]);
  }
  return 2 * half;
}

}  // namespace tarnwick

// The cached analysis goes with the package's library.
extern "C" void R_unload_tarnwick(DllInfo*) { tarnwick::release_analyses(); }
