// The R side of the entries: readers of what R hands over (see r_bridge.h).
#include "r_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarnwick {

RSparse read_sparse(SEXP s, const std::string& name) {
  if (!Rf_isS4(s) || !Rcpp::S4(s).is("dgCMatrix")) {
    throw std::invalid_argument(
        name + " must be a sparse matrix of class dgCMatrix (package Matrix)");
  }
  Rcpp::S4 m(s);
  RSparse r;
  const Rcpp::IntegerVector dim = m.slot("Dim");
  r.p = m.slot("p");
  r.i = m.slot("i");
  r.x = m.slot("x");
  // Sizes are checked before any slot is indexed: Dim must be two counts
  // and p must hold one entry more than there are columns.
  if (dim.size() != 2 || dim[0] == NA_INTEGER || dim[1] == NA_INTEGER ||
      dim[0] < 0 || dim[1] < 0 || r.p.size() != R_xlen_t(dim[1]) + 1) {
    throw std::invalid_argument(name + " is not a valid dgCMatrix (slots Dim, p)");
  }
  r.rows = dim[0];
  r.cols = dim[1];
  const R_xlen_t nz = r.i.size();
  bool ok = r.x.size() == nz && r.p[0] == 0 && R_xlen_t(r.p[r.cols]) == nz;
  for (uword j = 0; ok && j < r.cols; ++j) {
    ok = r.p[j] <= r.p[j + 1];
    for (int t = r.p[j]; ok && t < r.p[j + 1]; ++t) {
      ok = r.i[t] >= 0 && uword(r.i[t]) < r.rows &&
           (t == r.p[j] || r.i[t - 1] < r.i[t]);
    }
  }
  if (!ok) {
    throw std::invalid_argument(name + " is not a valid dgCMatrix (slots p, i, x)");
  }
  return r;
}

namespace {

// How far apart a network's (i, j) and (j, i) entries may be, relative.
constexpr double kNetworkSymmetryTol = 1e-12;

bool all_finite(const CscView& v) {
  for (uword t = 0; t < v.nnz(); ++t) {
    if (!std::isfinite(v.x[t])) return false;
  }
  return true;
}

bool plain_matrix(SEXP m) { return TYPEOF(m) == REALSXP && Rf_isMatrix(m); }

// The double copy of a matrix m of another kind; nothing for a double
// matrix.
Rcpp::RObject converted_matrix(SEXP m) {
  if (plain_matrix(m)) return Rcpp::RObject();
  return Rcpp::RObject(static_cast<SEXP>(Rcpp::NumericMatrix(r_coerced(m, REALSXP))));
}

}  // namespace

RMatrix::RMatrix(SEXP m)
    : converted_(converted_matrix(m)),
      mat_(const_cast<double*>(REAL_RO(plain_matrix(m) ? m : SEXP(converted_))),
           Rf_nrows(plain_matrix(m) ? m : SEXP(converted_)),
           Rf_ncols(plain_matrix(m) ? m : SEXP(converted_)), false, true) {}

// A square dgCMatrix with finite values, symmetric to 1e-12 relative.
RSparse read_network(SEXP s, const std::string& name, bool checked) {
  RSparse L = read_sparse(s, name);
  if (L.rows != L.cols) {
    throw std::invalid_argument(name + " must be square, not " +
                                num(L.rows) + " x " + num(L.cols));
  }
  const CscView v = L.view();
  // The usual case, a finite symmetric matrix, is confirmed without a copy
  // (or taken as the caller found it); the transposed copy below only finds
  // the entry to name in the error.
  if (checked || (symmetric_within(v, kNetworkSymmetryTol) && all_finite(v))) {
    return L;
  }
  const Csc T = transpose(v);
  for (uword j = 0; j < L.cols; ++j) {
    for (int t = v.p[j]; t < v.p[j + 1]; ++t) {
      const double a = v.x[t];
      if (!std::isfinite(a)) {
        throw std::invalid_argument(name + "[" + num(uword(v.i[t]) + 1) +
                                    ", " + num(j + 1) + "] is " + num(a));
      }
    }
    // Column j of L against column j of L' (row j of L).
    int s1 = v.p[j], t1 = T.p[j];
    while (s1 < v.p[j + 1] || t1 < T.p[j + 1]) {
      const int ra = s1 < v.p[j + 1] ? v.i[s1] : int(L.rows);
      const int rb = t1 < T.p[j + 1] ? T.i[t1] : int(L.rows);
      const uword row = std::min(ra, rb);
      const double a = ra <= rb ? v.x[s1++] : 0.0;
      const double b = rb <= ra ? T.x[t1++] : 0.0;
      if (std::abs(a - b) > kNetworkSymmetryTol * std::max(std::abs(a), std::abs(b))) {
        throw std::invalid_argument(
            name + " is not symmetric: " + name + "[" + num(row + 1) + ", " +
            num(j + 1) + "] = " + num(a) + " but " + name + "[" +
            num(j + 1) + ", " + num(row + 1) + "] = " + num(b));
      }
    }
  }
  return L;
}

