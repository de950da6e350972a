// The entry of the R side's reading of a network given as a square
// dgCMatrix: one scan of its slots in place for everything the reading and
// its checks ask of it.
#include "r_bridge.h"
#include "sparse_solve.h"

#include <algorithm>
#include <stdexcept>

using tarnwick::num;
using tarnwick::r_list;
using tarnwick::RowBalance;
using tarnwick::RSparse;

// What the reading of a square dgCMatrix M checks, from one scan: whether it
// is exactly symmetric (NA where `symmetry` does not ask), whether its values
// are all finite (FALSE also where finite values sum beyond the largest
// number: the caller then looks at the values one by one), the range of its
// entries off the diagonal (Inf and -Inf when there are none), whether any
// entry is negative, and how its rows balance (row_balance(): the diagonal
// excess, NULL where no row has one; the first row below -1e-8 of its
// diagonal and the first beyond 1e-8 either way, 1-based (0 for none), with
// their sums; whether any row sum is rounding; whether the diagonal is 1).
// [[Rcpp::export]]
Rcpp::List network_reading_cpp(SEXP M, bool symmetry = false) {
  return tarnwick::with_r_conditions([&]() -> Rcpp::List {
    const RSparse S = tarnwick::read_sparse(M, "network");
    if (S.rows != S.cols) {
      throw std::invalid_argument("network must be square, not " + num(S.rows) + " x " +
                                  num(S.cols));
    }
    arma::vec d, sums;
    double off_min = 0, off_max = 0;
    const bool symmetric = symmetry && tarnwick::symmetric_within(S.view(), 0);
    tarnwick::network_scan(S.view(), d, sums, off_min, off_max, symmetric);
    const RowBalance b = tarnwick::row_balance(d, sums);
    // a value that is not finite leaves its row's sum not finite
    const bool finite = sums.is_finite();
    const bool negative = off_min < 0 || (d.n_elem > 0 && d.min() < 0);
    return r_list(
        {{"symmetric", tarnwick::r_logical(symmetry ? symmetric : NA_LOGICAL)},
         {"finite", finite},
         {"off_min", off_min},
         {"off_max", off_max},
         {"negative", negative},
         {"excess", b.any_excess ? SEXP(tarnwick::r_vector_of<REALSXP>(
                                       b.excess.begin(), b.excess.end()))
                                 : R_NilValue},
         {"below", static_cast<double>(b.below)},
         {"below_sum", b.below_sum},
         {"unbalanced", static_cast<double>(b.unbalanced)},
         {"unbalanced_sum", b.unbalanced_sum},
         {"rounding", b.rounding},
         {"unit_diagonal", b.unit_diagonal}});
  });
}
