// The Gaussian network-cohesion model, written once for every input: the
// observations meet the nodes through a design (the node of each observation
// with its weight, or general sparse Z and W), the intercepts are eliminated
// through one solve of the node system, and the fit, the path basis with its
// steps and the carry-over of intercepts to new nodes are built on that.
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

// Rows per block where the fit's cross-products are gathered a block at a
// time (the blocks' work space stays in cache).
constexpr uword kRowBlock = 4096;
// Entries of L ahead of a gather at which the rows it will read are asked
// for.
constexpr int kGatherAhead = 16;
// Accuracy asked of a solve above which the fit's cross-products are formed
// directly rather than from the centred data.
constexpr double kLooseSolve = 1e-8;

// diag(v) M, for M with as many rows as v; an empty M is returned as it is
// (Armadillo's column views would point nowhere).
arma::mat scale_rows(const arma::mat& M, const arma::vec& v) {
  if (M.n_elem == 0) return M;
  return M.each_col() % v;
}

}  // namespace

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

Shifted shifted_over(const CscView& L, const arma::vec& d, double lambda) {
  Shifted A;
  for (uword j = 0; j < L.n; ++j) {
    bool diagonal = false;
    for (int t = L.p[j]; t < L.p[j + 1] && !diagonal; ++t) {
      diagonal = static_cast<uword>(L.i[t]) == j;
    }
    if (!diagonal) {
      A.own = shifted(L, d, lambda);
      return A;
    }
  }
  // Every diagonal entry is stored: L's pattern serves as it is, and only
  // the values are new (at 10^7 nodes of degree 10, 0.9 GB against 1.4).
  A.pattern = L;
  A.x.resize(L.nnz());
  for (uword j = 0; j < L.n; ++j) {
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      A.x[t] = lambda * L.x[t] + (static_cast<uword>(L.i[t]) == j ? d(j) : 0.0);
    }
  }
  return A;
}

namespace {

// C + lambda L for a sparse C, column by column (row indices stay sorted).
Csc added(const arma::sp_mat& C, const CscView& L, double lambda) {
  C.sync();
  Csc A;
  A.n = L.n;
  A.p.assign(L.n + 1, 0);
  A.i.reserve(L.nnz() + C.n_nonzero);
  A.x.reserve(L.nnz() + C.n_nonzero);
  for (uword j = 0; j < L.n; ++j) {
    uword s = C.col_ptrs[j];
    const uword se = C.col_ptrs[j + 1];
    int t = L.p[j];
    const int te = L.p[j + 1];
    while (s < se || t < te) {
      const uword ci = s < se ? C.row_indices[s] : L.n;
      const uword li = t < te ? static_cast<uword>(L.i[t]) : L.n;
      const uword i = std::min(ci, li);
      double v = 0;
      if (ci == i) v += C.values[s++];
      if (li == i) v += lambda * L.x[t++];
      A.i.push_back(static_cast<int>(i));
      A.x.push_back(v);
    }
    A.p[j + 1] = static_cast<int>(A.i.size());
  }
  return A;
}

}  // namespace

arma::uvec identity_nodes(uword n) {
  return arma::regspace<arma::uvec>(0, n == 0 ? 0 : n - 1).head(n);
}

Design::Design(arma::uvec node_, arma::vec w_, uword m_)
    : node(std::move(node_)), w(std::move(w_)), m(m_) {}

Design::Design(const arma::sp_mat& Z_, const arma::sp_mat& W_)
    : m(Z_.n_cols), Z(&Z_), W(&W_) {
  // Z'W and Z'W Z, in the order whose shape errors the callers expect.
  ZtW = Z_.t() * W_;
  C = ZtW * Z_;
}

Design::Design(const arma::sp_mat& Z_, const arma::mat& W_)
    : m(Z_.n_cols), Z(&Z_), Wd(&W_) {
  if (Z_.n_rows != W_.n_cols) {
    throw shape_error("matrix multiplication", Z_.n_cols, Z_.n_rows,
                      W_.n_rows, W_.n_cols);
  }
}

arma::mat Design::node_system(const CscView& L, double lambda) const {
  // Z'W Z as Z'(W Z); where Z is the identity, W itself.
  const bool identity = sparse_identity(*Z);
  arma::mat A = identity ? *Wd : sp_t_times(*Z, dense_times_sparse(*Wd, *Z));
  if (L.n != m) throw shape_error("addition", m, m, L.n, L.n);
  for (uword j = 0; j < m; ++j) {
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) A(L.i[t], j) += lambda * L.x[t];
  }
  return A;
}

