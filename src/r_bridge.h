// The R side of the entries: views of R matrices and of a dgCMatrix's slots
// without copies, readers that check what R hands over, and the result
// lists (r_bridge.cpp). Kernels never include this.
#ifndef TARNWICK_R_BRIDGE_H
#define TARNWICK_R_BRIDGE_H

#include "sparse_solve.h"

#include <functional>
#include <string>

namespace tarnwick {

// A dgCMatrix from R, read in place after checking its slots.
struct RSparse {
  Rcpp::IntegerVector p, i;
  Rcpp::NumericVector x;
  uword rows = 0, cols = 0;
  CscView view() const { return {cols, p.begin(), i.begin(), x.begin()}; }
};

// The slots of a dgCMatrix `name`, checked (sizes, ordered in-range rows).
RSparse read_sparse(SEXP s, const std::string& name);
// A square dgCMatrix with finite values, symmetric to 1e-12 relative; the
// symmetry is taken as it is where the caller has `checked` it.
RSparse read_network(SEXP s, const std::string& name, bool checked = false);
// Every entry of M finite; the first that is not is named.
void check_finite(const arma::mat& M, const std::string& name);
// n non-negative finite weights.
arma::vec read_weights(const Rcpp::NumericVector& w, uword n);
// 1-based node ids (one per observation) as 0-based rows of an m-node L.
arma::uvec read_ids(const Rcpp::IntegerVector& ids, uword n, uword m);
// Reads list element s as a numeric vector (an R error for another type).
std::function<arma::vec(uword)> gamma_reader(const Rcpp::List& gammas);
// A dense matrix writing into an R matrix's memory.
arma::mat mat_into(Rcpp::NumericMatrix& M);
// A dense R matrix read in place. A double matrix is read through its
// read-only pointer: a writable one would make R copy a matrix that it
// shares, or has wrapped as it does when a matrix is given names, before
// handing it over. Anything else is converted as Rcpp converts it (with its
// errors).
class RMatrix {
 public:
  explicit RMatrix(SEXP m);
  RMatrix(const RMatrix&) = delete;
  RMatrix& operator=(const RMatrix&) = delete;
  const arma::mat& mat() const { return mat_; }

 private:
  Rcpp::NumericMatrix converted_;
  arma::mat mat_;
};
// An R vector of n values of `type`, not yet written, whose pages are asked
// for as huge pages (big_memory.h).
SEXP fresh_r_vector(SEXPTYPE type, R_xlen_t n);
// A rows x cols R matrix of the same kind, for a caller that writes every
// value: the zero fill of a new matrix would touch each page once more.
Rcpp::NumericMatrix fresh_r_matrix(uword rows, uword cols);

// Signals a singular system in R as a condition of class
// "tarnwick::SingularSystem" (then "C++Error", "error", "condition") with
// its message and the field `row` (1-based), which R code inspects.
[[noreturn]] void signal_singular(const SingularSystem& e);

// f(), with the classed conditions above raised in R with their fields.
template <class F>
auto with_r_conditions(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const SingularSystem& e) {
    signal_singular(e);
  }
}

}  // namespace tarnwick

// A dense matrix over an R matrix's memory: no copy; entries never write it.
inline arma::mat mat_over(Rcpp::NumericMatrix& M) {
  return arma::mat(M.begin(), M.nrow(), M.ncol(), false, false);
}

// The ("alpha", "beta") result list: rows 0..n_alpha-1 of theta as "alpha",
// the remaining rows as "beta", each an R matrix.
inline Rcpp::List make_alpha_beta_list(const arma::mat& theta,
                                       arma::uword n_alpha) {
  if (n_alpha > theta.n_rows) {
    throw std::out_of_range("Mat::head_rows(): size out of bounds");
  }
  // Empty blocks are built directly: extracting an empty row range would
  // hand Armadillo a null column pointer.
  const arma::uword n_beta = theta.n_rows - n_alpha;
  arma::mat alpha = n_alpha ? arma::mat(theta.head_rows(n_alpha))
                            : arma::mat(0, theta.n_cols);
  arma::mat beta = n_beta ? arma::mat(theta.tail_rows(n_beta))
                          : arma::mat(0, theta.n_cols);
  return Rcpp::List::create(Rcpp::Named("alpha") = alpha,
                            Rcpp::Named("beta") = beta);
}

#endif  // TARNWICK_R_BRIDGE_H
