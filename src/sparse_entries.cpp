// The entries that take the network as a dgCMatrix: its slots read in place
// and checked, the arguments checked, one call of the sparse engine, and the
// result handed back to R.
#include "r_bridge.h"
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

using tarnwick::Csc;
using tarnwick::RSparse;
using tarnwick::with_r_conditions;
using tarnwick::check_finite;
using tarnwick::gamma_reader;
using tarnwick::mat_into;
using tarnwick::read_ids;
using tarnwick::read_network;
using tarnwick::read_sparse;
using tarnwick::read_weights;
using tarnwick::RMatrix;
using tarnwick::r_list;
using tarnwick::fresh_r_vector;
using tarnwick::CscView;
using tarnwick::Options;
using tarnwick::PathBasis;
using tarnwick::Method;
using tarnwick::Report;
using tarnwick::carry_intercepts;
using tarnwick::csc_times;
using tarnwick::Design;
using tarnwick::fit_nodes;
using tarnwick::identity_nodes;
using tarnwick::fit_options;
using tarnwick::logit_nodes;
using tarnwick::method_named;
using tarnwick::num;
using tarnwick::NetworkPart;
using tarnwick::NetworkPartWriter;
using tarnwick::path_basis;
using tarnwick::path_steps;
using tarnwick::solve_certified;
using tarnwick::solve_strict;
using tarnwick::transpose;
using tarnwick::uword;

namespace {

// A sparse matrix whose stored values are all finite.
void check_entries_finite(const CscView& A, const std::string& name) {
  for (uword t = 0; t < A.nnz(); ++t) {
    if (!std::isfinite(A.x[t])) {
      throw std::invalid_argument(name + " has a non-finite value");
    }
  }
}

void check_lambda(double lambda) {
  if (!std::isfinite(lambda) || lambda < 0) {
    throw std::invalid_argument("lambda must be a non-negative finite number, not " +
                                num(lambda));
  }
}

// X (n x p, p >= 1) and Y (n x k, k >= 1) with finite values.
void check_design(const arma::mat& X, const arma::mat& Y) {
  if (X.n_cols == 0) throw std::invalid_argument("X must have at least one column");
  if (Y.n_rows != X.n_rows || Y.n_cols == 0) {
    throw std::invalid_argument("Y must have " + num(X.n_rows) +
                                " rows and at least one column, not " +
                                num(Y.n_rows) + " x " + num(Y.n_cols));
  }
  check_finite(X, "X");
  check_finite(Y, "Y");
}

void check_penalty(const arma::mat& Q, uword p) {
  if (Q.n_rows != p || Q.n_cols != p) {
    throw std::invalid_argument("Q must be " + num(p) + " x " + num(p) +
                                ", not " + num(Q.n_rows) + " x " +
                                num(Q.n_cols));
  }
  check_finite(Q, "Q");
}

// Checks what every sparse-input fit takes: the design, lambda and the
// network, which has one node per observation when `per_observation`; its
// symmetry is not tested again where the caller has `checked` it (the R
// interface, which reads every network into an exactly symmetric one).
RSparse read_fit(const arma::mat& X, const arma::mat& Y, SEXP L, double lambda,
                 bool per_observation, bool checked) {
  check_design(X, Y);
  check_lambda(lambda);
  RSparse Ls = read_network(L, "L", checked);
  const uword n = X.n_rows;
  if (per_observation && Ls.rows != n) {
    throw std::invalid_argument("L must be " + num(n) + " x " + num(n) +
                                ", one row per observation, not " +
                                num(Ls.rows) + " x " + num(Ls.cols));
  }
  return Ls;
}

}  // namespace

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

