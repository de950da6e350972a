// The entries that a search over the network penalty calls once for all of
// its evaluations.
#include "lanczos_logdet.h"
#include "r_bridge.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

// The Lanczos recurrence of the Laplacian L (m x m, exactly symmetric, as
// the caller has checked) from `probes` random sign vectors drawn from
// `seed` (those of rnc_node_logdet()) and from the columns of `starts` (m
// rows, each finite and not zero), of at most `steps` steps each. Returns
// list(alpha, beta (steps x (probes + ncol(starts)): the diagonal and the
// off-diagonal of each one's tridiagonal matrix), steps (each one's own
// count)).
// [[Rcpp::export]]
Rcpp::List rnc_laplacian_lanczos(SEXP L, int probes, double seed, int steps,
                                 Rcpp::NumericMatrix starts) {
  return tarnwick::with_r_conditions([&]() -> Rcpp::List {
    const tarnwick::RSparse Ls = tarnwick::read_network(L, "L", true);
    if (probes < 1 || steps < 1) {
      throw std::invalid_argument("probes and steps must be at least 1");
    }
    const arma::mat S(starts.begin(), starts.nrow(), starts.ncol(), false, true);
    if (S.n_cols && S.n_rows != Ls.rows) {
      throw std::invalid_argument("starts has " + tarnwick::num(arma::uword(S.n_rows)) +
                                  " rows for " + tarnwick::num(Ls.rows) + " nodes");
    }
    tarnwick::check_finite(S, "starts");
    const auto key = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
    const tarnwick::LaplacianLanczos r = tarnwick::laplacian_lanczos(
        Ls.view(), static_cast<arma::uword>(probes), key, static_cast<arma::uword>(steps), S,
        [] { Rcpp::checkUserInterrupt(); });
    return tarnwick::r_list({{"alpha", r.alpha},
                             {"beta", r.beta},
                             {"steps", std::vector<int>(r.steps.begin(), r.steps.end())}});
  });
}
