// The penalised reweighted least-squares engine (irls.cpp): one loop for
// every family whose fit is iterative, over the node reduction of the
// Gaussian model (fit_nodes), with what the loop asks of a family's
// responses behind one small interface.
#ifndef TARNWICK_IRLS_H
#define TARNWICK_IRLS_H

#include "cox_partial.h"
#include "glm_family.h"
#include "sparse_solve.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The result of the reweighted least-squares loop: theta, the number of
// weighted solves made, and why the loop stopped: "converged", "max_iter",
// "diverged" (running away to an infinite optimum), "stalled" (no step
// lowered the penalised deviance) or, for the low-level routines' rule,
// "probability" (a probability outside [1e-8, 0.99999999]).
struct IrlsFit {
  arma::mat theta;
  int iter;
  std::string stop;
  // theta less the theta of the solve before (where the loop ran away, the
  // direction it ran in)
  arma::mat last_step;
};
// One weighted least-squares solve of the loop: theta from the working
// response z (n x 1) and the weights w, solved to the relative accuracy
// `accuracy` where the solve is iterative (0: as exactly as the fits
// solve). A step whose solve was exact whatever was asked (a direct one)
// sets `accuracy` to 0.
using WeightedStep = std::function<arma::mat(const arma::mat& z,
                                             const arma::vec& w,
                                             double& accuracy)>;
// What the observations bring to a fit besides X and the response, each
// empty for its default: the node of each observation, 0-based
// (observation i is node i), prior weights (all 1) and the offset of the
// linear predictor (0).
struct Observations {
  arma::uvec node;
  arma::vec prior;
  arma::vec offset;
};
// The penalty of theta, lambda alpha' L alpha + beta' Q beta, for the
// penalised deviance that the loop lowers at every step.
using PenaltyOf = std::function<double(const arma::mat& theta)>;
// Moves theta, after each step, along a direction that changes neither the
// deviance nor the penalty (the one overall level of a Cox fit), to its
// chosen representative.
using Settle = std::function<void(arma::mat& theta)>;

// The logistic loop of the low-level routines: the logit family with the
// working weights mu (1 - mu) from mu alone, every step taken whole, and a
// stop at the first probability outside [1e-8, 0.99999999].
IrlsFit logit_irls(const arma::mat& X, const arma::mat& Y,
                   const arma::mat& theta_init, int max_iter, double tol,
                   bool verbose, const WeightedStep& step,
                   const Observations& obs = Observations());

namespace tarnwick {

// What the loop asks of the responses at a linear predictor e (offset
// included, n x 1).
class Response {
 public:
  virtual ~Response() = default;
  // Working weights w (prior weights included) and working residuals u:
  // the working response is eta + u.
  virtual void working(const arma::vec& e, arma::vec& w, arma::vec& u) const = 0;
  // Twice the negative log-likelihood, up to a constant of the data.
  virtual double deviance(const arma::vec& e) const = 0;
  // Whether the fit is running away to an infinite optimum.
  virtual bool ran_away(const arma::vec& e) const = 0;
  // The progress lines' log-likelihood.
  virtual double loglik(const arma::vec& e) const { return -deviance(e) / 2; }
  // The low-level routines' probability stop (legacy() responses only).
  virtual bool legacy() const { return false; }
  virtual bool extreme(const arma::vec&) const { return false; }
};

// The responses Y (column 0; proportions for the binomial family) of a
// family, with prior weights (empty for all 1). `legacy`: the logistic
// loop of the low-level routines.
class GlmResponse : public Response {
 public:
  GlmResponse(const GlmFamily& f, const arma::mat& Y, const arma::vec& prior,
              bool legacy = false);
  void working(const arma::vec& e, arma::vec& w, arma::vec& u) const override;
  double deviance(const arma::vec& e) const override;
  bool ran_away(const arma::vec& e) const override;
  double loglik(const arma::vec& e) const override;
  bool legacy() const override { return legacy_; }
  bool extreme(const arma::vec& e) const override;

