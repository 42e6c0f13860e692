/*
 * Gives Json values and text the behaviour that Python's built-in operations have: truth, float
 * and int conversion, str and repr, case mapping, rounding and floor division. Conversions run
 * from a Json value through a try_ function to the text parsers, which strip first and report
 * failure as an empty optional; to_float and to_int turn that into a ValueError quoting the
 * value's repr. Text work goes through one UTF-8 decoder, with ICU for character properties and
 * for case beyond ASCII. str_of and repr_of call each other, one for scalars and one for
 * containers. The functions are stateless except for a C locale created once on first need.
 */
#include "annotation_core/json/value_semantics.h"

#include <locale.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"

namespace quorrin {

// Zero of either sign, null, false and empty text or containers are false. NaN is true because it
// compares unequal to 0.0, and the text "0" is true because only its length counts.
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<long long>() != 0;
        case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        // Binary values land here, so an integer kept as a big_integer literal counts as true
        // without its digits being read.
        default: return true;
    }
}

// True for signed and unsigned storage alike, but not for a boolean, a real such as 1.0, or a
// big_integer, which is stored as binary.
bool is_integer(const Json& value) { return value.is_number_integer(); }

// Integers and reals only: booleans and big_integer values are not numbers here, although
// try_to_float converts both.
bool is_number(const Json& value) { return value.is_number(); }

namespace {

bool is_py_space(UChar32 c) {
    // White_Space plus the information separators that str.isspace also counts.
    return u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f);
}

// Decodes one code point at `i`, advancing it; invalid bytes decode as U+FFFD.
UChar32 next_utf8_code_point(std::string_view text, size_t& i) {
    // Needs i < text.size(). The macro advances at least one byte even on invalid input, so loops
    // that decode until the end of the text always finish.
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), pos,
                    static_cast<int32_t>(text.size()), c);
    i = static_cast<size_t>(pos);
    return c;
}

void append_code_point(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
    // A value with no UTF-8 form, such as a surrogate, appends nothing.
    if (!error) out.append(buffer, static_cast<size_t>(length));
}

// Removes single underscores between digits; rejects leading, trailing or doubled ones.
std::optional<std::string> drop_digit_underscores(std::string_view text) {
    // "1_000" gives "1000". Since '.', 'e' and signs are not digits, "1_.5" and "1_e5" are
    // rejected, as is "1__0", where the first underscore has another one after it.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            bool digit_before = i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]));
            bool digit_after =
                i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
            if (!digit_before || !digit_after) return std::nullopt;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Only `a` is lowered, so `b` must already be lower case, as the literals passed by
// parse_float_text are. It compares ASCII letters only.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

// str.isprintable: ICU counts the separators (Z*) printable, Python only the ASCII space.
bool is_py_printable(UChar32 c) {
    return c == ' ' || (u_isprint(c) && (U_GET_GC_MASK(c) & U_GC_Z_MASK) == 0);
}

}  // namespace

// `names` is a by-value copy, so sorting leaves the caller's order alone. Duplicates stay, and an
// empty list gives empty text.
std::string join_sorted(std::vector<std::string> names, std::string_view separator) {
    std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += separator;  // an empty first name still gets its separator
        text += names[i];
    }
    return text;
}

// Trims whole code points from both ends, so a multi-byte space such as U+00A0 goes as a unit.
// Text of nothing but spaces ends with begin equal to end and gives empty text.
std::string strip(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end) {
        // The decoder moves i, not begin: begin may pass a code point only once it is known to be
        // a space.
        size_t i = begin;
        if (!is_py_space(next_utf8_code_point(text, i))) break;
        begin = i;
    }
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // For U+00A0, stored as C2 A0, the step back passes the continuation byte A0 and stops at
        // C2, so both bytes are decoded together and dropped together.
        size_t i = start;
        if (!is_py_space(next_utf8_code_point(text, i))) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

