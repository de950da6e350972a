// Connected components of the graph behind the pattern of a sparse matrix,
// hop distances within them, and its 3-core.
#include "r_bridge.h"
#include "tarnwick.h"

#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Root of node v, halving the path on the way up.
static int find_root(std::vector<int>& parent, int v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

// Component label (1, 2, ... in order of each component's first node) of
// every node of the graph whose edges are the non-zero entries (i, column)
// of a compressed-column matrix of m columns: column pointers p (m + 1), row
// indices i and values x, checked by the caller and read in place. When the
// caller knows the pattern to be symmetric, each edge is taken once, from
// the entry above the diagonal.
std::vector<int> connected_components(int m, const int* p, const int* i,
                                      const double* x, bool symmetric) {
  std::vector<int> parent(m);
  std::iota(parent.begin(), parent.end(), 0);
  int* up = parent.data();
  // Rows a few entries ahead are fetched early: on a large graph nearly
  // every lookup of a row's parent misses the cache.
  constexpr int ahead = 16;
  const int nnz = p[m];
  for (int c = 0; c < m; ++c) {
    if ((c & 0xFFFFF) == 0) Rcpp::checkUserInterrupt();
    // the root of c, kept as the unions below move it
    int rc = find_root(parent, c);
    const int end = p[c + 1];
    for (int k = p[c]; k < end; ++k) {
      if (k + ahead < nnz) __builtin_prefetch(up + i[k + ahead], 1);
      const int r = i[k];
      if (symmetric && r >= c) continue;
      if (x[k] == 0) continue;
      const int a = find_root(parent, r);
      if (a == rc) continue;
      if (a < rc) {
        up[rc] = a;
        rc = a;
      } else {
        up[a] = rc;
      }
    }
  }
  std::vector<int> label(m, 0);
  int next = 0;
  for (int v = 0; v < m; ++v) {
    const int r = find_root(parent, v);
    if (label[r] == 0) label[r] = ++next;
    label[v] = label[r];
  }
  return label;
}

// connected_components() of a dgCMatrix's slots p, i and x, with m columns;
// slots that do not describe a valid m x m matrix are an error. `symmetric`
// says the caller has checked the matrix symmetric (a network Laplacian as
// read), so that each edge need be read once.
// [[Rcpp::export]]
Rcpp::IntegerVector graph_components_cpp(int m, Rcpp::IntegerVector p,
                                         Rcpp::IntegerVector i,
                                         Rcpp::NumericVector x,
                                         bool symmetric = false) {
  if (m < 0 || p.size() != static_cast<R_xlen_t>(m) + 1 || p[0] != 0) {
    throw std::invalid_argument(
        "graph_components_cpp(): p must have m + 1 entries starting at 0");
  }
  for (int c = 0; c < m; ++c) {
    if (p[c + 1] < p[c] || p[c + 1] > i.size()) {
      throw std::invalid_argument(
          "graph_components_cpp(): p must be non-decreasing and within i, "
          "but column " + std::to_string(c + 1) + " is not");
    }
  }
  if (p[m] != i.size() || x.size() != i.size()) {
    throw std::invalid_argument(
        "graph_components_cpp(): the last entry of p must be the length of i "
        "and of x");
  }
  for (R_xlen_t k = 0; k < i.size(); ++k) {
    if (i[k] < 0 || i[k] >= m) {
      throw std::invalid_argument("graph_components_cpp(): row index " +
                                  std::to_string(k + 1) + " is out of range");
    }
  }
  const std::vector<int> label =
      connected_components(m, p.begin(), i.begin(), x.begin(), symmetric);
  return tarnwick::r_vector_of<INTSXP>(label.begin(), label.end());
}

// Hop distances, within each component, from a node far from the others:
// a breadth-first search from the component's first node finds the last
// node it reaches, and a second search from there gives the distances. Such
// a distance runs smoothly along the graph, which makes its Rayleigh
// quotient a tight upper bound on the component's algebraic connectivity
// for paths, lattices and well-mixed graphs alike. The slots are read as by
// connected_components(), whose labels `label` are.
std::vector<int> hop_distances(int m, const int* p, const int* i,
                               const double* x, const std::vector<int>& label) {
  std::vector<int> dist(m, -1), queue(m);
  std::vector<char> seen(m, 0);
  // Breadth-first search from `source`, writing hop distances into dist;
  // returns the last node reached and the number of nodes reached.
  auto sweep = [&](int source) {
    int head = 0, tail = 0;
    queue[tail++] = source;
    dist[source] = 0;
    int last = source;
    while (head < tail) {
      if ((head & 0xFFFF) == 0) Rcpp::checkUserInterrupt();
      const int v = queue[head++];
      last = v;
      for (int k = p[v]; k < p[v + 1]; ++k) {
        const int u = i[k];
        if (x[k] == 0 || dist[u] >= 0) continue;
        dist[u] = dist[v] + 1;
        queue[tail++] = u;
      }
    }
    return std::make_pair(last, tail);
  };
  for (int v = 0; v < m; ++v) {
    if (seen[label[v] - 1]) continue;
    seen[label[v] - 1] = 1;
    const std::pair<int, int> first = sweep(v);
    // Forget the first search's distances before the second.
    for (int t = 0; t < first.second; ++t) dist[queue[t]] = -1;
    sweep(first.first);
  }
  return dist;
}

// Whether each node lies in the graph's 3-core: what is left once nodes of
// degree at most two are removed, and again as removals lower their
// neighbours' degrees. A node's degree is its column's non-zero entries off
// the diagonal, the pattern symmetric (checked slots, read in place).
std::vector<char> three_core(int m, const int* p, const int* i,
                             const double* x) {
  std::vector<int> degree(m, 0), peel;
  for (int j = 0; j < m; ++j) {
    for (int t = p[j]; t < p[j + 1]; ++t) degree[j] += i[t] != j && x[t] != 0;
  }
  std::vector<char> core(m, 1);
  for (int j = 0; j < m; ++j) {
    if (degree[j] <= 2) {
      core[j] = 0;
      peel.push_back(j);
    }
  }
  while (!peel.empty()) {
    const int j = peel.back();
    peel.pop_back();
    for (int t = p[j]; t < p[j + 1]; ++t) {
      const int r = i[t];
      if (r == j || x[t] == 0 || !core[r]) continue;
      if (--degree[r] <= 2) {
        core[r] = 0;
        peel.push_back(r);
      }
    }
  }
  return core;
}

// hop_distances() of a dgCMatrix's slots, checked as by
// graph_components_cpp().
// [[Rcpp::export]]
Rcpp::IntegerVector graph_sweep_cpp(int m, Rcpp::IntegerVector p,
                                    Rcpp::IntegerVector i,
                                    Rcpp::NumericVector x) {
  const Rcpp::IntegerVector label = graph_components_cpp(m, p, i, x);
  const std::vector<int> dist = hop_distances(
      m, p.begin(), i.begin(), x.begin(),
      std::vector<int>(label.begin(), label.end()));
  return tarnwick::r_vector_of<INTSXP>(dist.begin(), dist.end());
}
