// The Cox partial likelihood kernels: the sort of the survival data, and the
// deviance, gradient, Hessian and baseline hazard from sums over the risk
// sets accumulated along the sorted order.
#include "cox_partial.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tarnwick {

namespace {

using arma::uword;

std::string number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string place(uword i) { return " (observation " + std::to_string(i + 1) + ")"; }

void check_length(const char* name, uword len, uword n) {
  if (len != n) {
    throw std::invalid_argument(std::string(name) + " must hold " + std::to_string(n) +
                                " values, one per observation, not " + std::to_string(len));
  }
}

void check_eta(const CoxData& d, const arma::vec& eta) {
  check_length("eta", eta.n_elem, d.n);
  for (uword i = 0; i < eta.n_elem; ++i) {
    if (!std::isfinite(eta[i])) {
      throw std::invalid_argument("eta must be finite, not " + number(eta[i]) + place(i));
    }
  }
}

// What one linear predictor makes of the risk sets. With group g's risk-set
// sum S_g = sum over its risk set of w exp(eta), its events' share
// rho_g = (their w exp(eta)) / S_g and the events' mean weight m_g, the
// Efron sums run over k = 0 .. d_g - 1 with f = k / d_g and
// t = 1 / (1 - f rho_g) (Breslow ties: one term with f = 0 and m_g the
// events' whole weight):
//   a = m sum t, b = m sum f t, p = m sum t^2, q = m sum f t^2,
//   s = m sum f^2 t^2, logs = m sum log(1 - f rho).
// Every quantity is scaled by powers of S_g, so that none overflows.
struct RiskSums {
  arma::vec L;  // log S_g per group
  arma::vec u;  // w_j exp(eta_j) / S_g of each sorted place j in group g, in (0, 1]
  arma::vec a, b, p, q, s, logs;
  // sum over groups g <= h of the stratum of (S_h / S_g) a_g and of
  // (S_h / S_g)^2 p_g: the sums over the risk sets that hold group h
  arma::vec Ka, Kp;
};

bool is_event(const CoxData& d, uword j) {
  const uword g = d.group[j];
  return j - d.start[g] < d.events[g];
}

// K_h = sum over groups g <= h of its stratum of (S_h / S_g)^power x_g, the
// sum over the risk sets that hold group h's observations, scaled by S_h^power.
arma::vec forward_sums(const CoxData& d, const arma::vec& L, const arma::vec& x,
                       double power) {
  arma::vec K(d.groups());
  for (uword st = 0; st + 1 < d.first_group.n_elem; ++st) {
    double acc = 0;
    for (uword g = d.first_group[st]; g < d.first_group[st + 1]; ++g) {
      if (g > d.first_group[st]) acc *= std::exp(power * (L[g] - L[g - 1]));
      acc += x[g];
      K[g] = acc;
    }
  }
  return K;
}

RiskSums risk_sums(const CoxData& d, const arma::vec& eta) {
  check_eta(d, eta);
  const uword G = d.groups();
  RiskSums r;
  r.L.set_size(G);
  r.u.set_size(d.order.n_elem);
  r.a.zeros(G);
  r.b.zeros(G);
  r.p.zeros(G);
  r.q.zeros(G);
  r.s.zeros(G);
  r.logs.zeros(G);
  const double inf = std::numeric_limits<double>::infinity();
  for (uword st = 0; st + 1 < d.first_group.n_elem; ++st) {
    // The running log-sum-exp M + log S from the stratum's last time back.
    double M = -inf, S = 0;
    for (uword g = d.first_group[st + 1]; g-- > d.first_group[st];) {
      for (uword j = d.start[g]; j < d.start[g + 1]; ++j) {
        const double x = eta[d.order[j]];
        if (x > M) {
          S = S * std::exp(M - x) + d.weight[j];
          M = x;
        } else {
          S += d.weight[j] * std::exp(x - M);
        }
      }
      r.L[g] = M + std::log(S);
    }
  }
  for (uword g = 0; g < G; ++g) {
    double rho = 0;
    for (uword j = d.start[g]; j < d.start[g + 1]; ++j) {
      r.u[j] = std::min(1.0, d.weight[j] * std::exp(eta[d.order[j]] - r.L[g]));
      if (j - d.start[g] < d.events[g]) rho += r.u[j];
    }
    const uword k_max = d.events[g];
    if (k_max == 0) continue;
    rho = std::min(rho, 1.0);
    const bool efron = d.ties == CoxTies::Efron && k_max > 1;
    const uword terms = efron ? k_max : 1;
    const double m = d.event_weight[g] / static_cast<double>(terms);
    double a = 0, b = 0, p = 0, q = 0, s = 0, logs = 0;
    for (uword k = 0; k < terms; ++k) {
      const double f = static_cast<double>(k) / static_cast<double>(terms);
      const double t = 1 / (1 - f * rho);  // 1 - f rho >= 1 / d_g
      a += t;
      b += f * t;
      p += t * t;
      q += f * t * t;
      s += f * f * t * t;
      logs += std::log1p(-f * rho);
    }
    r.a[g] = m * a;
    r.b[g] = m * b;
    r.p[g] = m * p;
    r.q[g] = m * q;
    r.s[g] = m * s;
    r.logs[g] = m * logs;
  }
  r.Ka = forward_sums(d, r.L, r.a, 1);
  r.Kp = forward_sums(d, r.L, r.p, 2);
  return r;
}

// The risk-set part of the gradient at sorted place j of group h,
// r_j = u_j (Ka_h - delta_j b_h) (delta_j: j an event), and the diagonal of
// minus the Hessian there, r_j - u_j^2 (Kp_h - delta_j (2 q_h - s_h)).
double risk_part(const CoxData& d, const RiskSums& r, uword j) {
  const uword g = d.group[j];
  return r.u[j] * (r.Ka[g] - (is_event(d, j) ? r.b[g] : 0));
}

double hessian_diagonal(const CoxData& d, const RiskSums& r, uword j) {
  const uword g = d.group[j];
  const double u = r.u[j];
  const double off = r.Kp[g] - (is_event(d, j) ? 2 * r.q[g] - r.s[g] : 0);
  return std::max(0.0, risk_part(d, r, j) - u * u * off);
}

}  // namespace