 private:
  GlmFamily f_;
  const arma::mat& Y_;
  const arma::vec& prior_;
  bool legacy_;
};

// The survival data of a Cox fit: its working weights are the diagonal of
// minus the Hessian of the log partial likelihood, so that the loop's fixed
// point, where the working residuals' pull is balanced by the penalty, is
// the exact optimum of the penalised partial likelihood (the diagonal only
// shapes the steps, which the halving keeps descending).
class CoxResponse : public Response {
 public:
  explicit CoxResponse(CoxData d) : d_(std::move(d)) {}
  void working(const arma::vec& e, arma::vec& w, arma::vec& u) const override;
  double deviance(const arma::vec& e) const override;
  bool ran_away(const arma::vec& e) const override;

 private:
  CoxData d_;
};

// Iteratively reweighted least squares from theta_init ((m + p) x 1) for
// eta = offset + alpha[node] + X beta. Observations of zero prior weight do
// not count, in the step or in the stopping rules. Stops at max_iter
// solves, when the relative change of theta falls below tol, where the
// responses run away, or where the halving of a step that does not lower
// `penalty` plus the deviance finds no lower value. Steps far from the
// limit are solved loosely (an inexact Newton method); the step that ends
// the loop is always solved exactly.
IrlsFit irls(const Response& resp, const arma::mat& X,
             const arma::mat& theta_init, int max_iter, double tol,
             bool verbose, const WeightedStep& step, const Observations& obs,
             const PenaltyOf& penalty = PenaltyOf(),
             const Settle& settle = Settle());

// One step of the loop through fit_nodes, its solve started from `solved`
// (the last step's solution, which it replaces) and, where it is
// iterative, solved to `accuracy` when that is looser than o asks; sets
// `accuracy` to 0 when the solve was exact (direct).
// What the solve did goes to *rep when asked for.
arma::mat weighted_step(const Design& d, const arma::mat& X, const arma::mat& z,
                        const CscView& L, const arma::mat& Q, double lambda,
                        const Options& o, arma::mat& solved, double& accuracy,
                        Report* rep = nullptr);

// What each row of the network L holds beyond its edges (0 where the row sum
// is the rounding of a Laplacian's diagonal): the rows that pin their
// components' levels.
std::vector<double> row_excess(const CscView& L);

// lambda alpha' L alpha + beta' Q beta over the m x m network L (read in
// place: it must outlive the result) and p coefficients.
PenaltyOf network_penalty(const CscView& L, const arma::mat& Q, double lambda,
                          uword p);

// The node-id fit: the loop of irls() with fit_nodes as its step, obs.node
// holding the node of every observation. Each solve of the node system
// starts from the previous one's solution, kept in `solved`, which may come
// in with that of an earlier fit of the same shapes and leaves with the
// last one. What the last solve did goes to *last when asked for.
IrlsFit irls_nodes(const Response& resp, const arma::mat& X, const CscView& L,
                   const arma::mat& Q, double lambda,
                   const arma::mat& theta_init, int max_iter, double tol,
                   bool verbose, const Observations& obs, const Options& o,
                   arma::mat& solved, const Settle& settle = Settle(),
                   Report* last = nullptr);

// The node system of an iterative fit at theta ((m + p) x 1): with the
// working weights there and c their node sums, log|K| for
// K = diag(c) + lambda L where its solve takes a Cholesky factor (NaN
// where it does not), and the reduced coefficient block G (p x p) of
// node_reduction().
struct NodeSystem {
  double logdet;
  arma::mat G;
};
NodeSystem node_system_at(const Response& resp, const arma::mat& X, const CscView& L,
                          const arma::mat& Q, double lambda, const arma::mat& theta,
                          const Observations& obs, const Options& o);

}  // namespace tarnwick

#endif  // TARNWICK_IRLS_H
