// The entries that take every input as a dense matrix: each reads its
// matrices in place, checks their shapes, turns W and Z into the design of
// the observations (the node of each observation with diagonal weights where
// they have that form, sparse Z and W otherwise), calls the model's kernel
// and wraps the result.
#include "dense_shapes.h"
#include "irls.h"
#include "r_bridge.h"

#include <cmath>
#include <stdexcept>
#include <string>

using tarnwick::CscView;
using tarnwick::Design;
using tarnwick::Options;
using tarnwick::identity_nodes;

namespace {

using arma::uword;

// The options of the dense-input routines: systems certified from their
// sparse form are solved sparsely, all others by the LAPACK solve; the
// elimination avoids cancellation where L is symmetric.
Options dense_options(const arma::sp_mat& L) {
  Options o;
  o.symmetric = L.is_symmetric();
  return o;
}

// A sparse matrix with rows x cols, for products with it (view_of reads the
// square systems).
CscView columns_view(const arma::sp_mat& A) {
  CscView v = tarnwick::view_of(A);
  v.n = A.n_cols;
  return v;
}

// Whether W is diagonal; its diagonal goes to w.
bool diagonal_of(const arma::sp_mat& W, arma::vec& w) {
  if (W.n_rows != W.n_cols) return false;
  W.sync();
  for (uword j = 0; j < W.n_cols; ++j) {
    for (uword t = W.col_ptrs[j]; t < W.col_ptrs[j + 1]; ++t) {
      if (W.row_indices[t] != j) return false;
    }
  }
  w = arma::vec(W.diag());
  return true;
}

// Whether Z holds a single 1 in each row, nothing else; the column of each
// row goes to node.
bool indicator_of(const arma::sp_mat& Z, arma::uvec& node) {
  const uword n = Z.n_rows, unset = Z.n_cols;
  Z.sync();
  node.set_size(n);
  node.fill(unset);
  for (uword j = 0; j < Z.n_cols; ++j) {
    for (uword t = Z.col_ptrs[j]; t < Z.col_ptrs[j + 1]; ++t) {
      const uword i = Z.row_indices[t];
      if (Z.values[t] != 1 || node(i) != unset) return false;
      node(i) = j;
    }
  }
  return n == 0 || node.max() < unset;
}

// n observations, each its own node, of weight 1.
Design own_nodes(uword n) {
  return Design(identity_nodes(n), arma::ones<arma::vec>(n), n);
}

// The design of node matrix Z (n x m) and weights W (n x n): W held dense
// where most of it is not zero, else its sparse copy, made into Ws (which
// the design refers to).
Design design_of(const arma::sp_mat& Z, const arma::mat& W, arma::sp_mat& Ws) {
  if (dense_off_diagonal(W)) return Design(Z, W);
  Ws = sparse_of(W);
  arma::vec w;
  arma::uvec node;
  if (diagonal_of(Ws, w) && indicator_of(Z, node)) {
    return Design(node, w, Z.n_cols);
  }
  return Design(Z, Ws);
}

// X, Y, L and the node matrix Z (where not null) finite.
void check_data_values(const arma::mat& X, const arma::mat& Y,
                       const arma::mat& L, const arma::mat* Z) {
  check_finite_entries(X, "X");
  check_finite_entries(Y, "Y");
  check_finite_entries(L, "L");
  if (Z) check_finite_entries(*Z, "Z");
}

// The values of a least-squares fit of node matrix Z (the identity where
// null) with weights W: the data finite, W and Q symmetric positive
// semi-definite, lambda non-negative and within the range where the weights
// of the nodes keep their part in the sums.
void check_fit_values(const arma::mat& X, const arma::mat& Y,
                      const arma::mat& L, const arma::mat& Q,
                      const arma::mat& W, const arma::mat* Z, double lambda) {
  check_data_values(X, Y, L, Z);
  check_weight_matrix(W);
  check_penalty_matrix(Q);
  check_lambda_value(lambda);
  if (W.is_square()) {
    check_network_scale(lambda, L, least_node_weight(W.diag(), Z));
  }
}

// The values of an unweighted path (W = I) of node matrix Z, as above.
void check_path_values(const arma::mat& X, const arma::mat& Y,
                       const arma::mat& L, const arma::mat* Z, double lambda) {
  check_data_values(X, Y, L, Z);
  check_lambda_value(lambda);
  check_network_scale(lambda, L,
                      least_node_weight(arma::ones<arma::vec>(X.n_rows), Z));
}

// Reads list element s as a numeric vector of p penalties.
std::function<arma::vec(uword)> step_penalties(const Rcpp::List& gammas,
                                               uword p) {
  return [read = tarnwick::gamma_reader(gammas), p](uword s) {
    arma::vec g = read(s);
    check_step_penalty(p, g.n_elem);
    check_step_values(g, s);
    return g;
  };
}

// The path over one design: (alpha_nodeids, beta), alpha_nodeids m x K.
void design_path(const Design& d, const arma::mat& X, const arma::mat& Y,
                 const arma::sp_mat& L, double lambda,
                 const Rcpp::List& gammas, arma::mat& a, arma::mat& beta) {
  const tarnwick::PathBasis b = tarnwick::path_basis(
      d, X, Y, tarnwick::view_of(L), lambda, dense_options(L));
  a.set_size(d.nodes(), gammas.size());
  beta.set_size(X.n_cols, gammas.size());
  tarnwick::path_steps(b, arma::uvec(), step_penalties(gammas, X.n_cols), a,
                       beta, nullptr);
}

// Errors along a path on new observations: the new nodes' intercepts
// carried from alpha (n x K) through L22 and L21, then
// pred_s = alpha_new_s + Xnew beta_s and errs_s the mean squared difference
// between pred_s and the first n_new elements of Ynew. Returns K x 1.
arma::vec path_prediction_errors(const arma::mat& alpha, const arma::mat& beta,
                                 const arma::mat& Xnew, const arma::mat& Ynew,
                                 const arma::mat& L22, const arma::mat& L21) {
  check_carry_shapes(L22, L21, alpha);
  check_finite_entries(Xnew, "Xnew");
  check_finite_entries(Ynew, "Ynew");
  check_finite_entries(L22, "L22");
  check_finite_entries(L21, "L21");
  check_carry_anchored(L22, L21);
  const arma::sp_mat L22s = sparse_of(L22), L21s = sparse_of(L21);
  Options o = dense_options(L22s);
  const arma::mat alpha_new = tarnwick::carry_intercepts(
      tarnwick::view_of(L22s), columns_view(L21s), alpha, o);
  const uword n_new = L22.n_rows;
  if (Ynew.n_elem < n_new) {
    throw std::logic_error(
        "rnc_solver_path_predict(): Ynew holds " +
        std::to_string(Ynew.n_elem) + " elements for " +
        std::to_string(n_new) + " new observations");
  }
  const uword K = alpha.n_cols;
  arma::vec errs(K, arma::fill::zeros);
  for (uword s = 0; s < K; ++s) {
    Rcpp::checkUserInterrupt();
    const arma::vec pred_x = Xnew * beta.col(s);
    if (pred_x.n_rows != n_new) {
      throw shape_error("addition", n_new, 1, pred_x.n_rows, 1);
    }
    // With no new observations every error is 0 / 0; no column of the empty
    // alpha_new is taken.
    errs(s) = n_new ? calculate_mse(Ynew, alpha_new.col(s) + pred_x)
                    : arma::datum::nan;
  }
  return errs;
}

// The logistic fit over n observations, each its own node.
IrlsFit logit_dense(Rcpp::NumericMatrix& Xr, Rcpp::NumericMatrix& Yr,
                     Rcpp::NumericMatrix& Lr, Rcpp::NumericMatrix& Qr,
                     Rcpp::NumericMatrix& Tr, double lambda, int max_iter,
                     double tol, bool verbose) {
  const arma::mat X = mat_over(Xr), Y = mat_over(Yr), L = mat_over(Lr);
  const arma::mat Q = mat_over(Qr), theta_init = mat_over(Tr);
  const uword n = X.n_rows;
  check_data_values(X, Y, L, nullptr);
  check_penalty_matrix(Q);
  check_finite_entries(theta_init, "theta_init");
  check_lambda_value(lambda);
  // The working weights mu (1 - mu) are at most 1/4.
  check_network_scale(lambda, L, 0.25);
  const arma::sp_mat Ls = sparse_of(L);
  const Options o = dense_options(Ls);
  const arma::uvec node = identity_nodes(n);
  arma::mat solved;
  return logit_irls(X, Y, theta_init, max_iter, tol, verbose,
                    [&](const arma::mat& z, const arma::vec& w,
                        double& accuracy) {
                      check_logistic_network(L, n);
                      return tarnwick::weighted_step(
                          Design(node, w, n), X, z, tarnwick::view_of(Ls), Q,
                          lambda, o, solved, accuracy);
                    });
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List rnc_solver(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                      Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                      Rcpp::NumericMatrix W, double lambda) {
  const arma::mat Xm = mat_over(X), Ym = mat_over(Y), Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q), Wm = mat_over(W);
  const uword n = Xm.n_rows;
  check_fit_values(Xm, Ym, Lm, Qm, Wm, nullptr, lambda);
  // The identity as weights, of any size, means no weights.
  const bool unweighted = is_identity_matrix(Wm);
  if (unweighted) {
    check_block_shapes(Xm, Ym, Lm, Qm);
  } else {
    check_node_shapes(n, n, Wm, Lm, Xm, Ym, Qm);
  }
  const arma::sp_mat Ls = sparse_of(Lm);
  const arma::sp_mat I = unweighted ? arma::sp_mat()
                                    : arma::speye<arma::sp_mat>(n, n);
  arma::sp_mat Ws;
  const arma::mat theta = tarnwick::fit_nodes(
      unweighted ? own_nodes(n) : design_of(I, Wm, Ws), Xm, Ym,
      tarnwick::view_of(Ls), Qm, lambda, dense_options(Ls));
  return make_alpha_beta_list(theta, n);
}

// [[Rcpp::export]]
Rcpp::List rnc_solver_naive(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                            Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                            Rcpp::NumericMatrix W, double lambda) {
  const arma::mat Xm = mat_over(X), Ym = mat_over(Y), Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q), Wm = mat_over(W);
  const uword n = Xm.n_rows;
  check_fit_values(Xm, Ym, Lm, Qm, Wm, nullptr, lambda);
  const arma::sp_mat Ps = stacked_penalty(Lm, Qm, lambda, n, Xm.n_cols);
  const arma::mat theta =
      augmented_solve(Xm, Ym, Ps, Wm, arma::speye<arma::sp_mat>(n, n));
  return make_alpha_beta_list(theta, n);
}

// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                              Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                              Rcpp::NumericMatrix W, Rcpp::NumericMatrix Z,
                              double lambda) {
  const arma::mat Xm = mat_over(X), Ym = mat_over(Y), Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q), Wm = mat_over(W), Zm = mat_over(Z);
  check_node_shapes(Zm.n_rows, Zm.n_cols, Wm, Lm, Xm, Ym, Qm);
  check_fit_values(Xm, Ym, Lm, Qm, Wm, &Zm, lambda);
  const arma::sp_mat Ls = sparse_of(Lm), Zs = sparse_of(Zm);
  arma::sp_mat Ws;
  const arma::mat theta =
      tarnwick::fit_nodes(design_of(Zs, Wm, Ws), Xm, Ym,
                          tarnwick::view_of(Ls), Qm, lambda,
                          dense_options(Ls));
  return make_alpha_beta_list(theta, Lm.n_rows);
}

// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_naive(Rcpp::NumericMatrix X,
                                    Rcpp::NumericMatrix Y,
                                    Rcpp::NumericMatrix L,
                                    Rcpp::NumericMatrix Q,
                                    Rcpp::NumericMatrix W,
                                    Rcpp::NumericMatrix Z, double lambda) {
  const arma::mat Xm = mat_over(X), Ym = mat_over(Y), Lm = mat_over(L);
  const arma::mat Qm = mat_over(Q), Wm = mat_over(W), Zm = mat_over(Z);
  const uword m = Lm.n_rows;
  check_fit_values(Xm, Ym, Lm, Qm, Wm, &Zm, lambda);
  const arma::sp_mat Ps = stacked_penalty(Lm, Qm, lambda, m, Xm.n_cols);
  const arma::mat theta = augmented_solve(Xm, Ym, Ps, Wm, sparse_of(Zm));
  return make_alpha_beta_list(theta, m);
}

