// Psi features of a tree: id maps, integer sets and text rules, and the
// builders for numeric splits and for splits given as text.
#include "r_bridge.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// tree_paths.cpp
int match_int(int value, const Rcpp::IntegerVector& values);
std::string node_id_text(int id);

typedef std::unordered_map<int, int> int_map;
typedef std::unordered_set<int> int_set;

// The text-to-int rule: base-10 std::stoi (leading blanks skipped, reading
// stops at the first non-digit; "stoi" errors when no digit or out of range).
static int text_to_int(const std::string& text) { return std::stoi(text); }

// The text-to-real rule: std::stod ("stod" errors on text without a number
// and on a number beyond the double range), except that a number too small
// for a normal double, such as "1e-310", is the subnormal (or zero) it rounds
// to: it is a real number, which std::stod refuses as out of range.
static double text_to_double(const std::string& text) {
  try {
    return std::stod(text);
  } catch (const std::out_of_range&) {
    const double v = std::strtod(text.c_str(), nullptr);
    if (std::fabs(v) < DBL_MIN) return v;
    throw;
  }
}

// The comma-splitting rule: each field runs to the next ',' or the end; a
// final comma adds no empty field and '' gives no field at all.
static std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type comma = text.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return fields;
}

static std::string text_at(const Rcpp::CharacterVector& texts, R_xlen_t i) {
  return std::string(CHAR(STRING_ELT(texts, i)));
}

// Value -> its position in values; a repeated value keeps its last position.
int_map make_index_map(const Rcpp::IntegerVector& values) {
  int_map map;
  map.reserve(values.size());
  for (R_xlen_t i = 0; i < values.size(); ++i) {
    map[values[i]] = static_cast<int>(i);
  }
  return map;
}

// Int read from each name of paths -> position of that element; names that
// read as the same int keep the last position.
int_map make_path_map(const Rcpp::List& paths) {
  const auto names = Rcpp::as<Rcpp::CharacterVector>(paths.names());
  int_map map;
  map.reserve(paths.size());
  for (R_xlen_t i = 0; i < names.size(); ++i) {
    map[text_to_int(text_at(names, i))] = static_cast<int>(i);
  }
  return map;
}

int_set make_int_set(const Rcpp::IntegerVector& values) {
  int_set set;
  set.reserve(values.size());
  set.insert(values.begin(), values.end());
  return set;
}

// The ints of the comma-separated fields of text; any failing field fails
// the whole parse.
int_set parse_int_set(const Rcpp::String& text) {
  int_set set;
  for (const std::string& field : split_fields(text.get_cstring())) {
    set.insert(text_to_int(field));
  }
  return set;
}

bool isin_int(int value, const Rcpp::IntegerVector& values) {
  return match_int(value, values) != -1;
}

int rcpp_string_to_int(const Rcpp::String& text) {
  return text_to_int(text.get_cstring());
}

Rcpp::CharacterVector split_string_by_comma(const Rcpp::String& text) {
  const std::vector<std::string> fields = split_fields(text.get_cstring());
  Rcpp::CharacterVector out(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) out[i] = fields[i];
  return out;
}

Rcpp::IntegerVector char_to_int(const Rcpp::CharacterVector& texts) {
  Rcpp::IntegerVector out(texts.size());
  for (R_xlen_t i = 0; i < texts.size(); ++i) {
    out[i] = text_to_int(text_at(texts, i));
  }
  return out;
}

// Category code of x: truncated toward zero; NaN, infinite or outside the
// int range reads as -2^31 (tested before converting, so never undefined).
static int category_code(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT_MIN;
  return static_cast<int>(x);
}

// One split node: the column of X it tests, and either a threshold (the
// sample goes right when x > threshold) or a set of category codes (right
// when the code of x is in it).
struct SplitNode {
  arma::uword var = 0;
  bool categorical = false;
  double threshold = 0.0;
  int_set codes;
};

// Checked lookups from a sample's leaf id to the output columns of the split
// nodes on its path. Each path is read and resolved once, on first use.
class PathColumns {
 public:
  PathColumns(const char* entry, const Rcpp::IntegerVector& split_node_ids,
              const Rcpp::List& leaf_paths)
      : entry_(entry),
        node_col_(make_index_map(split_node_ids)),
        path_pos_(make_path_map(leaf_paths)),
        paths_(leaf_paths),
        cols_(leaf_paths.size()),
        ready_(leaf_paths.size(), false) {}

