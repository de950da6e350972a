// Split rules from thresholds and from text.
#include "tree_rules.h"

#include <stdexcept>

#include "tree_text.h"

// The rules of n_nodes nodes: sizes checked first, then for each node in
// turn its column and read_value(m, rule) for its split value.
template <class ReadValue>
static std::vector<SplitRule> make_rules(const std::string& entry,
                                         std::size_t n_nodes, std::size_t n_cols,
                                         const std::vector<int>& split_vars,
                                         std::size_t n_values,
                                         ReadValue read_value) {
  if (split_vars.size() < n_nodes || n_values < n_nodes) {
    throw std::invalid_argument(
        entry + "(): split_vars has " + std::to_string(split_vars.size()) +
        " and split_values " + std::to_string(n_values) + " entries for " +
        std::to_string(n_nodes) + " split_node_ids");
  }
  std::vector<SplitRule> rules(n_nodes);
  for (std::size_t m = 0; m < n_nodes; ++m) {
    const int v = split_vars[m];
    if (v == na_int || v < 0 || static_cast<std::size_t>(v) >= n_cols) {
      throw std::out_of_range(
          entry + "(): split_vars[" + std::to_string(m + 1) + "] = " +
          node_id_text(v) + " is not a 0-based column of X (X has " +
          std::to_string(n_cols) + " columns)");
    }
    rules[m].var = static_cast<std::size_t>(v);
    read_value(m, rules[m]);
  }
  return rules;
}

std::vector<SplitRule> threshold_rules(const std::string& entry,
                                       std::size_t n_nodes, std::size_t n_cols,
                                       const std::vector<int>& split_vars,
                                       const std::vector<double>& thresholds) {
  return make_rules(entry, n_nodes, n_cols, split_vars, thresholds.size(),
                    [&](std::size_t m, SplitRule& rule) {
                      rule.threshold = thresholds[m];
                    });
}

std::vector<SplitRule> text_rules(const std::string& entry, std::size_t n_nodes,
                                  std::size_t n_cols,
                                  const std::vector<int>& split_vars,
                                  const std::vector<std::string>& texts,
                                  const std::vector<int>& categorical_vars) {
  const int_set categorical = make_int_set(categorical_vars);
  return make_rules(entry, n_nodes, n_cols, split_vars, texts.size(),
                    [&](std::size_t m, SplitRule& rule) {
                      rule.categorical =
                          categorical.count(static_cast<int>(rule.var)) > 0;
                      if (rule.categorical) {
                        rule.codes = parse_int_set(texts[m]);
                      } else {
                        rule.threshold = text_to_double(texts[m]);
                      }
                    });
}
