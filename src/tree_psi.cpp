// The psi kernel: samples routed down the split nodes on their leaf's path.
#include "tree_psi.h"

#include <stdexcept>

// Whether the category code of x, x truncated toward zero, is in codes. A
// NaN, infinite or beyond the int range is no code (and is tested before
// converting, which would be undefined for it).
static bool has_code(const int_set& codes, double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
  return codes.count(static_cast<int>(x)) > 0;
}

static bool goes_right(const SplitRule& rule, double x) {
  return rule.categorical ? has_code(rule.codes, x) : x > rule.threshold;
}

// Checked lookups from a sample's leaf id to the output columns of the split
// nodes on its path. Each path is read and resolved once, on first use.
class PathColumns {
 public:
  PathColumns(const std::string& entry, const std::vector<int>& split_node_ids,
              const LeafPaths& paths)
      : entry_(entry),
        node_col_(make_index_map(split_node_ids)),
        path_pos_(make_leaf_map(paths.leaf_ids, entry + "(): ", paths.ids_arg)),
        paths_(paths),
        cols_(paths.leaf_ids.size()),
        ready_(paths.leaf_ids.size(), false) {}

  // i: 0-based sample, leaf: its leaf id.
  const std::vector<int>& columns(std::size_t i, int leaf) {
    const auto at = path_pos_.find(leaf);
    if (at == path_pos_.end()) {
      throw std::invalid_argument(
          entry_ + "(): sample_leaf_ids[" + std::to_string(i + 1) + "] = " +
          node_id_text(leaf) + " names no element of leaf_paths");
    }
    const std::size_t q = static_cast<std::size_t>(at->second);
    if (!ready_[q]) {
      std::vector<int>& cols = cols_[q];
      for (const int id : paths_.path_at(q)) {
        const auto m = node_col_.find(id);
        if (m == node_col_.end()) {
          throw std::invalid_argument(
              entry_ + "(): node id " + node_id_text(id) + " on the path of leaf " +
              node_id_text(leaf) + " (sample_leaf_ids[" + std::to_string(i + 1) +
              "]) is not among split_node_ids");
        }
        cols.push_back(m->second);
      }
      ready_[q] = true;
    }
    return cols_[q];
  }

 private:
  const std::string entry_;
  const int_map node_col_;
  const int_map path_pos_;
  const LeafPaths& paths_;
  std::vector<std::vector<int>> cols_;
  std::vector<bool> ready_;
};

void fill_psi(const std::string& entry, const ColumnMajor& X,
              const std::vector<int>& sample_leaf_ids, const LeafPaths& paths,
              const std::vector<int>& split_node_ids,
              const std::vector<SplitRule>& rules, double* out,
              const std::function<void()>& poll) {
  const std::size_t N = sample_leaf_ids.size();
  if (rules.size() != split_node_ids.size()) {
    throw std::invalid_argument(entry + "(): " + std::to_string(rules.size()) +
                                " split rules for " +
                                std::to_string(split_node_ids.size()) +
                                " split_node_ids");
  }
  if (X.n_rows < N) {
    throw std::invalid_argument(entry + "(): X has " + std::to_string(X.n_rows) +
                                " rows for " + std::to_string(N) +
                                " samples in sample_leaf_ids");
  }
  for (const SplitRule& rule : rules) {
    if (rule.var >= X.n_cols) {
      throw std::out_of_range(entry + "(): a split rule reads column " +
                              std::to_string(rule.var) + " of X, which has " +
                              std::to_string(X.n_cols) + " columns");
    }
  }
  PathColumns columns(entry, split_node_ids, paths);
  for (std::size_t i = 0; i < N; ++i) {
    if (i % 4096 == 0) poll();
    for (const int m : columns.columns(i, sample_leaf_ids[i])) {
      const SplitRule& rule = rules[m];
      const double x = X.data[i + rule.var * X.n_rows];
      out[i + static_cast<std::size_t>(m) * N] = goes_right(rule, x) ? 1.0 : -1.0;
    }
  }
}
