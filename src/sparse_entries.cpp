// The entries that take the network as a dgCMatrix: its slots read in place
// and checked, the arguments checked, one call of the sparse engine, and the
// result handed back to R.
#include "r_bridge.h"
#include "irls.h"
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

using tarnwick::RSparse;
using tarnwick::with_r_conditions;
using tarnwick::check_entries_finite;
using tarnwick::read_fit;
using tarnwick::check_finite;
using tarnwick::gamma_reader;
using tarnwick::mat_into;
using tarnwick::read_ids;
using tarnwick::read_network;
using tarnwick::read_sparse;
using tarnwick::read_weights;
using tarnwick::r_list;
using tarnwick::fresh_r_vector;
using tarnwick::CscView;
using tarnwick::Options;
using tarnwick::PathBasis;
using tarnwick::Method;
using tarnwick::Report;
using tarnwick::carry_intercepts;
using tarnwick::Design;
using tarnwick::identity_nodes;
using tarnwick::fit_options;
using tarnwick::method_named;
using tarnwick::num;
using tarnwick::NetworkPart;
using tarnwick::NetworkPartWriter;
using tarnwick::path_basis;
using tarnwick::path_steps;
using tarnwick::solve_certified;
using tarnwick::solve_strict;
using tarnwick::uword;


// What the R side checks of a square dgCMatrix before it takes it as a
// network: its diagonal, its row sums, the range of its entries off the
// diagonal (Inf and -Inf when there are none) and, when asked, whether it is
// exactly symmetric (NA otherwise), from its slots in place.
// [[Rcpp::export]]
Rcpp::List network_scan_cpp(SEXP M, bool symmetry = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const RSparse S = read_sparse(M, "network");
    if (S.rows != S.cols) {
      throw std::invalid_argument("network must be square, not " +
                                  num(S.rows) + " x " + num(S.cols));
    }
    arma::vec d, sums;
    double off_min = 0, off_max = 0;
    const bool symmetric = symmetry && symmetric_within(S.view(), 0);
    network_scan(S.view(), d, sums, off_min, off_max, symmetric);
    return r_list({{"symmetric", tarnwick::r_logical(symmetry ? symmetric : NA_LOGICAL)},
                   {"diagonal", tarnwick::r_vector_of<REALSXP>(d.begin(), d.end())},
                   {"sums", tarnwick::r_vector_of<REALSXP>(sums.begin(), sums.end())},
                   {"off_min", off_min},
                   {"off_max", off_max}});
  });
}

// The exact symmetry test of a square dgCMatrix with its blocks of columns
// and its batch of entries given (unexported; for tests, which reach its
// block and batch boundaries on small matrices).
// [[Rcpp::export]]
bool symmetric_in_blocks_cpp(SEXP M, double rel, double block, double batch) {
  return with_r_conditions([&]() -> bool {
    const RSparse S = read_sparse(M, "M");
    if (S.rows != S.cols) throw std::invalid_argument("M must be square");
    if (!(block >= 1 && batch >= 1)) throw std::invalid_argument("block and batch must be at least 1");
    // beyond the columns or the entries there are, more changes nothing
    const double cols = std::max(1.0, double(S.cols)), entries = std::max(1.0, double(S.view().nnz()));
    return tarnwick::symmetric_in_blocks(S.view(), rel, static_cast<uword>(std::min(block, cols)),
                                         static_cast<std::size_t>(std::min(batch, entries)));
  });
}

