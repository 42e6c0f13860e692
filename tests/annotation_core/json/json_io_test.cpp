/*
 * Checks the JSON reader and writer against exact texts, and against Python's json module where an
 * interpreter is present. The Python comparisons send text produced here through one generated
 * script and compare its output piece by piece; without the interpreter they are skipped. The
 * other writer tests cover bad UTF-8, binary values, streaming, depth and locale. The reader tests
 * fix number types, repeated keys, limits and the full error messages with line and column, which
 * parse_error hands back as strings. Several tests write what they read, so a fault on one side
 * can show up in a test of the other.
 */
#include "annotation_core/json/json_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// QUORRIN_TEST_PYTHON is the path of the interpreter. Tests that need it ask here first and skip,
// so a machine without it does not report failures.
bool have_python() { return std::filesystem::exists(QUORRIN_TEST_PYTHON); }

// Python writes each result followed by a NUL byte, which JSON text never holds unescaped.
std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // A part counts only once its NUL is found: "a\0b\0" gives "a" and "b", but "a\0b" gives just
    // "a". Output that breaks off early therefore shows up as a wrong number of parts.
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

// A text that parses yields "(no error)", which matches no expected message, so wrongly accepted
// input fails the comparison instead of passing silently.
std::string parse_error(std::string_view text) {
    try {
        parse_json(text);
    } catch (const ValueError& error) {
        return error.what();
    }
    return "(no error)";
}

// nested_arrays(2) is "[[]]". This is also the one-line form of such a tree, so it serves both as
// input and as expected output.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A 40-key object with repeated keys, so the reader's hashed key lookup is compared too.
std::string many_keys_text() {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += fmt::format("\"k{}\": {}, ", i, i);
    // The loop leaves a trailing comma, so the text must go on with a member. The three repeats
    // replace the values of k5, k39 and k0 without adding members: the object still has 40, and k0
    // holds {} in first place.
    return text + R"("k5": "again", "k39": [1], "k0": {}})";
}

// Every case the writer must lay out exactly as Python does; Python reads the same text.
std::string writer_cases() {
    // The raw literal keeps its backslashes, so the escapes are decoded by the two JSON readers
    // and not by the compiler. The emoji stands there both as itself and as a surrogate pair, and
    // both must be written alike.
    return R"JSON({
  "integral reals": [0.0, 1.0, -3.0, 100.0, 1e15, 1e16, 123456789012345680.0, 2.0e22],
  "small and large reals": [0.1, 1e-5, 0.0001, 0.00012345, 2.5e-7, 123456.789, 5e-324,
      2.2250738585072014e-308, 1.7976931348623157e308, 1.5e300, -1.25e-10, 9999999999999998.0],
  "signed zero and non-finite": [-0.0, NaN, Infinity, -Infinity],
  "integers": [0, -0, -1, 42, 9223372036854775807, -9223372036854775808, 18446744073709551615],
  "integers beyond 64 bits": [18446744073709551616, -9223372036854775809,
      123456789012345678901234567890, -98765432109876543210987654321098765432109876543210],
  "literals": [true, false, null],
  "empty containers": [[], {}, [[]], {"a": {}}, [[], [{}]]],
  "control characters": "\u0000\u0001\u001f\u007f \b\f\n\r\t\u0085",
  "quotes and backslashes": "say \"hi\" \\ / \\\\n",
  "non-ASCII": "é 中文 😀 \ud83d\ude00 \u00e9 \uffff \uFF21",
  "keys by code point": {"z": 1, "é": 2, "😀": 3, "中": 4, "Ａ": 5, "A": 6, "": 7, "a\u0000": 8, "a": 9},
  "key order kept": {"b": 1, "a": {"y": [1, {"d": 4, "c": 3}], "x": 2}},
  "repeated keys": {"a": 1, "b": 2, "a": [3, {"c": 4}]},
  "many keys": )JSON" +
           many_keys_text() + R"JSON(,
  "deep": [[[[{"a": [[{"b": [[[]]]}]]}]]]]
})JSON";
}

// One layout described twice: `ours` produces it here, and `python_arguments` is pasted after the
// value in a json.dumps call. The two must be changed together.
struct Form {
    const char* name;
    std::function<std::string(const Json&)> ours;
    const char* python_arguments;
};