void check_finite(const arma::mat& M, const std::string& name) {
  for (uword j = 0; j < M.n_cols; ++j) {
    for (uword i = 0; i < M.n_rows; ++i) {
      if (!std::isfinite(M(i, j))) {
        throw std::invalid_argument(name + "[" + num(i + 1) + ", " +
                                    num(j + 1) + "] is " + num(M(i, j)));
      }
    }
  }
}

arma::vec read_weights(const Rcpp::NumericVector& w, uword n) {
  if (uword(w.size()) != n) {
    throw std::invalid_argument("w must hold " + num(n) +
                                " weights, one per observation, not " +
                                num(uword(w.size())));
  }
  for (uword i = 0; i < n; ++i) {
    if (!std::isfinite(w[i]) || w[i] < 0) {
      throw std::invalid_argument("w[" + num(i + 1) + "] is " + num(w[i]) +
                                  "; weights must be non-negative and finite");
    }
  }
  return arma::vec(w.begin(), n);
}

// 1-based node ids (one per observation) as 0-based rows of L.
arma::uvec read_ids(const Rcpp::IntegerVector& ids, uword n, uword m) {
  if (uword(ids.size()) != n) {
    throw std::invalid_argument("ids must hold " + num(n) +
                                " node ids, one per observation, not " +
                                num(uword(ids.size())));
  }
  arma::uvec node(n);
  for (uword i = 0; i < n; ++i) {
    if (ids[i] == NA_INTEGER || ids[i] < 1 || uword(ids[i]) > m) {
      throw std::out_of_range(
          "ids[" + num(i + 1) + "] is " +
          (ids[i] == NA_INTEGER ? std::string("NA") : std::to_string(ids[i])) +
          ", not a node id in 1.." + num(m));
    }
    node(i) = ids[i] - 1;
  }
  return node;
}

// Reads list element s as a numeric vector: a double vector in place, any
// other kind as Rcpp converts it (with its errors).
std::function<arma::vec(uword)> gamma_reader(const Rcpp::List& gammas) {
  return [&gammas](uword s) {
    const SEXP g = VECTOR_ELT(gammas, s);
    if (TYPEOF(g) == REALSXP) return arma::vec(REAL(g), XLENGTH(g));
    const Rcpp::NumericVector v(r_coerced(g, REALSXP));
    return arma::vec(v.begin(), v.size());
  };
}

// A dense matrix writing into an R matrix's memory.
arma::mat mat_into(Rcpp::NumericMatrix& M) {
  return arma::mat(M.begin(), M.nrow(), M.ncol(), false, true);
}

SEXP r_coerced(SEXP x, SEXPTYPE type) {
  if (TYPEOF(x) == type) return x;
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return r_unwind_safe([x, type] { return Rf_coerceVector(x, type); });
    default:
      return x;
  }
}

namespace {

// R matrices count their rows and columns in ints.
void check_matrix_size(uword rows, uword cols) {
  const uword most = static_cast<uword>(std::numeric_limits<int>::max());
  if (rows > most || cols > most) {
    throw std::length_error("an R matrix of " + num(rows) + " x " + num(cols) +
                            " is larger than R allows: at most " + num(most) +
                            " rows and columns");
  }
}

// The pages of a new numeric or integer vector, prepared as big_memory.h
// describes.
void prepare_vector(SEXP v) {
  const std::size_t n = static_cast<std::size_t>(XLENGTH(v));
  if (TYPEOF(v) == REALSXP) {
    prepare_pages(REAL(v), n * sizeof(double));
  } else if (TYPEOF(v) == INTSXP || TYPEOF(v) == LGLSXP) {
    prepare_pages(INTEGER(v), n * sizeof(int));
  }
}

}  // namespace

SEXP fresh_r_vector(SEXPTYPE type, R_xlen_t n) {
  const SEXP v = r_unwind_safe([type, n] { return Rf_allocVector(type, n); });
  prepare_vector(v);
  return v;
}

Rcpp::NumericMatrix fresh_r_matrix(uword rows, uword cols) {
  check_matrix_size(rows, cols);
  const SEXP v = r_unwind_safe([rows, cols] {
    return Rf_allocMatrix(REALSXP, static_cast<int>(rows), static_cast<int>(cols));
  });
  prepare_vector(v);
  return Rcpp::NumericMatrix(v);
}

Rcpp::NumericMatrix zeros_r_matrix(uword rows, uword cols) {
  Rcpp::NumericMatrix M = fresh_r_matrix(rows, cols);
  std::fill(M.begin(), M.end(), 0.0);
  return M;
}