// Strips, takes one sign off, handles the named values, checks the characters, then removes
// underscores and converts. " -1_000.5 " becomes the body "1_000.5", then "1000.5", and returns
// -1000.5. The sign is applied at the end because from_chars does not accept a leading '+'.
std::optional<double> parse_float_text(std::string_view raw) {
    std::string text = strip(raw);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    // The sign is ignored here, so "-nan" is accepted and gives the same NaN as "nan".
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // from_chars would take a second sign ("+-3").
    if (body.front() == '+' || body.front() == '-') return std::nullopt;
    // This filter keeps out forms that the later steps do not expect, such as "0x10", inner spaces
    // and non-ASCII digits. It checks characters, not their order; from_chars decides on the
    // order.
    for (char c : body) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
              c == '+' || c == '-' || c == '_')) {
            return std::nullopt;
        }
    }
    auto cleaned = drop_digit_underscores(body);
    if (!cleaned) return std::nullopt;
    // The mantissa needs a digit: "." and "e5" are not numbers.
    const std::string& s = *cleaned;
    // Without an exponent find_first_of returns npos, and substr then takes the whole text as the
    // mantissa.
    size_t mantissa_end = s.find_first_of("eE");
    std::string_view mantissa = std::string_view(s).substr(0, mantissa_end);
    if (mantissa.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value,
                                     std::chars_format::general);
    // Anything left unread makes the whole text invalid: "1.2.3" stops at the second point and
    // "1e5.0" at the point after the exponent. This is tested before the range error, so an
    // out-of-range number must also be well formed.
    if (ptr != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives infinity and underflow zero, as the usual text rules do; which of the
        // two it is shows only in the digits ("0.000...1" has no exponent), so the C
        // locale's strtod decides.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        // "1e400" gives infinity and "1e-400" gives zero. A fixed C locale keeps '.' as the
        // decimal point whatever locale the process has set.
        value = strtod_l(s.c_str(), nullptr, c_locale);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // Negating a zero keeps its sign, so "-0" returns -0.0.
    return negative ? -value : value;
}

// Accepts an optional sign, digits and single underscores between digits, with space around them:
// " 1_000 " gives 1000. "12.0" and "1e3" are refused, as is a value outside long long.
std::optional<long long> parse_int_text(std::string_view raw) {
    std::string text = strip(raw);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    for (char c : body) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '_')) return std::nullopt;
    }
    auto cleaned = drop_digit_underscores(body);
    if (!cleaned) return std::nullopt;
    // The minus goes back on before conversion, because the magnitude of the smallest long long
    // does not fit as a positive value: "-9223372036854775808" parses only with its sign.
    std::string digits = negative ? "-" + *cleaned : *cleaned;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Empty for null, arrays, objects and text that is not a number. Integers above 2^53 may round to