// The braces give indent, item separator, key separator, sorted keys and ASCII-only output, in
// that order, as the Python arguments beside them show. Indent 0 still breaks lines, without
// leading spaces, whereas std::nullopt keeps everything on one line.
std::vector<Form> forms() {
    auto with = [](JsonWriteOptions options) {
        // The options are captured by value because the returned function outlives this call.
        return [options](const Json& value) { return dump_json(value, options); };
    };
    return {
        {"file form", [](const Json& value) { return dump_json(value); },
         "indent=2, ensure_ascii=False"},
        {"file form in ASCII", with({2, ",", ": ", false, true}), "indent=2, ensure_ascii=True"},
        {"canonical", canonical_json, "sort_keys=True, separators=(',', ':'), ensure_ascii=False"},
        {"audit", audit_json, "sort_keys=True, ensure_ascii=False"},
        {"indent 0, sorted", with({0, ",", ": ", true, false}),
         "indent=0, sort_keys=True, ensure_ascii=False"},
        {"indent 4, spaced separators", with({4, ", ", " : ", false, false}),
         "indent=4, separators=(', ', ' : '), ensure_ascii=False"},
        {"one line, own separators, ASCII", with({std::nullopt, ";", "=", false, true}),
         "separators=(';', '='), ensure_ascii=True"},
    };
}

// ---- writing ----------------------------------------------------------------------------

TEST(json_writer, SameBytesAsPythonJsonDumps) {
    if (!have_python()) GTEST_SKIP() << QUORRIN_TEST_PYTHON << " is missing";
    const std::string input = writer_cases();
    const Json value = parse_json(input);
    std::string script = "import json, sys\nvalue = json.loads(" + oracle::python_literal(input) + ")\n";
    for (const Form& form : forms()) {
        // The results are ended by NUL and not by a newline, since the indented forms contain
        // newlines themselves. The doubled backslash leaves \0 for Python to read.
        script += fmt::format(
            "sys.stdout.buffer.write(json.dumps(value, {}).encode('utf-8') + b'\\0')\n",
            form.python_arguments);
    }
    const std::vector<std::string> theirs = split_at_nul(oracle::run_python(script));
    const std::vector<Form> all = forms();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(theirs.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].ours(value), theirs[i]) << all[i].name;
    }
}

std::vector<double> real_sweep() {
    std::vector<double> values;
    // Both ends lie just outside the range of a double. 10^-325 becomes 0, whose upper neighbour
    // is the smallest positive double and whose product with -1.5 is -0.0. 10^309 becomes
    // infinity, whose lower neighbour is the largest finite double. The infinities themselves are
    // dropped at the end.
    for (int e = -325; e <= 309; ++e) {
        const double power = std::pow(10.0, e);
        values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, kInfinity),
                                     -1.5 * power, 9.999999999999999 * power});
    }
    // 2^e + 2^(e-52) is the first double above 2^e, for example 2^53 + 2 for e = 53. These values
    // lie around the limits of exact whole numbers and of 64-bit integers.
    for (int e = 50; e <= 70; ++e) values.push_back(std::ldexp(1.0, e) + std::ldexp(1.0, e - 52));
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    while (values.size() < 6000) {
        // Random bits taken as a double spread over the whole exponent range, unlike a uniform
        // draw between two bounds. Patterns that are NaN or infinite are skipped, which is why the
        // loop counts values and not draws.
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) values.push_back(value);
    }
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    return values;
}

// Python reads our reals back to the same doubles and prints them as we do; we read Python's
// text back bit for bit.
TEST(json_writer, RealsRoundTripThroughPython) {
    if (!have_python()) GTEST_SKIP() << QUORRIN_TEST_PYTHON << " is missing";
    const std::vector<double> values = real_sweep();
    std::vector<std::string> ours;
    Json array = Json::array();
    for (double v : values) {
        array.push_back(v);
        // Each value is written on its own as well, to be compared with the line Python prints for
        // it; the array only carries all values to Python in a single run.
        ours.push_back(dump_json(Json(v)));
    }
    const std::string our_text = canonical_json(array);
    const std::string their_text = oracle::run_python(
        "import json, sys\nfor v in json.loads(" + oracle::python_literal(our_text) +
        "):\n    print(json.dumps(v))\n");
    std::vector<std::string> theirs;
    std::istringstream lines(their_text);
    // A printed number holds no newline, so one line per value is enough here.
    for (std::string line; std::getline(lines, line);) theirs.push_back(line);
    ASSERT_EQ(theirs.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(ours[i], theirs[i]);
        const Json back = parse_json(theirs[i]);
        // A whole real such as 100.0 has to come back as a real. Read as an integer it would have
        // the right value but the wrong type.
        ASSERT_TRUE(back.is_number_float()) << theirs[i];
        // The bits are compared because == takes 0.0 and -0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::bit_cast<uint64_t>(back.get<double>()), std::bit_cast<uint64_t>(values[i]))
            << "read back from " << theirs[i];
    }
}

