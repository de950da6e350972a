// The R entries of the tree features: conversion of R's vectors and lists to
// the kernels' std types and back, once, at the boundary.
#include "r_bridge.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tree_paths.h"
#include "tree_psi.h"
#include "tree_rules.h"
#include "tree_sets.h"
#include "tree_text.h"

static std::vector<int> ints_of(const Rcpp::IntegerVector& x) {
  return std::vector<int>(x.begin(), x.end());
}

static std::vector<double> doubles_of(const Rcpp::NumericVector& x) {
  return std::vector<double>(x.begin(), x.end());
}

static std::vector<std::string> texts_of(const Rcpp::CharacterVector& x) {
  std::vector<std::string> out;
  out.reserve(x.size());
  for (R_xlen_t i = 0; i < x.size(); ++i) out.emplace_back(CHAR(STRING_ELT(x, i)));
  return out;
}

static void poll_interrupt() { Rcpp::checkUserInterrupt(); }

// The names of a list as text; a list without names is an error.
static std::vector<std::string> path_names(const Rcpp::List& leaf_paths) {
  return texts_of(Rcpp::as<Rcpp::CharacterVector>(leaf_paths.names()));
}

// The paths of leaves leaf_ids (given by the argument ids_arg), element q of
// leaf_paths read as integers when the kernel first asks for it.
static LeafPaths leaf_paths_of(std::vector<int> leaf_ids, std::string ids_arg,
                               const Rcpp::List& leaf_paths) {
  return LeafPaths{std::move(leaf_ids), std::move(ids_arg),
                   [&leaf_paths](std::size_t q) {
                     return ints_of(Rcpp::IntegerVector(
                         tarnwick::r_coerced(leaf_paths[q], INTSXP)));
                   }};
}

// The paths of leaf_paths with the leaf of each read from its name; a list
// without names, or a name that is no whole number, is an error.
static LeafPaths named_leaf_paths(const std::string& entry,
                                  const Rcpp::List& leaf_paths) {
  const std::string arg = "names(leaf_paths)";
  return leaf_paths_of(
      leaf_ids_of_names(path_names(leaf_paths), entry + "(): " + arg), arg,
      leaf_paths);
}

// The N x M psi matrix of the samples in sample_leaf_ids, written by the
// kernel into R's memory.
static Rcpp::NumericMatrix psi_matrix(const std::string& entry,
                                      Rcpp::NumericMatrix& X,
                                      const Rcpp::IntegerVector& sample_leaf_ids,
                                      const LeafPaths& paths,
                                      const Rcpp::IntegerVector& split_node_ids,
                                      const std::vector<SplitRule>& rules) {
  const ColumnMajor Xv{X.begin(), static_cast<std::size_t>(X.nrow()),
                       static_cast<std::size_t>(X.ncol())};
  Rcpp::NumericMatrix psi = tarnwick::zeros_r_matrix(sample_leaf_ids.size(),
                                                     split_node_ids.size());
  fill_psi(entry, Xv, ints_of(sample_leaf_ids), paths, ints_of(split_node_ids),
           rules, psi.begin(), poll_interrupt);
  return psi;
}

// For each leaf_ids[k], its ancestors from the parent up to the root 0.
// A walk meeting an id that is no child, a row without a parent, or a cycle
// (more steps than rows) is an error.
// [[Rcpp::export]]
Rcpp::List get_tree_paths_cpp(Rcpp::IntegerVector leaf_ids,
                              Rcpp::IntegerVector left_child_ids,
                              Rcpp::IntegerVector right_child_ids,
                              Rcpp::IntegerVector split_node_ids) {
  const auto paths = ancestor_paths(
      "get_tree_paths_cpp", ints_of(leaf_ids), ints_of(left_child_ids),
      ints_of(right_child_ids), ints_of(split_node_ids), poll_interrupt);
  Rcpp::List out(tarnwick::fresh_r_vector(VECSXP, paths.size()));
  for (std::size_t k = 0; k < paths.size(); ++k) {
    out[k] = tarnwick::r_vector_of<INTSXP>(paths[k].begin(), paths[k].end());
  }
  return out;
}

// Psi features of a tree with numeric thresholds: X (n x p, n >= N),
// N sample leaf ids, paths named by leaf id (distinct whole numbers), M split
// nodes with their 0-based variables and thresholds (not NaN). Returns N x M.
// [[Rcpp::export]]
Rcpp::NumericMatrix extract_psi_cpp(Rcpp::NumericMatrix X,
                                    Rcpp::IntegerVector sample_leaf_ids,
                                    Rcpp::List leaf_paths,
                                    Rcpp::IntegerVector split_node_ids,
                                    Rcpp::IntegerVector split_vars,
                                    Rcpp::NumericVector split_values) {
  const std::string entry = "extract_psi_cpp";
  const LeafPaths paths = named_leaf_paths(entry, leaf_paths);
  const auto rules = threshold_rules(
      entry, split_node_ids.size(), X.ncol(), ints_of(split_vars),
      doubles_of(split_values));
  return psi_matrix(entry, X, sample_leaf_ids, paths, split_node_ids, rules);
}

