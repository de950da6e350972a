// The R side of the entries: readers of what R hands over (see r_bridge.h).
#include "r_bridge.h"

#include <cmath>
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

}  // namespace

RMatrix::RMatrix(SEXP m)
    : converted_(plain_matrix(m) ? Rcpp::NumericMatrix(0, 0)
                                 : Rcpp::NumericMatrix(m)),
      mat_(plain_matrix(m) ? const_cast<double*>(REAL_RO(m))
                           : converted_.begin(),
           plain_matrix(m) ? Rf_nrows(m) : converted_.nrow(),
           plain_matrix(m) ? Rf_ncols(m) : converted_.ncol(), false, true) {}

// A square dgCMatrix with finite values, symmetric to 1e-12 relative.
RSparse read_network(SEXP s, const std::string& name, bool checked) {
  RSparse L = read_sparse(s, name);
  if (L.rows != L.cols) {
    throw std::invalid_argument(name + " must be square, not " +
                                num(L.rows) + " x " + num(L.cols));
  }
  const CscView v = L.view();
  // The usual case, a finite symmetric matrix, is confirmed without a copy;
  // the transposed copy below only finds the entry to name in the error.
  if ((checked || symmetric_within(v, kNetworkSymmetryTol)) && all_finite(v)) {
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

// Reads list element s as a numeric vector.
std::function<arma::vec(uword)> gamma_reader(const Rcpp::List& gammas) {
  return [&gammas](uword s) {
    const Rcpp::NumericVector g(static_cast<SEXP>(gammas[s]));
    return arma::vec(g.begin(), g.size());
  };
}

// A dense matrix writing into an R matrix's memory.
arma::mat mat_into(Rcpp::NumericMatrix& M) {
  return arma::mat(M.begin(), M.nrow(), M.ncol(), false, true);
}

SEXP fresh_r_vector(SEXPTYPE type, R_xlen_t n) {
  SEXP v = Rf_allocVector(type, n);
  if (type == REALSXP) {
    prepare_pages(REAL(v), static_cast<std::size_t>(n) * sizeof(double));
  } else if (type == INTSXP) {
    prepare_pages(INTEGER(v), static_cast<std::size_t>(n) * sizeof(int));
  }
  return v;
}

Rcpp::NumericMatrix fresh_r_matrix(uword rows, uword cols) {
  Rcpp::NumericVector v(fresh_r_vector(REALSXP, R_xlen_t(rows) * R_xlen_t(cols)));
  v.attr("dim") = Rcpp::Dimension(rows, cols);
  return Rcpp::NumericMatrix(v);
}

void signal_singular(const SingularSystem& e) {
  Rcpp::List cond = Rcpp::List::create(
      Rcpp::Named("message") = std::string(e.what()),
      Rcpp::Named("call") = R_NilValue,
      Rcpp::Named("row") = static_cast<double>(e.row) + 1);
  cond.attr("class") = Rcpp::CharacterVector::create(
      "tarnwick::SingularSystem", "C++Error", "error", "condition");
  // stop() unwinds through this frame as a C++ exception, and the condition
  // reaches R as it is.
  Rcpp::Function("stop", R_BaseNamespace)(cond);
  throw std::logic_error("unreachable");
}

}  // namespace tarnwick
