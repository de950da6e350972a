// What the plan of a sparse solve reads of its system before it chooses:
// the size and accuracy asked, and for the automatic choice the shape of
// the graph (the widest breadth-first level, whether it is an expander or
// lattice-like, the factor its levels suggest, whether it is a forest).
#include "sparse_solve.h"

#include "tarnwick.h"

#include <algorithm>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

using arma::uword;

namespace tarnwick {

namespace {

// The widest level of a breadth-first search over the graph of A, every
// component searched from its first row, whether that level holds more
// than a quarter of its component's rows (expander_levels()), and the
// factor the components' widest levels suggest (Levels), counting of each
// only its rows in `core` where that is given; the search stops at the
// first level wider than `enough` (on an expander that is a small part of
// it).
Levels breadth_levels(const CscView& A, double enough,
                      const std::vector<char>* core = nullptr) {
  const uword n = A.n;
  std::vector<char> seen(n, 0);
  std::vector<uword> level, next;
  Levels out;
  const auto guess = [&out](double w) {
    out.guess_nnz += w * w / 2;
    out.guess_flops += w * w * w / 3;
  };
  const auto dense_rows = [core](const std::vector<uword>& rows) {
    if (!core) return double(rows.size());
    double d = 0;
    for (uword r : rows) d += (*core)[r];
    return d;
  };
  for (uword s = 0; s < n; ++s) {
    if (seen[s]) continue;
    seen[s] = 1;
    level.assign(1, s);
    uword rows = 0, widest = 0;
    double widest_dense = 0;
    while (!level.empty()) {
      rows += level.size();
      if (level.size() > widest) {
        widest = level.size();
        widest_dense = dense_rows(level);
      }
      if (widest > enough) {
        out.widest = static_cast<double>(widest);
        out.expander = true;
        guess(widest_dense);
        return out;
      }
      next.clear();
      for (uword i : level) {
        for (int t = A.p[i]; t < A.p[i + 1]; ++t) {
          const uword j = A.i[t];
          if (!seen[j]) {
            seen[j] = 1;
            next.push_back(j);
          }
        }
      }
      level.swap(next);
    }
    guess(widest_dense);
    if (double(widest) > out.widest) {
      out.widest = static_cast<double>(widest);
      out.expander = expander_levels(out.widest, double(rows));
    }
  }
  return out;
}

// Whether the graph of the symmetric A is a forest: fewer edges than rows
// by the number of its components.
bool forest_graph(const CscView& A) {
  const uword n = A.n;
  // a forest has fewer edges than rows, so fewer than 3n entries
  if (A.nnz() >= 3 * n) return false;
  double off = 0;
  for (uword j = 0; j < n; ++j) {
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      off += static_cast<uword>(A.i[t]) != j && A.x[t] != 0;
    }
  }
  const std::vector<int> label =
      connected_components(static_cast<int>(n), A.p, A.i, A.x, true);
  const int components =
      label.empty() ? 0 : *std::max_element(label.begin(), label.end());
  return off / 2 == double(n) - components;
}

}  // namespace

// What the plan of a solve of A (certified as c) with k right-hand sides
// reads: its size, the accuracy asked and, where the method is chosen, the
// graph's shape.
SolveShape measured_shape(const CscView& A, const Certificate& c,
                          const Options& o, uword k) {
  const uword n = A.n;
  const bool bounded = c.strict && c.lead == n;
  SolveShape shape;
  shape.n = n;
  shape.nnz = static_cast<double>(A.nnz());
  shape.k = k;
  // With a bound, a column is done once ||r|| <= tau margin ||x||: the
  // forward error tau, the asked one or where that is out of reach a
  // backward error of a few rounding errors (cg_accuracy()).
  shape.tau = bounded ? cg_accuracy(o.tol, c.kappa(), o.policy == Policy::Strict) : kResidualTol;
  shape.jacobi = c.jacobi;
  shape.strict = o.policy == Policy::Strict;
  shape.method = o.method;
  shape.asked = o.tol;
#ifdef _OPENMP
  shape.threads = cg_threads(double(n), double(k), omp_get_max_threads());
#endif
  if (o.method == Method::Auto) {
    const double enough = lattice_width_max(double(n));
    Levels levels = breadth_levels(A, enough);
    shape.widest = levels.widest;
    shape.expander = levels.expander;
    shape.planar = lattice_like_width(shape.widest, double(n));
    if (levels.expander && shape.planar) {
      // A small expander's factor is guessed from the rows of its widest
      // levels in its 3-core: the rest (most of them of degree at most two)
      // are eliminated first, with little fill.
      const std::vector<char> core =
          three_core(static_cast<int>(n), A.p, A.i, A.x);
      levels = breadth_levels(A, enough, &core);
    }
    if (levels.expander) {
      shape.guess_nnz = levels.guess_nnz;
      shape.guess_flops = levels.guess_flops;
    }
    shape.forest = c.asym == 0 && forest_graph(A);
    if (o.verbose) {
      Rcpp::Rcout << "sparse_solve: widest breadth-first level " << num(shape.widest)
                  << " of " << n << " rows" << (shape.expander ? ", an expander" : "")
                  << (shape.planar ? ", lattice-like" : "") << std::endl;
    }
  }
  return shape;
}

}  // namespace tarnwick
