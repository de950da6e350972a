// Logistic network-cohesion fit: link helpers and the iteratively reweighted
// least-squares loop, whose steps are the Gaussian fit with working weights.
#include "sparse_solve.h"

#include <algorithm>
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

// Whether a probability of an observation that counts (positive prior
// weight, or any without prior weights) lies outside [1e-8, 0.99999999].
static bool extreme_probability(const arma::mat& mu, const arma::vec& prior) {
  if (prior.is_empty()) return mu.max() > 0.99999999 || mu.min() < 1e-8;
  for (arma::uword i = 0; i < prior.n_elem; ++i) {
    if (prior(i) > 0 && (mu(i, 0) > 0.99999999 || mu(i, 0) < 1e-8)) {
      return true;
    }
  }
  return false;
}

namespace {

// The accuracy asked of the first step's solve and of any step far from
// the limit: a Newton step is only as good as its working point.
constexpr double kLooseStep = 1e-4;
// Accuracies below this are asked as exact solves.
constexpr double kExactStep = 1e-10;

// The accuracy asked of the next step's solve after a step that changed
// theta by `ratio` (relative): Newton's error is about the square of the
// last change, and a hundredth of it leaves the next step's progress as an
// exact solve's.
double step_accuracy(double ratio) {
  const double a = 1e-2 * ratio * ratio;
  return a > kExactStep ? std::min(a, kLooseStep) : 0.0;
}

}  // namespace

double bernoulli_deviance(const arma::mat& Y, const arma::mat& eta,
                          const arma::vec& prior) {
  double sum = 0.0;
  for (arma::uword i = 0; i < Y.n_rows; ++i) {
    const double e = eta(i, 0);
    // log(1 + exp(e)) as max(e, 0) + log1p(exp(-|e|))
    const double term =
        std::max(e, 0.0) + std::log1p(std::exp(-std::abs(e))) - Y(i, 0) * e;
    if (prior.is_empty()) {
      sum += term;
    } else if (prior(i) > 0) {
      sum += prior(i) * term;
    }
  }
  return 2 * sum;
}

namespace {

// Halvings of a step that does not lower the penalised deviance before the
// loop gives up on it.
constexpr int kMaxHalvings = 40;
// A linear predictor beyond this many log-odds is taken for a fit running
// away (responses separated): no finite optimum of real data lies there.
constexpr double kRunaway = 1e5;
// The working weight given an observation whose fitted probability of its
// own response has underflowed to 0 (mu (1 - mu) is 0 in doubles), so that
// its working response stays finite.
constexpr double kLeastWeight = 1e-300;

}  // namespace

