// Ancestor paths of tree nodes: the checked walk up a node table.
#include "tree_paths.h"

#include <cstddef>
#include <stdexcept>
#include <unordered_map>

#include "tree_sets.h"

// Child id -> row of its parent. The left column is taken whole before the
// right one, and within a column the lowest row wins, as a scan of the left
// column and then the right column would find it.
static std::unordered_map<int, std::size_t> make_parent_rows(
    const std::vector<int>& left, const std::vector<int>& right) {
  std::unordered_map<int, std::size_t> rows;
  rows.reserve(left.size() + right.size());
  for (std::size_t r = 0; r < left.size(); ++r) rows.emplace(left[r], r);
  for (std::size_t r = 0; r < right.size(); ++r) rows.emplace(right[r], r);
  return rows;
}

// A walk meeting an id that is no child, a row without a parent, or a cycle
// (more steps than rows) is an error.
std::vector<std::vector<int>> ancestor_paths(
    const std::string& entry, const std::vector<int>& leaf_ids,
    const std::vector<int>& left, const std::vector<int>& right,
    const std::vector<int>& split_node_ids, const std::function<void()>& poll) {
  const auto parent_row = make_parent_rows(left, right);
  const std::size_t n_parents = split_node_ids.size();
  std::vector<std::vector<int>> paths(leaf_ids.size());
  for (std::size_t k = 0; k < leaf_ids.size(); ++k) {
    if (k % 1024 == 0) poll();
    int cur = leaf_ids[k];
    const auto walk_error = [&](const std::string& what) {
      return entry + "(): the walk from leaf_ids[" + std::to_string(k + 1) +
             "] = " + node_id_text(leaf_ids[k]) + " meets node id " +
             node_id_text(cur) + what;
    };
    std::vector<int>& path = paths[k];
    while (cur != 0) {
      const auto it = parent_row.find(cur);
      if (it == parent_row.end()) {
        throw std::invalid_argument(walk_error(
            ", which is in neither left_child_ids nor right_child_ids"));
      }
      const std::size_t r = it->second;
      if (r >= n_parents) {
        throw std::out_of_range(walk_error(
            ", a child in row " + std::to_string(r + 1) +
            " but split_node_ids has only " + std::to_string(n_parents) +
            " entries"));
      }
      // A path that reaches 0 visits each row at most once; one more step
      // than there are rows is made only inside a cycle.
      if (path.size() == n_parents) {
        throw std::invalid_argument(
            walk_error(", which lies on a cycle of parents that never reaches 0"));
      }
      cur = split_node_ids[r];
      path.push_back(cur);
    }
  }
  return paths;
}
