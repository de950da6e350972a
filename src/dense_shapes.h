// Checks of the dense-input routines (dense_shapes.cpp). The shape checks
// throw the error of the step of the plain algorithm that would first meet a
// mismatch, so the routines can run their kernels on consistent shapes only;
// the value checks refuse what the kernels cannot fit (std::invalid_argument,
// naming the argument, the entry and its value).
#ifndef TARNWICK_DENSE_SHAPES_H
#define TARNWICK_DENSE_SHAPES_H

#include "tarnwick.h"

// rnc_solver with the identity as weights: [Y, X] solved against
// I + lambda L, Y one column.
void check_block_shapes(const arma::mat& X, const arma::mat& Y,
                        const arma::mat& L, const arma::mat& Q);
// The node-id fit with a node matrix of zr x zc and any weights W.
void check_node_shapes(arma::uword zr, arma::uword zc, const arma::mat& W,
                       const arma::mat& L, const arma::mat& X,
                       const arma::mat& Y, const arma::mat& Q);
// The path: Y one column, L n x n, at least one covariate.
void check_path_shapes(const arma::mat& X, const arma::mat& Y,
                       const arma::mat& L);
// The node-id path with a node matrix of zr x zc.
void check_node_path_shapes(arma::uword zr, arma::uword zc, const arma::mat& X,
                            const arma::mat& Y, const arma::mat& L);
// A step's coefficient penalties: p of them.
void check_step_penalty(arma::uword p, arma::uword len);
// New nodes' intercepts -L22^-1 L21 alpha.
void check_carry_shapes(const arma::mat& L22, const arma::mat& L21,
                        const arma::mat& alpha);
// The logistic fit's network: n x n.
void check_logistic_network(const arma::mat& L, arma::uword n);

// Every entry of M finite; the first that is not is named, as name[i, j].
void check_finite_entries(const arma::mat& M, const char* name);
// lambda a non-negative finite number.
void check_lambda_value(double lambda);
// A finite weight matrix W or coefficient penalty Q that is symmetric and
// positive semi-definite, as a criterion's quadratic form must be: a
// diagonal one needs its diagonal non-negative, another a Cholesky factor
// (of M shifted by 1e-9 of its largest diagonal entry). A matrix that is not
// square is only checked for finite entries (its shape is the shape
// checks' to report).
void check_weight_matrix(const arma::mat& W);
void check_penalty_matrix(const arma::mat& Q);
// The least positive weight of a node, sum_i w_i Z_ik^2 for observation
// weights w (Z the identity where null); 0 when there is none or the shapes
// do not fit.
double least_node_weight(const arma::vec& w, const arma::mat* Z);
// lambda L against the node weights: the fit loses the weights in rounding,
// and its intercepts their level, once lambda times the largest diagonal
// entry of L exceeds kNetworkScaleMax times the least positive node weight.
// Refused there with std::domain_error naming the largest usable lambda.
constexpr double kNetworkScaleMax = 1e12;
void check_network_scale(double lambda, const arma::mat& L, double weight);
// Step s's coefficient penalties finite and non-negative.
void check_step_values(const arma::vec& g, arma::uword s);
// Every new node of the carried intercepts L22 alpha_new = -L21 alpha
// determined: a component of the new nodes (the pattern of L22) with no
// entry in L21 whose rows of L22 sum to zero (a network component of new
// nodes only) leaves its intercepts free, and is refused.
void check_carry_anchored(const arma::mat& L22, const arma::mat& L21);

#endif  // TARNWICK_DENSE_SHAPES_H
