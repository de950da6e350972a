// The checks of the dense-input routines. Each routine reports a shape
// mismatch with the message of the matrix operation of the plain algorithm
// that would first meet it; the shape checks here derive those messages from
// the shapes, in that order, before any work is done. The value checks after
// them refuse what no fit can be made of.
#include "dense_shapes.h"
#include "sparse_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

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

// A value as R prints it: NA (R's missing value, a NaN of payload 1954),
// NaN, Inf, -Inf, or the number.
std::string value_text(double v) {
  if (std::isnan(v)) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u & 0xffffffffu) == 1954 ? "NA" : "NaN";
  }
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  return tarnwick::num(v);
}

std::string entry_name(const std::string& name, uword i, uword j) {
  return name + "[" + std::to_string(i + 1) + ", " + std::to_string(j + 1) +
         "]";
}

// M symmetric positive semi-definite (see check_weight_matrix); `need` ends
// the messages, saying why it must be.
void check_symmetric_psd(const arma::mat& M, const std::string& name,
                         const std::string& diagonal_rule,
                         const std::string& need) {
  check_finite_entries(M, name.c_str());
  if (M.n_rows != M.n_cols) return;
  const uword n = M.n_rows;
  if (M.is_diagmat()) {
    for (uword i = 0; i < n; ++i) {
      if (M(i, i) < 0) {
        throw std::invalid_argument(entry_name(name, i, i) + " is " +
                                    value_text(M(i, i)) + ": " +
                                    diagonal_rule);
      }
    }
    return;
  }
  // Entries within 1e-12 of the largest diagonal entry count as zero, as
  // they do in the identity test.
  const double scale = arma::abs(M.diag()).max();
  for (uword j = 0; j < n; ++j) {
    for (uword i = 0; i < j; ++i) {
      const double a = M(i, j), b = M(j, i);
      if (std::abs(a - b) >
          1e-10 * std::max(std::abs(a), std::abs(b)) + 1e-12 * scale) {
        throw std::invalid_argument(
            name + " is not symmetric: " + entry_name(name, i, j) + " = " +
            value_text(a) + " but " + entry_name(name, j, i) + " = " +
            value_text(b) + "; " + need);
      }
    }
  }
  arma::mat S = M;
  S.diag() += 1e-9 * scale;
  arma::mat R;
  if (arma::chol(R, S)) return;
  arma::vec ev;
  const std::string least =
      arma::eig_sym(ev, arma::symmatu(M))
          ? " (its smallest eigenvalue is " + value_text(ev.min()) + ")"
          : "";
  throw std::invalid_argument(name + " is not positive semi-definite" + least +
                              "; " + need);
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

void check_finite_entries(const arma::mat& M, const char* name) {
  if (M.is_finite()) return;
  for (uword j = 0; j < M.n_cols; ++j) {
    for (uword i = 0; i < M.n_rows; ++i) {
      if (!std::isfinite(M(i, j))) {
        throw std::invalid_argument(entry_name(name, i, j) + " is " +
                                    value_text(M(i, j)) + ": the entries of " +
                                    name + " must be finite");
      }
    }
  }
}

void check_lambda_value(double lambda) {
  if (!std::isfinite(lambda) || lambda < 0) {
    throw std::invalid_argument(
        "lambda must be a non-negative finite number, not " +
        value_text(lambda));
  }
}

void check_weight_matrix(const arma::mat& W) {
  check_symmetric_psd(
      W, "W", "the weights on the diagonal of W must be non-negative",
      "a weight matrix must be symmetric positive semi-definite");
}

void check_penalty_matrix(const arma::mat& Q) {
  check_symmetric_psd(
      Q, "Q", "the penalties on the diagonal of Q must be non-negative",
      "a coefficient penalty must be symmetric positive semi-definite");
}

double least_node_weight(const arma::vec& w, const arma::mat* Z) {
  if (Z && Z->n_rows != w.n_elem) return 0;
  const arma::vec node_w = Z ? arma::vec(arma::square(*Z).t() * w) : w;
  double least = 0;
  for (const double v : node_w) {
    if (v > 0 && (least == 0 || v < least)) least = v;
  }
  return least;
}

void check_network_scale(double lambda, const arma::mat& L, double weight) {
  if (weight <= 0 || lambda == 0 || L.n_elem == 0) return;
  const double degree = arma::abs(L.diag()).max();
  if (lambda * degree <= kNetworkScaleMax * weight) return;
  using tarnwick::num;
  throw std::domain_error(
      "lambda = " + num(lambda) + " is too large for this network: lambda "
      "times the largest diagonal entry of L (" + num(degree) +
      ") exceeds " + num(kNetworkScaleMax) +
      " times the least positive weight of a node (" + num(weight) +
      "), and the fit would lose the weights in rounding; use lambda up to " +
      num(kNetworkScaleMax * weight / degree) +
      " (as lambda grows the intercepts approach one per network component, "
      "and come close to it long before that)");
}

void check_step_values(const arma::vec& g, uword s) {
  for (uword i = 0; i < g.n_elem; ++i) {
    if (!std::isfinite(g(i)) || g(i) < 0) {
      throw std::invalid_argument(
          "gammas[[" + std::to_string(s + 1) + "]][" + std::to_string(i + 1) +
          "] is " + value_text(g(i)) +
          ": path penalties must be non-negative and finite");
    }
  }
}

void check_carry_anchored(const arma::mat& L22, const arma::mat& L21) {
  const uword nn = L22.n_rows;
  if (L22.n_cols != nn || L21.n_rows != nn || nn == 0) return;
  const arma::sp_mat S = sparse_of(L22);
  const tarnwick::CscView v = tarnwick::view_of(S);
  const std::vector<int> label =
      connected_components(int(nn), v.p, v.i, v.x, false);
  const int K = *std::max_element(label.begin(), label.end());
  // Whether each component reaches a training node, and whether all its
  // rows of L22 sum to zero (then L22 times a constant on it is zero).
  std::vector<char> anchored(K + 1, 0), zero_sums(K + 1, 1);
  const arma::vec sums = arma::sum(L22, 1), size = arma::sum(arma::abs(L22), 1);
  for (uword i = 0; i < nn; ++i) {
    const int c = label[i];
    if (arma::any(L21.row(i) != 0)) anchored[c] = 1;
    if (std::abs(sums(i)) > 1e-10 * size(i)) zero_sums[c] = 0;
  }
  for (uword i = 0; i < nn; ++i) {
    const int c = label[i];
    if (!anchored[c] && zero_sums[c]) {
      throw std::invalid_argument(
          "new observation " + std::to_string(i + 1) +
          " (row " + std::to_string(i + 1) +
          " of L22 and L21) has no path through the network to a training "
          "observation, so its intercept is not determined: link it to one, "
          "or leave it out");
    }
  }
}
