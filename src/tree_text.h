// The text rules of tree splits and leaf names: ints, reals, comma-separated
// fields and sets of category codes.
#ifndef TARNWICK_TREE_TEXT_H
#define TARNWICK_TREE_TEXT_H

#include <string>
#include <vector>

#include "tree_sets.h"

// The text-to-int rule: base-10 std::stoi (leading blanks skipped, reading
// stops at the first non-digit; "stoi" errors when no digit or out of range).
int text_to_int(const std::string& text);
std::vector<int> texts_to_ints(const std::vector<std::string>& texts);

// The text-to-real rule: std::stod ("stod" errors on text without a number
// and on a number beyond the double range), except that a number too small
// for a normal double, such as "1e-310", is the subnormal (or zero) it rounds
// to: it is a real number, which std::stod refuses as out of range.
double text_to_double(const std::string& text);

// The comma-splitting rule: each field runs to the next ',' or the end; a
// final comma adds no empty field and "" gives no field at all.
std::vector<std::string> split_fields(const std::string& text);

// The ints of the comma-separated fields of text; any failing field fails
// the whole parse.
int_set parse_int_set(const std::string& text);

// Int read from each name -> position of that name; names that read as the
// same int keep the last position.
int_map make_path_map(const std::vector<std::string>& names);

#endif
