// The sparse matrices a network is read into, each written in one pass
// over compressed columns into arrays the caller sizes from a first pass
// that counts their entries (and sums a Laplacian's degrees): the part of a
// matrix off its diagonal, and the Laplacian of an adjacency matrix.
#include "sparse_solve.h"

#include <vector>

namespace tarnwick {

namespace {

// Visits the entries of the part in column order, zeros left out:
// put(row, value) for each, end(column) after each column. `degree` holds
// the Laplacian's diagonal (empty for the part off the diagonal).
template <class Put, class End>
void visit_part(const CscView& A, const std::vector<double>& degree, Put put,
                End end) {
  const bool laplacian = !degree.empty();
  const double sign = laplacian ? -1.0 : 1.0;
  for (uword j = 0; j < A.n; ++j) {
    bool placed = !laplacian;
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = static_cast<uword>(A.i[t]);
      if (i == j) continue;
      if (!placed && i > j) {
        if (degree[j] != 0) put(j, degree[j]);
        placed = true;
      }
      if (A.x[t] != 0) put(i, sign * A.x[t]);
    }
    if (!placed && degree[j] != 0) put(j, degree[j]);
    end(j);
  }
}

}  // namespace

NetworkPartWriter::NetworkPartWriter(const CscView& A, NetworkPart part,
                                     bool symmetric)
    : A_(A) {
  // The part's entries are counted in the same pass: the entries off the
  // diagonal that are not zero, and for a Laplacian its diagonal entries
  // that are not zero.
  double count = 0;
  if (part == NetworkPart::Laplacian) degree_.assign(A.n, 0.0);
  for (uword j = 0; j < A.n; ++j) {
    for (int t = A.p[j]; t < A.p[j + 1]; ++t) {
      const uword i = static_cast<uword>(A.i[t]);
      if (i == j) continue;
      count += A.x[t] != 0;
      if (part != NetworkPart::Laplacian) continue;
      // the row sums off the diagonal, summed column by column; of a
      // symmetric A they are its column sums, the same terms in the same
      // order
      if (symmetric) {
        degree_[j] += A.x[t];
      } else {
        degree_[i] += A.x[t];
      }
    }
  }
  for (double d : degree_) count += d != 0;
  size_ = count;
}

void NetworkPartWriter::fill(int* p, int* i, double* x) const {
  int k = 0;
  p[0] = 0;
  visit_part(
      A_, degree_,
      [&](uword row, double v) {
        i[k] = static_cast<int>(row);
        x[k++] = v;
      },
      [&](uword j) { p[j + 1] = k; });
}

}  // namespace tarnwick
