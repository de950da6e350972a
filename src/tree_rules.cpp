// Split rules from thresholds, bitmasks of category codes and text.
#include "tree_rules.h"

#include <cmath>
#include <cstdint>
#include <sstream>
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
  // Longer lists pass and their extra entries are ignored; only a short one is an error. The test
  // comes first because the loop indexes split_vars[m], and the builders' read_value callbacks
  // index their values by m, with no bounds check of their own.
  if (split_vars.size() < n_nodes || n_values < n_nodes) {
    throw std::invalid_argument(
        entry + "(): split_vars has " + std::to_string(split_vars.size()) +
        " and split_values " + std::to_string(n_values) + " entries for " +
        std::to_string(n_nodes) + " split_node_ids");
  }
  // Each rule starts as a plain threshold rule (not categorical, threshold 0, no codes), so a
  // callback needs to set only the fields its kind of split uses.
  std::vector<SplitRule> rules(n_nodes);
  for (std::size_t m = 0; m < n_nodes; ++m) {
    const int v = split_vars[m];
    // With n_cols = 3, columns 0 to 2 pass and 3 fails. The sign is tested before the cast, so the
    // comparison with n_cols only sees values that size_t represents unchanged. The message counts
    // entries from 1, as R does, while the column itself stays 0-based.
    if (v == na_int || v < 0 || static_cast<std::size_t>(v) >= n_cols) {
      throw std::out_of_range(
          entry + "(): split_vars[" + std::to_string(m + 1) + "] = " +
          node_id_text(v) + " is not a 0-based column of X (X has " +
          std::to_string(n_cols) + " columns)");
    }
    // The column must be stored before read_value runs, since the callback of text_rules looks at
    // rule.var to decide how to read the text.
    rules[m].var = static_cast<std::size_t>(v);
    read_value(m, rules[m]);
  }
  return rules;
}

// Split value m as a threshold: any real but NaN (R's NA included), which
// no sample lies above or below.
static double threshold_of(const std::string& entry, std::size_t m, double t) {
  // With a NaN threshold, x > threshold would be false for every x and all samples would silently
  // go left. Infinities are let through: Inf sends every sample left, and -Inf sends every sample
  // right except those at -Inf or NaN.
  if (std::isnan(t)) {
    throw std::invalid_argument(entry + "(): split_values[" + std::to_string(m + 1) +
                                "] is NaN (or NA), not a threshold");
  }
  return t;
}

std::vector<SplitRule> threshold_rules(const std::string& entry,
                                       std::size_t n_nodes, std::size_t n_cols,
                                       const std::vector<int>& split_vars,
                                       const std::vector<double>& thresholds) {
  return make_rules(entry, n_nodes, n_cols, split_vars, thresholds.size(),
                    [&](std::size_t m, SplitRule& rule) {
                      rule.threshold = threshold_of(entry, m, thresholds[m]);
                    });
}

// The category codes k + 1 of the bits k set in mask; a mask that is not a
// whole number from 0 to 2^53 - 1 (beyond which doubles skip whole numbers)
// is an error naming its entry.
static int_set codes_of_mask(const std::string& entry, std::size_t m,
                             double mask) {
  // The condition is a negated conjunction so that NaN, which fails every comparison, is rejected
  // along with negatives, fractions such as 2.5 and values from 2^53 up. What passes converts
  // exactly to uint64_t below.
  if (!(mask >= 0 && mask < 9007199254740992.0 && mask == std::floor(mask))) {
    std::ostringstream text;
    // The default of 6 digits would show 1234567.5 as 1.23457e+06 and hide why it was refused; 17
    // digits identify any double.
    text.precision(17);
    text << mask;
    throw std::invalid_argument(
        entry + "(): split_values[" + std::to_string(m + 1) + "] = " +
        text.str() +
        " is no set of category codes (a whole number from 0 to 2^53 - 1)");
  }
  int_set codes;
  std::uint64_t bits = static_cast<std::uint64_t>(mask);
  // Bits are taken from the lowest up while code counts along from 1. Mask 5 (binary 101) inserts
  // 1, skips 2, inserts 3 and stops once bits is 0, giving {1, 3}. Mask 0 gives the empty set,
  // with which every sample goes left. No code above 53 can arise.
  for (int code = 1; bits != 0; ++code, bits >>= 1) {
    if (bits & 1u) codes.insert(code);
  }
  return codes;
}

std::vector<SplitRule> mask_rules(const std::string& entry, std::size_t n_nodes,
                                  std::size_t n_cols,
                                  const std::vector<int>& split_vars,
                                  const std::vector<double>& values,
                                  const std::vector<int>& is_mask) {
  if (is_mask.size() < n_nodes) {
    throw std::invalid_argument(entry + "(): is_mask has " +
                                std::to_string(is_mask.size()) +
                                " entries for " + std::to_string(n_nodes) +
                                " split_node_ids");
  }
  return make_rules(entry, n_nodes, n_cols, split_vars, values.size(),
                    [&](std::size_t m, SplitRule& rule) {
                      if (is_mask[m] == na_int) {
                        throw std::invalid_argument(
                            entry + "(): is_mask[" + std::to_string(m + 1) +
                            "] is NA");
                      }
                      // Any nonzero entry counts as true. na_int is nonzero as well, so NA has to
                      // be refused before this line or it would pass for a mask.
                      rule.categorical = is_mask[m] != 0;
                      if (rule.categorical) {
                        rule.codes = codes_of_mask(entry, m, values[m]);
                      } else {
                        rule.threshold = threshold_of(entry, m, values[m]);
                      }
                    });
}

std::vector<SplitRule> text_rules(const std::string& entry, std::size_t n_nodes,
                                  std::size_t n_cols,
                                  const std::vector<int>& split_vars,
                                  const std::vector<std::string>& texts,
                                  const std::vector<int>& categorical_vars) {
  // Built once for all nodes and captured by reference; these are column numbers in the same
  // 0-based numbering as split_vars.
  const int_set categorical = make_int_set(categorical_vars);
  return make_rules(entry, n_nodes, n_cols, split_vars, texts.size(),
                    [&](std::size_t m, SplitRule& rule) {
                      // rule.var was set from a non-negative int in make_rules, so the cast back
                      // to int loses nothing.
                      rule.categorical =
                          categorical.count(static_cast<int>(rule.var)) > 0;
                      const std::string what =
                          entry + "(): split_values[" + std::to_string(m + 1) + "]";
                      if (rule.categorical) {
                        // Codes are taken as written, without the shift by one that bit positions
                        // get in codes_of_mask: "1,3" gives {1, 3}.
                        rule.codes = parse_int_set(texts[m], what);
                      } else {
                        rule.threshold = text_to_double(texts[m], what);
                      }
                    });
}
