// The Cox proportional-hazards partial likelihood of right-censored survival
// data: its deviance, gradient and Hessian in the linear predictor, and the
// baseline cumulative hazard, for a reweighted least-squares fit to call
// (cox_partial.cpp). Armadillo and standard types only.
#ifndef TARNWICK_COX_PARTIAL_H
#define TARNWICK_COX_PARTIAL_H

#include <RcppArmadillo.h>

namespace tarnwick {

// How events at one time share their risk set: Breslow counts each event
// against the whole risk set; Efron takes the k-th of the d events at a time
// (k = 0 .. d-1) against the risk set less k/d of those events, each term
// weighted by the events' mean weight.
enum class CoxTies { Breslow, Efron };

// The survival data of a fit, sorted and checked once. Observations of zero
// weight are left out: they count in no risk set and no event. The rest are
// sorted by stratum, by time within a stratum, and events before censorings
// at one time; each run of equal stratum and time is a tie group, whose
// events come first. Every observation of a group, censored or not, is at
// risk at its time (the risk set of a group is it and every later group of
// its stratum).
struct CoxData {
  arma::uword n = 0;    // observations, those of zero weight included
  CoxTies ties = CoxTies::Efron;
  arma::uvec order;     // the observations of positive weight, in sorted order
  arma::vec weight;     // their weights, in that order
  arma::uvec group;     // the tie group of each, in that order
  // Tie group g holds sorted places start[g] .. start[g + 1] - 1, its first
  // events[g] of them the events, of summed weight event_weight[g], at time
  // time[g] of stratum stratum[g]. start has one more element than groups.
  arma::uvec start, events, stratum;
  arma::vec event_weight, time;
  // Stratum s of the data holds groups first_group[s] .. first_group[s + 1]
  // - 1 (strata without observations of positive weight are not counted).
  arma::uvec first_group;
  arma::uword groups() const { return events.n_elem; }
};

// The checked, sorted data: times finite and >= 0, status 0 or 1, strata
// (0-based labels, any order; empty for one stratum) and prior (case
// weights as survival::coxph's weights=, finite and >= 0; empty for all 1)
// of the length of time. One O(n log n) sort. Throws std::invalid_argument
// naming the argument, the observation (1-based) and the value.
CoxData cox_data(const arma::vec& time, const arma::vec& status,
                 const arma::uvec& strata, const arma::vec& prior,
                 CoxTies ties);

// -2 times the weighted log partial likelihood at the linear predictor eta
// (n, offset included, finite). Each risk set's sum of weight * exp(eta) is
// formed on the log scale (a running log-sum-exp from the last time back),
// and every exponential taken of a difference bounded above, so that
// none overflows however large |eta| is and no risk set's sum underflows. All censored (no events): 0. Throws
// std::invalid_argument for an eta of the wrong length or not finite.
double cox_deviance(const CoxData& d, const arma::vec& eta);

// The gradient grad (n) of the log partial likelihood in eta, and hdiag (n),
// the diagonal of minus its Hessian (>= 0, rounding below 0 set to 0), in
// the caller's observation order, for the working response
// z = eta + grad / hdiag with working weights hdiag (an observation alone in
// its risk set, or of zero weight, has hdiag 0 and grad 0). O(n).
void cox_working(const CoxData& d, const arma::vec& eta, arma::vec& grad,
                 arma::vec& hdiag);

// Minus the Hessian of the log partial likelihood in eta, times v (n),
// exactly, by sums over the risk sets accumulated along the sorted order:
// O(n) per product.
arma::vec cox_hessian_times(const CoxData& d, const arma::vec& eta,
                            const arma::vec& v);

// The whole n x n minus Hessian (symmetric, positive semi-definite; rows
// and columns of observations of zero weight are 0), entry by entry from the
// same risk-set sums: O(n^2) time and memory, for small n (exact inference,
// Newton checks).
arma::mat cox_hessian(const CoxData& d, const arma::vec& eta);

// The baseline cumulative hazard at the fit eta, per stratum: at each time
// of a stratum with an event of positive weight, the cumulative hazard
// there. Its increment at such a time is, for Breslow ties, the events'
// weight over the risk set's sum of weight * exp(eta); for Efron ties, the
// sum over k = 0 .. d-1 of the events' mean weight over that sum less k/d of
// the events' own (the tie-corrected increment that survival::survfit gives
// a coxph fit with ties = "efron"). Times increase within each stratum,
// strata in increasing label order; stratum holds the labels given
// (0 for one stratum).
struct CoxBaseline {
  arma::vec time, cumhaz;
  arma::uvec stratum;
};
CoxBaseline cox_baseline(const CoxData& d, const arma::vec& eta);

}  // namespace tarnwick

#endif  // TARNWICK_COX_PARTIAL_H