TEST(json_writer, InvalidUtf8InTextIsWrittenAsReplacementCharacter) {
    struct Case {
        std::string text;
        std::string utf8;
        std::string ascii;
    };
    // One replacement character stands for each longest stretch that could still have begun a
    // valid character. F0 9F 98 is such a stretch and gives one; ED cannot be followed by A0, so
    // ED A0 80 gives three. Literals such as "a\xff" "b" are split because a hex escape would
    // otherwise take in the b.
    const std::vector<Case> cases = {
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\"", "\"a\\ufffdb\""},
        {"\xc3", "\"\xEF\xBF\xBD\"", "\"\\ufffd\""},                      // cut short
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\\ufffd\\ufffd\""},  // overlong
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf0\x9f\x98" "x", "\"\xEF\xBF\xBDx\"", "\"\\ufffdx\""},        // one bad stretch
        {"\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        const std::string utf8 = dump_json(Json(c.text));
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_EQ(dump_json(Json(c.text), {2, ",", ": ", false, true}), c.ascii);
        // The reader refuses invalid UTF-8, so this also shows that no bad byte got through to the
        // output.
        EXPECT_NO_THROW(parse_json(utf8));
    }
}

TEST(json_writer, RefusesValuesJsonHasNoTextFor) {
    // The binary value sits inside an array, so the refusal has to come from the middle of the
    // tree and not just from a check of the root.
    EXPECT_THROW(dump_json(Json::array({1, Json::binary({0x01, 0x02})})), TypeError);
}

// Streamed, the text is the same in every form, cut into pieces as it is made; a value with
// no text still fails, after the pieces before it.
TEST(json_writer, StreamedTextIsTheSameTextInPieces) {
    Json big = parse_json(writer_cases());
    Json rows = Json::array();
    for (int i = 0; i < 30000; ++i) {
        rows.push_back({{"row", i}, {"x", i * 0.5}, {"name", fmt::format("é{}", i)},
                        {"deep", {{"k", Json::array({i, -0.0})}}}});
    }
    big["rows"] = rows;
    // A single string of 3 MiB, so that one value alone is longer than a piece and has to be
    // handled apart from the many small ones.
    big["longer than a piece"] = std::string(size_t{3} << 20, 'x');
    const std::vector<JsonWriteOptions> options = {
        {}, {std::nullopt, ",", ":", true, false}, {0, ";", "=", false, true}};
    for (const JsonWriteOptions& option : options) {
        // The whole tree, one row and one bare number: the first must arrive in several pieces,
        // the other two in one.
        for (const Json* value : {&big, &rows[7], &rows[7]["x"]}) {
            std::string joined;
            std::size_t pieces = 0;
            dump_json_to(*value, option, [&](std::string_view piece) {
                EXPECT_FALSE(piece.empty());
                // The piece is a view, so its text is copied before the callback returns.
                joined += piece;
                ++pieces;
            });
            EXPECT_EQ(joined, dump_json(*value, option));
            // Checks both directions: big needs more than one piece, and the small values must not
            // be split. No pieces at all would already have failed the comparison of the joined
            // text.
            EXPECT_EQ(pieces > 1, value == &big) << pieces;
        }
    }

    // Appending may move the rows, so the pointers into them must not be used after this point.
    // big holds its own copy and is unaffected. The bad value comes last, so thousands of good
    // rows are written before the failure.
    rows.push_back(Json::binary({0x01}));
    std::string written;
    EXPECT_THROW(dump_json_to(rows, {}, [&](std::string_view piece) { written += piece; }), TypeError);
    // A caller that streams has already received the start of the text when the exception arrives,
    // so it must discard that output itself.
    EXPECT_THAT(written, StartsWith("[\n  {\n    \"row\": 0,"));
}

