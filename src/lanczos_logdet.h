// Stochastic Lanczos quadrature of the log-determinant of a node system
// K = diag(c) + lambda L, and of its derivative in lambda (lanczos_logdet.cpp).
#ifndef TARNWICK_LANCZOS_LOGDET_H
#define TARNWICK_LANCZOS_LOGDET_H

#include "sparse_solve.h"

#include <functional>

namespace tarnwick {

// Per probe u (a column of U): the estimate of log|K| and of
// tr(K^-1 L) = d/dlambda log|K| that u gives, and the Lanczos steps it took.
struct LogdetProbes {
  arma::vec value, derivative;
  arma::uvec steps;
};

// With D = diag(K), log|K| = sum log D + log|Kt| for the Jacobi-scaled
// Kt = D^-1/2 K D^-1/2, whose log-determinant u' log(Kt) u estimates for a
// probe u of random signs; the quadrature of u' log(Kt) u is Gauss's on the
// tridiagonal matrix of the Lanczos recurrence started at u, run as
// conjugate gradients on Kt x = u, which give x ~ Kt^-1 u and with it
// u' Kt^-1 Lt u for tr(K^-1 L) (Lt = D^-1/2 L D^-1/2). All probes run in
// lockstep, each product with Kt one pass over its entries for the block.
// A probe stops after `steps` steps, or once its residual is below `tol`
// relative to u (or exactly zero: the Krylov space is invariant and the
// quadrature exact). c: m node weights (finite, >= 0); L: m x m, symmetric,
// both triangles stored; lambda >= 0; U: m x k. `interrupt` is called
// between steps. Throws std::invalid_argument where K is not positive
// definite.
LogdetProbes lanczos_logdet(const arma::vec& c, const CscView& L, double lambda,
                            const arma::mat& U, uword steps, double tol,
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

// Raises SingularSystem where K (m x m, weakly diagonally dominant) has a
// block of rows none of which is strictly dominant: a part of the network
// that carries no weight, whose log-determinant is -Inf.
void check_not_singular(const CscView& K);

}  // namespace tarnwick

#endif  // TARNWICK_LANCZOS_LOGDET_H
