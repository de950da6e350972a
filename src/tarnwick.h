// Shared declarations: the solver kernels and numeric helpers used across files.
#ifndef TARNWICK_H
#define TARNWICK_H

#include <RcppArmadillo.h>

#include <stdexcept>

// The LAPACK sparse solve of A X = B (A densified, dense solver with default
// options). Every kernel solves its sparse systems through this one function.
arma::mat sparse_solve(const arma::sp_mat& A, const arma::mat& B);

// Numeric helpers (rnc_ls.cpp).
bool is_identity_matrix(const arma::mat& M);
double calculate_mse(arma::mat M, arma::vec v);
arma::sp_mat create_sparse_diagonal(arma::vec d);
arma::sp_mat sparse_weights(const arma::mat& W);
arma::sp_mat stacked_penalty(const arma::mat& L, const arma::mat& Q,
                             double lambda, arma::uword m, arma::uword p);

// Single-penalty least-squares kernels (rnc_ls.cpp). Each returns theta,
// the intercepts stacked on the coefficients.
arma::mat RNC_LS(arma::mat X, arma::mat Y, arma::sp_mat L, arma::sp_mat Q,
                 arma::sp_mat W, double lambda);
arma::mat RNC_LS_BlockSolve(arma::mat X, arma::mat Y, arma::sp_mat L,
                            arma::mat Q, double lambda);
arma::mat RNC_LS_Naive(arma::mat X, arma::mat Y, arma::sp_mat P,
                       arma::sp_mat W);

// Node-id kernels (rnc_nodeids.cpp).
arma::mat RNC_nodeids_LS(arma::mat X, arma::mat Y, arma::sp_mat L,
                         arma::sp_mat Q, arma::sp_mat W, arma::mat Z,
                         arma::sp_mat Zs, double lambda);
arma::mat RNC_nodeids_LS_Naive(arma::mat X, arma::mat Y, arma::sp_mat P,
                               arma::sp_mat W, arma::mat Z);

// Logistic fit (rnc_logistic.cpp).
arma::mat eta_from_theta(arma::mat theta, arma::mat X);
arma::mat logit_p(arma::mat eta);
double loglike_bernoulli(arma::mat Y, arma::mat mu);
arma::mat RNC_weighted_LS_BlockSolve(arma::mat X, arma::mat z, arma::sp_mat L,
                                     arma::mat Q, arma::vec w, double lambda);
arma::mat RNC_Logit(arma::mat X, arma::mat Y, arma::sp_mat L, arma::mat Q,
                    arma::mat theta_init, double lambda, int max_iter,
                    double tol, bool verbose);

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

#endif
