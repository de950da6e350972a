// Links, variances and deviances of the reweighted fits' families.
#include "glm_family.h"

#include "tarnwick.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnwick {

namespace {

// The working weight given an observation whose weight has underflowed to 0
// while its response is the unlikely outcome (see family_working()).
constexpr double kLeastWeight = 1e-300;
// A linear predictor beyond this is taken for a fit running away: no finite
// optimum of real data lies there.
constexpr double kRunaway = 1e5;

// exp(e) / (1 + exp(e)), 1 where exp(e) overflows.
double logistic(double e) {
  const double E = std::exp(e);
  return E == HUGE_VAL ? 1.0 : E / (E + 1);
}

// log(1 + exp(e)) without overflow.
double log1pexp(double e) {
  return std::max(e, 0.0) + std::log1p(std::exp(-std::abs(e)));
}

constexpr double kInvSqrt2Pi = 0.398942280401432677939946059934;

// The two probabilities mu and 1 - mu of a binomial link at eta, each
// computed on its own so that neither is a difference from 1, and the
// derivative of mu.
struct Probabilities {
  double mu, mc, dmu;
};

Probabilities binomial_at(Link link, double e) {
  switch (link) {
    case Link::Logit: {
      const double mu = logistic(e), mc = logistic(-e);
      return {mu, mc, mu * mc};
    }
    case Link::Probit:
      return {R::pnorm(e, 0.0, 1.0, 1, 0), R::pnorm(e, 0.0, 1.0, 0, 0),
              kInvSqrt2Pi * std::exp(-0.5 * e * e)};
    case Link::Cloglog: {
      const double x = std::exp(e);
      return {-std::expm1(-x), std::exp(-x), std::exp(e - x)};
    }
    default:
      throw std::logic_error("not a binomial link");
  }
}

// log mu and log(1 - mu) of a binomial link at eta.
void binomial_logs(Link link, double e, double& lmu, double& lmc) {
  switch (link) {
    case Link::Logit:
      lmu = -log1pexp(-e);
      lmc = -log1pexp(e);
      return;
    case Link::Probit:
      lmu = R::pnorm(e, 0.0, 1.0, 1, 1);
      lmc = R::pnorm(e, 0.0, 1.0, 0, 1);
      return;
    case Link::Cloglog: {
      const double x = std::exp(e);
      lmc = -x;
      // log(1 - exp(-x)), which is log x to within x / 2 once x is tiny
      lmu = e < -700 ? e : std::log(-std::expm1(-x));
      return;
    }
    default:
      throw std::logic_error("not a binomial link");
  }
}

// The score and the observed information of a binomial observation with
// response y at eta for the probit and cloglog links, per unit prior weight:
// with A = mu'/mu and B = mu'/(1 - mu), each from logarithms (neither
// underflows before the quantity it enters), the score is y A - (1 - y) B
// and minus its derivative the weight. For both links that is positive
// whatever y in [0, 1] (A (eta + A) and B (B - eta) for the probit, the
// Mills ratio's bounds), so that every step is a Newton step, which the
// expected information would not give these links.
Working newton_binomial(Link link, double y, double e) {
  double A, B, w;
  if (link == Link::Probit) {
    const double lphi = -0.5 * e * e - 0.918938533204672741780329736406;
    A = std::exp(lphi - R::pnorm(e, 0.0, 1.0, 1, 1));
    B = std::exp(lphi - R::pnorm(e, 0.0, 1.0, 0, 1));
    w = y * A * (e + A) + (1 - y) * B * (B - e);
  } else {
    const double x = std::exp(e);
    // A = x / (exp(x) - 1), and A exp(x) - 1 = x / (1 - exp(-x)) - 1
    A = x < 1e-300 ? 1.0 : x / std::expm1(x);
    B = x;
    const double excess = x < 1e-5 ? x / 2 + x * x / 12 : x / -std::expm1(-x) - 1;
    w = y * A * excess + (1 - y) * x;
  }
  const double score = (y > 0 ? y * A : 0.0) - (y < 1 ? (1 - y) * B : 0.0);
  if (w > 0 && std::isfinite(w) && std::isfinite(score)) return {w, score / w};
  if (score == 0) return {0.0, 0.0};
  return {kLeastWeight, score / kLeastWeight};
}

// y log y, 0 at y = 0.
double xlogx(double y) { return y > 0 ? y * std::log(y) : 0.0; }

// The weight and residual of a weight w and a pull r = y - mu over the
// derivative dmu, with the underflow rule of family_working().
Working settled(double w, double r, double dmu) {
  if (w > 0 && dmu > 0 && std::isfinite(w)) return {w, r / dmu};
  if (r == 0) return {0.0, 0.0};
  return {kLeastWeight, r / kLeastWeight};
}

}  // namespace

GlmFamily family_named(const std::string& family, const std::string& link) {
  const auto refuse = [&]() {
    return std::invalid_argument("the family " + family + " with the " + link +
                                 " link is not one this core fits");
  };
  if (family == "gaussian") {
    if (link != "identity") throw refuse();
    return {Family::Gaussian, Link::Identity};
  }
  if (family == "binomial") {
    if (link == "logit") return {Family::Binomial, Link::Logit};
    if (link == "probit") return {Family::Binomial, Link::Probit};
    if (link == "cloglog") return {Family::Binomial, Link::Cloglog};
    throw refuse();
  }
  if (family == "poisson") {
    if (link != "log") throw refuse();
    return {Family::Poisson, Link::Log};
  }
  throw refuse();
}

double family_mean(const GlmFamily& f, double e) {
  switch (f.family) {
    case Family::Gaussian:
      return e;
    case Family::Poisson:
      return std::exp(e);
    case Family::Binomial:
      return binomial_at(f.link, e).mu;
  }
  return e;
}

Working family_working(const GlmFamily& f, double y, double e) {
  switch (f.family) {
    case Family::Gaussian:
      return {1.0, y - e};
    case Family::Poisson: {
      const double mu = std::exp(e);
      return settled(mu, y - mu, mu);
    }
    case Family::Binomial: {
      if (f.link != Link::Logit) return newton_binomial(f.link, y, e);
      const Probabilities p = binomial_at(f.link, e);
      // y - mu from both probabilities: y (1 - mu) - (1 - y) mu; the
      // canonical link: mu' = V(mu) = mu (1 - mu)
      const double r = y * p.mc - (1 - y) * p.mu;
      return settled(p.dmu, r, p.dmu);
    }
  }
  return {1.0, y - e};
}

double unit_deviance(const GlmFamily& f, double y, double e) {
  switch (f.family) {
    case Family::Gaussian:
      return (y - e) * (y - e);
    case Family::Poisson:
      return 2 * (xlogx(y) - y * e - y + std::exp(e));
    case Family::Binomial: {
      if (f.link == Link::Logit) {
        // log(1 + exp(e)) - y e, with the saturated part of a proportion
        return 2 * (xlogx(y) + xlogx(1 - y) + log1pexp(e) - y * e);
      }
      double lmu, lmc;
      binomial_logs(f.link, e, lmu, lmc);
      const double fit = (y > 0 ? y * lmu : 0.0) + (y < 1 ? (1 - y) * lmc : 0.0);
      return 2 * (xlogx(y) + xlogx(1 - y) - fit);
    }
  }
  return 0.0;
}

bool runs_away(const GlmFamily& f, double e) {
  return !f.exact() && !(std::abs(e) <= kRunaway);
}

}  // namespace tarnwick