arma::mat Design::sums(const arma::mat& M) const {
  if (dense()) return sp_t_times(*Z, *Wd * M);
  if (general()) {
    // Armadillo's sparse-times-dense product reads through a null pointer
    // when either side is empty.
    if (ZtW.n_nonzero == 0 || M.n_elem == 0) {
      return arma::mat(m, M.n_cols, arma::fill::zeros);
    }
    return arma::mat(ZtW * M);
  }
  arma::mat out = zeros_mat(m, M.n_cols);
  add_sums(M, out, 0);
  return out;
}

arma::mat Design::sums(const arma::mat& A, const arma::mat& B) const {
  if (general()) return arma::join_rows(sums(A), sums(B));
  arma::mat out = zeros_mat(m, A.n_cols + B.n_cols);
  add_sums(A, out, 0);
  add_sums(B, out, A.n_cols);
  return out;
}

// Adds the indicator form's Z'W M to the columns of out from `first` on.
void Design::add_sums(const arma::mat& M, arma::mat& out, uword first) const {
  // An empty matrix has no columns to point into.
  if (out.n_elem == 0 || M.n_elem == 0) return;
  for (uword c = 0; c < M.n_cols; ++c) {
    const double* col = M.colptr(c);
    double* o = out.colptr(first + c);
    for (uword i = 0; i < M.n_rows; ++i) o[node(i)] += w(i) * col[i];
  }
}

void Design::node_means(const arma::mat& X, const arma::mat& Y,
                        const arma::vec& c, arma::mat& means) const {
  const uword n = X.n_rows, p = X.n_cols, k = Y.n_cols;
  means.zeros(m, k + p);
  if (means.n_elem == 0 || n == 0) return;
  arma::vec share(n);
  for (uword i = 0; i < n; ++i) {
    const double cv = c(node(i));
    share(i) = cv > 0 ? w(i) / cv : 0.0;
  }
  for (uword col = 0; col < k + p; ++col) {
    const double* in = col < k ? Y.colptr(col) : X.colptr(col - k);
    double* o = means.colptr(col);
    for (uword i = 0; i < n; ++i) o[node(i)] += share(i) * in[i];
  }
}

void Design::add_centred(const arma::mat& X, const arma::mat& Y,
                         const arma::mat& means, arma::mat& G,
                         arma::mat& R) const {
  const uword n = X.n_rows, p = X.n_cols, k = Y.n_cols;
  if (node.n_elem != n) throw shape_error("subtraction", n, p, node.n_elem, p);
  if (Y.n_rows != n) throw shape_error("subtraction", Y.n_rows, k, n, k);
  if (means.n_rows != m || means.n_cols != k + p) {
    throw shape_error("subtraction", m, k + p, means.n_rows, means.n_cols);
  }
  if (n == 0 || p == 0) return;
  for (uword i0 = 0; i0 < n; i0 += kRowBlock) {
    const uword b = std::min(n, i0 + kRowBlock) - i0;
    arma::mat Xc(b, p), WXc(b, p), Yc(b, k);
    for (uword c = 0; c < p + k; ++c) {
      const bool x = c < p;
      const double* in = x ? X.colptr(c) + i0 : Y.colptr(c - p) + i0;
      const double* mean = means.colptr(x ? k + c : c - p);
      double* out = x ? Xc.colptr(c) : Yc.colptr(c - p);
      for (uword i = 0; i < b; ++i) out[i] = in[i] - mean[node(i0 + i)];
      if (x) {
        double* wout = WXc.colptr(c);
        for (uword i = 0; i < b; ++i) wout[i] = w(i0 + i) * out[i];
      }
    }
    G += WXc.t() * Xc;
    R += WXc.t() * Yc;
  }
}

arma::mat Design::weighted(const arma::mat& M) const {
  if (dense()) return Wd->t() * M;
  if (general()) return sp_t_times(*W, M);
  return scale_rows(M, w);
}

arma::mat Design::expand(const arma::mat& a) const {
  if (general()) {
    if (Z->n_nonzero == 0 || a.n_elem == 0) {
      return arma::mat(Z->n_rows, a.n_cols, arma::fill::zeros);
    }
    return arma::mat(*Z * a);
  }
  return a.rows(node);
}