// the nearest double.
std::optional<double> try_to_float(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer: return static_cast<double>(value.get<long long>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get<unsigned long long>());
        case Json::value_t::number_float: return value.get<double>();
        case Json::value_t::string: return parse_float_text(value.get_ref<const std::string&>());
        case Json::value_t::binary:
            // An integer beyond 64 bits converts as its digits do (infinity past the reals).
            if (const auto literal = big_integer_literal(value)) return parse_float_text(*literal);
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Quotes the value by repr_of, so text shows its quotes: the message for "abc" reads could not
// convert 'abc' to float.
double to_float(const Json& value) {
    if (auto result = try_to_float(value)) return *result;
    throw ValueError(fmt::format("could not convert {} to float", repr_of(value)));
}

// Reals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, while text must be a plain integer:
// the text "2.9" gives nothing. A big_integer takes the default branch, being outside long long.
std::optional<long long> try_to_int(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return value.get<long long>();
        case Json::value_t::number_unsigned: {
            auto v = value.get<unsigned long long>();
            // The unsigned kind reaches past the signed range, and a plain cast would turn such a
            // value negative.
            if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
                return std::nullopt;
            }
            return static_cast<long long>(v);
        }
        case Json::value_t::number_float: {
            double v = std::trunc(value.get<double>());
            // The bounds are 2^63 and -2^63 as doubles. The upper one is excluded because long
            // long ends one below it, the lower one is allowed because it fits exactly. NaN and
            // infinities must go first, since casting them to an integer is undefined.
            if (!std::isfinite(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) {
                return std::nullopt;
            }
            return static_cast<long long>(v);
        }
        case Json::value_t::string: return parse_int_text(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

long long to_int(const Json& value) {
    if (auto result = try_to_int(value)) return *result;
    throw ValueError(fmt::format("invalid literal for int(): {}", repr_of(value)));
}

// Python's repr of a float: the fewest digits that read back as the same double, in fixed form for
// exponents -4 to 15 and in scientific form outside that. A whole number keeps ".0", so the text
// still reads as a real.
std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form, then laid out by the exponent.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    // The digits are collected without the point and the exponent is kept apart: 1234.5 arrives as
    // "1.2345e+03" and becomes digits "12345" with exponent 3.
    size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // from_chars for integers takes '-' but not '+', so a plus sign is skipped.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0),
                    sci.data() + sci.size(), exponent);
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        // 0.00012 has digits "12" and exponent -4, so three zeros follow "0." before the digits.
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else if (static_cast<int>(digits.size()) <= exponent + 1) {
            // All digits lie before the point: 1200.0 has digits "12" and exponent 3, so two zeros
            // fill the four places. Zero has digit "0" and exponent 0, needs no fill and gives
            // "0.0".
            out += digits;
            out.append(static_cast<size_t>(exponent + 1) - digits.size(), '0');
            out += ".0";
        } else {
            // The first exponent + 1 digits are the whole part: "12345" with exponent 3 splits
            // into "1234" and "5".
            out += digits.substr(0, static_cast<size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<size_t>(exponent + 1));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    // The exponent has at least two digits, as in "1e+16" and "1.5e-07".
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
}

// Python's repr of a string. Single quotes are the default; double quotes are used only when the
// text holds a single quote and no double one, so "it's" needs no escape. With both kinds present,
// the single ones are escaped.
std::string repr_of_text(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        UChar32 c = next_utf8_code_point(text, i);
        if (c == quote || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c >= 0x80 && !is_py_printable(c)) {
            if (c <= 0xff) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
            } else if (c <= 0xffff) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            } else {
                out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
            }
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += quote;
    return out;
}

// Text is quoted at every depth, and members keep their stored order: an object holding a list of
// 1, true and null under "a" gives {'a': [1, True, None]}. The recursion goes as deep as the tree
// is nested.
std::string repr_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return repr_of_text(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ", ";
                first = false;
                out += repr_of(element);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += repr_of_text(it.key());
                out += ": ";
                out += repr_of(it.value());
            }
            return out + "}";
        }
        // Only kinds other than text, array and object get here, and str_of does not send those
        // back, so the two functions cannot call each other forever.
        default: return str_of(value);
    }
}

// Differs from repr_of only for text at the root, which is returned as it is, without quotes or
// escapes. Text inside a container is still quoted, because containers go to repr_of.
std::string str_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(value.get<long long>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<unsigned long long>());
        case Json::value_t::number_float: return float_repr(value.get<double>());
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::array:
        case Json::value_t::object: return repr_of(value);
        case Json::value_t::binary: return std::string(big_integer_literal(value).value_or(""));
        default: return "";
    }
}

namespace {

// Capital sigma lowers to final sigma after a cased letter and not before one, skipping
// case-ignorable characters on both sides.
bool is_final_sigma(const std::vector<UChar32>& code_points, size_t at) {
    auto cased = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASED) != 0; };
    auto ignorable = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE) != 0; };
    // j walks back over the ignorable characters before the sigma. Reaching the start means no
    // letter precedes it, so the sigma is not final.
    size_t j = at;
    while (j > 0 && ignorable(code_points[j - 1])) --j;
    if (j == 0 || !cased(code_points[j - 1])) return false;
    j = at + 1;
    while (j < code_points.size() && ignorable(code_points[j])) ++j;
    return j == code_points.size() || !cased(code_points[j]);
}

// Full case mapping of one code point, which may give several ("ß" titles as "Ss").
void append_full_case(std::string& out, UCaseMap* map, UChar32 c, bool title) {
    std::string one;
    append_code_point(one, c);
    char mapped[32];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        title ? ucasemap_utf8ToTitle(map, mapped, sizeof mapped, one.data(),
                                     static_cast<int32_t>(one.size()), &status)
              : ucasemap_utf8ToLower(map, mapped, sizeof mapped, one.data(),
                                     static_cast<int32_t>(one.size()), &status);
    // A mapping that fails keeps the character as it was, so no text is lost.
    if (U_SUCCESS(status)) {
        out.append(mapped, static_cast<size_t>(length));
    } else {
        out += one;
    }
}

}  // namespace

