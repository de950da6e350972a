// Integer maps, sets and searches over node ids, shared by the tree kernels.
#ifndef TARNWICK_TREE_SETS_H
#define TARNWICK_TREE_SETS_H

#include <climits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

typedef std::unordered_map<int, int> int_map;
typedef std::unordered_set<int> int_set;

// R's missing integer, as it reaches the kernels.
constexpr int na_int = INT_MIN;

// A node id as R prints it (NA for R's missing integer).
std::string node_id_text(int id);

// 0-based position of the first element of values equal to value, or -1.
int match_int(int value, const std::vector<int>& values);
bool isin_int(int value, const std::vector<int>& values);

// Value -> its position in values; a repeated value keeps its last position.
int_map make_index_map(const std::vector<int>& values);

int_set make_int_set(const std::vector<int>& values);

// Leaf id -> its position in leaf_ids, the ids of the elements of a list of
// leaf paths given by the argument arg: R's missing integer, or an id given
// twice (whose paths could differ), is an error naming arg[k], after prefix.
int_map make_leaf_map(const std::vector<int>& leaf_ids, const std::string& prefix,
                      const std::string& arg);

#endif