namespace {

// S'L M for L (m x m, compressed columns), S the s columns of `from` from
// `first` on (m x s) and M (m x c), in one pass over L: row j of L'S is
// gathered from column j of L out of S's rows (held row-major, so each
// neighbour is s contiguous values) and met at once with row j of M. Each
// block of kRowBlock columns of L sums into its own s x c part, and the
// parts are added in block order: the result does not depend on the
// number of threads.
arma::mat cross_through(const arma::mat& from, uword first, uword s,
                        const CscView& L, const arma::mat& M) {
  if (from.n_rows != L.n || first + s > from.n_cols) {
    throw shape_error("matrix multiplication", s, from.n_rows, L.n, L.n);
  }
  if (M.n_rows != L.n) {
    throw shape_error("matrix multiplication", s, L.n, M.n_rows, M.n_cols);
  }
  const uword c = M.n_cols, m = L.n;
  arma::mat out(s, c, arma::fill::zeros);
  if (out.n_elem == 0 || m == 0) return out;
  arma::mat St = fresh_mat(s, m);  // the block's rows, as columns
  {
    std::vector<const double*> col(s);
    for (uword q = 0; q < s; ++q) col[q] = from.colptr(first + q);
    double* st = St.memptr();
    for (uword i = 0; i < m; ++i) {
      for (uword q = 0; q < s; ++q) st[std::size_t(i) * s + q] = col[q][i];
    }
  }
  const uword blocks = (m + kRowBlock - 1) / kRowBlock;
  // each block's s x c part, then its s values of the row at hand
  const std::size_t span = std::size_t(s) * (c + 1);
  std::vector<double> part(std::size_t(blocks) * span, 0.0);
  const double* sp = St.memptr();
  const double* mp = M.memptr();
  const int nnz = L.p[m];
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 4) \
    if (std::size_t(m) * s >= (std::size_t(1) << 20))
#endif
  for (uword h = 0; h < blocks; ++h) {
    double* o = part.data() + std::size_t(h) * span;
    double* t = o + std::size_t(s) * c;
    for (uword j = h * kRowBlock; j < std::min(m, (h + 1) * kRowBlock); ++j) {
      std::fill(t, t + s, 0.0);
      for (int e = L.p[j]; e < L.p[j + 1]; ++e) {
        // the neighbours' rows are read in the graph's order, which no
        // hardware prefetcher can guess: ask for them ahead
        if (e + kGatherAhead < nnz) {
          const char* ahead = reinterpret_cast<const char*>(
              sp + std::size_t(L.i[e + kGatherAhead]) * s);
          for (uword b = 0; b < s * sizeof(double); b += 64) {
            __builtin_prefetch(ahead + b);
          }
        }
        const double a = L.x[e];
        const double* sj = sp + std::size_t(L.i[e]) * s;
        for (uword q = 0; q < s; ++q) t[q] += a * sj[q];
      }
      for (uword col = 0; col < c; ++col) {
        const double mj = mp[std::size_t(col) * m + j];
        double* oc = o + std::size_t(col) * s;
        for (uword q = 0; q < s; ++q) oc[q] += t[q] * mj;
      }
    }
  }
  for (uword h = 0; h < blocks; ++h) {
    out += arma::mat(part.data() + std::size_t(h) * span, s, c, false, true);
  }
  return out;
}

}  // namespace

// A M for A (rows x n, compressed columns) and M (n x c).
arma::mat csc_times(const CscView& A, uword rows, const arma::mat& M) {
  arma::mat out(rows, M.n_cols, arma::fill::zeros);
  if (out.n_elem == 0 || M.n_elem == 0) return out;
  for (uword c = 0; c < M.n_cols; ++c) {
    const double* m = M.colptr(c);
    double* o = out.colptr(c);
    for (uword j = 0; j < A.n; ++j) {
      for (int t = A.p[j]; t < A.p[j + 1]; ++t) o[A.i[t]] += A.x[t] * m[j];
    }
  }
  return out;
}

