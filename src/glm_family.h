// The families of the reweighted fits: each one's mean, working weight and
// working residual, deviance and runaway test, computed from the linear
// predictor so that no digit is lost where the mean nears a bound of its
// range. This is the only place that holds link and variance formulas.
#ifndef TARNWICK_GLM_FAMILY_H
#define TARNWICK_GLM_FAMILY_H

#include <string>

namespace tarnwick {

enum class Family { Gaussian, Binomial, Poisson };
enum class Link { Identity, Logit, Probit, Cloglog, Log };

struct GlmFamily {
  Family family = Family::Gaussian;
  Link link = Link::Identity;
  // The identity link of the Gaussian family: its fit is one weighted
  // least-squares solve.
  bool exact() const { return family == Family::Gaussian; }
};

// A family by its R names ("gaussian", "binomial", "poisson"; "identity",
// "logit", "probit", "cloglog", "log"); a pair this core does not fit is an
// error that names it.
GlmFamily family_named(const std::string& family, const std::string& link);

// The mean of an observation whose linear predictor is eta.
double family_mean(const GlmFamily& f, double eta);

// What an observation with response y (a proportion for the binomial
// family) brings to the reweighted step at eta, per unit prior weight: the
// working weight and the working residual, the working response less eta,
// which is the score over the weight. For the canonical links the weight
// is mu'(eta)^2 / V(mu) and the residual (y - mu) / mu'(eta); for the
// probit and cloglog links the weight is the observed information, so
// that the steps are Newton's (the expected information converges only
// linearly there). Where the weight
// underflows, an observation whose response is its likely outcome carries
// neither weight nor pull (as in the limit), and one whose response is the
// unlikely outcome keeps a least weight with its pull.
struct Working {
  double weight;
  double residual;
};
Working family_working(const GlmFamily& f, double y, double eta);

// The unit deviance of response y at eta, 2 (l(y; y) - l(mu(eta); y)).
double unit_deviance(const GlmFamily& f, double y, double eta);

// Whether a linear predictor has run to where no finite optimum of real
// data lies: a fit whose optimum is infinite (separated responses,
// components of zero counts) is running away.
bool runs_away(const GlmFamily& f, double eta);

}  // namespace tarnwick

#endif  // TARNWICK_GLM_FAMILY_H
