// Ancestor paths of tree nodes from a node table (child, child, parent rows).
#ifndef TARNWICK_TREE_PATHS_H
#define TARNWICK_TREE_PATHS_H

#include <functional>
#include <string>
#include <vector>

// For each leaf_ids[k], its ancestors from the parent up to the root 0, read
// from rows r = (left[r], right[r], parent split_node_ids[r]). Errors are
// reported as from the R entry named by entry; poll runs every 1024 leaves.
std::vector<std::vector<int>> ancestor_paths(
    const std::string& entry, const std::vector<int>& leaf_ids,
    const std::vector<int>& left, const std::vector<int>& right,
    const std::vector<int>& split_node_ids, const std::function<void()>& poll);

#endif