namespace {

// The network fit reduced to the nodes. With C = Z'W Z, U = Z'W X,
// Uy = Z'W Y and A = C + lambda L (m x m), one solve
// S = A^-1 [Uy, U] (m x (k + p)) eliminates the intercepts, leaving
//   G = X'W X + Q - X'W Z SX,  R = X'W Y - X'W Z SY.
// Where C is diagonal (each observation on one node, W diagonal) and L
// symmetric, both are formed without the cancellation of those
// differences: with the node means V = C^+ U, Vy = C^+ Uy and
// Xc = X - Z V, Yc = Y - Z Vy,
//   G = Q + Xc'W Xc + lambda SX' L V,  R = Xc'W Yc + lambda SX' L Vy,
// since U'(C^+ - A^-1) b = lambda (A^-1 U)' L C^+ b for b in the range of
// C. Every observation its own node gives the model on n nodes. S holds
// SY (k columns) then SX (p columns).
struct Reduced {
  arma::mat S, G, R;
};

// Ratio of lambda times the largest degree to the smallest positive node
// weight beyond which the node system is solved recentred: there the
// weights keep fewer than ten of their digits in C + lambda L.
constexpr double kRecentreRatio = 1e6;

// Only a Laplacian without excess on its diagonal is recentred: with one,
// lambda L sees the level of the components it touches, and the summed
// system below no longer holds.
bool recentres(const CscView& L, const arma::vec& c, double lambda) {
  double degree = 0, smallest = kInf;
  for (uword j = 0; j < L.n; ++j) {
    double diagonal = 0, row = 0;
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      if (static_cast<uword>(L.i[t]) == j) diagonal = L.x[t];
      row += L.x[t];
    }
    if (std::abs(row) > kExcessRounding * std::abs(diagonal)) return false;
    degree = std::max(degree, diagonal);
    if (c(j) > 0) smallest = std::min(smallest, c(j));
  }
  return std::isfinite(smallest) && lambda * degree > kRecentreRatio * smallest;
}

// The solution S of (C + lambda L) S = B (C = diag(c)) for a lambda so large
// that C is mostly lost in rounding beside lambda L. Summed over a
// component, the system says sum c_i S_i = sum B_i exactly (the columns of L
// sum to 0), so with each component's weighted level t = sum B / sum c,
// S = t + R where (C + lambda L) R = B - C t and sum c_i R_i = 0. R is
// solved as the system stands and then moved to that constraint: what
// rounding did to C moves R's solution mostly along the component levels,
// where C alone holds the system, and the constraint takes it out; what is
// left is as accurate as a solve on the rest of the spectrum, where lambda L
// holds it. `off_level` receives R.
arma::mat recentred_solve(const CscView& A, const CscView& L,
                          const arma::vec& c, const arma::mat& B,
                          const Options& o, Report* rep, arma::mat& off_level) {
  const uword m = L.n, k = B.n_cols;
  const std::vector<int> label =
      connected_components(static_cast<int>(m), L.p, L.i, L.x, true);
  const int parts =
      label.empty() ? 0 : *std::max_element(label.begin(), label.end());
  arma::vec weight(parts, arma::fill::zeros);
  arma::mat level(parts, k, arma::fill::zeros);
  for (uword i = 0; i < m; ++i) {
    weight(label[i] - 1) += c(i);
    for (uword j = 0; j < k; ++j) level(label[i] - 1, j) += B(i, j);
  }
  for (int q = 0; q < parts; ++q) {
    if (weight(q) > 0) level.row(q) /= weight(q);
  }
  arma::mat rhs = B;
  for (uword i = 0; i < m; ++i) {
    for (uword j = 0; j < k; ++j) rhs(i, j) -= c(i) * level(label[i] - 1, j);
  }
  off_level = solve_spd(A, rhs, o, rep);
  arma::mat drift(parts, k, arma::fill::zeros);
  for (uword i = 0; i < m; ++i) {
    for (uword j = 0; j < k; ++j) drift(label[i] - 1, j) += c(i) * off_level(i, j);
  }
  for (int q = 0; q < parts; ++q) {
    if (weight(q) > 0) drift.row(q) /= weight(q);
  }
  arma::mat S(m, k);
  for (uword i = 0; i < m; ++i) {
    for (uword j = 0; j < k; ++j) {
      off_level(i, j) -= drift(label[i] - 1, j);
      S(i, j) = level(label[i] - 1, j) + off_level(i, j);
    }
  }
  return S;
}

