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

// The text-to-int rule read whole: as text_to_int (with its "stoi" errors),
// and false, with value unset, when anything but blanks follows the digits
// ("1.5", "1e+05", "7x").
bool read_whole_int(const std::string& text, int& value);

// A real number written in decimal (digits with an optional point and
// exponent) or as an infinity ("Inf", "-inf"), with blanks around it and
// nothing else. NaN, hexadecimal and text that only starts with a number are
// errors naming what (as `what = "text"`), and so is a number beyond the
// range of doubles; one too small for a normal double, such as "1e-310", is
// the subnormal (or zero) it rounds to.
double text_to_double(const std::string& text, const std::string& what);

// The comma-splitting rule: each field runs to the next ',' or the end; a
// final comma adds no empty field and "" gives no field at all.
std::vector<std::string> split_fields(const std::string& text);

// The category codes of the comma-separated fields of text, each read whole
// (read_whole_int): an empty field fails with "stoi", a field with more than
// a whole number ("1.5", "1;3") with an error naming what; "" is the empty
// set.
int_set parse_int_set(const std::string& text, const std::string& what);

// The leaf id written in each names[k], read whole; a name that is no whole
// number fails ("stoi" errors, or an error naming `what[k]`).
std::vector<int> leaf_ids_of_names(const std::vector<std::string>& names,
                                   const std::string& what);

// Leaf id read from each name -> position of that name; a name that is no
// leaf id, R's missing integer or a repeated id is an error naming arg[k].
int_map make_path_map(const std::vector<std::string>& names,
                      const std::string& arg);

// Text as an error message quotes it.
std::string quoted(const std::string& text);

#endif