// The part of a square dgCMatrix off its diagonal ("off") or, for an
// adjacency matrix, its Laplacian ("laplacian"), as the slots p, i and x of
// a dgCMatrix of the same size (no zero stored). `symmetric`: the caller has
// found M exactly symmetric, and the degrees are read as its column sums.
// [[Rcpp::export]]
Rcpp::List network_part_cpp(SEXP M, std::string part, bool symmetric = false) {
  const RSparse S = read_sparse(M, "network");
  if (S.rows != S.cols) {
    throw std::invalid_argument("network must be square, not " +
                                num(S.rows) + " x " + num(S.cols));
  }
  if (part != "off" && part != "laplacian") {
    throw std::invalid_argument("part must be 'off' or 'laplacian', not '" +
                                part + "'");
  }
  const NetworkPart which = part == "off" ? NetworkPart::OffDiagonal
                                           : NetworkPart::Laplacian;
  const NetworkPartWriter part_of(S.view(), which, symmetric);
  if (part_of.size() > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(
        "the network's " + std::string(part == "off" ? "entries off the diagonal"
                                                     : "Laplacian") +
        " would hold " + num(part_of.size()) +
        " entries, more than a dgCMatrix can");
  }
  const R_xlen_t size = static_cast<R_xlen_t>(part_of.size());
  Rcpp::IntegerVector p(fresh_r_vector(INTSXP, S.cols + 1)), i(fresh_r_vector(INTSXP, size));
  Rcpp::NumericVector x(fresh_r_vector(REALSXP, size));
  part_of.fill(p.begin(), i.begin(), x.begin());
  return r_list({{"p", p}, {"i", i}, {"x", x}});
}

// Solves A X = B for a dgCMatrix A as sparse_solve does (strict = FALSE), or
// as the sparse-input entries do (strict = TRUE); method "dense", "cg" or
// "cholesky" forces a solver, "auto" chooses. Returns the solution, the
// method used, its iterations, the certified condition bound and, for a
// Cholesky solve, the factor's entries and flops and whether it was laid
// out in supernodes.
// [[Rcpp::export]]
Rcpp::List rnc_sparse_solve(SEXP A, Rcpp::NumericMatrix B,
                            std::string method = "auto", bool strict = false,
                            bool verbose = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const Method chosen = method_named(method);
    const RSparse As = read_sparse(A, "A");
    if (As.rows != As.cols) {
      throw std::invalid_argument("A must be square, not " + num(As.rows) +
                                  " x " + num(As.cols));
    }
    Options o;
    o.method = chosen;
    o.verbose = verbose;
    Report rep;
    const arma::mat Bm = mat_over(B);
    arma::mat X;
    if (strict) {
      X = solve_strict(As.view(), Bm, o, &rep);
    } else {
      const arma::sp_mat Aa = Rcpp::as<arma::sp_mat>(A);
      X = solve_certified(Aa, Bm, o, &rep);
    }
    return r_list({{"x", X},
                   {"method", rep.method},
                   {"iterations", double(rep.iterations)},
                   {"kappa", rep.kappa},
                   {"factor_nnz", rep.factor_nnz},
                   {"factor_flops", rep.factor_flops},
                   {"supernodal", rep.supernodal}});
  });
}

namespace {

// The basis of a path over the nodes `node` with the observation weights
// w (NULL for all 1), its solve started from `start` when that is given (a
// previous basis's "solved", m x (1 + p)).
PathBasis warm_basis(const arma::mat& X, const arma::mat& Y, const RSparse& L,
                     const arma::uvec& node,
                     const Rcpp::Nullable<Rcpp::NumericVector>& w, double lambda,
                     const Rcpp::Nullable<Rcpp::NumericMatrix>& start,
                     bool verbose, Report* rep) {
  Options o = fit_options(verbose);
  arma::mat guess;
  if (start.isNotNull()) {
    Rcpp::NumericMatrix st(start.get());
    guess = mat_over(st);
    if (guess.n_rows != L.rows || guess.n_cols != X.n_cols + 1) {
      throw std::invalid_argument("start must be " + num(L.rows) + " x " +
                                  num(X.n_cols + 1) + ", not " +
                                  num(guess.n_rows) + " x " +
                                  num(guess.n_cols));
    }
    check_finite(guess, "start");
    o.start = &guess;
  }
  const Design d(node,
                 w.isNotNull() ? read_weights(Rcpp::NumericVector(w.get()), X.n_rows)
                               : arma::ones<arma::vec>(X.n_rows),
                 L.rows);
  return path_basis(d, X, Y, L.view(), lambda, o, rep);
}

// The (alpha, beta) list of a path, with, when `keep`, the solution of its
// node system ("solved", a start for the next network penalty) and the
// iterations the solve took ("iterations", 0 for a direct solve).
Rcpp::List path_result(Rcpp::List out, const PathBasis& b, const Report& rep,
                       bool keep) {
  if (!keep) return out;
  return r_list(out, {{"solved", b.S}, {"iterations", static_cast<double>(rep.iterations)}});
}

}  // namespace