Reduced reduce_to_nodes(const Design& d, const arma::mat& X,
                        const arma::mat& Y, const CscView& L,
                        const arma::mat& Q, double lambda, const Options& o,
                        Report* rep = nullptr) {
  const uword m = L.n, p = X.n_cols;
  if (p > 0 && (Q.n_rows != p || Q.n_cols != p)) {
    throw shape_error("addition", p, p, Q.n_rows, Q.n_cols);
  }
  const uword k = Y.n_cols;
  // [Uy, U]; in the symmetric indicator form it becomes the node means
  arma::mat UB = d.sums(Y, X);
  Reduced r;
  if (d.general()) {
    if (d.dense()) {
      r.S = dense_solve(d.node_system(L, lambda), UB);
      if (rep) rep->method = "dense";
    } else {
      const Csc A = added(d.gram(), L, lambda);
      r.S = solve_spd(A.view(), UB, o, rep);
    }
    if (p == 0) {  // no coefficients: G and R are empty
      r.R.zeros(0, k);
      return r;
    }
    // X'W Z as (Z'(W'X))', for a W that need not be symmetric.
    const arma::mat WtX = d.weighted(X);
    const arma::mat XtWZ = sp_t_times(d.z(), WtX).t();
    r.G = WtX.t() * X - XtWZ * r.S.tail_cols(p) + Q;
    r.R = WtX.t() * Y - XtWZ * r.S.head_cols(k);
    return r;
  }
  const arma::vec c = d.sums(arma::ones<arma::vec>(X.n_rows));
  const Shifted A = shifted_over(L, c, lambda);
  // The part of S off each component's level: S itself, or where the
  // solve is recentred, S less its component levels.
  arma::mat off_level;
  const bool recentre =
      o.symmetric && o.tol <= kLooseSolve && recentres(L, c, lambda);
  if (recentre) {
    r.S = recentred_solve(A.view(), L, c, UB, o, rep, off_level);
  } else {
    r.S = solve_spd(A.view(), UB, o, rep);
  }
  if (p == 0) {
    r.R.zeros(0, k);
    return r;
  }
  const arma::subview<double> SX = r.S.tail_cols(p);
  // The centred form below is for exact solves; a solve asked only for a
  // few digits (a step of the logistic fit far from its limit) takes the
  // direct form, whose rounding is far below what it was asked.
  if (!o.symmetric || o.tol > kLooseSolve) {
    const arma::mat WX = d.weighted(X);
    const arma::mat U = UB.tail_cols(p);
    r.G = (WX.t() * X + Q) - U.t() * SX;
    r.R = WX.t() * Y - U.t() * r.S.head_cols(k);
    return r;
  }
  // The node means [Vy, V], in place of the sums they came from, each the
  // sum of its observations' values times w_i / c_v: a node's only
  // observation then gives its mean exactly (its share is exactly 1) and
  // its centred values exactly 0. The sums divided by c_v would leave a
  // rounding error there that weights far above lambda amplify.
  d.node_means(X, Y, c, UB);
  arma::mat G = Q;
  r.R.zeros(p, k);
  d.add_centred(X, Y, UB, G, r.R);
  // L kills the component levels, so S'L V is (S less its levels)'L V,
  // which leaves out what rounding makes of lambda times their L.
  const arma::mat through =
      lambda * cross_through(recentre ? off_level : r.S, k, p, L, UB);
  G += through.tail_cols(p);
  r.R += through.head_cols(k);
  r.G = (G + G.t()) / 2;
  return r;
}

// G beta = R (G p x p) solved as D G D (D^-1 beta) = D R with D the inverse
// square roots of G's diagonal: a covariate in other units scales a row and
// a column of G, which D takes out exactly (powers of two), so the solve
// sees the same system whatever the units and a covariate of large values
// does not swamp the others' pivots. A non-positive diagonal entry is left
// unscaled.
arma::mat solve_equilibrated(const arma::mat& G, const arma::mat& R) {
  const uword p = G.n_rows;
  if (R.n_elem == 0) return arma::mat(p, R.n_cols, arma::fill::zeros);
  arma::vec s(p, arma::fill::ones);
  for (uword j = 0; j < p; ++j) {
    const double g = G(j, j);
    if (g > 0 && std::isfinite(g)) {
      s(j) = std::ldexp(1.0, -std::ilogb(g) / 2);
    }
  }
  arma::mat Gs = G;
  Gs.each_col() %= s;
  Gs.each_row() %= s.t();
  arma::mat Rs = R;
  Rs.each_col() %= s;
  arma::mat beta = arma::solve(Gs, Rs);
  beta.each_col() %= s;
  return beta;
}

