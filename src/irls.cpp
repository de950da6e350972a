// The penalised reweighted least-squares engine of every iterative family,
// whose steps are the Gaussian fit with working weights, and the logistic
// link helpers of the low-level routines.
#include "irls.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

// Linear predictor eta = alpha[node(i)] + X beta (n x 1) from theta =
// [alpha; beta], (m + p) x 1; without node ids m = n and observation i has
// intercept i. Only column 0 of theta is read.
arma::mat eta_from_theta(const arma::mat& theta, const arma::mat& X,
                         const arma::uvec& node) {
  const arma::uword m = node.is_empty() ? X.n_rows : theta.n_rows - X.n_cols;
  const arma::vec alpha = theta(arma::span(0, m - 1), 0);
  const arma::vec beta = theta(arma::span(m, theta.n_rows - 1), 0);
  if (node.is_empty()) return alpha + X * beta;
  return alpha.elem(node) + X * beta;
}

// Success probabilities exp(eta) / (exp(eta) + 1) for a one-column eta.
// Where exp(eta) overflows the quotient would be inf / inf; it is 1 there.
arma::mat logit_p(arma::mat eta) {
  const arma::mat E = arma::exp(eta);
  const arma::mat ones(eta.n_rows, 1, arma::fill::ones);
  arma::mat mu = E / (E + ones);
  for (arma::uword i = 0; i < E.n_elem; ++i) {
    if (E[i] == arma::datum::inf) mu[i] = 1.0;
  }
  return mu;
}

// Bernoulli log-likelihood of Y under mu, each mu clamped to
// [1e-8, 0.99999999], each term weighted by its prior weight when there are
// any; only column 0 and the first rows(Y) rows are read.
double loglike_bernoulli(arma::mat Y, arma::mat mu, const arma::vec& prior) {
  const arma::uword n = Y.n_rows;
  double sum = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    double& c = mu(i, 0);
    if (c < 1e-8) {
      c = 1e-8;
    } else if (c > 0.99999999) {
      c = 0.99999999;
    }
    const double y = Y(i, 0);
    const double term = (1 - y) * std::log(1 - c) + y * std::log(c);
    sum += prior.is_empty() ? term : prior(i) * term;
  }
  return sum;
}

