// Solution paths over coefficient penalties (per observation and per node),
// and prediction with per-step errors along a path.
#include "tarnwick.h"

#include <functional>
#include <stdexcept>
#include <string>

// Unweighted path for one lambda. One solve of (I + lambda L) S = [Y, X]
// (n x (1 + p)) and one eigendecomposition T = X'(X - SX) = V diag(d) V';
// then for each step s, with gamma_s = gamma_at(s) (length p):
//   beta_s = V ((d + gamma_s)^-1 .* V'X'(Y - SY)),  alpha_s = SY - SX beta_s,
// the fit with Q_s = V diag(gamma_s) V'. Y must be n x 1.
// Returns theta (n + p) x K, column s holding alpha_s over beta_s.
static arma::mat RNC_LS_Path(
    arma::mat X, arma::mat Y, arma::sp_mat L, double lambda, arma::uword K,
    const std::function<arma::vec(arma::uword)>& gamma_at) {
  if (Y.n_cols != 1) {
    throw std::invalid_argument(
        "rnc_solver_path(): Y must have exactly one column, not " +
        std::to_string(Y.n_cols));
  }
  const arma::uword n = X.n_rows;
  const arma::uword p = X.n_cols;
  const arma::sp_mat I = arma::speye<arma::sp_mat>(n, n);
  const arma::mat S = sparse_solve(I + L * lambda, arma::join_rows(Y, X));
  // With no observations (S has no rows) the first column is built, not
  // extracted: col() would hand Armadillo a null column pointer.
  const arma::vec SY =
      (S.n_rows || !S.n_cols) ? arma::vec(S.col(0)) : arma::vec();
  const arma::mat SX = S.cols(1, p);
  const arma::mat T = X.t() * (X - SX);
  const arma::vec R = X.t() * (arma::vectorise(Y) - SY);  // Y is n x 1
  arma::vec d;
  arma::mat V;
  arma::eig_sym(d, V, T);
  const arma::vec g = V.t() * R;
  arma::mat theta(n + p, K, arma::fill::zeros);
  for (arma::uword s = 0; s < K; ++s) {
    Rcpp::checkUserInterrupt();
    const arma::vec q = 1.0 / (d + gamma_at(s));
    const arma::vec beta = V * (q % g);
    theta.col(s).tail(p) = beta;
    theta.col(s).head(n) = SY - SX * beta;
  }
  return theta;
}

// Errors along a path on new observations: one solve of
// L22 alpha_new = -L21 alpha (n_new x K), then pred_s = alpha_new_s +
// Xnew beta_s and errs_s = mean squared difference between pred_s and the
// first n_new elements of Ynew. alpha n x K, beta p x K; returns K x 1.
static arma::vec path_prediction_errors(const arma::mat& alpha,
                                        const arma::mat& beta,
                                        const arma::mat& Xnew,
                                        const arma::mat& Ynew,
                                        const arma::sp_mat& L22,
                                        const arma::mat& L21) {
  const arma::mat alpha_new = sparse_solve(L22, -L21 * alpha);
  const arma::uword n_new = L22.n_rows;
  if (Ynew.n_elem < n_new) {
    throw std::logic_error(
        "rnc_solver_path_predict(): Ynew holds " +
        std::to_string(Ynew.n_elem) + " elements for " +
        std::to_string(n_new) + " new observations");
  }
  const arma::uword K = alpha.n_cols;
  arma::vec errs(K, arma::fill::zeros);
  for (arma::uword s = 0; s < K; ++s) {
    Rcpp::checkUserInterrupt();
    const arma::vec pred_x = Xnew * beta.col(s);
    if (pred_x.n_rows != n_new) {
      throw std::logic_error(
          "addition: incompatible matrix dimensions: " +
          std::to_string(n_new) + "x1 and " + std::to_string(pred_x.n_rows) +
          "x1");
    }
    // With no new observations every error is 0 / 0; no column of the empty
    // alpha_new is taken.
    errs(s) = n_new ? calculate_mse(Ynew, alpha_new.col(s) + pred_x)
                    : arma::datum::nan;
  }
  return errs;
}

// [[Rcpp::export]]
Rcpp::List rnc_solver_path(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                           Rcpp::NumericMatrix L, double lambda,
                           Rcpp::List gammas) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  // Each penalty vector is converted only when its step comes, so a bad
  // element fails at its own step.
  const auto gamma_at = [&gammas](arma::uword s) {
    const Rcpp::NumericVector g(static_cast<SEXP>(gammas[s]));
    return arma::vec(g.begin(), g.size());
  };
  const arma::mat theta = RNC_LS_Path(Xm, Ym, sparse_of(Lm), lambda,
                                      gammas.size(), gamma_at);
  return make_alpha_beta_list(theta, Xm.n_rows);
}