Rcpp::NumericMatrix r_matrix_of(const arma::mat& M) {
  Rcpp::NumericMatrix out = fresh_r_matrix(M.n_rows, M.n_cols);
  std::copy(M.begin(), M.end(), out.begin());
  return out;
}

Rcpp::LogicalVector r_logical(int value) {
  Rcpp::LogicalVector v(fresh_r_vector(LGLSXP, 1));
  v[0] = value;
  return v;
}

Rcpp::CharacterVector r_texts(const std::vector<std::string>& texts) {
  return Rcpp::CharacterVector(r_unwind_safe([&texts] {
    const SEXP v = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(texts.size())));
    for (std::size_t k = 0; k < texts.size(); ++k) {
      SET_STRING_ELT(v, static_cast<R_xlen_t>(k),
                     Rf_mkCharLenCE(texts[k].data(), static_cast<int>(texts[k].size()),
                                    CE_UTF8));
    }
    UNPROTECT(1);
    return v;
  }));
}

RField::RField(const char* name, SEXP value) : name(name), value(value) {}
RField::RField(const char* name, const std::vector<int>& value)
    : name(name), value(static_cast<SEXP>(r_vector_of<INTSXP>(value.begin(), value.end()))) {}
RField::RField(const char* name, const std::vector<double>& value)
    : name(name), value(static_cast<SEXP>(r_vector_of<REALSXP>(value.begin(), value.end()))) {}
RField::RField(const char* name, const std::vector<std::string>& value)
    : name(name), value(static_cast<SEXP>(r_texts(value))) {}
RField::RField(const char* name, const std::string& value)
    : RField(name, std::vector<std::string>{value}) {}
RField::RField(const char* name, const char* value)
    : RField(name, std::vector<std::string>{value}) {}
SEXP RField::matrix(const arma::mat& M) { return r_matrix_of(M); }
SEXP RField::number(bool x) { return r_logical(x); }
SEXP RField::number(int x) {
  const SEXP v = fresh_r_vector(INTSXP, 1);
  INTEGER(v)[0] = x;
  return v;
}
SEXP RField::number(double x) {
  const SEXP v = fresh_r_vector(REALSXP, 1);
  REAL(v)[0] = x;
  return v;
}

namespace {

// The elements of h (a list, or R_NilValue for none) and then the fields.
Rcpp::List list_after(SEXP h, std::initializer_list<RField> fields) {
  return Rcpp::List(r_unwind_safe([h, &fields] {
    const R_xlen_t n0 = Rf_xlength(h);
    const R_xlen_t n = n0 + static_cast<R_xlen_t>(fields.size());
    const SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    const SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
    const SEXP head_names = Rf_getAttrib(h, R_NamesSymbol);
    for (R_xlen_t k = 0; k < n0; ++k) {
      SET_VECTOR_ELT(out, k, VECTOR_ELT(h, k));
      if (head_names != R_NilValue) SET_STRING_ELT(names, k, STRING_ELT(head_names, k));
    }
    R_xlen_t k = n0;
    for (const RField& f : fields) {
      SET_VECTOR_ELT(out, k, f.value);
      SET_STRING_ELT(names, k++, Rf_mkCharCE(f.name.c_str(), CE_UTF8));
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  }));
}

}  // namespace

Rcpp::List r_list(std::initializer_list<RField> fields) {
  return list_after(R_NilValue, fields);
}

Rcpp::List r_list(const Rcpp::List& head, std::initializer_list<RField> fields) {
  return list_after(head, fields);
}

// The condition is made, and stop() called, in one run of R's API: the jump
// of stop() (and of any allocation that fails on the way) leaves through
// the catch handler of with_r_conditions() as a C++ exception.
void signal_singular(const SingularSystem& e) {
  const char* what = e.what();
  const double row = static_cast<double>(e.row) + 1;
  r_unwind_safe([what, row] {
    const char* names[] = {"message", "call", "row", ""};
    const SEXP cond = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(cond, 0, Rf_mkString(what));
    SET_VECTOR_ELT(cond, 2, Rf_ScalarReal(row));
    const SEXP cls = PROTECT(Rf_allocVector(STRSXP, 4));
    SET_STRING_ELT(cls, 0, Rf_mkChar("tarnwick::SingularSystem"));
    SET_STRING_ELT(cls, 1, Rf_mkChar("C++Error"));
    SET_STRING_ELT(cls, 2, Rf_mkChar("error"));
    SET_STRING_ELT(cls, 3, Rf_mkChar("condition"));
    Rf_setAttrib(cond, R_ClassSymbol, cls);
    const SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(3);
    return R_NilValue;
  });
  throw std::logic_error("unreachable");
}

}  // namespace tarnwick
