// Shape checks of the dense-input routines (dense_shapes.cpp): each throws
// the error of the step of the plain algorithm that would first meet a
// mismatch, so the routines can run their kernels on consistent shapes only.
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

#endif  // TARNWICK_DENSE_SHAPES_H
