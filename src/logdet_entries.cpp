// The entry of the log-determinant of a node system diag(c) + lambda L.
#include "lanczos_logdet.h"
#include "r_bridge.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

// log|K| and tr(K^-1 L) for K = diag(c) + lambda L (L m x m, symmetric; c
// m finite non-negative node weights; lambda >= 0 finite) by `method`:
// "cholesky" from the sparse Cholesky factor, "stochastic" by Lanczos
// quadrature over the probes U (m x k) of at most `steps` steps each to the
// relative residual `tol`, "auto" the factor where the fits' solve of K
// with k right-hand sides would open with one, else the quadrature. With
// the factor, the trace is exact when `exact_trace`, else one value per
// probe. Returns list(method, value (one, or one per probe), derivative
// (one, or one per probe), steps (the Lanczos steps of each probe; empty
// for the factor)).
// [[Rcpp::export]]
Rcpp::List rnc_node_logdet(Rcpp::NumericVector c, SEXP L, double lambda,
                           std::string method, Rcpp::NumericMatrix U, int steps,
                           double tol, bool exact_trace) {
  return tarnwick::with_r_conditions([&]() -> Rcpp::List {
    const tarnwick::RSparse Ls = tarnwick::read_network(L, "L");
    const arma::uword m = Ls.rows;
    if (static_cast<arma::uword>(c.size()) != m) {
      throw std::invalid_argument("c has " + tarnwick::num(arma::uword(c.size())) +
                                  " values for " + tarnwick::num(m) + " nodes");
    }
    const arma::vec cv(c.begin(), c.size());
    tarnwick::check_finite(cv, "c");
    if (arma::any(cv < 0)) throw std::invalid_argument("c must not be negative");
    if (!(lambda >= 0) || !std::isfinite(lambda)) {
      throw std::invalid_argument("lambda must be finite and non-negative");
    }
    const arma::mat Um = mat_over(U);
    if (Um.n_rows != m) {
      throw std::invalid_argument("U has " + tarnwick::num(Um.n_rows) + " rows for " +
                                  tarnwick::num(m) + " nodes");
    }
    if (steps < 1) throw std::invalid_argument("steps must be at least 1");
    const tarnwick::Csc K = tarnwick::shifted(Ls.view(), cv, lambda);
    tarnwick::check_not_singular(K.view());
    std::unique_ptr<tarnwick::SparseFactor> factor;
    if (method == "cholesky") {
      factor.reset(new tarnwick::SparseFactor(K.view()));
    } else if (method == "auto") {
      factor = tarnwick::planned_factor(K.view(), Um.n_cols, tarnwick::fit_options(false));
    } else if (method != "stochastic") {
      throw std::invalid_argument("method must be auto, cholesky or stochastic, not '" +
                                  method + "'");
    }
    if (factor) {
      if (!factor->factorise()) {
        throw std::invalid_argument(
            "the node system is not positive definite: its Cholesky "
            "factorisation meets a non-positive pivot");
      }
      const tarnwick::FactorLogdet r =
          tarnwick::factor_logdet(*factor, Ls.view(), Um, exact_trace);
      return tarnwick::r_list({{"method", "cholesky"},
                               {"value", r.value},
                               {"derivative", arma::conv_to<std::vector<double>>::from(r.derivative)},
                               {"steps", std::vector<int>()}});
    }
    const tarnwick::LogdetProbes r =
        tarnwick::lanczos_logdet(cv, Ls.view(), lambda, Um, steps, tol,
                                 [] { Rcpp::checkUserInterrupt(); });
    return tarnwick::r_list({{"method", "stochastic"},
                             {"value", arma::conv_to<std::vector<double>>::from(r.value)},
                             {"derivative", arma::conv_to<std::vector<double>>::from(r.derivative)},
                             {"steps", std::vector<int>(r.steps.begin(), r.steps.end())}});
  });
}
