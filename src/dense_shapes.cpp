// The shape checks of the dense-input routines. Each routine reports a
// mismatch with the message of the matrix operation of the plain algorithm
// that would first meet it; the checks here derive those messages from the
// shapes, in that order, before any work is done.
#include "dense_shapes.h"

#include <stdexcept>

namespace {

using arma::uword;

void check_addition(uword ar, uword ac, const arma::mat& B) {
  if (B.n_rows != ar || B.n_cols != ac) {
    throw shape_error("addition", ar, ac, B.n_rows, B.n_cols);
  }
}

// Rows of two blocks placed side by side; a 0 x 0 block joins anything.
void check_join(const arma::mat& A, const arma::mat& B) {
  const bool a_empty = A.n_rows == 0 && A.n_cols == 0;
  const bool b_empty = B.n_rows == 0 && B.n_cols == 0;
  if (A.n_rows != B.n_rows && !a_empty && !b_empty) {
    throw std::logic_error(
        "join_rows() / join_horiz(): number of rows must be the same");
  }
}

[[noreturn]] void columns_out_of_bounds() {
  throw std::out_of_range(
      "Mat::cols(): indices out of bounds or incorrectly used");
}

}  // namespace

void check_block_shapes(const arma::mat& X, const arma::mat& Y,
                        const arma::mat& L, const arma::mat& Q) {
  const uword n = X.n_rows, p = X.n_cols;
  check_join(Y, X);
  check_addition(n, n, L);
  // SY is the first column of the solution and SX the p after it.
  if (p == 0 || Y.n_cols == 0) columns_out_of_bounds();
  check_addition(p, p, Q);
  if (Y.n_cols != 1) {
    throw shape_error("subtraction", Y.n_rows, Y.n_cols, n, 1);
  }
}

void check_node_shapes(uword zr, uword zc, const arma::mat& W,
                       const arma::mat& L, const arma::mat& X,
                       const arma::mat& Y, const arma::mat& Q) {
  const uword p = X.n_cols;
  // Z'W, then Z'W Z + lambda L.
  if (W.n_rows != zr) throw shape_error("matrix multiplication", zc, zr, W.n_rows, W.n_cols);
  if (W.n_cols != zr) throw shape_error("matrix multiplication", zc, W.n_cols, zr, zc);
  check_addition(zc, zc, L);
  if (zc == 0) {
    // No nodes: the ridge regression X'W X + Q, X'W Y.
    if (p == 0) return;
    if (X.n_rows != W.n_rows) throw shape_error("matrix multiplication", p, X.n_rows, W.n_rows, W.n_cols);
    if (W.n_cols != X.n_rows) throw shape_error("matrix multiplication", p, W.n_cols, X.n_rows, p);
    check_addition(p, p, Q);
    if (W.n_cols != Y.n_rows) throw shape_error("matrix multiplication", p, W.n_cols, Y.n_rows, Y.n_cols);
    return;
  }
  // Z'W Y and Z'W X, then the p x p system.
  if (Y.n_rows != W.n_cols) throw shape_error("matrix multiplication", zc, W.n_cols, Y.n_rows, Y.n_cols);
  if (X.n_rows != W.n_cols) throw shape_error("matrix multiplication", zc, W.n_cols, X.n_rows, p);
  if (p > 0) check_addition(p, p, Q);
}

void check_path_shapes(const arma::mat& X, const arma::mat& Y,
                       const arma::mat& L) {
  if (Y.n_cols != 1) {
    throw std::invalid_argument(
        "rnc_solver_path(): Y must have exactly one column, not " +
        std::to_string(Y.n_cols));
  }
  const uword n = X.n_rows;
  check_addition(n, n, L);
  check_join(Y, X);
  if (X.n_cols == 0) columns_out_of_bounds();
}

void check_node_path_shapes(uword zr, uword zc, const arma::mat& X,
                            const arma::mat& Y, const arma::mat& L) {
  const uword n = X.n_rows;
  // Z'Z + lambda L, then M = I - Z A^-1 Z' (n x n) and X'M Y.
  check_addition(zc, zc, L);
  if (zr != n) throw shape_error("subtraction", n, n, zr, zr);
  if (Y.n_rows != n) throw shape_error("matrix multiplication", X.n_cols, n, Y.n_rows, Y.n_cols);
}

void check_step_penalty(uword p, uword len) {
  if (len != p) throw shape_error("addition", p, 1, len, 1);
}

void check_carry_shapes(const arma::mat& L22, const arma::mat& L21,
                        const arma::mat& alpha) {
  if (L21.n_cols != alpha.n_rows) {
    throw shape_error("matrix multiplication", L21.n_rows, L21.n_cols,
                      alpha.n_rows, alpha.n_cols);
  }
  if (L22.n_rows != L22.n_cols) {
    throw std::logic_error("spsolve(): matrix A must be square sized");
  }
  if (L22.n_rows != L21.n_rows) {
    throw std::logic_error(
        "solve(): number of rows in given matrices must be the same");
  }
}

void check_logistic_network(const arma::mat& L, uword n) {
  // diag(w) + lambda L, then its solve.
  if (std::min(L.n_rows, L.n_cols) != n) {
    throw std::logic_error("spdiagview: given object has incompatible size");
  }
  if (L.n_rows != L.n_cols) {
    throw std::logic_error("spsolve(): matrix A must be square sized");
  }
}