// [[Rcpp::export]]
Rcpp::List rnc_solver_path(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                           Rcpp::NumericMatrix L, double lambda,
                           Rcpp::List gammas) {
  const arma::mat Xm = mat_over(X), Ym = mat_over(Y), Lm = mat_over(L);
  check_path_shapes(Xm, Ym, Lm);
  check_path_values(Xm, Ym, Lm, nullptr, lambda);
  const uword n = Xm.n_rows;
  arma::mat a, beta;
  design_path(own_nodes(n), Xm, Ym, sparse_of(Lm), lambda, gammas, a, beta);
  return tarnwick::r_list({{"alpha", a}, {"beta", beta}});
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
  const arma::vec errs = path_prediction_errors(
      mat_over(alpha), mat_over(beta), mat_over(Xnew), mat_over(Ynew),
      mat_over(L22), mat_over(L21));
  if (!return_fit) return tarnwick::r_list({{"errs", errs}});
  return tarnwick::r_list({{"alpha", alpha}, {"beta", beta}, {"errs", errs}});
}

// The node-id path with W = I: alpha_nodeids (m x K), alpha = Z alpha_nodeids
// (n x K) and beta (p x K).
// [[Rcpp::export]]
Rcpp::List rnc_nodeids_solver_path(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                                   Rcpp::NumericMatrix L, double lambda,
                                   Rcpp::List gammas, Rcpp::NumericMatrix Z) {
  const arma::mat Xm = mat_over(X), Ym = mat_over(Y), Lm = mat_over(L);
  const arma::mat Zm = mat_over(Z);
  check_node_path_shapes(Zm.n_rows, Zm.n_cols, Xm, Ym, Lm);
  check_path_values(Xm, Ym, Lm, &Zm, lambda);
  const uword n = Xm.n_rows, p = Xm.n_cols, m = Lm.n_rows;
  const uword K = gammas.size();
  arma::mat a, beta, alpha;
  if (Ym.n_cols != 1) {
    // Each step's coefficients have as many columns as Y and do not fit
    // their column of the path.
    if (K > 0) {
      step_penalties(gammas, p)(0);
      throw shape_error("copy into submatrix", p, 1, p, Ym.n_cols);
    }
    a.set_size(m, 0);
    beta.set_size(p, 0);
    alpha.set_size(n, 0);
  } else {
    const arma::sp_mat Zs = sparse_of(Zm);
    const arma::sp_mat I = arma::speye<arma::sp_mat>(n, n);
    arma::uvec node;
    const Design d = indicator_of(Zs, node)
                         ? Design(node, arma::ones<arma::vec>(n), Zs.n_cols)
                         : Design(Zs, I);
    design_path(d, Xm, Ym, sparse_of(Lm), lambda, gammas, a, beta);
    alpha = d.expand(a);
  }
  return tarnwick::r_list({{"alpha_nodeids", a}, {"alpha", alpha}, {"beta", beta}});
}

