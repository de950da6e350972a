// Psi features of a tree: the split rule of each node and the kernel that
// fills the psi matrix of samples routed by those rules.
#ifndef TARNWICK_TREE_PSI_H
#define TARNWICK_TREE_PSI_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tree_sets.h"

// One split node: the column of X it tests, and either a threshold (the
// sample goes right when x > threshold) or a set of category codes (right
// when the code of x is in it).
struct SplitRule {
  std::size_t var = 0;
  bool categorical = false;
  double threshold = 0.0;
  int_set codes;
};

// An n_rows x n_cols column-major matrix, read in place.
struct ColumnMajor {
  const double* data;
  std::size_t n_rows;
  std::size_t n_cols;
};

// The leaf paths as the caller holds them: the leaf id of each (distinct,
// none NA), the argument that gives those ids (for errors), and a reader of
// path q (node ids from the parent up to the root). Each path is read once,
// on first use, so that a path no sample reaches is never read.
struct LeafPaths {
  std::vector<int> leaf_ids;
  std::string ids_arg;
  std::function<std::vector<int>(std::size_t)> path_at;
};

// The N x M psi matrix of N samples and the M split nodes split_node_ids
// with their rules: for sample i and each split node m on the path of its
// leaf, +1 when the sample goes right at m and -1 otherwise; 0 off the path.
// A NaN value goes left, at a threshold and at a set of category codes.
// X must hold at least N rows. out holds N x M zeros, column-major, and is
// written in place. Errors are reported as from the R entry named by entry;
// poll runs every 4096 samples.
void fill_psi(const std::string& entry, const ColumnMajor& X,
              const std::vector<int>& sample_leaf_ids, const LeafPaths& paths,
              const std::vector<int>& split_node_ids,
              const std::vector<SplitRule>& rules, double* out,
              const std::function<void()>& poll);

#endif