// [[Rcpp::export]]
Rcpp::List rnc_solver_path_predict(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                                   Rcpp::NumericMatrix L,
                                   Rcpp::NumericMatrix Xnew,
                                   Rcpp::NumericMatrix Ynew,
                                   Rcpp::NumericMatrix L22,
                                   Rcpp::NumericMatrix L21, double lambda,
                                   Rcpp::List gammas, bool return_fit) {
  Rcpp::List fit = rnc_solver_path(X, Y, L, lambda, gammas);
  Rcpp::NumericMatrix alpha = fit["alpha"];
  Rcpp::NumericMatrix beta = fit["beta"];
  const arma::mat L22m = mat_over(L22);
  const arma::vec errs = path_prediction_errors(
      mat_over(alpha), mat_over(beta), mat_over(Xnew), mat_over(Ynew),
      sparse_of(L22m), mat_over(L21));
  if (!return_fit) return Rcpp::List::create(Rcpp::Named("errs") = errs);
  return Rcpp::List::create(Rcpp::Named("alpha") = alpha,
                            Rcpp::Named("beta") = beta,
                            Rcpp::Named("errs") = errs);
}

// Column s of M set to v, where M may have no rows (then v, of the same
// shape as a column of M, has nothing to copy).
static void set_col(arma::mat& M, arma::uword s, const arma::mat& v) {
  if (M.n_rows == 0 && v.n_rows == 0 && v.n_cols == 1) return;
  M.col(s) = v;
}

// Unweighted node-id path: one lambda, K coefficient penalties gamma_s given
// in the eigenbasis of T = X'M X with M = I - Z A^-1 Z', A = Z'Z + lambda L.
// M is never formed: T = X'X - (Z'X)' A^-1 (Z'X) and R = X'Y - (Z'X)' A^-1 Z'Y.
// Each step s solves beta_s = V diag(1 / (d + gamma_s)) V'R and
// a_s = A^-1 Z'(Y - X beta_s). Returns alpha_nodeids (m x K), alpha = Z a
// (n x K) and beta (p x K).
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_path(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                                   Rcpp::NumericMatrix L, double lambda,
                                   Rcpp::List gammas, Rcpp::NumericMatrix Z) {
  const arma::mat Xm = mat_over(X);
  const arma::mat Ym = mat_over(Y);
  const arma::mat Lm = mat_over(L);
  const arma::mat Zm = mat_over(Z);
  const arma::sp_mat Ls = sparse_of(Lm);
  const arma::sp_mat Zs = sparse_of(Zm);
  const arma::uword n = Xm.n_rows;
  const arma::uword p = Xm.n_cols;
  const arma::uword m = Lm.n_rows;

  const arma::sp_mat A = Zs.t() * Zs + Ls * lambda;
  const arma::uword k = Ym.n_cols;
  const bool shapes_ok = Zm.n_rows == n && Ym.n_rows == n;
  arma::mat ZtX, ZtY, uY, UX, S;
  if (shapes_ok) {
    ZtX = sp_t_times(Zs, Xm);
    ZtY = sp_t_times(Zs, Ym);
  }
  // A certified A is solved against [Z'Y, Z'X] alone, which stands in for
  // A^-1 in the products below; otherwise A^-1 is formed.
  if (shapes_ok && k > 0 && p > 0 && k + p < m &&
      certified_solve(A, arma::join_rows(ZtY, ZtX), S)) {
    uY = S.head_cols(k);
    UX = S.tail_cols(p);
  } else {
    const arma::mat Ainv = sparse_solve(A, arma::eye<arma::mat>(m, m));
    // Shape checks of the products with the n x n matrix M that is not
    // formed.
    if (Zm.n_rows != n) {
      throw shape_error("subtraction", n, n, Zm.n_rows, Zm.n_rows);
    }
    if (Ym.n_rows != n) {
      throw shape_error("matrix multiplication", p, n, Ym.n_rows, Ym.n_cols);
    }
    UX = Ainv * ZtX;
    uY = Ainv * ZtY;
  }
  const arma::mat T = Xm.t() * Xm - ZtX.t() * UX;
  const arma::mat R = Xm.t() * Ym - ZtX.t() * uY;

  arma::vec d;
  arma::mat V;
  arma::eig_sym(d, V, T);
  const arma::mat g = V.t() * R;

  const arma::uword K = gammas.size();
  arma::mat beta_path(p, K, arma::fill::zeros);
  arma::mat alpha_nodeids(m, K, arma::fill::zeros);
  for (arma::uword s = 0; s < K; ++s) {
    Rcpp::checkUserInterrupt();
    Rcpp::NumericVector gr = gammas[s];
    const arma::vec gamma(gr.begin(), gr.size(), false, true);
    const arma::vec q = 1.0 / (d + gamma);
    const arma::sp_mat Dq = create_sparse_diagonal(q);
    const arma::mat beta = (V * Dq) * g;
    set_col(beta_path, s, beta);
    set_col(alpha_nodeids, s, uY - UX * beta);
  }
  // Without observations the product (also formed through a transpose)
  // is built empty.
  const arma::mat alpha = n ? arma::mat(Zs * alpha_nodeids) : arma::mat(0, K);
  return Rcpp::List::create(Rcpp::Named("alpha_nodeids") = alpha_nodeids,
                            Rcpp::Named("alpha") = alpha,
                            Rcpp::Named("beta") = beta_path);
}