namespace tarnwick {

namespace {

// The accuracy asked of the first step's solve and of any step far from
// the limit: a Newton step is only as good as its working point.
constexpr double kLooseStep = 1e-4;
// Accuracies below this are asked as exact solves.
constexpr double kExactStep = 1e-10;
// Halvings of a step that does not lower the penalised deviance before the
// loop gives up on it.
constexpr int kMaxHalvings = 40;

// The accuracy asked of the next step's solve after a step that changed
// theta by `ratio` (relative): Newton's error is about the square of the
// last change, and a hundredth of it leaves the next step's progress as an
// exact solve's.
double step_accuracy(double ratio) {
  const double a = 1e-2 * ratio * ratio;
  return a > kExactStep ? std::min(a, kLooseStep) : 0.0;
}

// Whether observation i counts: positive prior weight, or no prior weights.
bool counts(const arma::vec& prior, uword i) {
  return prior.is_empty() || prior(i) > 0;
}

}  // namespace

GlmResponse::GlmResponse(const GlmFamily& f, const arma::mat& Y,
                         const arma::vec& prior, bool legacy)
    : f_(f), Y_(Y), prior_(prior), legacy_(legacy) {
  if (legacy && (f.family != Family::Binomial || f.link != Link::Logit)) {
    throw std::logic_error("the probability stop is the logistic fit's");
  }
}

void GlmResponse::working(const arma::vec& e, arma::vec& w,
                          arma::vec& u) const {
  const uword n = e.n_elem;
  w.set_size(n);
  u.set_size(n);
  if (legacy_) {
    // the low-level routines' working weights mu (1 - mu), and y - mu (of
    // the whole of Y, as those routines form it)
    const arma::mat mu = logit_p(arma::mat(e));
    const arma::mat v = mu % (1 - mu);
    const arma::mat r = Y_ - mu;
    w = v.col(0);
    u = r.col(0) / w;
  } else {
    for (uword i = 0; i < n; ++i) {
      const Working k = family_working(f_, Y_(i, 0), e(i));
      w(i) = k.weight;
      u(i) = k.residual;
    }
  }
  if (prior_.is_empty()) return;
  for (uword i = 0; i < n; ++i) {
    w(i) *= prior_(i);
    // an observation of zero prior weight: its working response is its
    // linear predictor, finite whatever its mean
    if (prior_(i) == 0) u(i) = 0;
  }
}

double GlmResponse::deviance(const arma::vec& e) const {
  double sum = 0;
  for (uword i = 0; i < e.n_elem; ++i) {
    if (!counts(prior_, i)) continue;
    const double d = unit_deviance(f_, Y_(i, 0), e(i));
    sum += prior_.is_empty() ? d : prior_(i) * d;
  }
  return sum;
}

bool GlmResponse::ran_away(const arma::vec& e) const {
  if (legacy_) return false;
  for (uword i = 0; i < e.n_elem; ++i) {
    if (counts(prior_, i) && runs_away(f_, e(i))) return true;
  }
  return false;
}

bool GlmResponse::extreme(const arma::vec& e) const {
  if (!legacy_) return false;
  const arma::vec mu = logit_p(e);
  for (uword i = 0; i < mu.n_elem; ++i) {
    if (counts(prior_, i) && (mu(i) > 0.99999999 || mu(i) < 1e-8)) return true;
  }
  return false;
}

double GlmResponse::loglik(const arma::vec& e) const {
  if (legacy_) return loglike_bernoulli(Y_, logit_p(e), prior_);
  return -deviance(e) / 2;
}

void CoxResponse::working(const arma::vec& e, arma::vec& w, arma::vec& u) const {
  arma::vec grad;
  cox_working(d_, e, grad, w);
  u.set_size(e.n_elem);
  for (uword i = 0; i < e.n_elem; ++i) u(i) = w(i) > 0 ? grad(i) / w(i) : 0.0;
}

double CoxResponse::deviance(const arma::vec& e) const { return cox_deviance(d_, e); }

bool CoxResponse::ran_away(const arma::vec& e) const {
  for (uword t = 0; t < d_.order.n_elem; ++t) {
    if (!(std::abs(e(d_.order(t))) <= 1e5)) return true;
  }
  return false;
}

IrlsFit irls(const Response& resp, const arma::mat& X,
             const arma::mat& theta_init, int max_iter, double tol,
             bool verbose, const WeightedStep& step, const Observations& obs,
             const PenaltyOf& penalty, const Settle& settle) {
  if (max_iter < 1) {
    throw std::invalid_argument("max_iter must be at least 1, got " +
                                std::to_string(max_iter));
  }
  const auto check_length = [&X](arma::uword len, const std::string& what) {
    if (len != 0 && len != X.n_rows) {
      throw std::invalid_argument(what + " has " + std::to_string(len) +
                                  " elements for " + std::to_string(X.n_rows) +
                                  " observations");
    }
  };
  check_length(obs.offset.n_elem, "offset");
  check_length(obs.prior.n_elem, "prior weights");
  check_length(obs.node.n_elem, "node ids");
  const bool shifted = !obs.offset.is_empty();
  // The low-level routines' loop stops at extreme probabilities, and takes
  // every step whole; every other loop halves a step that does not lower
  // the penalised deviance until it does, and so runs to the optimum
  // wherever that is finite.
  const bool to_optimum = !resp.legacy();
  arma::mat theta = theta_init;
  if (settle) settle(theta);
  arma::mat eta, z;
  arma::vec w, u;
  // eta with the offset: the linear predictor of the mean. The step fits
  // alpha[node] + X beta to the working response, so the offset is added to
  // the linear predictor and left out of z.
  arma::vec e;
  const auto working = [&]() {
    eta = eta_from_theta(theta, X, obs.node);
    e = shifted ? arma::vec(eta.col(0) + obs.offset) : arma::vec(eta.col(0));
    resp.working(e, w, u);
    z = eta + u;
  };
  // The penalised deviance at theta, from the linear predictor of working().
  const auto objective = [&]() {
    return resp.deviance(e) + (penalty ? penalty(theta) : 0.0);
  };
  working();
  double obj = to_optimum ? objective() : 0.0;
  int i = 1;
  double accuracy = kLooseStep;
  arma::mat last_step;
  while (true) {
    Rcpp::checkUserInterrupt();
    const arma::mat theta_old = theta;
    const double obj_old = obj;
    // This step's working response and weights, kept while its solve may
    // be loose: the step that ends the loop is solved again exactly, from
    // where the loose solve got to.
    const arma::mat z_step = z;
    const arma::vec w_step = w;
    bool stalled = false;
    bool lost = false;
    // Returns the relative size of the full step: a step halved to lower
    // the deviance is no sign of convergence, however short it ends.
    const auto take = [&](double& acc) {
      lost = false;
      try {
        theta = step(z_step, w_step, acc);
        if (settle) settle(theta);
      } catch (const std::invalid_argument&) {
        // After the first step, a node system that is singular or not
        // definite to working precision has observations so far on their
        // likely side that a component's working weight is lost beside
        // lambda L: only a fit running away gets there. (The first step
        // meets every fault of the input itself.)
        if (!to_optimum || i == 1) throw;
        lost = true;
        theta = theta_old;
      }
      const double full =
          arma::norm(theta - theta_old) / (arma::norm(theta_old) + 1e-8);
      working();
      if (to_optimum) {
        // A step that does not lower the penalised deviance (beyond its
        // rounding) is halved towards where it started until it does.
        obj = objective();
        const double slack = 1e-12 * (std::abs(obj_old) + 1);
        int h = 0;
        while (!(obj <= obj_old + slack) && h < kMaxHalvings) {
          theta = (theta + theta_old) / 2;
          working();
          obj = objective();
          ++h;
        }
        stalled = !(obj <= obj_old + slack);
        if (stalled) {
          theta = theta_old;
          working();
          obj = obj_old;
        }
      }
      return full;
    };
    double ratio = take(accuracy);
    bool extreme = resp.extreme(e);
    if (accuracy > 0 && (extreme || stalled || ratio < tol || i == max_iter)) {
      accuracy = 0;
      ratio = take(accuracy);
      extreme = resp.extreme(e);
    }
    // (a step lost to the running away leaves the direction of the last one)
    if (!lost) last_step = theta - theta_old;
    if (lost || resp.ran_away(e)) return {theta, i, "diverged", last_step};
    accuracy = step_accuracy(ratio);
    double ll = 0.0;
    if (verbose) ll = resp.loglik(e);
    if (i == max_iter) {
      if (verbose) {
        Rcpp::Rcout << "Maximum iteraction reached before converge!"
                    << std::endl;
      }
      return {theta, i,
              extreme ? "probability"
              : ratio < tol ? "converged" : stalled ? "stalled" : "max_iter",
              last_step};
    }
    if (verbose) {
      Rcpp::Rcout << "Finish iteration " << i << " with loglikelihood " << ll
                  << std::endl;
    }
    if (extreme) return {theta, i, "probability", last_step};
    ++i;
    if (ratio < tol) return {theta, i - 1, "converged", last_step};
    if (stalled) return {theta, i - 1, "stalled", last_step};
  }
}

arma::mat weighted_step(const Design& d, const arma::mat& X, const arma::mat& z,
                        const CscView& L, const arma::mat& Q, double lambda,
                        const Options& o, arma::mat& solved, double& accuracy,
                        Report* rep) {
  Options so = o;
  so.start = solved.is_empty() ? nullptr : &solved;
  if (accuracy > 0) so.tol = std::max(so.tol, accuracy);
  Report done;
  arma::mat theta = fit_nodes(d, X, z, L, Q, lambda, so, &solved, &done);
  if (!done.iterative) accuracy = 0;
  if (rep) *rep = done;
  return theta;
}

std::vector<double> row_excess(const CscView& L) {
  std::vector<double> excess(L.n, 0.0);
  for (uword j = 0; j < L.n; ++j) {
    double diagonal = 0, row = 0;
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      row += L.x[t];
      if (static_cast<uword>(L.i[t]) == j) diagonal = L.x[t];
    }
    if (std::abs(row) > kExcessRounding * std::abs(diagonal)) excess[j] = row;
  }
  return excess;
}