// A letter is titled when the character before it is not cased, and lowered otherwise. An
// apostrophe is not cased, so "don't" gives "Don'T", as Python's str.title does.
std::string title_case(std::string_view text) {
    std::vector<UChar32> code_points;
    size_t i = 0;
    while (i < text.size()) code_points.push_back(next_utf8_code_point(text, i));
    // Each call titles a single code point, so no word breaking is wanted.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(
        ucasemap_open("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, &status),
        &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    bool previous_cased = false;
    for (size_t k = 0; k < code_points.size(); ++k) {
        UChar32 c = code_points[k];
        // The sigma rule needs the neighbouring characters, but append_full_case passes a single
        // code point to ICU, so the choice between U+03C2 and U+03C3 is made here.
        if (previous_cased && c == 0x03A3) {
            append_code_point(out, is_final_sigma(code_points, k) ? 0x03C2 : 0x03C3);
        } else {
            append_full_case(out, map.get(), c, !previous_cased);
        }
        // Taken from the source character, not the mapped one, which may be several characters
        // long.
        previous_cased = u_hasBinaryProperty(c, UCHAR_CASED);
    }
    return out;
}

// Titles the first code point and lowers the rest, across word breaks: "hELLO wORLD" gives "Hello
// world". ASCII text is done in place without opening a case map.
std::string capitalize(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        for (std::size_t k = 0; k < out.size(); ++k) {
            const char c = out[k];
            if (k == 0 && c >= 'a' && c <= 'z') out[k] = static_cast<char>(c - 'a' + 'A');
            if (k > 0 && c >= 'A' && c <= 'Z') out[k] = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::vector<UChar32> code_points;
    size_t i = 0;
    while (i < text.size()) code_points.push_back(next_utf8_code_point(text, i));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(
        ucasemap_open("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, &status),
        &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t k = 0; k < code_points.size(); ++k) {
        const UChar32 c = code_points[k];
        // At position 0 a sigma is titled and so stays a capital; later ones need the surrounding
        // text to pick their lower form.
        if (k > 0 && c == 0x03A3) {
            append_code_point(out, is_final_sigma(code_points, k) ? 0x03C2 : 0x03C3);
        } else {
            append_full_case(out, map.get(), c, k == 0);
        }
    }
    return out;
}

namespace {

// UTF-16 never needs more units than UTF-8 needs bytes, so the text size plus one for a terminator
// is enough. Invalid sequences become U+FFFD.
std::u16string to_utf16(std::string_view text) {
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

// One UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its two
// units, so three bytes per unit suffice.
std::string to_utf8(const std::u16string& text) {
    std::string out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

}  // namespace

// For comparing names without regard to case, not for display: "ß" folds to "ss", so "Straße" and
// "STRASSE" fold alike. If ICU fails, the text comes back unchanged.
std::string casefold(std::string_view text) {
    // ASCII folds to its lower case: no round trip through UTF-16 for the common names.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::u16string source = to_utf16(text);
    // Full folding can turn one character into up to three, hence the threefold room.
    std::u16string folded(source.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()),
                                   static_cast<int32_t>(folded.size()),
                                   reinterpret_cast<const UChar*>(source.data()),
                                   static_cast<int32_t>(source.size()), U_FOLD_CASE_DEFAULT,
                                   &status);
    if (U_FAILURE(status)) return std::string(text);
    folded.resize(static_cast<size_t>(length));
    return to_utf8(folded);
}

// Maps one code point to one with no look at its neighbours, so a capital sigma gives the ordinary
// small sigma even at the end of a word, unlike in title_case and capitalize.
std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) append_code_point(out, u_tolower(next_utf8_code_point(text, i)));
    return out;
}

// Full mapping, so the result can be longer than the input: "ß" gives "SS".
std::string upper(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    // Upper case grows UTF-8 text at most threefold ("ŉ" gives "ʼN").
    std::string out(text.size() * 3 + 1, '\0');
    const int32_t length =
        ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(length));
    return out;
}

// Ties go to the even neighbour under the default floating-point rounding mode: 2.5 gives 2 and
// 3.5 gives 4.
double round_half_even(double value) { return std::nearbyint(value); }

// Rounds to ndigits decimals as the exact binary value demands. 1.234 to 2 scales to 123.4, well
// off a half, and gives 123 / 100. 2.675 to 2 scales to about 267.5, too near to decide, so the
// text conversion settles it: the stored value is slightly below 2.675 and gives 2.67.
double round_ndigits(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    // A double has no decimals left to round at such a depth that would change its value in
    // practice, and the limit bounds the length of the fixed text below.
    if (ndigits > 340) return value;
    if (ndigits < 0) {
        // Round to tens, hundreds ...: half-even on the exact quotient.
        double scale = std::pow(10.0, -ndigits);
        // The power of ten overflowed, so it exceeds any finite value and the result is zero; the
        // product carries over the sign of the value.
        if (!std::isfinite(scale)) return 0.0 * value;
        double rounded = std::nearbyint(value / scale) * scale;
        return std::isfinite(rounded) ? rounded : value;
    }
    // Where the scaled value is certain to lie clearly off a half, the integer it rounds to
    // is that of the exact binary value, and dividing it by the exact power of ten gives the
    // double nearest to the decimal result: what the text conversion below gives, cheaply.
    static constexpr double POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                         1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (ndigits < static_cast<int>(std::size(POWERS))) {
        const double power = POWERS[ndigits];
        const double scaled = value * power;
        // Below 1e12 the product's error is under 1.2e-4 (2^-53 of it), well inside the margin.
        if (std::fabs(scaled) < 1e12) {
            const double fraction = std::fabs(scaled - std::trunc(scaled));
            if (std::fabs(fraction - 0.5) > 1e-3) return std::nearbyint(scaled) / power;
        }
    }
    // Fixed-precision conversion rounds the exact binary value half to even.
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::fixed, ndigits);
    // The text can outgrow the buffer only when large whole parts meet hundreds of decimals. Such
    // values have no digits that far down, so they are already their own rounded result.
    if (ec != std::errc()) return value;
    double result = value;
    std::from_chars(buffer, end, result);
    return result;
}