// The fit of rnc_solver with the network L as a dgCMatrix (n x n) and the
// weights as a vector w (W = diag(w)); Y is n x k. Returns (alpha, beta).
// Here and in the fits below, `network_checked` says that the caller has
// found L symmetric (see read_fit()).
// [[Rcpp::export]]
Rcpp::List rnc_solver_sparse(SEXP X, Rcpp::NumericMatrix Y,
                             SEXP L, Rcpp::NumericMatrix Q,
                             Rcpp::NumericVector w, double lambda,
                             bool verbose = false, bool network_checked = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const RMatrix Xr(X);
    const arma::mat& Xm = Xr.mat();
    const arma::mat Ym = mat_over(Y);
    const arma::mat Qm = mat_over(Q);
    check_penalty(Qm, Xm.n_cols);
    const RSparse Ls = read_fit(Xm, Ym, L, lambda, true, network_checked);
    const uword n = Xm.n_rows;
    Options o = fit_options(verbose);
    const Design d(identity_nodes(n), read_weights(w, n), n);
    const arma::mat theta = fit_nodes(d, Xm, Ym, Ls.view(), Qm, lambda, o);
    return make_alpha_beta_list(theta, n);
  });
}

// The node-id fit of rnc_nodeids_solver with L a dgCMatrix (m x m), the
// weights as a vector w (length n) and ids (length n, in 1..m) in place of
// Z. Returns (alpha (m x k), beta).
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_sparse(SEXP X,
                                     Rcpp::NumericMatrix Y, SEXP L,
                                     Rcpp::NumericMatrix Q,
                                     Rcpp::NumericVector w,
                                     Rcpp::IntegerVector ids, double lambda,
                                     bool verbose = false,
                                     bool network_checked = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const RMatrix Xr(X);
    const arma::mat& Xm = Xr.mat();
    const arma::mat Ym = mat_over(Y);
    const arma::mat Qm = mat_over(Q);
    check_penalty(Qm, Xm.n_cols);
    const RSparse Ls = read_fit(Xm, Ym, L, lambda, false, network_checked);
    const uword n = Xm.n_rows, m = Ls.rows;
    Options o = fit_options(verbose);
    const Design d(read_ids(ids, n, m), read_weights(w, n), m);
    const arma::mat theta = fit_nodes(d, Xm, Ym, Ls.view(), Qm, lambda, o);
    return make_alpha_beta_list(theta, m);
  });
}

namespace {

// The basis of a path over the nodes `node`, its solve started from `start`
// when that is given (a previous basis's "solved", m x (1 + p)).
PathBasis warm_basis(const arma::mat& X, const arma::mat& Y, const RSparse& L,
                     const arma::uvec& node, double lambda,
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
  const Design d(node, arma::ones<arma::vec>(X.n_rows), L.rows);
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

// The path of rnc_solver_path with L a dgCMatrix. Returns (alpha, beta);
// `start` and `keep` as for warm_basis() and path_result().
// [[Rcpp::export]]
Rcpp::List rnc_solver_path_sparse(
    Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L, double lambda,
    Rcpp::List gammas, bool verbose = false,
    Rcpp::Nullable<Rcpp::NumericMatrix> start = R_NilValue, bool keep = false,
    bool network_checked = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Xm = mat_over(X);
    const arma::mat Ym = mat_over(Y);
    const RSparse Ls = read_fit(Xm, Ym, L, lambda, true, network_checked);
    const uword n = Xm.n_rows;
    const arma::uvec node = identity_nodes(n);
    Report rep;
    const PathBasis b = warm_basis(Xm, Ym, Ls, node, lambda, start, verbose, &rep);
    const uword K = gammas.size();
    // every step writes its whole column
    Rcpp::NumericMatrix alpha_r = tarnwick::fresh_r_matrix(n, K),
                        beta_r = tarnwick::zeros_r_matrix(Xm.n_cols, K);
    arma::mat a = mat_into(alpha_r), beta = mat_into(beta_r);
    path_steps(b, node, gamma_reader(gammas), a, beta, nullptr);
    return path_result(r_list({{"alpha", alpha_r}, {"beta", beta_r}}), b, rep, keep);
  });
}