LogitFit logit_irls(const arma::mat& X, const arma::mat& Y,
                    const arma::mat& theta_init, int max_iter, double tol,
                    bool verbose, const LogitStep& step, const LogitObs& obs,
                    LogitRule rule, const LogitPenalty& penalty) {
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
  const bool weighted = !obs.prior.is_empty();
  const bool to_optimum = rule == LogitRule::Optimum;
  const arma::mat ones(X.n_rows, 1, arma::fill::ones);
  arma::mat theta = theta_init;
  arma::mat eta, mu, w, z;
  // The working response and weights at theta. The step fits
  // alpha[node] + X beta to the working response, so the offset is added to
  // the linear predictor and left out of z. An observation of zero prior
  // weight has zero working weight, and its working response is its linear
  // predictor, finite whatever its probability.
  //
  // The Optimum rule runs to probabilities far nearer 0 and 1 than the
  // Probability rule stops at, so it takes mu (1 - mu) and y - mu from the
  // probabilities of both outcomes, each computed from eta, where 1 - mu
  // would lose every digit.
  arma::mat e;  // eta with the offset: the linear predictor of mu
  const auto working = [&]() {
    eta = eta_from_theta(theta, X, obs.node);
    e = shifted ? arma::mat(eta + obs.offset) : eta;
    mu = logit_p(e);
    arma::mat v, r;
    if (to_optimum) {
      const arma::mat mc = logit_p(-e);  // 1 - mu
      v = mu % mc;
      r = Y % mc - (ones - Y) % mu;       // y - mu
      // Beyond about 745 log-odds mu (1 - mu) underflows to 0. Where the
      // response is the likely outcome, y - mu has underflowed too: the
      // observation carries neither weight nor pull, as in the limit, and
      // its working response is its linear predictor. Where it is the
      // unlikely one, the least weight keeps its pull (y - mu is +-1).
      for (arma::uword i = 0; i < v.n_elem; ++i) {
        if (v[i] == 0 && r[i] != 0) v[i] = kLeastWeight;
      }
    } else {
      v = mu % (ones - mu);
      r = Y - mu;
    }
    if (!weighted) {
      w = v;
      z = eta + r / w;
    } else {
      w = v % obs.prior;
      z = eta + r / v;
      for (arma::uword i = 0; i < obs.prior.n_elem; ++i) {
        if (obs.prior(i) == 0) z(i, 0) = eta(i, 0);
      }
    }
    if (to_optimum) {
      for (arma::uword i = 0; i < z.n_elem; ++i) {
        if (v[i] == 0) z[i] = eta[i];
      }
    }
  };
  // Whether a counted observation's linear predictor has run beyond
  // +-kRunaway: only a fit whose optimum is infinite (responses separated)
  // gets there.
  const auto ran_away = [&]() {
    if (!to_optimum) return false;
    for (arma::uword i = 0; i < e.n_rows; ++i) {
      if ((!weighted || obs.prior(i) > 0) && !(std::abs(e(i, 0)) <= kRunaway)) {
        return true;
      }
    }
    return false;
  };
  // The penalised deviance at theta, from the linear predictor of working().
  const auto objective = [&]() {
    return bernoulli_deviance(Y, e, obs.prior) + (penalty ? penalty(theta) : 0.0);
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
    const arma::vec w_step = w.col(0);
    bool stalled = false;
    bool lost = false;
    // Returns the relative size of the full step: a step halved to lower
    // the deviance is no sign of convergence, however short it ends.
    const auto take = [&](double& acc) {
      lost = false;
      try {
        theta = step(z_step, w_step, acc);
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
    bool extreme = !to_optimum && extreme_probability(mu, obs.prior);
    if (accuracy > 0 && (extreme || stalled || ratio < tol || i == max_iter)) {
      accuracy = 0;
      ratio = take(accuracy);
      extreme = !to_optimum && extreme_probability(mu, obs.prior);
    }
    // (a step lost to the running away leaves the direction of the last one)
    if (!lost) last_step = theta - theta_old;
    if (lost || ran_away()) return {theta, i, "diverged", last_step};
    accuracy = step_accuracy(ratio);
    double ll = 0.0;
    if (verbose) ll = loglike_bernoulli(Y, mu, obs.prior);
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

namespace tarnwick {

arma::mat logit_step(const Design& d, const arma::mat& X, const arma::mat& z,
                     const CscView& L, const arma::mat& Q, double lambda,
                     const Options& o, arma::mat& solved, double& accuracy) {
  Options so = o;
  so.start = solved.is_empty() ? nullptr : &solved;
  if (accuracy > 0) so.tol = std::max(so.tol, accuracy);
  Report rep;
  arma::mat theta = fit_nodes(d, X, z, L, Q, lambda, so, &solved, &rep);
  if (!rep.iterative) accuracy = 0;
  return theta;
}

LogitFit logit_nodes(const arma::mat& X, const arma::mat& Y, const CscView& L,
                     const arma::mat& Q, double lambda,
                     const arma::mat& theta_init, int max_iter, double tol,
                     bool verbose, const LogitObs& obs, const Options& o,
                     arma::mat& solved, LogitRule rule) {
  const arma::uvec node =
      obs.node.is_empty() ? identity_nodes(X.n_rows) : obs.node;
  const uword m = L.n, p = X.n_cols;
  // alpha' L alpha as the sum over edges of their weight times the squared
  // difference of their ends' intercepts, plus what a row of L holds beyond
  // its edges (rounding of a Laplacian's diagonal taken as none): a
  // component's level, which may be far larger than the differences under
  // a large lambda, then leaves no rounding error that lambda amplifies.
  std::vector<double> excess(m, 0.0);
  for (uword j = 0; j < m; ++j) {
    double diagonal = 0, row = 0;
    for (int t = L.p[j]; t < L.p[j + 1]; ++t) {
      row += L.x[t];
      if (static_cast<uword>(L.i[t]) == j) diagonal = L.x[t];
    }
    if (std::abs(row) > kExcessRounding * std::abs(diagonal)) excess[j] = row;
  }
  const LogitPenalty penalty = [&](const arma::mat& theta) {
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
      quad += excess[j] * a[j] * a[j];
    }
    if (p == 0) return lambda * quad;
    const arma::vec beta = theta(arma::span(m, m + p - 1), 0);
    return lambda * quad + arma::as_scalar(beta.t() * Q * beta);
  };
  return logit_irls(X, Y, theta_init, max_iter, tol, verbose,
                    [&](const arma::mat& z, const arma::vec& w,
                        double& accuracy) {
                      return logit_step(Design(node, w, L.n), X, z, L, Q,
                                        lambda, o, solved, accuracy);
                    },
                    obs, rule, penalty);
}

}  // namespace tarnwick
