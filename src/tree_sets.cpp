// Integer maps, sets and searches over node ids.
#include "tree_sets.h"

#include <stdexcept>

std::string node_id_text(int id) {
  return id == na_int ? std::string("NA") : std::to_string(id);
}

int match_int(int value, const std::vector<int>& values) {
  // A linear scan on each call; for repeated lookups in the same values, make_index_map does the
  // work once.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == value) return static_cast<int>(i);
  }
  return -1;
}

bool isin_int(int value, const std::vector<int>& values) {
  return match_int(value, values) != -1;
}

int_map make_index_map(const std::vector<int>& values) {
  int_map map;
  map.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Assignment overwrites, which is what keeps the last position: {7, 9, 7} maps 7 to 2 and 9 to
    // 1.
    map[values[i]] = static_cast<int>(i);
  }
  return map;
}

int_set make_int_set(const std::vector<int>& values) {
  return int_set(values.begin(), values.end());
}

int_map make_leaf_map(const std::vector<int>& leaf_ids, const std::string& prefix,
                      const std::string& arg) {
  int_map map;
  map.reserve(leaf_ids.size());
  for (std::size_t k = 0; k < leaf_ids.size(); ++k) {
    // A lambda, so the text is built only when an error is thrown and not for every leaf.
    const auto at = [&] { return prefix + arg + "[" + std::to_string(k + 1) + "]"; };
    if (leaf_ids[k] == na_int) {
      throw std::invalid_argument(
          at() + " is NA (-2147483648, R's missing integer), not a leaf id");
    }
    // Unlike operator[], emplace leaves an existing entry alone, so put.first still holds the
    // first position: for {4, 9, 4} the error says that entry 3 repeats entry 1.
    const auto put = map.emplace(leaf_ids[k], static_cast<int>(k));
    if (!put.second) {
      throw std::invalid_argument(
          at() + " = " + std::to_string(leaf_ids[k]) + " repeats " + arg + "[" +
          std::to_string(put.first->second + 1) + "]: each leaf has one path");
    }
  }
  return map;
}