// G made exactly symmetric; p x p empty without coefficients.
arma::mat p_or_empty(const arma::mat& G, uword p) {
  if (p == 0) return arma::mat(0, 0);
  return (G + G.t()) / 2;
}

}  // namespace

// theta = (alpha (m x k) over beta (p x k)) of the fit; the solution of the
// node system goes to *solved and the reduced coefficient block to *gram
// when asked for.
arma::mat fit_nodes(const Design& d, const arma::mat& X, const arma::mat& Y,
                    const CscView& L, const arma::mat& Q, double lambda,
                    const Options& o, arma::mat* solved, Report* rep,
                    arma::mat* gram) {
  Reduced r = reduce_to_nodes(d, X, Y, L, Q, lambda, o, rep);
  if (gram) *gram = p_or_empty(r.G, X.n_cols);
  const uword k = Y.n_cols, p = X.n_cols;
  const arma::mat beta = p ? solve_equilibrated(r.G, r.R) : arma::mat(0, k);
  arma::mat theta =
      arma::join_cols(r.S.head_cols(k) - r.S.tail_cols(p) * beta, beta);
  if (solved) *solved = std::move(r.S);
  return theta;
}

NodeReduction node_reduction(const Design& d, const arma::mat& X, const CscView& L,
                             const arma::mat& Q, double lambda, const Options& o,
                             Report* rep) {
  const arma::mat none(X.n_rows, 1, arma::fill::zeros);
  Reduced r = reduce_to_nodes(d, X, none, L, Q, lambda, o, rep);
  return {arma::mat(r.S.tail_cols(X.n_cols)), p_or_empty(r.G, X.n_cols)};
}

PathBasis path_basis(const Design& d, const arma::mat& X, const arma::mat& Y,
                     const CscView& L, double lambda, const Options& o,
                     Report* rep) {
  if (Y.n_cols != 1) {
    throw std::invalid_argument("Y must have exactly one column, not " +
                                num(Y.n_cols));
  }
  const uword p = X.n_cols;
  const arma::mat Q0(p, p, arma::fill::zeros);
  Reduced r = reduce_to_nodes(d, X, Y, L, Q0, lambda, o, rep);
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
    const arma::vec bs = b.V * (q % b.g);
    // Columns of matrices without rows are left alone: Armadillo would
    // hand out a null column pointer for them.
    if (p) beta.col(s) = bs;
    if (a.n_rows == 0) continue;
    a.col(s) = p ? arma::vec(b.S.col(0) - b.S.tail_cols(p) * bs)
                 : arma::vec(b.S.col(0));
    if (alpha && alpha->n_rows) {
      double* out = alpha->colptr(s);
      const double* as = a.colptr(s);
      for (uword i = 0; i < node.n_elem; ++i) out[i] = as[node(i)];
    }
  }
}

// New nodes' intercepts a = -L22^-1 L21 alpha. The system is solved with
// its rows and columns divided by the square roots of its diagonal (the new
// nodes' degrees), which leaves the solution as it is and gives the system
// a unit diagonal however small or large the edge weights are.
arma::mat carry_intercepts(const CscView& L22, const CscView& L21,
                           const arma::mat& alpha, const Options& o) {
  const uword nn = L22.n;
  if (nn == 0) return arma::mat(0, alpha.n_cols);
  arma::vec s(nn, arma::fill::ones);
  for (uword j = 0; j < nn; ++j) {
    for (int t = L22.p[j]; t < L22.p[j + 1]; ++t) {
      if (static_cast<uword>(L22.i[t]) == j && L22.x[t] > 0) {
        s(j) = 1 / std::sqrt(L22.x[t]);
      }
    }
  }
  Csc A;
  A.n = nn;
  A.p.assign(L22.p, L22.p + nn + 1);
  A.i.assign(L22.i, L22.i + L22.nnz());
  A.x.resize(L22.nnz());
  for (uword j = 0; j < nn; ++j) {
    for (int t = L22.p[j]; t < L22.p[j + 1]; ++t) {
      A.x[t] = L22.x[t] * s(L22.i[t]) * s(j);
    }
  }
  arma::mat B = -csc_times(L21, nn, alpha);
  B = scale_rows(B, s);
  arma::mat a = solve_spd(A.view(), B, o);
  a = scale_rows(a, s);
  return a;
}

}  // namespace tarnwick