// As extract_psi_cpp with every split given as text: a node on one of
// categorical_vars holds a comma-separated set of whole category codes, any
// other node a real threshold; other text is an error naming its entry.
// [[Rcpp::export]]
Rcpp::NumericMatrix extract_psi_chr_cpp(Rcpp::NumericMatrix X,
                                        Rcpp::IntegerVector sample_leaf_ids,
                                        Rcpp::List leaf_paths,
                                        Rcpp::IntegerVector split_node_ids,
                                        Rcpp::IntegerVector split_vars,
                                        Rcpp::CharacterVector split_values,
                                        Rcpp::IntegerVector categorical_vars) {
  const std::string entry = "extract_psi_chr_cpp";
  const LeafPaths paths = named_leaf_paths(entry, leaf_paths);
  const auto rules =
      text_rules(entry, split_node_ids.size(), X.ncol(), ints_of(split_vars),
                 texts_of(split_values), ints_of(categorical_vars));
  return psi_matrix(entry, X, sample_leaf_ids, paths, split_node_ids, rules);
}

// As extract_psi_cpp with the leaf of each path given in leaf_ids and the
// nodes with is_mask splitting a factor: their split_values hold the set of
// category codes as bits, bit k (from 0) for code k + 1.
// [[Rcpp::export]]
Rcpp::NumericMatrix tree_psi_masks_cpp(Rcpp::NumericMatrix X,
                                       Rcpp::IntegerVector sample_leaf_ids,
                                       Rcpp::IntegerVector leaf_ids,
                                       Rcpp::List leaf_paths,
                                       Rcpp::IntegerVector split_node_ids,
                                       Rcpp::IntegerVector split_vars,
                                       Rcpp::NumericVector split_values,
                                       Rcpp::LogicalVector is_mask) {
  const std::string entry = "tree_psi_masks_cpp";
  if (leaf_ids.size() != leaf_paths.size()) {
    throw std::invalid_argument(
        entry + "(): leaf_ids has " + std::to_string(leaf_ids.size()) +
        " entries for " + std::to_string(leaf_paths.size()) + " leaf_paths");
  }
  const LeafPaths paths = leaf_paths_of(ints_of(leaf_ids), "leaf_ids", leaf_paths);
  const auto rules = mask_rules(
      entry, split_node_ids.size(), X.ncol(), ints_of(split_vars),
      doubles_of(split_values),
      std::vector<int>(is_mask.begin(), is_mask.end()));
  return psi_matrix(entry, X, sample_leaf_ids, paths, split_node_ids, rules);
}

// The helpers behind the entries, for the tests. Maps come back as integer
// vectors of positions named by key, sets as sorted integer vectors.

static Rcpp::IntegerVector map_out(const int_map& map) {
  std::vector<int> keys;
  keys.reserve(map.size());
  for (const auto& kv : map) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  Rcpp::IntegerVector pos(tarnwick::fresh_r_vector(INTSXP, keys.size()));
  std::vector<std::string> names(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    pos[i] = map.at(keys[i]);
    names[i] = std::to_string(keys[i]);
  }
  const Rcpp::CharacterVector r_names = tarnwick::r_texts(names);
  tarnwick::r_unwind_safe([&] {
    Rf_setAttrib(pos, R_NamesSymbol, r_names);
    return R_NilValue;
  });
  return pos;
}

static std::vector<int> set_out(const int_set& set) {
  std::vector<int> values(set.begin(), set.end());
  std::sort(values.begin(), values.end());
  return values;
}

// [[Rcpp::export]]
int tree_match_int(int value, Rcpp::IntegerVector values) {
  return match_int(value, ints_of(values));
}

// [[Rcpp::export]]
bool tree_isin_int(int value, Rcpp::IntegerVector values) {
  return isin_int(value, ints_of(values));
}

// [[Rcpp::export]]
int tree_text_to_int(std::string text) { return text_to_int(text); }

// [[Rcpp::export]]
std::vector<int> tree_texts_to_ints(Rcpp::CharacterVector texts) {
  return texts_to_ints(texts_of(texts));
}

// [[Rcpp::export]]
std::vector<std::string> tree_split_fields(std::string text) {
  return split_fields(text);
}

// [[Rcpp::export]]
std::vector<int> tree_parse_int_set(std::string text) {
  return set_out(parse_int_set(text, "text"));
}

// [[Rcpp::export]]
std::vector<int> tree_make_int_set(Rcpp::IntegerVector values) {
  return set_out(make_int_set(ints_of(values)));
}

// [[Rcpp::export]]
Rcpp::IntegerVector tree_make_index_map(Rcpp::IntegerVector values) {
  return map_out(make_index_map(ints_of(values)));
}

// [[Rcpp::export]]
Rcpp::IntegerVector tree_make_path_map(Rcpp::List paths) {
  return map_out(make_path_map(path_names(paths), "names(paths)"));
}
