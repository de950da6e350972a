// The cost model of the sparse solve engine: estimated costs of the dense
// solve, the conjugate-gradient iterations, the fill-reducing ordering and
// the Cholesky factorisation, in sparse-kernel flops, as pure functions of
// what is known of a system before it is solved. The choice between the
// methods (spd_solve.cpp) compares these numbers; the entry below lets tests
// and benchmarks read them.
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// A dense BLAS-3 flop is this many times cheaper than a sparse-kernel flop
// (measured with OpenBLAS on two cores: a dense solve with 4000 right-hand
// sides against conjugate gradients with as many); the ordering costs this
// much per stored entry.
constexpr double kDenseSpeedup = 40;
constexpr double kOrderingCost = 40;
// A flop of the simplicial Cholesky factorisation and solves is this many
// times dearer than one of the conjugate gradients (measured on lattices).
constexpr double kCholeskyCost = 2.5;
// Largest system solved densely: the dense copy of a larger one takes more
// than 16 GB.
constexpr double kDenseRowsMax = 46000;

}  // namespace

SolveCosts solve_costs(const SolveShape& s) {
  SolveCosts c;
  c.per_iteration = s.k * (2 * s.nnz + 12.0 * s.n);
  c.dense = s.strict || s.n > kDenseRowsMax
                ? kInf
                : (std::pow(s.n, 3) / 3 + 2.0 * s.n * s.n * s.k) / kDenseSpeedup +
                      2.0 * s.n * s.n;
  // A well-conditioned system on any graph needs about `probe` iterations;
  // the condition bound predicts at most `bound_iterations`.
  c.probe = std::ceil(std::log(2 / s.tau) / std::log(2.5));
  c.bound_iterations =
      std::isfinite(s.jacobi)
          ? std::ceil(0.5 * std::sqrt(s.jacobi) * std::log(2 / s.tau)) + 1
          : kInf;
  // Minimum degree orderings of expanders take time that grows faster than
  // their size (about two minutes for a million nodes of degree 10).
  c.ordering =
      kOrderingCost * s.nnz * (s.planar ? 1.0 : std::max(1.0, s.n / 1e4));
  return c;
}

double cholesky_cost(double flops, double factor_nnz, double k) {
  return kCholeskyCost * (flops + 4 * factor_nnz * k);
}

}  // namespace tarnwick

// The cost model's estimates for a system of n rows, nnz stored entries and
// k right-hand sides solved to the accuracy tau, with the condition bound
// `jacobi` (Inf when none), strict (no dense solve) or not, on a
// lattice-like graph or not; and the Cholesky cost of a factor with
// `factor_flops` and `factor_nnz` (0 for none).
// [[Rcpp::export]]
Rcpp::List rnc_solve_costs(double n, double nnz, double k, double tau,
                           double jacobi, bool strict, bool planar,
                           double factor_flops = 0, double factor_nnz = 0) {
  if (!(n >= 0) || !(nnz >= 0) || !(k >= 1) || !(tau > 0 && tau < 1)) {
    throw std::invalid_argument(
        "rnc_solve_costs(): n and nnz must be >= 0, k >= 1 and tau in (0, 1)");
  }
  tarnwick::SolveShape s;
  s.n = n;
  s.nnz = nnz;
  s.k = k;
  s.tau = tau;
  s.jacobi = jacobi;
  s.strict = strict;
  s.planar = planar;
  const tarnwick::SolveCosts c = tarnwick::solve_costs(s);
  return Rcpp::List::create(
      Rcpp::Named("per_iteration") = c.per_iteration,
      Rcpp::Named("dense") = c.dense, Rcpp::Named("probe") = c.probe,
      Rcpp::Named("bound_iterations") = c.bound_iterations,
      Rcpp::Named("ordering") = c.ordering,
      Rcpp::Named("cholesky") =
          tarnwick::cholesky_cost(factor_flops, factor_nnz, k));
}
