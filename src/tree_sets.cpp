// Integer maps, sets and searches over node ids.
#include "tree_sets.h"

// Finds integers in vectors, either by a linear scan that needs no setup or through hash
// containers built once for repeated lookups. A repeated value resolves to its first position in
// the scan but its last in the map.
std::string node_id_text(int id) {
  return id == na_int ? std::string("NA") : std::to_string(id);
}

int match_int(int value, const std::vector<int>& values) {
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
    // Assignment through operator[] overwrites, so {7, 4, 7} maps 7 to 2 and 4 to 1; emplace would
    // keep the first position instead.
    map[values[i]] = static_cast<int>(i);
  }
  return map;
}

int_set make_int_set(const std::vector<int>& values) {
  return int_set(values.begin(), values.end());
}
