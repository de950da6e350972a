// The network-cohesion model reduced to the nodes for the sparse-input
// entries: one elimination for every fit (any weights, one or several
// observations per node), the logistic fit built on it, the path basis and
// its steps.
#include "sparse_solve.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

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


}  // namespace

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

namespace {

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
                        double lambda, const Options& o,
                        Report* rep = nullptr) {
  const uword m = L.n, p = X.n_cols;
  const arma::mat Uy = node_sums(Y, w, node, m);
  const arma::mat U = node_sums(X, w, node, m);
  const arma::vec c = node_sums(arma::ones<arma::vec>(X.n_rows), w, node, m);
  const Csc A = shifted(L, c, lambda);
  Reduced r;
  r.S = solve_strict(A.view(), arma::join_rows(Uy, U), o, rep);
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

}  // namespace

// theta = (alpha (m x k) over beta (p x k)) of the weighted node-id fit;
// the solution of the node system goes to *solved when asked for.
arma::mat fit_nodes(const arma::mat& X, const arma::mat& Y, const CscView& L,
                    const arma::mat& Q, const arma::vec& w,
                    const arma::uvec& node, double lambda, const Options& o,
                    arma::mat* solved) {
  Reduced r = reduce_to_nodes(X, Y, L, Q, w, node, lambda, o);
  const uword k = Y.n_cols, p = X.n_cols;
  const arma::mat beta = arma::solve(r.G, r.R);
  arma::mat theta =
      arma::join_cols(r.S.head_cols(k) - r.S.tail_cols(p) * beta, beta);
  if (solved) *solved = std::move(r.S);
  return theta;
}

LogitFit logit_nodes(const arma::mat& X, const arma::mat& Y, const CscView& L,
                     const arma::mat& Q, double lambda,
                     const arma::mat& theta_init, int max_iter, double tol,
                     bool verbose, const LogitObs& obs, const Options& o,
                     arma::mat& solved) {
  return logit_irls(X, Y, theta_init, max_iter, tol, verbose,
                    [&](const arma::mat& z, const arma::vec& w) {
                      Options so = o;
                      so.start = solved.is_empty() ? nullptr : &solved;
                      return fit_nodes(X, z, L, Q, w, obs.node, lambda, so,
                                       &solved);
                    },
                    obs);
}

PathBasis path_basis(const arma::mat& X, const arma::mat& Y, const CscView& L,
                     const arma::uvec& node, double lambda, const Options& o,
                     Report* rep) {
  if (Y.n_cols != 1) {
    throw std::invalid_argument("Y must have exactly one column, not " +
                                num(Y.n_cols));
  }
  const uword p = X.n_cols;
  const arma::vec w = arma::ones<arma::vec>(X.n_rows);
  const arma::mat Q0(p, p, arma::fill::zeros);
  Reduced r = reduce_to_nodes(X, Y, L, Q0, w, node, lambda, o, rep);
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

// New nodes' intercepts a = -L22^-1 L21 alpha. The system is solved with
// its rows and columns divided by the square roots of its diagonal (the new
// nodes' degrees), which leaves the solution as it is and gives the system
// a unit diagonal however small or large the edge weights are.
arma::mat carry_intercepts(const CscView& L22, const CscView& L21,
                           const arma::mat& alpha, const Options& o) {
  const uword nn = L22.n;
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
  B.each_col() %= s;
  arma::mat a = solve_strict(A.view(), B, o);
  a.each_col() %= s;
  return a;
}

}  // namespace tarnwick