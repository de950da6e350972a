// The text rules of tree splits and leaf names.
#include "tree_text.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

// The six whitespace characters of the C locale, so blanks after a number are treated like the
// leading ones that std::stoi and std::strtod skip.
static const char* const blanks = " \t\n\v\f\r";

int text_to_int(const std::string& text) { return std::stoi(text); }

std::vector<int> texts_to_ints(const std::vector<std::string>& texts) {
  std::vector<int> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(text_to_int(text));
  return out;
}

bool read_whole_int(const std::string& text, int& value) {
  std::size_t end = 0;
  const int v = std::stoi(text, &end);
  // end is the position just after the last digit read. For "12 " only a blank follows and the
  // text passes; for "1.5" end is 1, the point is found and the result is false.
  if (text.find_first_not_of(blanks, end) != std::string::npos) return false;
  value = v;
  return true;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Whether text[from, to) is a decimal real: digits with at most one point
// and at least one digit, then an optional exponent of signed digits.
static bool decimal_real(const std::string& text, std::size_t from,
                         std::size_t to) {
  // digits counts both sides of the point together, so "5." and ".5" pass while "." alone fails.
  std::size_t i = from, digits = 0;
  while (i < to && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < to && text[i] == '.') {
    ++i;
    while (i < to && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < to && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < to && (text[i] == '+' || text[i] == '-')) ++i;
    // Remembering where the exponent's digits should start lets "1e" and "1e+" be refused.
    const std::size_t exp_from = i;
    while (i < to && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == exp_from) return false;
  }
  return i == to;
}

static bool infinity_word(const std::string& text, std::size_t from,
                          std::size_t to) {
  std::string word = text.substr(from, to - from);
  // The cast to unsigned char is needed because std::tolower is undefined for negative char values
  // other than EOF.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "inf" || word == "infinity";
}

double text_to_double(const std::string& text, const std::string& what) {
  const std::size_t first = text.find_first_not_of(blanks);
  // For blank text both to and from become 0, so the from >= to test below throws before first,
  // then npos, is used as an offset.
  const std::size_t to =
      first == std::string::npos ? 0 : text.find_last_not_of(blanks) + 1;
  std::size_t from = first == std::string::npos ? 0 : first;
  if (from < to && (text[from] == '+' || text[from] == '-')) ++from;
  // The form is checked before converting because strtod alone would accept hexadecimal and NaN
  // and would quietly stop at trailing text. One sign was skipped above and neither helper accepts
  // another, so "+-1" fails.
  if (from >= to || !(decimal_real(text, from, to) || infinity_word(text, from, to))) {
    throw std::invalid_argument(what + " = " + quoted(text) +
                                " is not a number (a decimal real or Inf)");
  }
  // Conversion starts at first rather than from, so the sign is included.
  const double v = std::strtod(text.c_str() + first, nullptr);
  // strtod returns an infinity on overflow, so an infinite result is accepted only when the text
  // spells one: "1e999" throws, "-inf" passes.
  if (std::isinf(v) && !infinity_word(text, from, to)) {
    throw std::out_of_range(what + " = " + quoted(text) +
                            " is beyond the range of doubles");
  }
  return v;
}

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  // For "1,3," start goes 0, 2, 4 and then equals the size, so the final comma adds nothing. In
  // "1,,3" the middle field is kept as an empty one.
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

int_set parse_int_set(const std::string& text, const std::string& what) {
  int_set set;
  for (const std::string& field : split_fields(text)) {
    int code = 0;
    if (!read_whole_int(field, code)) {
      throw std::invalid_argument(
          what + " = " + quoted(text) + " is no set of category codes: its field " +
          quoted(field) + " is not a whole number");
    }
    // Repeated codes merge, and zero or negative codes are accepted.
    set.insert(code);
  }
  return set;
}

std::vector<int> leaf_ids_of_names(const std::vector<std::string>& names,
                                   const std::string& what) {
  std::vector<int> ids(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!read_whole_int(names[k], ids[k])) {
      throw std::invalid_argument(what + "[" + std::to_string(k + 1) + "] = " +
                                  quoted(names[k]) +
                                  " is not a leaf id (a whole number in decimal digits)");
    }
  }
  return ids;
}

int_map make_path_map(const std::vector<std::string>& names,
                      const std::string& arg) {
  // All names are parsed before duplicates are looked for, so an unreadable name is reported ahead
  // of an earlier repeat. Ids are compared as numbers: "7" and "07" count as the same leaf.
  return make_leaf_map(leaf_ids_of_names(names, arg), "", arg);
}
