// The value rules that stored data relies on: truthiness, number and text conversion, the text
// and quoted forms of values, Unicode-aware strip and case, half-even rounding and floor
// division. Everything is locale-independent. Nothing else re-implements these rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// False for null, false, 0, 0.0, "", [] and {}; true otherwise (the text "false" is true).
bool truthy(const Json& value);

// A whole number stored as an integer; booleans and reals do not count.
bool is_integer(const Json& value);
// An integer or a real, not a boolean.
bool is_number(const Json& value);

// Number from text with the usual rules: surrounding Unicode blanks ignored, optional sign,
// digits with single underscores between them, fraction, exponent, "inf", "infinity" and "nan"
// in any letter case. Nothing when the text is not a number.
std::optional<double> parse_float_text(std::string_view text);
// Whole number from text: surrounding blanks, optional sign, decimal digits with single
// underscores between them. Nothing when the text is no whole number or exceeds 64 bits.
std::optional<long long> parse_int_text(std::string_view text);

// float(value): numbers, booleans (0.0 / 1.0) and numeric text; nothing for anything else.
std::optional<double> try_to_float(const Json& value);
// As try_to_float, raising ValueError "could not convert ... to float" when it fails.
double to_float(const Json& value);
// int(value): integers, booleans, reals cut toward zero (finite only) and whole-number text;
// nothing for anything else.
std::optional<long long> try_to_int(const Json& value);
// As try_to_int, raising ValueError when it fails.
long long to_int(const Json& value);

// Shortest round-trip text of a double with the exponent rules of the stored files: fixed
// notation from 1e-4 up to below 1e16 with at least one fractional digit ("1.0"), else
// exponent form ("1e-05", "1e+16"); "nan", "inf", "-inf" for non-finite values.
std::string float_repr(double value);
// The text form of a value: text as it stands, "True"/"False", "None", integers in decimal,
// reals by float_repr, lists and mappings as repr_of.
std::string str_of(const Json& value);
// The quoted form: text in single quotes (double quotes when it holds a single quote and no
// double quote) with backslash escapes, lists "[a, b]", mappings "{'k': v}".
std::string repr_of(const Json& value);
std::string repr_of_text(std::string_view text);

// The names sorted by code point and joined with `separator` ("a, b, c"), as messages list them.
std::string join_sorted(std::vector<std::string> names, std::string_view separator = ", ");

// Unicode-aware strip of surrounding white space.
std::string strip(std::string_view text);
// Title case by words: the first cased letter after an uncased character upper (title) case,
// the rest lower case, with the full mappings ("ßa" gives "Ssa") and the final sigma.
std::string title_case(std::string_view text);
// The first code point in title case, the rest in lower case ("three_point_curve" gives
// "Three_point_curve"), with the full mappings and the final sigma.
std::string capitalize(std::string_view text);
// Unicode case folding, for comparing text without regard to letter case.
std::string casefold(std::string_view text);
// Simple Unicode lower case.
std::string lower(std::string_view text);
// Full Unicode upper case ("ß" gives "SS"), as status words are shown.
std::string upper(std::string_view text);

// Round to the nearest whole number, ties to even.
double round_half_even(double value);
// Round to `ndigits` decimals, ties to even on the exact binary value.
double round_ndigits(double value, int ndigits);

// Division rounding toward negative infinity, and the modulo with the divisor's sign.
// Division by zero raises ValueError.
long long floor_div(long long a, long long b);
double floor_div(double a, double b);
long long floor_mod(long long a, long long b);
double floor_mod(double a, double b);

}  // namespace quorrin
