// The entry of the log-determinant of a node system diag(c) + lambda L.
#include "lanczos_logdet.h"
#include "r_bridge.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<double> values_of(const arma::vec& v) {
  return arma::conv_to<std::vector<double>>::from(v);
}

}  // namespace

// log|K| and tr(K^-1 L) for K = diag(c) + lambda L (L m x m, exactly
// symmetric, a Laplacian possibly with excess on its diagonal, as the
// caller has checked; c m finite non-negative node weights; lambda > 0
// finite) by `method`: "cholesky" from the sparse Cholesky factor,
// "stochastic" by Lanczos quadrature over `probes` random sign vectors
// drawn from `seed`, of at most `steps` steps each to the relative residual
// `tol`, "auto" the factor where the fits' solve of K with `probes`
// right-hand sides would open with one, else the quadrature. With the
// factor the trace is exact when `exact_trace`, else one value per probe.
// Returns list(method, value (one, or one per probe), derivative (one, or
// one per probe), steps (the Lanczos steps of each probe; empty for the
// factor), converged (whether each probe met `tol`; empty for the factor)). A singular K raises tarnwick::SingularSystem (row: a node of
// a component without weight).
// [[Rcpp::export]]
Rcpp::List rnc_node_logdet(Rcpp::NumericVector c, SEXP L, double lambda,
                           std::string method, int probes, double seed, int steps,
                           double tol, bool exact_trace) {
  return tarnwick::with_r_conditions([&]() -> Rcpp::List {
    const tarnwick::RSparse Ls = tarnwick::read_network(L, "L", true);
    const arma::uword m = Ls.rows;
    if (static_cast<arma::uword>(c.size()) != m) {
      throw std::invalid_argument("c has " + tarnwick::num(arma::uword(c.size())) +
                                  " values for " + tarnwick::num(m) + " nodes");
    }
    const arma::vec cv(c.begin(), c.size());
    tarnwick::check_finite(cv, "c");
    if (arma::any(cv < 0)) throw std::invalid_argument("c must not be negative");
    if (!(lambda > 0) || !std::isfinite(lambda)) {
      throw std::invalid_argument("lambda must be finite and positive");
    }
    if (probes < 1 || steps < 1) {
      throw std::invalid_argument("probes and steps must be at least 1");
    }
    const arma::uword bad = tarnwick::weightless_node(cv, Ls.view(), lambda);
    if (bad < m) {
      throw tarnwick::SingularSystem(
          "the node system is singular: no node of the network component of node " +
              tarnwick::num(bad + 1) + " has weight",
          bad);
    }
    if (method != "auto" && method != "cholesky" && method != "stochastic") {
      throw std::invalid_argument("method must be auto, cholesky or stochastic, not '" +
                                  method + "'");
    }
    const auto k = static_cast<arma::uword>(probes);
    const auto key = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
    if (method != "stochastic") {
      const tarnwick::Csc K = tarnwick::shifted(Ls.view(), cv, lambda);
      std::unique_ptr<tarnwick::SparseFactor> factor;
      if (method == "cholesky") {
        factor.reset(new tarnwick::SparseFactor(K.view()));
      } else {
        factor = tarnwick::planned_factor(K.view(), k, tarnwick::fit_options(false));
      }
      if (factor) {
        if (!factor->factorise()) {
          throw std::invalid_argument(
              "the node system is not positive definite: its Cholesky "
              "factorisation meets a non-positive pivot");
        }
        const arma::mat U = exact_trace ? arma::mat(m, 0) : tarnwick::probe_signs(m, k, key);
        const tarnwick::FactorLogdet r =
            tarnwick::factor_logdet(*factor, Ls.view(), U, exact_trace);
        return tarnwick::r_list({{"method", "cholesky"},
                                 {"value", r.value},
                                 {"derivative", values_of(r.derivative)},
                                 {"steps", std::vector<int>()},
                                 {"converged", std::vector<int>()}});
      }
    }
    const tarnwick::LogdetProbes r =
        tarnwick::lanczos_logdet(cv, Ls.view(), lambda, k, key, steps, tol,
                                 [] { Rcpp::checkUserInterrupt(); });
    return tarnwick::r_list({{"method", "stochastic"},
                             {"value", values_of(r.value)},
                             {"derivative", values_of(r.derivative)},
                             {"steps", std::vector<int>(r.steps.begin(), r.steps.end())},
                             {"converged", r.converged}});
  });
}