// The writer keeps its own stack, so depth is bounded by memory, not by the call stack.
TEST(json_writer, WritesVeryDeepTreesWithoutRecursion) {
    // Built from the inside out, with each level moved into the next, so neither recursion nor a
    // copy of the growing tree is needed. nest(1) is a single empty array.
    auto nest = [](size_t depth) {
        Json value = Json::array();
        for (size_t i = 1; i < depth; ++i) {
            Json outer = Json::array();
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        return value;
    };
    // This is far deeper than the 1000 levels the reader takes, so the result is compared with
    // generated text and not read back.
    EXPECT_EQ(canonical_json(nest(100000)), nested_arrays(100000));
    // Level d of n opens with a newline and d + 1 steps and closes with a newline and d steps.
    constexpr size_t n = 2000;
    // Each level d around the innermost pair takes 2 brackets, 2 newlines and 4d + 2 spaces, so 4d
    // + 6 bytes; the sum over d from 0 to n - 2, plus 2 for the inner pair, is this formula. For n
    // = 3 it gives 4 + 12 + 2 = 18, and for n = 2000 it gives 8,000,000.
    EXPECT_EQ(dump_json(nest(n)).size(), 2 * (n - 1) * (n - 2) + 6 * (n - 1) + 2);
}

TEST(json_writer, NumbersIgnoreACommaDecimalLocale) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // The locale belongs to the whole process. The destructor puts "C" back when the test ends, so
    // later tests do not run with a decimal comma.
    struct RestoreC {
        ~RestoreC() { std::setlocale(LC_ALL, "C"); }
    } restore;
    EXPECT_EQ(canonical_json(parse_json("[0.5, 1e-05, 1234567.25, -2]")), "[0.5,1e-05,1234567.25,-2]");
}

// ---- reading ----------------------------------------------------------------------------