// C++ division cuts toward zero, so an inexact quotient of operands with opposite signs is one too
// high: -7 / 2 gives -3 and is lowered to -4.
long long floor_div(long long a, long long b) {
    if (b == 0) throw ValueError("integer division or modulo by zero");
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

namespace {

struct RealDivMod {
    double quotient;
    double remainder;
};

// Quotient from the exact fmod remainder, not floor(a / b): a / b can round up to a whole
// number (1 / 0.1 gives 10.0 while 1 // 0.1 is 9.0). Zeros take the signs Python gives them.
RealDivMod real_div_mod(double a, double b) {
    double remainder = std::fmod(a, b);
    double quotient = (a - remainder) / b;
    if (remainder != 0.0) {
        // fmod takes the sign of a, while the floored remainder must take that of b. For -7 and 2
        // it gives remainder -1 and quotient -3, corrected to 1 and -4, which still satisfies
        // quotient * b + remainder == a.
        if ((b < 0) != (remainder < 0)) {
            remainder += b;
            quotient -= 1.0;
        }
    } else {
        remainder = std::copysign(0.0, b);
    }
    if (quotient != 0.0) {
        double floored = std::floor(quotient);
        // The quotient should be whole but the division may land just below it; a gap over one
        // half means floor went one too low.
        if (quotient - floored > 0.5) floored += 1.0;
        quotient = floored;
    } else {
        quotient = std::copysign(0.0, a / b);
    }
    return {quotient, remainder};
}

}  // namespace

// The zero test also catches -0.0, since the two compare equal.
double floor_div(double a, double b) {
    if (b == 0.0) throw ValueError("float floor division by zero");
    return real_div_mod(a, b).quotient;
}

// Pairs with the integer floor_div: a nonzero result has the sign of b, so -7 by 2 gives 1 and 7
// by -2 gives -1.
long long floor_mod(long long a, long long b) {
    if (b == 0) throw ValueError("integer division or modulo by zero");
    long long r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

double floor_mod(double a, double b) {
    if (b == 0.0) throw ValueError("float modulo");
    return real_div_mod(a, b).remainder;
}

}  // namespace quorrin