  // i: 0-based sample, leaf: its leaf id.
  const std::vector<int>& columns(R_xlen_t i, int leaf) {
    const auto at = path_pos_.find(leaf);
    if (at == path_pos_.end()) {
      throw std::invalid_argument(
          entry_ + "(): sample_leaf_ids[" + std::to_string(i + 1) + "] = " +
          node_id_text(leaf) + " names no element of leaf_paths");
    }
    const int q = at->second;
    if (!ready_[q]) {
      const auto path = Rcpp::as<Rcpp::IntegerVector>(paths_[q]);
      std::vector<int>& cols = cols_[q];
      cols.reserve(path.size());
      for (const int id : path) {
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
  const Rcpp::List& paths_;
  std::vector<std::vector<int>> cols_;
  std::vector<bool> ready_;
};

// The N x M psi matrix: for sample i and each split node m on the path of
// its leaf, +1 when the sample goes right at m and -1 otherwise; 0 off the
// path. X (n x p) must hold at least N rows; split_vars and the n_values
// split values at least M entries. set_split(m, node) reads the split of
// node m; it runs for every node before any sample is read.
template <class SetSplit>
static Rcpp::NumericMatrix build_psi(const char* entry, Rcpp::NumericMatrix& X,
                                     const Rcpp::IntegerVector& sample_leaf_ids,
                                     const Rcpp::List& leaf_paths,
                                     const Rcpp::IntegerVector& split_node_ids,
                                     const Rcpp::IntegerVector& split_vars,
                                     R_xlen_t n_values, SetSplit set_split) {
  const std::string who = std::string(entry) + "(): ";
  const int N = static_cast<int>(sample_leaf_ids.size());
  const int M = static_cast<int>(split_node_ids.size());
  PathColumns paths(entry, split_node_ids, leaf_paths);
  const arma::mat Xm = mat_over(X);
  if (split_vars.size() < M || n_values < M) {
    throw std::invalid_argument(
        who + "split_vars has " + std::to_string(split_vars.size()) +
        " and split_values " + std::to_string(n_values) + " entries for " +
        std::to_string(M) + " split_node_ids");
  }
  std::vector<SplitNode> nodes(M);
  for (int m = 0; m < M; ++m) {
    const int v = split_vars[m];
    if (v == NA_INTEGER || v < 0 || static_cast<arma::uword>(v) >= Xm.n_cols) {
      throw std::out_of_range(
          who + "split_vars[" + std::to_string(m + 1) + "] = " +
          node_id_text(v) + " is not a 0-based column of X (X has " +
          std::to_string(Xm.n_cols) + " columns)");
    }
    nodes[m].var = static_cast<arma::uword>(v);
    set_split(m, nodes[m]);
  }
  if (Xm.n_rows < static_cast<arma::uword>(N)) {
    throw std::invalid_argument(who + "X has " + std::to_string(Xm.n_rows) +
                                " rows for " + std::to_string(N) +
                                " samples in sample_leaf_ids");
  }

  Rcpp::NumericMatrix psi(N, M);
  double* out = psi.begin();
  for (int i = 0; i < N; ++i) {
    if (i % 4096 == 0) Rcpp::checkUserInterrupt();
    for (const int m : paths.columns(i, sample_leaf_ids[i])) {
      const SplitNode& node = nodes[m];
      const double x = Xm.at(i, node.var);
      const bool right = node.categorical
                             ? node.codes.count(category_code(x)) > 0
                             : x > node.threshold;
      out[i + static_cast<std::size_t>(m) * N] = right ? 1.0 : -1.0;
    }
  }
  return psi;
}

// Psi features of a tree with numeric thresholds: X (n x p, n >= N),
// N sample leaf ids, paths named by leaf id, M split nodes with their
// 0-based variables and thresholds. Returns N x M.
// [[Rcpp::export]]
Rcpp::NumericMatrix extract_psi_cpp(Rcpp::NumericMatrix X,
                                    Rcpp::IntegerVector sample_leaf_ids,
                                    Rcpp::List leaf_paths,
                                    Rcpp::IntegerVector split_node_ids,
                                    Rcpp::IntegerVector split_vars,
                                    Rcpp::NumericVector split_values) {
  return build_psi("extract_psi_cpp", X, sample_leaf_ids, leaf_paths,
                   split_node_ids, split_vars, split_values.size(),
                   [&](int m, SplitNode& node) {
                     node.threshold = split_values[m];
                   });
}

// As extract_psi_cpp with every split given as text: a node on one of
// categorical_vars holds a comma-separated set of category codes, any other
// node a real threshold (std::stod: "stod" errors on text without a number).
// [[Rcpp::export]]
Rcpp::NumericMatrix extract_psi_chr_cpp(Rcpp::NumericMatrix X,
                                        Rcpp::IntegerVector sample_leaf_ids,
                                        Rcpp::List leaf_paths,
                                        Rcpp::IntegerVector split_node_ids,
                                        Rcpp::IntegerVector split_vars,
                                        Rcpp::CharacterVector split_values,
                                        Rcpp::IntegerVector categorical_vars) {
  const int_set categorical = make_int_set(categorical_vars);
  return build_psi(
      "extract_psi_chr_cpp", X, sample_leaf_ids, leaf_paths, split_node_ids,
      split_vars, split_values.size(), [&](int m, SplitNode& node) {
        node.categorical = categorical.count(static_cast<int>(node.var)) > 0;
        if (node.categorical) {
          node.codes = parse_int_set(Rcpp::String(STRING_ELT(split_values, m)));
        } else {
          node.threshold = text_to_double(text_at(split_values, m));
        }
      });
}