// The node-id path of rnc_nodeids_solver_path with L a dgCMatrix and node
// ids in place of Z. Returns (alpha_nodeids, alpha, beta); `start` and
// `keep` as for rnc_solver_path_sparse.
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_path_sparse(
    Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L, double lambda,
    Rcpp::List gammas, Rcpp::IntegerVector ids, bool verbose = false,
    Rcpp::Nullable<Rcpp::NumericMatrix> start = R_NilValue, bool keep = false,
    bool network_checked = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Xm = mat_over(X);
    const arma::mat Ym = mat_over(Y);
    const RSparse Ls = read_fit(Xm, Ym, L, lambda, false, network_checked);
    const uword n = Xm.n_rows, m = Ls.rows;
    const arma::uvec node = read_ids(ids, n, m);
    Report rep;
    const PathBasis b = warm_basis(Xm, Ym, Ls, node, lambda, start, verbose, &rep);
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

namespace {

// The checked data of a logistic fit: X, Y and theta_init over R's memory,
// the network and the observations.
struct LogitInput {
  arma::mat X, Y, theta0;
  RSparse L;
  LogitObs obs;
};

// Reads the arguments of a logistic fit: one response column, L square,
// theta_init (m + p) x 1 and finite, the node ids (1-based, length n) or,
// without them (ids null), one node per observation (L n x n), and the
// prior weights w and offset (each empty for none).
LogitInput read_logistic(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y, SEXP L,
                         double lambda, Rcpp::NumericMatrix theta_init,
                         const Rcpp::IntegerVector* ids,
                         const Rcpp::NumericVector& w,
                         const Rcpp::NumericVector& offset,
                         bool checked = false) {
  LogitInput in;
  in.X = mat_over(X);
  in.Y = mat_over(Y);
  in.theta0 = mat_over(theta_init);
  const uword n = in.X.n_rows;
  in.L = read_fit(in.X, in.Y, L, lambda, ids == nullptr, checked);
  if (in.Y.n_cols != 1) {
    throw std::invalid_argument("Y must have exactly one column, not " +
                                num(in.Y.n_cols));
  }
  const uword rows = in.L.rows + in.X.n_cols;
  if (in.theta0.n_rows != rows || in.theta0.n_cols != 1) {
    throw std::invalid_argument("theta_init must be " + num(rows) +
                                " x 1, not " + num(in.theta0.n_rows) + " x " +
                                num(in.theta0.n_cols));
  }
  check_finite(in.theta0, "theta_init");
  in.obs.node = ids ? read_ids(*ids, n, in.L.rows) : identity_nodes(n);
  if (w.size() > 0) in.obs.prior = read_weights(w, n);
  if (offset.size() > 0) {
    in.obs.offset = arma::vec(offset.begin(), offset.size());
    check_finite(in.obs.offset, "offset");
  }
  return in;
}

// The result list of the logistic entries.
// The parts are held (protected) by the caller's objects: a bare SEXP from
// wrap() among the arguments could be collected while the next is made.
Rcpp::List logit_result(const Rcpp::RObject& alpha, const Rcpp::RObject& beta,
                        const Rcpp::RObject& iter, const Rcpp::RObject& stop) {
  return r_list({{"alpha", alpha}, {"beta", beta}, {"iter", iter}, {"stop", stop}});
}

}  // namespace

// rnc_logistic_solver with L as a dgCMatrix; the same arguments, printed
// lines and result, plus the solver's progress lines when verbose.
// [[Rcpp::export]]
Rcpp::List rnc_logistic_solver_sparse(Rcpp::NumericMatrix X,
                                      Rcpp::NumericMatrix Y, SEXP L,
                                      Rcpp::NumericMatrix Q, double lambda,
                                      Rcpp::NumericMatrix theta_init,
                                      int max_iter, double tol, bool verbose) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Qm = mat_over(Q);
    check_penalty(Qm, X.ncol());
    const LogitInput in = read_logistic(X, Y, L, lambda, theta_init, nullptr,
                                        Rcpp::NumericVector(fresh_r_vector(REALSXP, 0)),
                                        Rcpp::NumericVector(fresh_r_vector(REALSXP, 0)));
    arma::mat solved;
    const LogitFit fit =
        logit_nodes(in.X, in.Y, in.L.view(), Qm, lambda, in.theta0, max_iter,
                    tol, verbose, in.obs, fit_options(verbose), solved);
    return make_alpha_beta_list(fit.theta, X.nrow());
  });
}

