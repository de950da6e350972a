// The fit and path entries of the R interface, one of each for every family
// and for both forms of a fit: the observations' node ids say which node
// each belongs to (one observation per node is the observation form).
#include "irls.h"
#include "r_bridge.h"
#include "sparse_solve.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using tarnwick::check_finite;
using tarnwick::check_penalty;
using tarnwick::Design;
using tarnwick::fit_nodes;
using tarnwick::fit_options;
using tarnwick::fresh_r_vector;
using tarnwick::gamma_reader;
using tarnwick::GlmResponse;
using tarnwick::identity_nodes;
using tarnwick::irls_nodes;
using tarnwick::mat_into;
using tarnwick::num;
using tarnwick::r_list;
using tarnwick::read_fit;
using tarnwick::read_ids;
using tarnwick::read_weights;
using tarnwick::RSparse;
using tarnwick::uword;
using tarnwick::with_r_conditions;

namespace {

// The checked data of a fit: X, Y and theta_init over R's memory, the
// network and the observations.
struct ModelInput {
  arma::mat Y, theta0;
  RSparse L;
  Observations obs;
};

// Reads the arguments of a fit: L square, theta_init (m + p) x 1 and finite
// (where `start` says the fit starts from one), the node ids (1-based,
// length n) or, without them (ids null), one node per observation (L n x n),
// and the prior weights w and offset (each empty for none). `columns`: the
// responses Y may have several columns (one exact solve fits them all).
ModelInput read_model(const arma::mat& X, Rcpp::NumericMatrix Y, SEXP L,
                      double lambda, Rcpp::NumericMatrix theta_init,
                      const Rcpp::IntegerVector* ids,
                      const Rcpp::NumericVector& w,
                      const Rcpp::NumericVector& offset, bool checked,
                      bool start = true, bool columns = false) {
  ModelInput in;
  in.Y = mat_over(Y);
  const uword n = X.n_rows;
  in.L = read_fit(X, in.Y, L, lambda, ids == nullptr, checked);
  if (!columns && in.Y.n_cols != 1) {
    throw std::invalid_argument("Y must have exactly one column, not " +
                                num(in.Y.n_cols));
  }
  if (start) {
    in.theta0 = mat_over(theta_init);
    const uword rows = in.L.rows + X.n_cols;
    if (in.theta0.n_rows != rows || in.theta0.n_cols != 1) {
      throw std::invalid_argument("theta_init must be " + num(rows) +
                                  " x 1, not " + num(in.theta0.n_rows) + " x " +
                                  num(in.theta0.n_cols));
    }
    check_finite(in.theta0, "theta_init");
  }
  in.obs.node = ids ? read_ids(*ids, n, in.L.rows) : identity_nodes(n);
  if (w.size() > 0) in.obs.prior = read_weights(w, n);
  if (offset.size() > 0) {
    in.obs.offset = arma::vec(offset.begin(), offset.size());
    check_finite(in.obs.offset, "offset");
    if (in.obs.offset.n_elem != n) {
      throw std::invalid_argument("offset has " + num(in.obs.offset.n_elem) +
                                  " elements for " + num(n) + " observations");
    }
  }
  return in;
}

// The responses of an iterative fit: the family's (by its family and link
// names), or for "cox" the survival data `survival` (a list of the times,
// the event status, the strata (1-based labels, or none) and the ties,
// "efron" or "breslow"), the prior weights those of the observations.
std::unique_ptr<tarnwick::Response> model_response(
    const std::string& family, const std::string& link, const ModelInput& in,
    const Rcpp::Nullable<Rcpp::List>& survival) {
  if (family != "cox") {
    return std::unique_ptr<tarnwick::Response>(
        new GlmResponse(tarnwick::family_named(family, link), in.Y, in.obs.prior));
  }
  if (survival.isNull()) throw std::invalid_argument("a Cox fit needs its survival data");
  const Rcpp::List s(survival.get());
  const Rcpp::NumericVector time = s["time"], status = s["status"];
  const Rcpp::IntegerVector strata = s["strata"];
  const std::string ties = Rcpp::as<std::string>(s["ties"]);
  tarnwick::CoxData d = tarnwick::cox_data(
      arma::vec(const_cast<double*>(time.begin()), time.size(), false, true),
      arma::vec(const_cast<double*>(status.begin()), status.size(), false, true),
      tarnwick::read_strata(strata), in.obs.prior, tarnwick::read_ties(ties));
  if (d.n != in.Y.n_rows) {
    throw std::invalid_argument("the survival data hold " + num(d.n) + " observations, not " +
                                num(in.Y.n_rows));
  }
  return std::unique_ptr<tarnwick::Response>(new tarnwick::CoxResponse(std::move(d)));
}

// The partial likelihood does not see one overall level of the linear
// predictor, which the baseline hazard absorbs; where no row of L pins its
// component's level, neither does the penalty, and the intercepts are
// centred (mean 0 over the nodes) after every step. Nothing to settle for
// the other families.
Settle model_settle(const std::string& family, const tarnwick::CscView& L) {
  if (family != "cox") return Settle();
  for (double x : tarnwick::row_excess(L)) {
    if (x != 0) return Settle();
  }
  const uword m = L.n;
  return [m](arma::mat& theta) {
    if (m == 0) return;
    const double level = arma::mean(theta(arma::span(0, m - 1), 0));
    theta(arma::span(0, m - 1), 0) -= level;
  };
}

// The exact fit of the identity link: the responses net of the offset,
// every column in one weighted solve.
// What the solve did goes to `rep` and the reduced coefficient block to `G`.
arma::mat exact_fit(const arma::mat& X, const ModelInput& in, const arma::mat& Q,
                    double lambda, arma::mat& solved, tarnwick::Report& rep,
                    arma::mat& G) {
  const uword n = X.n_rows;
  const Design d(in.obs.node,
                 in.obs.prior.is_empty() ? arma::vec(n, arma::fill::ones) : in.obs.prior,
                 in.L.rows);
  const tarnwick::Options o = fit_options(false);
  if (in.obs.offset.is_empty()) {
    return fit_nodes(d, X, in.Y, in.L.view(), Q, lambda, o, &solved, &rep, &G);
  }
  arma::mat Yn = in.Y;
  Yn.each_col() -= in.obs.offset;
  return fit_nodes(d, X, Yn, in.L.view(), Q, lambda, o, &solved, &rep, &G);
}

// The node system of an iterative fit at its last iterate where the loop's
// last solve took a Cholesky factor (the solve at those weights is then
// planned alike); log|K| NaN and G of NaN where it did not, or where the
// system at the last iterate is singular (a fit that ran away).
tarnwick::NodeSystem final_system(const tarnwick::Response& resp, const arma::mat& X,
                                  const ModelInput& in, const arma::mat& Q,
                                  double lambda, const IrlsFit& fit,
                                  const tarnwick::Report& last) {
  const uword p = X.n_cols;
  const tarnwick::NodeSystem none{NA_REAL, arma::mat(p, p).fill(NA_REAL)};
  if (last.method.find("cholesky") == std::string::npos) return none;
  try {
    tarnwick::NodeSystem s = tarnwick::node_system_at(resp, X, in.L.view(), Q, lambda,
                                                      fit.theta, in.obs, fit_options(false));
    if (std::isnan(s.logdet)) s.logdet = NA_REAL;
    return s;
  } catch (const std::invalid_argument&) {
    return none;
  }
}

}  // namespace

