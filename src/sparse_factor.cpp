// The sparse Cholesky factor of a symmetric positive definite system: a
// fill-reducing (approximate minimum degree) ordering, the factor's size
// counted from it, and the factorisation, supernodal where the fronts are
// large enough for dense kernels to pay (on one BLAS thread where they are
// small). The arithmetic is CHOLMOD's, as built into the Matrix package and
// registered there for other packages.
#include "sparse_solve.h"

#include <cholmod.h>

#include "blas_threads.h"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tarnwick {

namespace {

[[noreturn]] void failed(const cholmod_common& c, const char* step) {
  if (c.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(std::string("sparse Cholesky: ") + step +
                           " failed (status " + std::to_string(c.status) +
                           ")");
}

}  // namespace

class SparseFactor::Impl {
 public:
  cholmod_common c;
  cholmod_sparse lower;  // A's lower triangle, over A's own arrays
  cholmod_factor* L = nullptr;

  explicit Impl(const CscView& A) {
    M_R_cholmod_start(&c);
    // Failures come back as a status, read after each call; CHOLMOD must
    // not raise R errors through this C++ code.
    c.error_handler = nullptr;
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
  // False where the factor is too large for CHOLMOD's integer indices.
  bool analyse(int supernodal) {
    if (L) M_cholmod_free_factor(&L, &c);
    c.supernodal = supernodal;
    L = M_cholmod_analyze(&lower, &c);
    if (c.status == CHOLMOD_TOO_LARGE) return false;
    if (!L || c.status < CHOLMOD_OK) failed(c, "the ordering");
    return true;
  }
};

SparseFactor::SparseFactor(const CscView& A) : impl_(new Impl(A)) {
  // A simplicial analysis counts the factor without laying out supernodes,
  // whose index arrays alone can be large for a factor too big to make. A
  // factor beyond the indices counts as infinite, and so never fits.
  if (impl_->analyse(CHOLMOD_SIMPLICIAL)) {
    nnz_ = impl_->c.lnz;
    flops_ = impl_->c.fl;
  } else {
    nnz_ = flops_ = kInf;
  }
}

SparseFactor::~SparseFactor() = default;

bool SparseFactor::factorise() {
  Impl& f = *impl_;
  if (!f.L) throw std::logic_error("sparse Cholesky: no analysis to factorise");
  // Where CHOLMOD's rule (flops per factor entry) finds supernodes worth it,
  // the ordering found is kept and the analysis redone with them; where it
  // does not, the analysis that counted the factor is the one it would
  // make again, and is factorised as it is.
  if (flops_ >= f.c.supernodal_switch * nnz_) {
    std::vector<int> perm(static_cast<const int*>(f.L->Perm),
                          static_cast<const int*>(f.L->Perm) + f.L->n);
    M_cholmod_free_factor(&f.L, &f.c);
    f.c.supernodal = CHOLMOD_AUTO;
    f.c.nmethods = 1;
    f.c.method[0].ordering = CHOLMOD_GIVEN;
    f.c.postorder = 1;
    f.L = M_cholmod_analyze_p(&f.lower, perm.data(), nullptr, 0, &f.c);
    if (!f.L || f.c.status < CHOLMOD_OK) failed(f.c, "the analysis");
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
