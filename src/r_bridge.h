// The R side of the entries: views of R matrices and of a dgCMatrix's slots
// without copies, readers that check what R hands over, and the result
// lists (r_bridge.cpp). Kernels never include this.
#ifndef TARNWICK_R_BRIDGE_H
#define TARNWICK_R_BRIDGE_H

#include "cox_partial.h"
#include "sparse_solve.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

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
// symmetry and the values are taken as they are where the caller has
// `checked` them (a value that is not finite still stops the solve, whose
// certificate sees every entry).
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
  Rcpp::RObject converted_;  // the converted copy, if one was made
  arma::mat mat_;
};

// R objects made while C++ memory is held. R's allocation leaves by a jump
// (longjmp), not a return, when memory runs out, and so does an allocation
// that runs a collection while an interrupt is pending: R acts on the
// interrupt when the collection ends. A jump passes the C++ frames below it
// without running their destructors, and what they hold (matrices, vectors,
// the cells by which Rcpp's objects, the entry's arguments among them, keep
// theirs alive) stays allocated for good. An entry therefore makes every R
// object through the makers below, in place of Rcpp's constructors, wrap()
// and List::create: they turn such a jump into a C++ exception
// (Rcpp::LongjumpException), the frames unwind and release what they hold,
// and the entry's wrapper resumes the jump, so that R sees the error or the
// interrupt as before. (The cell of the Rcpp object that takes a new R
// object is still made unguarded: one small allocation, which seldom runs
// a collection.)

// f(), a run of calls of R's C API returning an R object, with a jump out of
// it turned into a C++ exception. f must own nothing that has a destructor
// (no C++ containers, no Rcpp objects): a jump out of f skips them. What f
// returns is unprotected.
template <class F>
SEXP r_unwind_safe(F&& f) {
  using Fn = typename std::remove_reference<F>::type;
  return Rcpp::unwindProtect(
      [](void* data) -> SEXP { return (*static_cast<Fn*>(data))(); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// An R vector of n values of `type`, not yet written (a list or character
// vector: empty elements), whose pages are asked for as huge pages
// (big_memory.h).
SEXP fresh_r_vector(SEXPTYPE type, R_xlen_t n);
// A rows x cols R matrix of the same kind, for a caller that writes every
// value: the zero fill of a new matrix would touch each page once more.
Rcpp::NumericMatrix fresh_r_matrix(uword rows, uword cols);
// The same filled with zeros (for a caller that writes some values).
Rcpp::NumericMatrix zeros_r_matrix(uword rows, uword cols);
// A copy of M as an R matrix (a column vector as an n x 1 matrix).
Rcpp::NumericMatrix r_matrix_of(const arma::mat& M);
// A copy of [first, last) as an R vector of type RTYPE (INTSXP, REALSXP or
// LGLSXP).
template <int RTYPE, class It>
Rcpp::Vector<RTYPE> r_vector_of(It first, It last) {
  const auto n = std::distance(first, last);
  Rcpp::Vector<RTYPE> v(fresh_r_vector(RTYPE, static_cast<R_xlen_t>(n)));
  std::copy(first, last, v.begin());
  return v;
}
// x as Rcpp converts it to `type` (INTSXP or REALSXP): itself when it is of
// that type, a copy coerced by R when it holds other numbers, and itself
// otherwise, for Rcpp to refuse with its error.
SEXP r_coerced(SEXP x, SEXPTYPE type);
// A logical vector of one value: TRUE, FALSE or NA_LOGICAL.
Rcpp::LogicalVector r_logical(int value);
// A character vector of the texts.
Rcpp::CharacterVector r_texts(const std::vector<std::string>& texts);

// One named element of a list from r_list(): an R object that the caller
// holds, or a C++ value copied into a new R object.
struct RField {
  RField(const char* name, SEXP value);
  // a matrix (a column vector: n x 1, as Rcpp::wrap makes it); a template,
  // so that Rcpp's matrices, which convert to both, are taken as R objects
  template <class M, class = typename std::enable_if<
                         std::is_base_of<arma::mat, M>::value>::type>
  RField(const char* name, const M& value) : name(name), value(matrix(value)) {}
  RField(const char* name, const std::vector<int>& value);
  RField(const char* name, const std::vector<double>& value);
  RField(const char* name, const std::vector<std::string>& value);
  RField(const char* name, const std::string& value);
  RField(const char* name, const char* value);
  // a number: a bool as a logical, an int as an integer, any other as a
  // double, as Rcpp::wrap gives them (a template, so that no object that
  // converts to a pointer is taken for a bool)
  template <class T, class = typename std::enable_if<std::is_arithmetic<T>::value>::type>
  RField(const char* name, T value) : name(name), value(number(value)) {}

  std::string name;
  Rcpp::RObject value;

 private:
  static SEXP matrix(const arma::mat& M);
  static SEXP number(bool x);
  static SEXP number(int x);
  static SEXP number(double x);
  template <class T>
  static SEXP number(T x) { return number(static_cast<double>(x)); }
};

// The list of `fields`, after the elements of `head` when it is given: in
// place of Rcpp::List::create and of adding elements to a list by name.
Rcpp::List r_list(std::initializer_list<RField> fields);
Rcpp::List r_list(const Rcpp::List& head, std::initializer_list<RField> fields);

// The checks the sparse-input fit entries share (fit_inputs.cpp): every
// stored value of A finite; Q p x p and finite; and what every fit takes,
// the design X and responses Y (finite, p >= 1, k >= 1), lambda and the
// network, which has one node per observation when `per_observation`. Its
// symmetry and values are not tested again where the caller has `checked`
// them (the R interface, which reads every network into an exactly
// symmetric one with finite values).
void check_entries_finite(const CscView& A, const std::string& name);
// The ties of a Cox fit by name ("efron" or "breslow"), and its strata as
// 0-based labels from R's positive integer labels (none: one stratum).
CoxTies read_ties(const std::string& ties);
arma::uvec read_strata(const Rcpp::IntegerVector& strata);
void check_penalty(const arma::mat& Q, uword p);
RSparse read_fit(const arma::mat& X, const arma::mat& Y, SEXP L, double lambda,
                 bool per_observation, bool checked);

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
  const arma::mat alpha = n_alpha ? arma::mat(theta.head_rows(n_alpha))
                                  : arma::mat(0, theta.n_cols);
  const arma::mat beta = n_beta ? arma::mat(theta.tail_rows(n_beta))
                                : arma::mat(0, theta.n_cols);
  return tarnwick::r_list({{"alpha", alpha}, {"beta", beta}});
}

#endif  // TARNWICK_R_BRIDGE_H