// The fit of rnc_logistic_solver_sparse with node ids, prior weights and an
// offset, for the package's R interface: L is m x m, ids (length n, in
// 1..m) give the node of each observation, w the prior weights (empty for
// all 1) and offset (length n, or empty for none) is added to the linear
// predictor; theta_init is (m + p) x 1. `verbose` prints the iteration lines
// only, not the solver's. Returns list(alpha (m x 1), beta, iter, stop).
// [[Rcpp::export]]
Rcpp::List rnc_logistic_fit_sparse(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                                   SEXP L, Rcpp::NumericMatrix Q, double lambda,
                                   Rcpp::NumericMatrix theta_init, int max_iter,
                                   double tol, bool verbose,
                                   Rcpp::NumericVector offset,
                                   Rcpp::NumericVector w,
                                   Rcpp::IntegerVector ids,
                                   bool network_checked = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const arma::mat Qm = mat_over(Q);
    check_penalty(Qm, X.ncol());
    const LogitInput in = read_logistic(X, Y, L, lambda, theta_init, &ids, w,
                                        offset, network_checked);
    const uword m = in.L.rows;
    arma::mat solved;
    const LogitFit fit =
        logit_nodes(in.X, in.Y, in.L.view(), Qm, lambda, in.theta0, max_iter,
                    tol, verbose, in.obs, fit_options(false), solved,
                    LogitRule::Optimum);
    return r_list({{"alpha", arma::mat(fit.theta.head_rows(m))},
                   {"beta", arma::mat(fit.theta.tail_rows(X.ncol()))},
                   {"iter", fit.iter},
                   {"stop", fit.stop},
                   {"last_step", arma::vec(fit.last_step.tail_rows(X.ncol()))}});
  });
}

// The fit of rnc_logistic_fit_sparse for each coefficient penalty of a path,
// Q = diag(gammas[[s]]) at step s, in the order given. Each step's loop
// starts from the solution of the step before, and each solve from that
// step's last solve; the first step starts from theta_init, and so does a
// step after one that did not converge. `verbose` prints the
// iteration lines of every step. Returns list(alpha (m x K), beta (p x K),
// iter (K), stop (K)).
// [[Rcpp::export]]
Rcpp::List rnc_logistic_path_sparse(Rcpp::NumericMatrix X,
                                    Rcpp::NumericMatrix Y, SEXP L,
                                    double lambda, Rcpp::List gammas,
                                    Rcpp::NumericMatrix theta_init,
                                    int max_iter, double tol, bool verbose,
                                    Rcpp::NumericVector offset,
                                    Rcpp::NumericVector w,
                                    Rcpp::IntegerVector ids,
                                    bool network_checked = false) {
  return with_r_conditions([&]() -> Rcpp::List {
    const LogitInput in = read_logistic(X, Y, L, lambda, theta_init, &ids, w,
                                        offset, network_checked);
    const uword m = in.L.rows, p = in.X.n_cols, K = gammas.size();
    const auto gamma_at = gamma_reader(gammas);
    // every step writes its whole column
    Rcpp::NumericMatrix alpha_r = tarnwick::fresh_r_matrix(m, K),
                        beta_r = tarnwick::zeros_r_matrix(p, K);
    std::vector<int> iter(K);
    std::vector<std::string> stop(K);
    arma::mat alpha = mat_into(alpha_r), beta = mat_into(beta_r);
    arma::mat theta = in.theta0, solved;
    for (uword s = 0; s < K; ++s) {
      const arma::vec g = gamma_at(s);
      if (g.n_elem != p || !g.is_finite() || arma::any(g < 0)) {
        throw std::invalid_argument("gammas[[" + num(s + 1) + "]] must hold " +
                                    num(p) + " finite non-negative values");
      }
      const LogitFit fit =
          logit_nodes(in.X, in.Y, in.L.view(), arma::diagmat(g), lambda, theta,
                      max_iter, tol, verbose, in.obs, fit_options(false), solved,
                      LogitRule::Optimum);
      alpha.col(s) = fit.theta.head_rows(m);
      beta.col(s) = fit.theta.tail_rows(p);
      iter[s] = fit.iter;
      stop[s] = fit.stop;
      theta = fit.stop == "converged" ? fit.theta : in.theta0;
    }
    return r_list({{"alpha", alpha_r}, {"beta", beta_r}, {"iter", iter}, {"stop", stop}});
  });
}