TEST(json_reader, KeepsIntegersAndRealsApart) {
    struct Case {
        const char* text;
        Json::value_t type;
        std::string written;
    };
    // A decimal point or an exponent makes a real, even for a whole value such as 1e2. Integers
    // are signed as long as they fit, so only those from 2^63 upwards become unsigned. The integer
    // -0 loses its sign while the real -0.0 keeps it.
    const std::vector<Case> cases = {
        {"1", Json::value_t::number_integer, "1"},
        {"1.0", Json::value_t::number_float, "1.0"},
        {"-0", Json::value_t::number_integer, "0"},
        {"-0.0", Json::value_t::number_float, "-0.0"},
        {"1e2", Json::value_t::number_float, "100.0"},
        {"1e-400", Json::value_t::number_float, "0.0"},  // below the smallest real
        {"-1e-400", Json::value_t::number_float, "-0.0"},
        {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        {"9223372036854775807", Json::value_t::number_integer, "9223372036854775807"},
        {"9223372036854775808", Json::value_t::number_unsigned, "9223372036854775808"},
        {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        {"true", Json::value_t::boolean, "true"},
        {"\"1\"", Json::value_t::string, "\"1\""},
    };
    for (const Case& c : cases) {
        const Json value = parse_json(c.text);
        EXPECT_EQ(value.type(), c.type) << c.text;
        EXPECT_EQ(dump_json(value), c.written) << c.text;
    }
}

// Integers beyond 64 bits were read as the nearest real and saved as 1.2345678901234568e+29:
// every integer now comes back with the digits it was read with, in every form and digest.
TEST(json_reader, IntegersOfAnySizeComeBackAsRead) {
    // The list steps over both ends of the signed and unsigned 64-bit ranges.
    // 295147905179352825857 is 2^68 + 1, which no double holds, so a detour through a real would
    // change its last digit.
    for (const char* text :
         {"9223372036854775807", "-9223372036854775808", "18446744073709551615",
          "18446744073709551616", "-9223372036854775809", "-18446744073709551616",
          "123456789012345678901234567890", "295147905179352825857",
          "-98765432109876543210987654321098765432109876543210"}) {
        SCOPED_TRACE(text);
        const Json value = parse_json(text);
        EXPECT_EQ(dump_json(value), text);
        EXPECT_EQ(canonical_json(Json::array({value})), fmt::format("[{}]", text));
        EXPECT_EQ(dump_json(parse_json(dump_json(Json{{"id", value}}))), dump_json(Json{{"id", value}}));
        EXPECT_EQ(parse_json(text), value);
        // Shown and converted as the number it is.
        EXPECT_EQ(str_of(value), text);
        EXPECT_EQ(repr_of(value), text);
        EXPECT_TRUE(truthy(value));
        double nearest = 0;
        // from_chars rounds the same digits to the nearest double and so serves as a reference;
        // to_float must round likewise, not cut off low digits.
        std::from_chars(text, text + std::strlen(text), nearest);
        EXPECT_EQ(to_float(value), nearest);
    }
    // Both integers round to the same double, so they can differ only if their digits are
    // compared. The next line keeps an integer apart from a string with the same digits.
    EXPECT_NE(parse_json("123456789012345678901234567890"), parse_json("123456789012345678901234567891"));
    EXPECT_NE(parse_json("123456789012345678901234567890"), parse_json("\"123456789012345678901234567890\""));
    // Reals keep their shortest form; other binary values still have no text.
    EXPECT_EQ(dump_json(parse_json("[1.2345678901234568e+29, 1e30]")), "[\n  1.2345678901234568e+29,\n  1e+30\n]");
    // The two bytes spell 12, yet plain binary is still refused: bytes that look like digits do
    // not make an integer.
    EXPECT_THROW(dump_json(Json::binary({'1', '2'})), TypeError);
}

// A repeated key keeps the place of its first appearance and the last value, in objects small
// enough for a linear search and in those large enough for the reader's key index.
TEST(json_reader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    for (int size : {1, 15, 16, 17, 40}) {
        std::string text = "{";
        std::vector<std::pair<std::string, Json>> expected;
        for (int i = 0; i < size; ++i) {
            text += fmt::format("\"k{}\": {}, ", i, i);
            expected.emplace_back(fmt::format("k{}", i), i);
        }
        // For size 15 this repeats k14, k0, k7 and k0 again, so the last, first and middle places
        // are covered and one key occurs three times. For size 1 all four repeats fall on k0.
        for (int i : {size - 1, 0, size / 2, 0}) {
            text += fmt::format("\"k{}\": [{}], ", i, -i);
            expected[static_cast<size_t>(i)].second = Json::array({-i});
        }
        text += "\"last\": null}";
        // A new key after the repeats must still be appended at the end; it also closes the text
        // without a trailing comma.
        expected.emplace_back("last", nullptr);

        const Json value = parse_json(text);
        ASSERT_EQ(value.size(), expected.size()) << text;
        size_t index = 0;
        // Walks the members by position, since the order is part of what is being checked and a
        // lookup by key would not show it.
        for (auto it = value.begin(); it != value.end(); ++it, ++index) {
            EXPECT_EQ(it.key(), expected[index].first) << "size " << size;
            EXPECT_EQ(it.value(), expected[index].second) << "size " << size << ", " << it.key();
        }
    }
}

TEST(json_reader, AcceptsOneByteOrderMark) {
    EXPECT_EQ(parse_json("\xEF\xBB\xBF{\"a\": 1}"), Json({{"a", 1}}));
    EXPECT_EQ(parse_json("\xEF\xBB\xBF [2]"), Json::array({2}));
    // The first mark takes up no column, so the second is reported at column 1, and so is the
    // missing value in the next check.
    EXPECT_EQ(parse_error("\xEF\xBB\xBF\xEF\xBB\xBF{}"),
              "Invalid JSON at line 1, column 1: unexpected byte-order mark.");
    EXPECT_EQ(parse_error("\xEF\xBB\xBF"), "Invalid JSON at line 1, column 1: the text holds no value.");
}

TEST(json_reader, AcceptsOnlyTheThreeNonFiniteNames) {
    const Json value = parse_json("[NaN, Infinity, -Infinity]");
    EXPECT_TRUE(std::isnan(value[0].get<double>()));
    EXPECT_EQ(value[1].get<double>(), kInfinity);
    EXPECT_EQ(value[2].get<double>(), -kInfinity);
    // Each bad word begins at column 5, after "[1, ". The error must point at its start, including
    // any sign, even where a prefix such as Inf agrees with an accepted name.
    for (const char* text : {"[1, Inf]", "[1, -Inf]", "[1, -NaN]", "[1, nan]", "[1, +Infinity]",
                             "[1, Infinit]"}) {
        EXPECT_THAT(parse_error(text), StartsWith("Invalid JSON at line 1, column 5: expected a value"))
            << text;
    }
}

TEST(json_reader, NestingIsLimitedTo1000Levels) {
    EXPECT_EQ(canonical_json(parse_json(nested_arrays(1000))), nested_arrays(1000));
    const char* const too_deep =
        "Invalid JSON at line 1, column 1001: arrays and objects are nested deeper than 1,000 levels.";
    // The column is that of the bracket that goes too deep: 1000 are accepted and the 1001st is
    // refused.
    EXPECT_EQ(parse_error(nested_arrays(1001)), too_deep);

    std::string objects;
    // 999 objects around one empty array make exactly 1000 levels, which shows that both kinds
    // share one count. The extra array around them below makes 1001.
    for (int i = 0; i < 999; ++i) objects += "{\"a\":";
    objects += "[]" + std::string(999, '}');
    EXPECT_NO_THROW(parse_json(objects));
    EXPECT_THAT(parse_error("[" + objects + "]"), HasSubstr("deeper than 1,000 levels"));
    // None of the million brackets is closed, so the depth has to be refused while reading, before
    // the end of the text is reached.
    EXPECT_THAT(parse_error(std::string(1000000, '[')), HasSubstr("deeper than 1,000 levels"));
}

TEST(json_reader, DecodesEscapesAndRefusesLoneSurrogates) {
    // The two surrogates join into one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8.
    EXPECT_EQ(parse_json(R"("\ud83d\ude00 \u00e9\u4e2d \/\b\f\n\r\t\"\\")").get<std::string>(),
              "\xF0\x9F\x98\x80 \xC3\xA9\xE4\xB8\xAD /\b\f\n\r\t\"\\");
    // For a lone low surrogate the column is that of the opening quote of its string, here 8. In
    // the next check an escaped quote and backslash come before the surrogate, and the column must
    // still be that of the key's real opening quote.
    EXPECT_EQ(parse_error(R"(["ab", "x\udc00y"])"),
              "Invalid JSON at line 1, column 8: a string holds a \\u escape of a lone UTF-16 "
              "surrogate, which is no character.");
    EXPECT_EQ(parse_error(R"({"\"\\\udfff": 1})"),
              "Invalid JSON at line 1, column 2: a string holds a \\u escape of a lone UTF-16 "
              "surrogate, which is no character.");
    // A high surrogate without its partner is reported at the escape itself, one column after the
    // opening quote.
    EXPECT_EQ(parse_error(R"(["\ud83d"])"),
              "Invalid JSON at line 1, column 3: a \\u escape of a high surrogate is not followed "
              "by one of a low surrogate.");
}

TEST(json_reader, RefusesInvalidUtf8) {
    // In each text the bad sequence starts right after the opening quote, at column 3. The cases
    // cover a byte that never occurs, sequences cut short, an overlong form, an encoded surrogate,
    // a value above U+10FFFF and a stray continuation byte.
    for (const char* text : {"[\"\xff\"]", "[\"\xc3\"]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]",
                             "[\"\xf4\x90\x80\x80\"]", "[\"\x80\"]", "{\"\xe2\x82\": 1}"}) {
        EXPECT_EQ(parse_error(text), "Invalid JSON at line 1, column 3: invalid UTF-8 byte sequence.")
            << text;
    }
    // Outside a string the same byte is simply not the start of a value, so the message differs.
    EXPECT_EQ(parse_error("[\xff]"), "Invalid JSON at line 1, column 2: expected a value.");
}

TEST(json_reader, ErrorsNameTheProblemAndItsLineAndColumn) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Lines and columns count from 1, a tab is one column, and an error at the end points one past
    // the last character: "[1, 2" has five characters and reports column 6. The range check
    // applies to the whole number, so an exponent of 290 can still be too large after many digits.
    // Texts with a NUL are given a length, because a string made from a plain literal would end
    // there.
    const std::vector<Case> cases = {
        {"", "line 1, column 1: the text holds no value"},
        {" \n\t ", "line 2, column 3: the text holds no value"},
        {"[1, 2", "line 1, column 6: missing a comma or ']' after an array element"},
        {"[1 2]", "line 1, column 4: missing a comma or ']' after an array element"},
        {"{\n  \"a\": 1\n  \"b\": 2\n}", "line 3, column 3: missing a comma or '}' after an object member"},
        {"{\"a\" 1}", "line 1, column 6: missing a colon after a key"},
        {"{\"a\": 1,}", "line 1, column 9: expected a key in double quotes"},
        {"{1: 2}", "line 1, column 2: expected a key in double quotes"},
        {"[1,]", "line 1, column 4: expected a value"},
        {"[\"é中\", x]", "line 1, column 8: expected a value"},  // columns count characters
        {"tru", "line 1, column 1: expected a value"},
        {"{} x", "line 1, column 4: unexpected text after the value"},
        {"\"abc", "line 1, column 5: a string has no closing quotation mark"},
        {"\"a\tb\"", "line 1, column 3: a control character in a string must be escaped"},
        {"\"a\\x\"", "line 1, column 3: invalid escape sequence in a string"},
        {"\"\\u12G4\"", "line 1, column 2: a \\u escape needs four hexadecimal digits"},
        {"[1.]", "line 1, column 4: a number has no digits after its decimal point"},
        {"[1e+]", "line 1, column 5: a number has no digits in its exponent"},
        {"[1e400]", "line 1, column 2: a number is too large for a real"},
        {"[2e308]", "line 1, column 2: a number is too large for a real"},
        {"[100000000000000000000000000000000000e290]", "line 1, column 2: a number is too large for a real"},
        {std::string("{}\0", 3), "line 1, column 3: the text holds a NUL byte"},
        {std::string("[1,\0 2]", 7), "line 1, column 4: the text holds a NUL byte"},
    };
    for (const Case& c : cases) {
        // The table holds only the changing middle of each message; the common start and the final
        // full stop are added here.
        EXPECT_EQ(parse_error(c.text), fmt::format("Invalid JSON at {}.", c.message)) << c.text;
    }
}