// rnc_logistic_solver with L as a dgCMatrix; the same arguments, printed
// lines and result, plus the solver's progress lines when verbose.
// [[Rcpp::export]]
Rcpp::List rnc_logistic_solver_sparse(Rcpp::NumericMatrix X,
                                      Rcpp::NumericMatrix Y, SEXP L,
                                      Rcpp::NumericMatrix Q, double lambda,
                                      Rcpp::NumericMatrix theta_init,
                                      int max_iter, double tol, bool verbose) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Qm = mat_over(Q);
    check_penalty(Qm, X.ncol());
    const arma::mat Xm = mat_over(X);
    const ModelInput in = read_model(Xm, Y, L, lambda, theta_init, nullptr,
                                     Rcpp::NumericVector(fresh_r_vector(REALSXP, 0)),
                                     Rcpp::NumericVector(fresh_r_vector(REALSXP, 0)),
                                     false);
    const GlmResponse resp({tarnwick::Family::Binomial, tarnwick::Link::Logit},
                           in.Y, in.obs.prior, true);
    arma::mat solved;
    const IrlsFit fit = irls_nodes(resp, Xm, in.L.view(), Qm, lambda, in.theta0,
                                   max_iter, tol, verbose, in.obs,
                                   fit_options(verbose), solved);
    return make_alpha_beta_list(fit.theta, X.nrow());
  });
}

