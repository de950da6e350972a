// Stochastic Lanczos quadrature of the log-determinant of a node system
// K = diag(c) + lambda L, and of its derivative in lambda (lanczos_logdet.cpp).
#ifndef TARNWICK_LANCZOS_LOGDET_H
#define TARNWICK_LANCZOS_LOGDET_H

#include "sparse_solve.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tarnwick {

// Per probe u: the estimate of log|K| and of tr(K^-1 L) = d/dlambda log|K|
// that u gives, the Lanczos steps it took and whether it met its tolerance
// within them.
struct LogdetProbes {
  arma::vec value, derivative;
  arma::uvec steps;
  std::vector<int> converged;  // whether the probe met its tolerance
};

// The signs of k probes at m nodes (m x k, each +1 or -1 with probability
// one half), a pure function of the seed, the probe and the node.
arma::mat probe_signs(uword m, uword k, std::uint64_t seed);

// With D = diag(K), log|K| = sum log D + log|Kt| for the Jacobi-scaled
// Kt = D^-1/2 K D^-1/2, whose log-determinant u' log(Kt) u estimates for a
// probe u of probe_signs(m, k, seed); the quadrature of u' log(Kt) u is
// Gauss's on the tridiagonal matrix of the Lanczos recurrence started at u,
// run as conjugate gradients on Kt x = u, whose iterate x gives
// u' Kt^-1 Lt u for tr(K^-1 L) (Lt = D^-1/2 L D^-1/2). All probes run in
// lockstep, each product with Kt one pass over its entries for the block.
// A probe stops after `steps` steps, or once its residual is below `tol`
// relative to u (or exactly zero: the Krylov space is invariant and the
// quadrature exact). c: m node weights (finite, >= 0); L: m x m, symmetric,
// both triangles stored; lambda > 0. `interrupt` is called between steps.
// Throws std::invalid_argument where K is not positive definite.
LogdetProbes lanczos_logdet(const arma::vec& c, const CscView& L, double lambda,
                            uword k, std::uint64_t seed, uword steps, double tol,
                            const std::function<void()>& interrupt);

// From the sparse Cholesky factor F of K = diag(c) + lambda L, made: log|K|
// and tr(K^-1 L), exactly (the diagonal of K^-1 L, a block of L's columns
// at a time) when `exact`, else for each column u of U (m x k) u' K^-1 L u.
struct FactorLogdet {
  double value;
  arma::vec derivative;  // one value when exact, else one per probe
};
FactorLogdet factor_logdet(const SparseFactor& F, const CscView& L, const arma::mat& U,
                           bool exact);

// A node of K = diag(c) + lambda L singular for a Laplacian L (possibly
// with excess on its diagonal): one of a network component (every node its
// own where lambda is 0) that has neither weight in c nor excess in L; m
// where there is none.
uword weightless_node(const arma::vec& c, const CscView& L, double lambda);

// The Lanczos recurrence of the Laplacian L itself from each of k probes of
// probe_signs(m, k, seed), unit-normed: column q of alpha holds the
// diagonal of probe q's tridiagonal matrix and of beta its off-diagonal
// (beta(j, q) joins steps j and j + 1), over steps(q) <= `steps` steps (fewer
// where the Krylov space turns invariant). The columns of `starts` (m rows,
// non-zero) run as further probes after the k, each unit-normed. Where the
// node weights are one constant c, K = c I + lambda L is a function of L,
// and Gauss's quadrature on these matrices gives u' f(K) u for every lambda
// at once.
struct LaplacianLanczos {
  arma::mat alpha, beta;
  arma::uvec steps;
};
LaplacianLanczos laplacian_lanczos(const CscView& L, uword k, std::uint64_t seed,
                                   uword steps, const arma::mat& starts,
                                   const std::function<void()>& interrupt);

}  // namespace tarnwick

#endif  // TARNWICK_LANCZOS_LOGDET_H
