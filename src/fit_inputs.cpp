// The checks that the sparse-input fit entries share: the arguments of a
// fit and its network, read once at the boundary.
#include "r_bridge.h"
#include "sparse_solve.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tarnwick {

// Walks the stored entries alone, since an entry the sparse form leaves out is zero and so finite.
// The error names the matrix but not the position.
void check_entries_finite(const CscView& A, const std::string& name) {
  for (uword t = 0; t < A.nnz(); ++t) {
    if (!std::isfinite(A.x[t])) {
      throw std::invalid_argument(name + " has a non-finite value");
    }
  }
}

static void check_lambda(double lambda) {
  // NaN compares false with 0, so the sign test alone would let it through. Zero is accepted.
  if (!std::isfinite(lambda) || lambda < 0) {
    throw std::invalid_argument("lambda must be a non-negative finite number, not " +
                                num(lambda));
  }
}

// X (n x p, p >= 1) and Y (n x k, k >= 1) with finite values.
static void check_design(const arma::mat& X, const arma::mat& Y) {
  if (X.n_cols == 0) throw std::invalid_argument("X must have at least one column");
  // The row counts must agree before a fit pairs the two matrices row by row; Y may have several
  // columns.
  if (Y.n_rows != X.n_rows || Y.n_cols == 0) {
    throw std::invalid_argument("Y must have " + num(X.n_rows) +
                                " rows and at least one column, not " +
                                num(Y.n_rows) + " x " + num(Y.n_cols));
  }
  check_finite(X, "X");
  check_finite(Y, "Y");
}

// Shape comes first, so a Q of the wrong size is reported as such even when it also holds a
// non-finite value.
void check_penalty(const arma::mat& Q, uword p) {
  if (Q.n_rows != p || Q.n_cols != p) {
    throw std::invalid_argument("Q must be " + num(p) + " x " + num(p) +
                                ", not " + num(Q.n_rows) + " x " +
                                num(Q.n_cols));
  }
  check_finite(Q, "Q");
}

// X, Y and lambda are checked before the network is read, so their errors come first.
RSparse read_fit(const arma::mat& X, const arma::mat& Y, SEXP L, double lambda,
                 bool per_observation, bool checked) {
  check_design(X, Y);
  check_lambda(lambda);
  RSparse Ls = read_network(L, "L", checked);
  const uword n = X.n_rows;
  // Without per_observation, the size of L is not compared with n here.
  if (per_observation && Ls.rows != n) {
    throw std::invalid_argument("L must be " + num(n) + " x " + num(n) +
                                ", one row per observation, not " +
                                num(Ls.rows) + " x " + num(Ls.cols));
  }
  return Ls;
}
// The match is exact and case-sensitive; an empty string is refused too.
CoxTies read_ties(const std::string& ties) {
  if (ties == "efron") return CoxTies::Efron;
  if (ties == "breslow") return CoxTies::Breslow;
  throw std::invalid_argument("ties must be \"breslow\" or \"efron\", not \"" + ties + "\"");
}

// Turns labels counted from 1 into labels counted from 0, keeping gaps: 1, 3, 3 becomes 0, 2, 2.
arma::uvec read_strata(const Rcpp::IntegerVector& strata) {
  arma::uvec labels(strata.size());
  for (R_xlen_t i = 0; i < strata.size(); ++i) {
    if (strata[i] == NA_INTEGER || strata[i] < 1) {
      throw std::invalid_argument("strata must be positive integers, not " +
                                  (strata[i] == NA_INTEGER ? std::string("NA")
                                                           : std::to_string(strata[i])) +
                                  " (observation " + std::to_string(i + 1) + ")");
    }
    // The test above guarantees at least 1, so the subtraction cannot go negative and wrap in the
    // unsigned type.
    labels[i] = static_cast<uword>(strata[i] - 1);
  }
  return labels;
}

}  // namespace tarnwick