// The path of rnc_solver_path with L a dgCMatrix and the observation
// weights w (NULL for all 1). Returns (alpha, beta); `start` and `keep` as
// for warm_basis() and path_result(). Here and in the node-id path below,
// `network_checked` says that the caller has found L symmetric (see
// read_fit()).
// [[Rcpp::export]]
Rcpp::List rnc_solver_path_sparse(
    Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L, double lambda,
    Rcpp::List gammas, bool verbose = false,
    Rcpp::Nullable<Rcpp::NumericMatrix> start = R_NilValue, bool keep = false,
    bool network_checked = false,
    Rcpp::Nullable<Rcpp::NumericVector> w = R_NilValue) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Xm = mat_over(X);
    const arma::mat Ym = mat_over(Y);
    const RSparse Ls = read_fit(Xm, Ym, L, lambda, true, network_checked);
    const uword n = Xm.n_rows;
    const arma::uvec node = identity_nodes(n);
    Report rep;
    const PathBasis b = warm_basis(Xm, Ym, Ls, node, w, lambda, start, verbose, &rep);
    const uword K = gammas.size();
    // every step writes its whole column
    Rcpp::NumericMatrix alpha_r = tarnwick::fresh_r_matrix(n, K),
                        beta_r = tarnwick::zeros_r_matrix(Xm.n_cols, K);
    arma::mat a = mat_into(alpha_r), beta = mat_into(beta_r);
    path_steps(b, node, gamma_reader(gammas), a, beta, nullptr);
    return path_result(r_list({{"alpha", alpha_r}, {"beta", beta_r}}), b, rep, keep);
  });
}

// The node-id path of rnc_nodeids_solver_path with L a dgCMatrix, node ids
// in place of Z and the observation weights w (NULL for all 1). Returns
// (alpha_nodeids, alpha, beta); `start` and `keep` as for
// rnc_solver_path_sparse.
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_path_sparse(
    Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L, double lambda,
    Rcpp::List gammas, Rcpp::IntegerVector ids, bool verbose = false,
    Rcpp::Nullable<Rcpp::NumericMatrix> start = R_NilValue, bool keep = false,
    bool network_checked = false,
    Rcpp::Nullable<Rcpp::NumericVector> w = R_NilValue) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Xm = mat_over(X);
    const arma::mat Ym = mat_over(Y);
    const RSparse Ls = read_fit(Xm, Ym, L, lambda, false, network_checked);
    const uword n = Xm.n_rows, m = Ls.rows;
    const arma::uvec node = read_ids(ids, n, m);
    Report rep;
    const PathBasis b = warm_basis(Xm, Ym, Ls, node, w, lambda, start, verbose, &rep);
    const uword K = gammas.size();
    // every step writes its whole columns
    Rcpp::NumericMatrix a_r = tarnwick::fresh_r_matrix(m, K),
                        alpha_r = tarnwick::fresh_r_matrix(n, K),
                        beta_r = tarnwick::zeros_r_matrix(Xm.n_cols, K);
    arma::mat a = mat_into(a_r), alpha = mat_into(alpha_r),
              beta = mat_into(beta_r);
    path_steps(b, node, gamma_reader(gammas), a, beta, &alpha);
    return path_result(r_list({{"alpha_nodeids", a_r}, {"alpha", alpha_r}, {"beta", beta_r}}),
                       b, rep, keep);
  });
}