// The fit of the R interface for the family (and link) named: L is m x m,
// ids (length n, in 1..m) give the node of each observation, w the prior
// weights (empty for all 1) and offset (length n, or empty for none) is
// added to the linear predictor. An iterative family's loop starts from
// theta_init ((m + p) x 1) and runs to the optimum of the penalised
// deviance; the Gaussian family's fit is one exact solve of every column
// of Y (theta_init is not read). The family "cox" (link "log") fits the
// penalised partial likelihood of the survival data `survival` (see
// model_response(); Y is then not read beyond its shape). `verbose` prints
// the iteration lines only. Returns list(alpha (m x k), beta (p x k), iter, stop, last_step
// (the coefficients' part of the last step)).
// [[Rcpp::export]]
Rcpp::List rnc_fit_sparse(SEXP X, Rcpp::NumericMatrix Y, SEXP L,
                          Rcpp::NumericMatrix Q, double lambda,
                          std::string family, std::string link,
                          Rcpp::NumericMatrix theta_init, int max_iter,
                          double tol, bool verbose, Rcpp::NumericVector offset,
                          Rcpp::NumericVector w, Rcpp::IntegerVector ids,
                          bool network_checked = false,
                          Rcpp::Nullable<Rcpp::List> survival = R_NilValue) {
  return with_r_conditions([&]() -> Rcpp::List {
    const bool exact = family == "gaussian";
    const tarnwick::RMatrix Xr(X);
    const arma::mat& Xm = Xr.mat();
    const arma::mat Qm = mat_over(Q);
    check_penalty(Qm, Xm.n_cols);
    const ModelInput in = read_model(Xm, Y, L, lambda, theta_init, &ids, w, offset,
                                     network_checked, !exact, exact);
    const uword m = in.L.rows, p = Xm.n_cols;
    arma::mat solved;
    if (exact) {
      tarnwick::family_named(family, link);
      tarnwick::Report rep;
      arma::mat G;
      const arma::mat theta = exact_fit(Xm, in, Qm, lambda, solved, rep, G);
      return r_list({{"alpha", arma::mat(theta.head_rows(m))},
                     {"beta", arma::mat(theta.tail_rows(p))},
                     {"iter", 1},
                     {"stop", std::string("converged")},
                     {"last_step", arma::vec(p, arma::fill::zeros)},
                     {"logdet", std::isnan(rep.logdet) ? NA_REAL : rep.logdet},
                     {"G", G}});
    }
    const auto resp = model_response(family, link, in, survival);
    tarnwick::Report last;
    // The loop's last factor is kept for the final system's, which has the
    // same pattern and is made in its memory.
    const tarnwick::FactorKeeping keeping;
    const IrlsFit fit = irls_nodes(*resp, Xm, in.L.view(), Qm, lambda, in.theta0,
                                   max_iter, tol, verbose, in.obs,
                                   fit_options(false), solved,
                                   model_settle(family, in.L.view()), &last);
    const tarnwick::NodeSystem sys = final_system(*resp, Xm, in, Qm, lambda, fit, last);
    return r_list({{"alpha", arma::mat(fit.theta.head_rows(m))},
                   {"beta", arma::mat(fit.theta.tail_rows(p))},
                   {"iter", fit.iter},
                   {"stop", fit.stop},
                   {"last_step", arma::vec(fit.last_step.tail_rows(p))},
                   {"logdet", sys.logdet},
                   {"G", sys.G}});
  });
}

