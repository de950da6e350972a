// The text rules of tree splits and leaf names.
#include "tree_text.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

// Turns text into numbers and integer containers. Sets are built by splitting at commas and
// converting each field, path maps by converting whole names and indexing the results; both go
// through the same integer conversion, whose exceptions pass to the caller.
int text_to_int(const std::string& text) { return std::stoi(text); }

std::vector<int> texts_to_ints(const std::vector<std::string>& texts) {
  std::vector<int> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(text_to_int(text));
  return out;
}

double text_to_double(const std::string& text) {
  try {
    return std::stod(text);
  } catch (const std::out_of_range&) {
    const double v = std::strtod(text.c_str(), nullptr);
    // std::stod throws out_of_range for overflow and underflow alike. strtod tells them apart: an
    // overflow returns a huge value and is rethrown, a tiny result is kept.
    if (std::fabs(v) < DBL_MIN) return v;
    throw;
  }
}

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  // After a final comma start equals the size, so "1,3," ends with two fields. An inner empty
  // field is kept, so "1,,3" yields three and makes parse_int_set throw.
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

int_set parse_int_set(const std::string& text) {
  int_set set;
  for (const std::string& field : split_fields(text)) {
    set.insert(text_to_int(field));
  }
  return set;
}

int_map make_path_map(const std::vector<std::string>& names) {
  return make_index_map(texts_to_ints(names));
}
