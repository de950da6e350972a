// The entries that a search over the network penalty calls once for all of
// its evaluations.
#include "lanczos_logdet.h"
#include "r_bridge.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

// The Lanczos recurrence of the Laplacian L (m x m, exactly symmetric, as
// the caller has checked) from `probes` random sign vectors drawn from
// `seed` (those of rnc_node_logdet()), of at most `steps` steps each.
// Returns list(alpha, beta (steps x probes: the diagonal and the
// off-diagonal of each probe's tridiagonal matrix), steps (each probe's
// own count)).
// [[Rcpp::export]]
Rcpp::List rnc_laplacian_lanczos(SEXP L, int probes, double seed, int steps) {
  return tarnwick::with_r_conditions([&]() -> Rcpp::List {
    const tarnwick::RSparse Ls = tarnwick::read_network(L, "L", true);
    if (probes < 1 || steps < 1) {
      throw std::invalid_argument("probes and steps must be at least 1");
    }
    const auto key = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
    const tarnwick::LaplacianLanczos r = tarnwick::laplacian_lanczos(
        Ls.view(), static_cast<arma::uword>(probes), key, static_cast<arma::uword>(steps),
        [] { Rcpp::checkUserInterrupt(); });
    return tarnwick::r_list({{"alpha", r.alpha},
                             {"beta", r.beta},
                             {"steps", std::vector<int>(r.steps.begin(), r.steps.end())}});
  });
}
