// Ancestor paths of tree nodes from a node table (child, child, parent rows).
#include "tarnwick.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// 0-based position of the first element of values equal to value, or -1.
int match_int(int value, const Rcpp::IntegerVector& values) {
  const R_xlen_t n = values.size();
  for (R_xlen_t i = 0; i < n; ++i) {
    if (values[i] == value) return static_cast<int>(i);
  }
  return -1;
}

// A node id as R prints it (NA for R's missing integer).
std::string node_id_text(int id) {
  return id == NA_INTEGER ? std::string("NA") : std::to_string(id);
}

// Child id -> row of its parent. The left column is taken whole before the
// right one, and within a column the lowest row wins, as a scan of the left
// column and then the right column would find it.
static std::unordered_map<int, R_xlen_t> make_parent_rows(
    const Rcpp::IntegerVector& left, const Rcpp::IntegerVector& right) {
  std::unordered_map<int, R_xlen_t> rows;
  rows.reserve(left.size() + right.size());
  for (R_xlen_t r = 0; r < left.size(); ++r) rows.emplace(left[r], r);
  for (R_xlen_t r = 0; r < right.size(); ++r) rows.emplace(right[r], r);
  return rows;
}

// For each leaf_ids[k], its ancestors from the parent up to the root 0.
// A walk meeting an id that is no child, a row without a parent, or a cycle
// (more steps than rows) is an error.
// [[Rcpp::export]]
Rcpp::List get_tree_paths_cpp(Rcpp::IntegerVector leaf_ids,
                              Rcpp::IntegerVector left_child_ids,
                              Rcpp::IntegerVector right_child_ids,
                              Rcpp::IntegerVector split_node_ids) {
  const auto parent_row = make_parent_rows(left_child_ids, right_child_ids);
  const R_xlen_t n_parents = split_node_ids.size();
  const R_xlen_t n_leaves = leaf_ids.size();
  Rcpp::List paths(n_leaves);
  std::vector<int> path;
  for (R_xlen_t k = 0; k < n_leaves; ++k) {
    if (k % 1024 == 0) Rcpp::checkUserInterrupt();
    int cur = leaf_ids[k];
    const auto walk_error = [&](const std::string& what) {
      return "get_tree_paths_cpp(): the walk from leaf_ids[" +
             std::to_string(k + 1) + "] = " + node_id_text(leaf_ids[k]) +
             " meets node id " + node_id_text(cur) + what;
    };
    path.clear();
    while (cur != 0) {
      const auto it = parent_row.find(cur);
      if (it == parent_row.end()) {
        throw std::invalid_argument(walk_error(
            ", which is in neither left_child_ids nor right_child_ids"));
      }
      const R_xlen_t r = it->second;
      if (r >= n_parents) {
        throw std::out_of_range(walk_error(
            ", a child in row " + std::to_string(r + 1) +
            " but split_node_ids has only " + std::to_string(n_parents) +
            " entries"));
      }
      // A path that reaches 0 visits each row at most once; one more step
      // than there are rows is made only inside a cycle.
      if (static_cast<R_xlen_t>(path.size()) == n_parents) {
        throw std::invalid_argument(
            walk_error(", which lies on a cycle of parents that never reaches 0"));
      }
      cur = split_node_ids[r];
      path.push_back(cur);
    }
    paths[k] = Rcpp::IntegerVector(path.begin(), path.end());
  }
  return paths;
}