CoxData cox_data(const arma::vec& time, const arma::vec& status,
                 const arma::uvec& strata, const arma::vec& prior, CoxTies ties) {
  const uword n = time.n_elem;
  check_length("status", status.n_elem, n);
  if (!strata.is_empty()) check_length("strata", strata.n_elem, n);
  if (!prior.is_empty()) check_length("weights", prior.n_elem, n);
  for (uword i = 0; i < n; ++i) {
    if (!std::isfinite(time[i]) || time[i] < 0) {
      throw std::invalid_argument("time must be finite and not negative, not " +
                                  number(time[i]) + place(i));
    }
    if (status[i] != 0 && status[i] != 1) {
      throw std::invalid_argument("status must be 0 (censored) or 1 (event), not " +
                                  number(status[i]) + place(i));
    }
    if (!prior.is_empty() && (!std::isfinite(prior[i]) || prior[i] < 0)) {
      throw std::invalid_argument("weights must be finite and not negative, not " +
                                  number(prior[i]) + place(i));
    }
  }
  CoxData d;
  d.n = n;
  d.ties = ties;
  std::vector<uword> kept;
  kept.reserve(n);
  for (uword i = 0; i < n; ++i) {
    if (prior.is_empty() || prior[i] > 0) kept.push_back(i);
  }
  auto label = [&](uword i) { return strata.is_empty() ? uword(0) : strata[i]; };
  std::stable_sort(kept.begin(), kept.end(), [&](uword i, uword j) {
    if (label(i) != label(j)) return label(i) < label(j);
    if (time[i] != time[j]) return time[i] < time[j];
    return status[i] > status[j];
  });
  const uword k = kept.size();
  d.order = arma::uvec(kept);
  d.weight.set_size(k);
  d.group.set_size(k);
  std::vector<uword> start, events, stratum, first;
  std::vector<double> event_weight, gtime;
  for (uword j = 0; j < k; ++j) {
    const uword i = kept[j];
    d.weight[j] = prior.is_empty() ? 1.0 : prior[i];
    const bool new_stratum = j == 0 || label(i) != label(kept[j - 1]);
    if (new_stratum || time[i] != time[kept[j - 1]]) {
      if (new_stratum) first.push_back(start.size());
      start.push_back(j);
      events.push_back(0);
      event_weight.push_back(0);
      stratum.push_back(label(i));
      gtime.push_back(time[i]);
    }
    if (status[i] == 1) {
      ++events.back();
      event_weight.back() += d.weight[j];
    }
    d.group[j] = start.size() - 1;
  }
  first.push_back(start.size());
  start.push_back(k);
  d.start = arma::uvec(start);
  d.events = arma::uvec(events);
  d.stratum = arma::uvec(stratum);
  d.event_weight = arma::vec(event_weight);
  d.time = arma::vec(gtime);
  d.first_group = arma::uvec(first);
  return d;
}

double cox_deviance(const CoxData& d, const arma::vec& eta) {
  const RiskSums r = risk_sums(d, eta);
  // log PL = sum over groups of sum over its events of w (eta - log S_g),
  // less logs_g: every term at most -w log w, so that nothing cancels.
  double loglik = 0;
  for (uword g = 0; g < d.groups(); ++g) {
    for (uword j = d.start[g]; j < d.start[g] + d.events[g]; ++j) {
      loglik += d.weight[j] * (eta[d.order[j]] - r.L[g]);
    }
    loglik -= r.logs[g];
  }
  return -2 * loglik;
}