// rnc_solver_path_predict with L, L22 and L21 as dgCMatrix. Returns
// (alpha, beta, errs) or (errs), and with `keep` the path's "solved" and
// "iterations" too; `start` as for rnc_solver_path_sparse.
// [[Rcpp::export]]
Rcpp::List rnc_solver_path_predict_sparse(
    Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L,
    Rcpp::NumericMatrix Xnew, Rcpp::NumericMatrix Ynew, SEXP L22, SEXP L21,
    double lambda, Rcpp::List gammas, bool return_fit, bool verbose = false,
    Rcpp::Nullable<Rcpp::NumericMatrix> start = R_NilValue, bool keep = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const Rcpp::List fit =
        rnc_solver_path_sparse(X, Y, L, lambda, gammas, verbose, start, keep);
    Rcpp::NumericMatrix alpha_r = fit["alpha"];
    Rcpp::NumericMatrix beta_r = fit["beta"];
    const arma::mat alpha = mat_over(alpha_r);
    const arma::mat beta = mat_over(beta_r);
    const arma::mat Xn = mat_over(Xnew);
    const arma::mat Yn = mat_over(Ynew);
    const uword n = X.nrow(), p = X.ncol(), K = alpha.n_cols;
    const RSparse A22 = read_network(L22, "L22");
    const RSparse A21 = read_sparse(L21, "L21");
    const uword nn = A22.rows;
    if (A21.rows != nn || A21.cols != n) {
      throw std::invalid_argument("L21 must be " + num(nn) + " x " + num(n) +
                                  ", not " + num(A21.rows) + " x " +
                                  num(A21.cols));
    }
    if (Xn.n_rows != nn || Xn.n_cols != p) {
      throw std::invalid_argument("Xnew must be " + num(nn) + " x " + num(p) +
                                  ", not " + num(Xn.n_rows) + " x " +
                                  num(Xn.n_cols));
    }
    if (Yn.n_elem < nn) {
      throw std::invalid_argument("Ynew must hold " + num(nn) +
                                  " values, one per new observation, not " +
                                  num(Yn.n_elem));
    }
    check_finite(Xn, "Xnew");
    const CscView v21 = A21.view();
    check_entries_finite(v21, "L21");
    const arma::mat alpha_new =
        carry_intercepts(A22.view(), v21, alpha, fit_options(verbose));
    arma::vec errs(K, arma::fill::zeros);
    for (uword s = 0; s < K; ++s) {
      errs(s) = calculate_mse(Yn, alpha_new.col(s) + Xn * beta.col(s));
    }
    const Rcpp::List out = return_fit
                               ? r_list({{"alpha", alpha_r}, {"beta", beta_r}, {"errs", errs}})
                               : r_list({{"errs", errs}});
    if (!keep) return out;
    return r_list(out, {{"solved", static_cast<SEXP>(fit["solved"])},
                        {"iterations", static_cast<SEXP>(fit["iterations"])}});
  });
}
// Intercepts of new nodes, -L22^-1 L21 alpha, with L22 (nn x nn, the
// new-new block of the joint Laplacian) and L21 (nn x n, new-training) as
// dgCMatrix and the training intercepts alpha (n x K).
// [[Rcpp::export]]
Rcpp::NumericMatrix rnc_carry_intercepts_sparse(SEXP L22, SEXP L21,
                                                Rcpp::NumericMatrix alpha) {
  return with_r_conditions([&]() -> Rcpp::NumericMatrix {
    const RSparse A22 = read_network(L22, "L22");
    const RSparse A21 = read_sparse(L21, "L21");
    const arma::mat a = mat_over(alpha);
    if (A21.rows != A22.rows || A21.cols != a.n_rows) {
      throw std::invalid_argument("L21 must be " + num(A22.rows) + " x " +
                                  num(a.n_rows) + ", not " + num(A21.rows) +
                                  " x " + num(A21.cols));
    }
    check_finite(a, "alpha");
    check_entries_finite(A21.view(), "L21");
    return tarnwick::r_matrix_of(carry_intercepts(A22.view(), A21.view(), a, fit_options(false)));
  });
}
