// Split rules of the nodes of a tree from thresholds, from bitmasks of
// category codes and from text.
#ifndef TARNWICK_TREE_RULES_H
#define TARNWICK_TREE_RULES_H

#include <cstddef>
#include <string>
#include <vector>

#include "tree_psi.h"

// Each builder makes the rules of the first n_nodes split nodes: node m
// tests the 0-based column split_vars[m] of an n_cols X (checked) with the
// split value of entry m. Errors are reported as from the R entry named by
// entry; one naming split_vars or split_values comes before any other.

// Threshold rules: the sample goes right when x > thresholds[m]; a NaN
// threshold is an error.
std::vector<SplitRule> threshold_rules(const std::string& entry,
                                       std::size_t n_nodes, std::size_t n_cols,
                                       const std::vector<int>& split_vars,
                                       const std::vector<double>& thresholds);

// As threshold_rules, except that a node with is_mask[m] is categorical:
// values[m] is a whole number whose bit k (from 0) puts category code k + 1
// in the node's set.
std::vector<SplitRule> mask_rules(const std::string& entry, std::size_t n_nodes,
                                  std::size_t n_cols,
                                  const std::vector<int>& split_vars,
                                  const std::vector<double>& values,
                                  const std::vector<int>& is_mask);

// Rules from text: a node on one of categorical_vars reads its text as a
// comma-separated set of whole category codes, any other node as a real
// threshold (text_to_double); text that is neither is an error.
std::vector<SplitRule> text_rules(const std::string& entry, std::size_t n_nodes,
                                  std::size_t n_cols,
                                  const std::vector<int>& split_vars,
                                  const std::vector<std::string>& texts,
                                  const std::vector<int>& categorical_vars);

#endif