PenaltyOf network_penalty(const CscView& L, const arma::mat& Q, double lambda,
                          uword p) {
  const uword m = L.n;
  // alpha' L alpha as the sum over edges of their weight times the squared
  // difference of their ends' intercepts, plus what a row of L holds beyond
  // its edges (rounding of a Laplacian's diagonal taken as none): a
  // component's level, which may be far larger than the differences under
  // a large lambda, then leaves no rounding error that lambda amplifies.
  auto excess = std::make_shared<std::vector<double>>(row_excess(L));
  return [L, Q, lambda, p, m, excess](const arma::mat& theta) {
    const double* a = theta.colptr(0);
    double quad = 0;
    for (uword j = 0; j < m; ++j) {
      for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
        const uword i = L.i[t];
        if (i > j) {
          const double gap = a[i] - a[j];
          quad -= L.x[t] * gap * gap;
        }
      }
      quad += (*excess)[j] * a[j] * a[j];
    }
    if (p == 0) return lambda * quad;
    const arma::vec beta = theta(arma::span(m, m + p - 1), 0);
    return lambda * quad + arma::as_scalar(beta.t() * Q * beta);
  };
}

IrlsFit irls_nodes(const Response& resp, const arma::mat& X, const CscView& L,
                   const arma::mat& Q, double lambda,
                   const arma::mat& theta_init, int max_iter, double tol,
                   bool verbose, const Observations& obs, const Options& o,
                   arma::mat& solved, const Settle& settle, Report* last) {
  const arma::uvec node =
      obs.node.is_empty() ? identity_nodes(X.n_rows) : obs.node;
  const PenaltyOf penalty =
      resp.legacy() ? PenaltyOf() : network_penalty(L, Q, lambda, X.n_cols);
  // a step's Cholesky factor preconditions the next steps' solves
  const FactorKeeping keeping;
  return irls(resp, X, theta_init, max_iter, tol, verbose,
              [&](const arma::mat& z, const arma::vec& w, double& accuracy) {
                return weighted_step(Design(node, w, L.n), X, z, L, Q, lambda,
                                     o, solved, accuracy, last);
              },
              obs, penalty, settle);
}

NodeSystem node_system_at(const Response& resp, const arma::mat& X, const CscView& L,
                          const arma::mat& Q, double lambda, const arma::mat& theta,
                          const Observations& obs, const Options& o) {
  const arma::uvec node =
      obs.node.is_empty() ? identity_nodes(X.n_rows) : obs.node;
  const arma::mat eta = eta_from_theta(theta, X, node);
  const arma::vec e =
      obs.offset.is_empty() ? arma::vec(eta.col(0)) : arma::vec(eta.col(0) + obs.offset);
  arma::vec w, u;
  resp.working(e, w, u);
  Report rep;
  const NodeReduction r =
      node_reduction(Design(node, w, L.n), X, L, Q, lambda, o, &rep);
  return {rep.logdet, r.G};
}

}  // namespace tarnwick

IrlsFit logit_irls(const arma::mat& X, const arma::mat& Y,
                   const arma::mat& theta_init, int max_iter, double tol,
                   bool verbose, const WeightedStep& step,
                   const Observations& obs) {
  const tarnwick::GlmResponse resp({tarnwick::Family::Binomial, tarnwick::Link::Logit},
                                   Y, obs.prior, true);
  return tarnwick::irls(resp, X, theta_init, max_iter, tol, verbose, step, obs);
}
