// The entry to the Cox partial-likelihood kernels, for tests: every quantity
// of one linear predictor in one call.
#include "cox_partial.h"
#include "r_bridge.h"

#include <stdexcept>
#include <string>

using tarnwick::r_list;
using tarnwick::r_vector_of;
using tarnwick::uword;

// The deviance, gradient, working weights (hdiag), minus Hessian (when
// `hessian`; NULL otherwise), minus Hessian times v (v of length 0: NULL)
// and baseline cumulative hazard of the Cox model at eta. strata holds
// positive integer labels (length 0: one stratum), returned as given in
// baseline$stratum; weights of length 0 are all 1; ties "breslow" or "efron".
// time, status, weights, eta and v are read in place.
// [[Rcpp::export]]
Rcpp::List cox_kernel_cpp(const arma::vec& time, const arma::vec& status,
                          Rcpp::IntegerVector strata, const arma::vec& weights,
                          const arma::vec& eta, std::string ties, bool hessian,
                          const arma::vec& v) {
  return tarnwick::with_r_conditions([&]() -> Rcpp::List {
    const arma::uvec labels = tarnwick::read_strata(strata);
    const tarnwick::CoxData d = tarnwick::cox_data(
        time, status, labels, weights, tarnwick::read_ties(ties));
    arma::vec grad, hdiag;
    tarnwick::cox_working(d, eta, grad, hdiag);
    const double deviance = tarnwick::cox_deviance(d, eta);
    const tarnwick::CoxBaseline base = tarnwick::cox_baseline(d, eta);
    const arma::uvec base_stratum = base.stratum + 1;
    Rcpp::RObject hess, hv;
    if (hessian) hess = tarnwick::r_matrix_of(tarnwick::cox_hessian(d, eta));
    if (!v.is_empty()) {
      const arma::vec Hv = tarnwick::cox_hessian_times(d, eta, v);
      hv = r_vector_of<REALSXP>(Hv.begin(), Hv.end());
    }
    const Rcpp::List baseline =
        r_list({{"time", r_vector_of<REALSXP>(base.time.begin(), base.time.end())},
                {"cumhaz", r_vector_of<REALSXP>(base.cumhaz.begin(), base.cumhaz.end())},
                {"stratum", r_vector_of<INTSXP>(base_stratum.begin(), base_stratum.end())}});
    return r_list({{"deviance", deviance},
                   {"grad", r_vector_of<REALSXP>(grad.begin(), grad.end())},
                   {"hdiag", r_vector_of<REALSXP>(hdiag.begin(), hdiag.end())},
                   {"hess", static_cast<SEXP>(hess)},
                   {"hv", static_cast<SEXP>(hv)},
                   {"baseline", static_cast<SEXP>(baseline)}});
  });
}