// grad_j = delta_j w_j - r_j and hdiag_j as risk_part and hessian_diagonal
// give them.
void cox_working(const CoxData& d, const arma::vec& eta, arma::vec& grad,
                 arma::vec& hdiag) {
  const RiskSums r = risk_sums(d, eta);
  grad.zeros(d.n);
  hdiag.zeros(d.n);
  for (uword j = 0; j < d.order.n_elem; ++j) {
    const uword i = d.order[j];
    grad[i] = (is_event(d, j) ? d.weight[j] : 0) - risk_part(d, r, j);
    hdiag[i] = hessian_diagonal(d, r, j);
  }
}

// Minus the Hessian is sum over groups g and Efron terms k of
// m (diag(c) / D - c c' / D^2), c_j = w_j exp(eta_j) ([j at risk] - f [j an
// event of g]), D = S_g (1 - f rho_g). With T_g and V_g the sums of
// w exp(eta) v / S_g over g's risk set and over its events:
//   (H v)_j = r_j v_j - u_j (sum_{g <= h} (S_h / S_g) (p_g T_g - q_g V_g)
//                            - delta_j (q_h T_h - s_h V_h)).
arma::vec cox_hessian_times(const CoxData& d, const arma::vec& eta, const arma::vec& v) {
  const RiskSums r = risk_sums(d, eta);
  check_length("v", v.n_elem, d.n);
  const uword G = d.groups();
  arma::vec T(G), V(G);
  for (uword st = 0; st + 1 < d.first_group.n_elem; ++st) {
    double acc = 0;
    for (uword g = d.first_group[st + 1]; g-- > d.first_group[st];) {
      if (g + 1 < d.first_group[st + 1]) acc *= std::exp(r.L[g + 1] - r.L[g]);
      double events = 0;
      for (uword j = d.start[g]; j < d.start[g + 1]; ++j) {
        const double uv = r.u[j] * v[d.order[j]];
        acc += uv;
        if (j - d.start[g] < d.events[g]) events += uv;
      }
      T[g] = acc;
      V[g] = events;
    }
  }
  const arma::vec Kv = forward_sums(d, r.L, r.p % T - r.q % V, 1);
  arma::vec Hv(d.n, arma::fill::zeros);
  for (uword j = 0; j < d.order.n_elem; ++j) {
    const uword g = d.group[j], i = d.order[j];
    const double own = is_event(d, j) ? r.q[g] * T[g] - r.s[g] * V[g] : 0;
    Hv[i] = risk_part(d, r, j) * v[i] - r.u[j] * (Kv[g] - own);
  }
  return Hv;
}

// Entry (i, j), i sorted before j in one stratum and h = i's group:
//   -u_i u'_j (sum_{g <= h} (S_h / S_g)^2 p_g - q_h (delta_i + delta'_j) + s_h delta_i delta'_j),
// u'_j = w_j exp(eta_j) / S_h, delta'_j whether j is an event of h; the
// diagonal is hdiag.
arma::mat cox_hessian(const CoxData& d, const arma::vec& eta) {
  const RiskSums r = risk_sums(d, eta);
  arma::mat H(d.n, d.n, arma::fill::zeros);
  const uword k = d.order.n_elem;
  for (uword i = 0; i < k; ++i) {
    const uword h = d.group[i];
    const bool ev_i = is_event(d, i);
    const double ui = r.u[i];
    H(d.order[i], d.order[i]) = hessian_diagonal(d, r, i);
    const uword end = d.start[d.first_group[std::upper_bound(d.first_group.begin(),
                                                             d.first_group.end(), h) -
                                            d.first_group.begin()]];
    for (uword j = i + 1; j < end; ++j) {
      const uword hj = d.group[j];
      const bool ev_j = hj == h && is_event(d, j);
      const double uj = hj == h ? r.u[j] : r.u[j] * std::exp(r.L[hj] - r.L[h]);
      const double c = r.Kp[h] - r.q[h] * ((ev_i ? 1 : 0) + (ev_j ? 1 : 0)) +
                       (ev_i && ev_j ? r.s[h] : 0);
      H(d.order[i], d.order[j]) = H(d.order[j], d.order[i]) = -ui * uj * c;
    }
  }
  return H;
}

CoxBaseline cox_baseline(const CoxData& d, const arma::vec& eta) {
  const RiskSums r = risk_sums(d, eta);
  std::vector<double> time, cumhaz;
  std::vector<uword> stratum;
  for (uword st = 0; st + 1 < d.first_group.n_elem; ++st) {
    double acc = 0;
    for (uword g = d.first_group[st]; g < d.first_group[st + 1]; ++g) {
      if (d.events[g] == 0) continue;
      acc += r.a[g] * std::exp(-r.L[g]);
      time.push_back(d.time[g]);
      cumhaz.push_back(acc);
      stratum.push_back(d.stratum[g]);
    }
  }
  return {arma::vec(time), arma::vec(cumhaz), arma::uvec(stratum)};
}

}  // namespace tarnwick