// [[Rcpp::export]]
Rcpp::List rnc_logistic_solver(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                               Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                               double lambda, Rcpp::NumericMatrix theta_init,
                               int max_iter, double tol, bool verbose) {
  const IrlsFit fit =
      logit_dense(X, Y, L, Q, theta_init, lambda, max_iter, tol, verbose);
  return make_alpha_beta_list(fit.theta, X.nrow());
}

// The logistic fit with its number of iterations and stop reason, for the
// package's R interface: list(alpha, beta, iter, stop).
// [[Rcpp::export]]
Rcpp::List rnc_logistic_fit(Rcpp::NumericMatrix X, Rcpp::NumericMatrix Y,
                            Rcpp::NumericMatrix L, Rcpp::NumericMatrix Q,
                            double lambda, Rcpp::NumericMatrix theta_init,
                            int max_iter, double tol, bool verbose) {
  const IrlsFit fit =
      logit_dense(X, Y, L, Q, theta_init, lambda, max_iter, tol, verbose);
  const uword n = X.nrow();
  return tarnwick::r_list({{"alpha", arma::mat(fit.theta.head_rows(n))},
                           {"beta", arma::mat(fit.theta.tail_rows(fit.theta.n_rows - n))},
                           {"iter", fit.iter},
                           {"stop", fit.stop}});
}