// The fit of rnc_fit_sparse for each coefficient penalty of a path of an
// iterative family, Q = diag(gammas[[s]]) at step s, in the order given.
// Each step's loop starts from the solution of the step before, and each
// solve from that step's last solve; the first step starts from
// theta_init, and so does a step after one that did not converge.
// `verbose` prints the iteration lines of every step. Returns list(alpha
// (m x K), beta (p x K), iter (K), stop (K)).
// [[Rcpp::export]]
Rcpp::List rnc_path_fit_sparse(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                               SEXP L, double lambda, std::string family,
                               std::string link, Rcpp::List gammas,
                               Rcpp::NumericMatrix theta_init, int max_iter,
                               double tol, bool verbose,
                               Rcpp::NumericVector offset,
                               Rcpp::NumericVector w, Rcpp::IntegerVector ids,
                               bool network_checked = false,
                               Rcpp::Nullable<Rcpp::List> survival = R_NilValue) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Xm = mat_over(X);
    const ModelInput in = read_model(Xm, Y, L, lambda, theta_init, &ids, w, offset,
                                     network_checked);
    const uword m = in.L.rows, p = Xm.n_cols, K = gammas.size();
    const auto gamma_at = gamma_reader(gammas);
    const auto resp = model_response(family, link, in, survival);
    const Settle settle = model_settle(family, in.L.view());
    // every step writes its whole column
    Rcpp::NumericMatrix alpha_r = tarnwick::fresh_r_matrix(m, K),
                        beta_r = tarnwick::zeros_r_matrix(p, K);
    std::vector<int> iter(K);
    std::vector<std::string> stop(K);
    arma::mat alpha = mat_into(alpha_r), beta = mat_into(beta_r);
    arma::mat theta = in.theta0, solved;
    for (uword s = 0; s < K; ++s) {
      const arma::vec g = gamma_at(s);
      if (g.n_elem != p || !g.is_finite() || arma::any(g < 0)) {
        throw std::invalid_argument("gammas[[" + num(s + 1) + "]] must hold " +
                                    num(p) + " finite non-negative values");
      }
      const IrlsFit fit =
          irls_nodes(*resp, Xm, in.L.view(), arma::diagmat(g), lambda, theta,
                     max_iter, tol, verbose, in.obs, fit_options(false), solved, settle);
      alpha.col(s) = fit.theta.head_rows(m);
      beta.col(s) = fit.theta.tail_rows(p);
      iter[s] = fit.iter;
      stop[s] = fit.stop;
      theta = fit.stop == "converged" ? fit.theta : in.theta0;
    }
    return r_list({{"alpha", alpha_r}, {"beta", beta_r}, {"iter", iter}, {"stop", stop}});
  });
}

// The node system of a fit for its inference, by the reduction the fit
// makes: X (n x p, p >= 1), L (m x m), Q (p x p), the weights w of the fit
// (for an iterative family, its working weights at the optimum) and the
// node ids (1-based). Returns list(S (m x p), G (p x p)) of node_reduction().
// [[Rcpp::export]]
Rcpp::List rnc_node_system_sparse(SEXP X, SEXP L, Rcpp::NumericMatrix Q, double lambda,
                                  Rcpp::NumericVector w, Rcpp::IntegerVector ids) {
  return with_r_conditions([&]() -> Rcpp::List {
    const tarnwick::RMatrix Xr(X);
    const arma::mat& Xm = Xr.mat();
    const arma::mat Qm = mat_over(Q);
    check_penalty(Qm, Xm.n_cols);
    const arma::mat none(Xm.n_rows, 1, arma::fill::zeros);
    const RSparse Ls = read_fit(Xm, none, L, lambda, false, true);
    const uword n = Xm.n_rows, m = Ls.rows;
    const Design d(read_ids(ids, n, m), read_weights(w, n), m);
    const tarnwick::NodeReduction r =
        tarnwick::node_reduction(d, Xm, Ls.view(), Qm, lambda, fit_options(false));
    return r_list({{"S", r.S}, {"G", r.G}});
  });
}