// Image text of megabytes is cut out before parsing and put back; whatever it sits in, the
// tree and the messages are those of the whole text.
TEST(json_reader, LongStringsReadAsThemselvesWhereverTheyStand) {
    const std::string plain(3 << 20, 'Q');
    // Together with the next string this tests where a long string ends: here an escape stands
    // directly before the closing quote, and there an escaped quote comes first and must not be
    // taken for the end.
    const std::string with_escape = plain + "\\/";  // the text of a string that ends in "/"
    const std::string with_quote = "\\\"" + plain;   // \" then the plain text
    struct Case {
        std::string text;
        Json expected;
    };
    // The second case holds the same long text twice beside a short one, so each must return to
    // its own place. The last has it as key and as value.
    const std::vector<Case> cases = {
        {"{\"image_data\": \"" + plain + "\", \"n\": 1}", Json{{"image_data", plain}, {"n", 1}}},
        {"[\"" + plain + "\", \"" + plain + "\", \"x\"]", Json::array({plain, plain, "x"})},
        {"[\"" + with_escape + "\"]", Json::array({plain + "/"})},
        {"[\"" + with_quote + "\"]", Json::array({"\"" + plain})},
        {"{\"" + plain + "\": \"" + plain + "\"}", Json{{plain, plain}}},  // a key too
    };
    for (const Case& c : cases) {
        // Only the first 40 characters are shown on failure, as the texts are megabytes long.
        EXPECT_EQ(parse_json(c.text), c.expected) << c.text.substr(0, 40);
    }
    // Errors after, inside and around a long string point where they point in the whole text.
    EXPECT_EQ(parse_error("{\"a\": \"" + plain + "\",\n \"b\": tru}"),
              "Invalid JSON at line 2, column 7: expected a value.");
    EXPECT_EQ(parse_error("[\"" + plain + "\"\n \"x\"]"),
              "Invalid JSON at line 2, column 2: missing a comma or ']' after an array element.");
    EXPECT_EQ(parse_error("\n[\"" + plain), "Invalid JSON at line 2, column " +
                                                 std::to_string(plain.size() + 3) +
                                                 ": a string has no closing quotation mark.");
}

}  // namespace
}  // namespace quorrin
