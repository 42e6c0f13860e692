/*
 * Checks how JSON values are judged, parsed, printed, rounded and divided, mainly by holding the
 * results against those of a real Python interpreter. The comparison tests collect one line of
 * text per input, build a script from a shared prelude plus the same inputs written as Python
 * source, run it, and match the two outputs by position. Both sides must therefore handle the
 * inputs in the same order and give exactly one line for each. Fixed tables cover what Python
 * cannot settle, such as 64-bit limits and error types. The last test switches the process-wide C
 * locale and puts it back when it ends.
 */
#include "annotation_core/json/value_semantics.h"

#include <gmock/gmock.h>
#include <charconv>
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A final newline adds no extra entry, while blank lines in the middle are kept: "a\n\nb\n" gives
// "a", "" and "b". The line counts in expect_same_lines rely on this.
std::vector<std::string> value_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares our answers with Python's line by line, naming the input of each mismatch.
void expect_same_lines(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& ours, const std::string& python_output) {
    std::vector<std::string> theirs = value_lines(python_output);
    // A failed ASSERT leaves this helper but not the test that called it, so checks placed after
    // the call still run.
    ASSERT_EQ(ours.size(), inputs.size());
    // Guards the indexing below. A wrong count cannot be pinned to one input, so the whole Python
    // output is shown instead.
    ASSERT_EQ(theirs.size(), inputs.size()) << python_output;
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(ours[i], theirs[i]) << "input: " << inputs[i];
    }
}

// Doubles travel to Python as their bit patterns, so nothing is lost on the way.
std::string bits_of(double value) {
    // Padding to 16 digits matches '%016x' in the Python prelude, so the two texts can be compared
    // directly. 1.0 becomes 3ff0000000000000 and -0.0 becomes 8000000000000000, which keeps the
    // sign of zero visible.
    return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(value));
}

// d rebuilds a double from the integer that bits_of wrote, and bits turns one back into the same
// 16 digits. All NaNs collapse to 'nan', because their sign and payload bits are not part of the
// comparison. out writes UTF-8 bytes straight to the buffer, so neither the console encoding nor
// newline translation can alter a line. The text ends with a newline so that a loop can be
// appended directly.
const char* kPythonPrelude = R"(import struct, sys
def d(bits): return struct.unpack('<d', struct.pack('<Q', bits))[0]
def bits(v): return 'nan' if v != v else '%016x' % struct.unpack('<Q', struct.pack('<d', v))[0]
def out(text): sys.stdout.buffer.write(text.encode('utf-8') + b'\n')
)";

// The comma left after the last item is legal in a Python list, and an empty vector gives "[]".
std::string python_list_of_texts(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const auto& text : texts) out += oracle::python_literal(text) + ", ";
    return out + "]";
}

// The items call d, so the script must begin with kPythonPrelude. 1.0 is written as
// d(0x3ff0000000000000).
std::string python_list_of_doubles(const std::vector<double>& values) {
    std::string out = "[";
    for (double v : values) out += "d(0x" + bits_of(v) + "), ";
    return out + "]";
}

// ---- truthiness -------------------------------------------------------------------------

TEST(Truthy, EmptyAndZeroValuesAreFalse) {
    // Containers and texts are judged by being empty, not by their content: [0], {"k": null}, "0"
    // and "false" are all true. NaN is true because it does not equal zero. 0, 0u and 0.0 are
    // separate cases since JSON numbers can be held as signed, unsigned or real.
    const std::vector<std::pair<Json, bool>> cases = {
        {nullptr, false},        {false, false},         {true, true},
        {0, false},              {0u, false},            {0.0, false},
        {-0.0, false},           {1, true},              {-1, true},
        {0.5, true},             {kNan, true},           {"", false},
        {"false", true},         {"0", true},            {" ", true},
        {Json::array(), false},  {Json::array({0}), true}, {Json::object(), false},
        {Json::object({{"k", nullptr}}), true}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(truthy(value), expected) << value.dump();
    }
}

// ---- numbers from text ------------------------------------------------------------------

const std::vector<std::string> kNumberTexts = {
    " 12 ", "1_000", "1__0", "_1", "1_", "1.5", "-0", "+3", "+-3", "--3", "-+3", "007", "0_7",
    "inf", "-Infinity", "nAn", "+inf", "infinit", "1e5", "1E-5", "1e+05", "1e", "e5", ".", ".5",
    "5.", "-.5e1", "1_000.000_1", "1._5", "1_.5", "1e1_0", "1e_5", "\u00a012\u3000",
    "\t3\n\x0b", "\u200b5", "", "   ", "-", "0x10", "1,5", "1 2", "12abc",
    "1e500", "-1e500", "1e-400", "1e-310", "2e-324",
    "0." + std::string(400, '0') + "1", "1" + std::string(400, '0') + "e-5",
    "9223372036854775807", "-9223372036854775808", "1e3", "nan(1)"};

// Underscores count only between two digits, so "1_000" parses but "1__0" and "1_" do not. Values
// out of range are not errors: "1e500" becomes infinity and "1e-400" becomes zero.
TEST(ParseFloatText, SameAsPythonFloat) {
    std::vector<std::string> ours;
    for (const auto& text : kNumberTexts) {
        auto value = parse_float_text(text);
        // Comparing bit patterns catches an error in the last bit and a lost minus on "-0", which
        // comparing values or short decimals could hide. NaN is named first, in the same way as
        // the prelude's bits does it.
        ours.push_back(!value ? "ERR" : std::isnan(*value) ? "nan" : bits_of(*value));
    }
    std::string script = std::string(kPythonPrelude) + "for t in " +
                         python_list_of_texts(kNumberTexts) + R"(:
    try: out(bits(float(t)))
    except ValueError: out('ERR')
)";
    expect_same_lines(kNumberTexts, ours, oracle::run_python(script));
}

// Uses the same texts as the float test, so real-number forms such as "1.5", "1e3" and "inf" must
// give ERR here. Any whole number added to kNumberTexts must fit in 64 signed bits, because
// Python's int has no limit and would print digits where parse_int_text refuses.
TEST(ParseIntText, SameAsPythonInt) {
    std::vector<std::string> ours;
    for (const auto& text : kNumberTexts) {
        auto value = parse_int_text(text);
        ours.push_back(value ? std::to_string(*value) : "ERR");
    }
    std::string script = std::string(kPythonPrelude) + "for t in " +
                         python_list_of_texts(kNumberTexts) + R"(:
    try: out(str(int(t)))
    except ValueError: out('ERR')
)";
    expect_same_lines(kNumberTexts, ours, oracle::run_python(script));
}

// One past each end of the signed range. Python accepts both texts, which is why they are checked
// here and not through the oracle.
TEST(ParseIntText, RefusesWhatDoesNotFitSixtyFourBits) {
    EXPECT_FALSE(parse_int_text("9223372036854775808"));
    EXPECT_FALSE(parse_int_text("-9223372036854775809"));
}

TEST(ToNumber, ConvertsValuesOfEachKind) {
    EXPECT_EQ(to_float(true), 1.0);
    EXPECT_EQ(to_float(3), 3.0);
    EXPECT_EQ(to_float(" 2.5 "), 2.5);
    EXPECT_EQ(to_int(false), 0);
    EXPECT_EQ(to_int(2.9), 2);
    EXPECT_EQ(to_int(-2.9), -2);  // cut toward zero, not floored
    EXPECT_EQ(to_int(" +3 "), 3);
    // This double is exactly -2^63, the lowest value that fits, so the lower bound must be
    // inclusive.
    EXPECT_EQ(to_int(-9.2233720368547758e18), std::numeric_limits<long long>::min());
    // Half of the unsigned maximum is 2^63 - 1. The value is passed as unsigned, so the range
    // check has to go by size and not by the stored kind.
    EXPECT_EQ(to_int(std::numeric_limits<unsigned long long>::max() / 2),
              std::numeric_limits<long long>::max());
}

TEST(ToNumber, RefusesWithValueErrorNamingTheValue) {
    // The text "1.5" is refused although the number 2.9 is cut to 2, since text must itself have
    // the form of an integer. 9.3e18 lies just above 2^63, about 9.22e18, and 18446744073709551615
    // is 2^64 - 1. try_to_int must refuse the same values with an empty result instead of an
    // exception.
    for (const Json& bad : {Json("1.5"), Json("abc"), Json(kInf), Json(kNan), Json(9.3e18),
                            Json(nullptr), Json::array(), Json(18446744073709551615u)}) {
        EXPECT_THROW(to_int(bad), ValueError) << bad.dump();
        EXPECT_FALSE(try_to_int(bad)) << bad.dump();
    }
    for (const Json& bad : {Json("abc"), Json(""), Json(nullptr), Json::object()}) {
        EXPECT_THROW(to_float(bad), ValueError) << bad.dump();
    }
    // Caught by hand because the message is examined too: it has to show the rejected text in
    // quotes. FAIL covers the case where nothing is thrown.
    try {
        to_float("1,5");
        FAIL() << "no error";
    } catch (const ValueError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("'1,5'"));
    }
}

// ---- text forms of values ---------------------------------------------------------------

std::vector<double> repr_sample() {
    // Picked for the edges of the format: both sides of 1e-4 and 1e16, where the notation changes,
    // the smallest subnormal and the largest finite double, and signed zeros. 9007199254740993.0
    // is 2^53 + 1, which no double can hold, so the stored value is 9007199254740992.
    std::vector<double> values = {0.0, -0.0, 1.0, -1.5, 100.0, 0.1, 0.1 + 0.2, 1e-4,
                                  9.999999999999999e-05, 1e-05, 1.5e-07, 1e16, 1e15 + 0.3,
                                  9999999999999998.0, 123456789.125, 1e22, 1e23, 2.0e-308,
                                  5e-324, std::numeric_limits<double>::max(), 9007199254740993.0,
                                  1.0 / 3.0, 2.675, kInf, -kInf, kNan};
    // Random bit patterns cover every exponent; a few thousand keep the test quick.
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 3000; ++i) {
        double v = std::bit_cast<double>(random());
        // Patterns with every exponent bit set are infinities or NaNs. They are dropped here
        // because the fixed list already has them.
        if (std::isfinite(v)) values.push_back(v);
    }
    // Values near the switch between fixed and exponent form.
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    // One value for each power of ten from 1e-7 to 1e18. A mantissa of 3.2 gives 0.00032 at e = -4
    // but 3.2e-05 at e = -5.
    for (int e = -7; e <= 18; ++e) values.push_back(mantissa(random) * std::pow(10.0, e));
    return values;
}

TEST(FloatRepr, SameAsPythonRepr) {
    std::vector<double> values = repr_sample();
    std::vector<std::string> inputs;
    std::vector<std::string> ours;
    for (double v : values) {
        // The label is the bit pattern, so a failure still identifies the exact double when
        // float_repr itself is wrong.
        inputs.push_back(bits_of(v));
        ours.push_back(float_repr(v));
    }
    std::string script = std::string(kPythonPrelude) + "for v in " +
                         python_list_of_doubles(values) + ":\n    out(repr(v))\n";
    expect_same_lines(inputs, ours, oracle::run_python(script));
}

TEST(StrAndRepr, ScalarsListsAndMappings) {
    struct Case {
        Json value;
        std::string str;
        std::string repr;
    };
    // The two forms differ only for a text at the top level; inside a list or mapping, text is
    // quoted in both. Double quotes are chosen when the text has an apostrophe but no double
    // quote; with both present, single quotes are used and the apostrophe is escaped. Mappings
    // keep the order in which keys were given, so 'k' stays before 'a'.
    const std::vector<Case> cases = {
        {true, "True", "True"},
        {false, "False", "False"},
        {nullptr, "None", "None"},
        {-7, "-7", "-7"},
        {18446744073709551615u, "18446744073709551615", "18446744073709551615"},
        {1.0, "1.0", "1.0"},
        {1e-05, "1e-05", "1e-05"},
        {1e16, "1e+16", "1e+16"},
        {kNan, "nan", "nan"},
        {"Q", "Q", "'Q'"},
        {"it's", "it's", "\"it's\""},
        {"a'b\"c", "a'b\"c", "'a\\'b\"c'"},
        {Json::array({"Q", "R"}), "['Q', 'R']", "['Q', 'R']"},
        {Json::array({1, Json::array({true, nullptr}), 2.5}), "[1, [True, None], 2.5]",
         "[1, [True, None], 2.5]"},
        {Json::object({{"k", 1.5}, {"a", "x"}}), "{'k': 1.5, 'a': 'x'}",
         "{'k': 1.5, 'a': 'x'}"},
        {Json::array(), "[]", "[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str_of(c.value), c.str) << c.value.dump();
        EXPECT_EQ(repr_of(c.value), c.repr) << c.value.dump();
    }
}

// ---- Unicode text -----------------------------------------------------------------------

const std::vector<std::string> kTexts = {
    "",
    "plain",
    "it's",
    "say \"hi\"",
    "both ' and \"",
    "back\\slash",
    "line\nfeed\r\ttab",
    "\x01\x1f\x7f",
    "\u00a0nbsp\u00a0",
    "\u3000ideographic\u3000",
    "\u2028line\u2029para\u0085",
    "\u200bzero width\u200b",
    "soft\u00adhyphen\ufeff",
    "\t\n a b \r\x0b\x0c",
    "\x1c\x1fx\x1e",
    "\u180ex",
    "caf\u00e9 \u884c\u4eba \xf0\x9f\x9a\x97",
    "e\u0301",
    "\ue000private",
    "\u0378unassigned",
    "hello world",
    "HELLO wORLD",
    "they're bill's friends",
    "1st place_2nd",
    "x-ray \u00e9lan",
    "stra\u00dfe STRASSE",
    "\u00dfa",
    "\ufb01sh",
    "\u01c6emal \u01c4EMAL",
    "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3.",
    "\u03a3\u03a3",
    "\u0130STANBUL",
    "\u1f88",
};

TEST(UnicodeText, SameAsPythonStripTitleCasefoldAndRepr) {
    std::vector<std::string> ours;
    for (const auto& text : kTexts) {
        // The repr form escapes line breaks, so a text such as "line\nfeed" stays on one output
        // line and cannot shift the lines after it. The four forms must come in the same order as
        // in the Python tuple below. For "it's" the line is "it's" "It'S" "it's" "it's", with the
        // double quotes included.
        ours.push_back(repr_of_text(strip(text)) + " " + repr_of_text(title_case(text)) + " " +
                       repr_of_text(casefold(text)) + " " + repr_of_text(text));
    }
    std::string script = std::string(kPythonPrelude) + "for t in " +
                         python_list_of_texts(kTexts) + R"(:
    out(' '.join(repr(x) for x in (t.strip(), t.title(), t.casefold(), t)))
)";
    expect_same_lines(kTexts, ours, oracle::run_python(script));
}

// Capitalizing changes the first character and lowers the rest. Unlike title_case, it does not
// start a new word after an underscore, as the two fixed cases at the end show.
TEST(UnicodeText, CapitalizeSameAsPython) {
    std::vector<std::string> ours;
    for (const auto& text : kTexts) ours.push_back(repr_of_text(capitalize(text)));
    const std::string script = std::string(kPythonPrelude) + "for t in " +
                               python_list_of_texts(kTexts) + R"(:
    out(repr(t.capitalize()))
)";
    expect_same_lines(kTexts, ours, oracle::run_python(script));
    EXPECT_EQ(capitalize("three_point_curve"), "Three_point_curve");
    EXPECT_EQ(capitalize("POLYGON"), "Polygon");
}

TEST(UnicodeText, UpperSameAsPython) {
    std::vector<std::string> ours;
    for (const auto& text : kTexts) ours.push_back(repr_of_text(upper(text)));
    const std::string script = std::string(kPythonPrelude) + "for t in " +
                               python_list_of_texts(kTexts) + R"(:
    out(repr(t.upper()))
)";
    expect_same_lines(kTexts, ours, oracle::run_python(script));
    EXPECT_EQ(upper("missing"), "MISSING");
}

TEST(UnicodeText, KnownForms) {
    EXPECT_EQ(casefold("Stra\u00dfe"), "strasse");
    EXPECT_EQ(casefold("STRASSE"), casefold("stra\u00dfe"));
    EXPECT_EQ(strip("\u00a0\t Car \u3000\n"), "Car");
    EXPECT_EQ(strip("\u200bCar"), "\u200bCar");  // zero width space is not white space
    EXPECT_EQ(title_case("traffic light_red"), "Traffic Light_Red");
    EXPECT_EQ(lower("\u00c9COLE"), "\u00e9cole");
}

// ---- rounding and division --------------------------------------------------------------

TEST(JoinSorted, EveryNameAfterTheFirstGetsASeparator) {
    struct Case { std::vector<std::string> names; std::string text; };
    const Case cases[] = {
        {{}, ""},
        {{"zeta", "alpha"}, "alpha, zeta"},
        {{"a", ""}, ", a"},  // an empty key sorts first and must not swallow the separator
        {{"", ""}, ", "},
    };
    // Duplicates are kept, so two empty names still produce one separator. Deciding on a separator
    // by whether the output is still empty would turn {"a", ""} into "a" instead of ", a".
    for (const Case& c : cases) EXPECT_EQ(join_sorted(c.names), c.text);
}

TEST(RoundHalfEven, TiesGoToEven) {
    // Two cases defeat the shortcut floor(x + 0.5). 0.49999999999999994 is the largest double
    // below one half, and adding 0.5 to it rounds up to 1.0. 4503599627370497 is 2^52 + 1, where
    // doubles have no fraction left, and adding 0.5 would move it to the next even number.
    const std::vector<std::pair<double, double>> cases = {
        {0.5, 0.0},   {1.5, 2.0},   {2.5, 2.0},   {3.5, 4.0},
        {-0.5, -0.0}, {-1.5, -2.0}, {-2.5, -2.0}, {0.49999999999999994, 0.0},
        {2.4, 2.0},   {2.6, 3.0},   {4503599627370497.0, 4503599627370497.0}};
    for (auto [value, expected] : cases) {
        double rounded = round_half_even(value);
        EXPECT_EQ(rounded, expected) << value;
        // -0.0 equals 0.0 under ==, so the sign needs its own check: -0.5 must round to -0.0.
        EXPECT_EQ(std::signbit(rounded), std::signbit(expected)) << value;
    }
    EXPECT_TRUE(std::isnan(round_half_even(kNan)));
    EXPECT_EQ(round_half_even(-kInf), -kInf);
}

TEST(RoundNdigits, RoundsTheExactBinaryValue) {
    // 2.675 is stored as 2.67499999..., so it goes down; 0.125 and 0.375 are exact ties.
    EXPECT_EQ(round_ndigits(2.675, 2), 2.67);
    EXPECT_EQ(round_ndigits(0.125, 2), 0.12);
    EXPECT_EQ(round_ndigits(0.375, 2), 0.38);
    EXPECT_EQ(round_ndigits(2.5, 0), 2.0);
    EXPECT_TRUE(std::signbit(round_ndigits(-0.4, 0)));
}

// The quick path for values clearly off a half gives exactly what rounding the decimal text of
// the exact binary value gives, on values near halves and near whole numbers too.
TEST(RoundNdigits, QuickPathAgreesWithTheTextConversion) {
    // The reference answer: print the value with ndigits decimals, which rounds its exact binary
    // value, then read the text back. The buffer is ample for the values used below, which stay
    // under about 1e6 with at most 15 decimals.
    const auto by_text = [](double value, int ndigits) {
        char buffer[512];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::fixed, ndigits);
        double result = value;
        std::from_chars(buffer, end, result);
        return result;
    };
    std::mt19937_64 random(28);
    // Draws the exponent, not the value, so each power of ten from 1e-7 up to 1e6 gets an equal
    // share. Drawing values directly would leave almost no small ones.
    std::uniform_real_distribution<double> magnitude(-7, 6);
    std::uniform_int_distribution<int> digits(0, 15);
    for (int i = 0; i < 200000; ++i) {
        const int ndigits = digits(random);
        double value = std::pow(10.0, magnitude(random)) * (i % 2 ? -1 : 1);
        if (i % 3 == 0) {
            // Just beside a half or a whole number of the last digit.
            const double step = std::pow(10.0, -ndigits);
            // If i = 0 draws 1.2345 with 2 digits, step is 0.01, the quotient is cut to 123, 0.5
            // is added, and the value becomes about 1.235.
            value = (std::trunc(value / step) + (i % 6 == 0 ? 0.5 : 0.0)) * step;
            // Moves to the neighbouring double, up or down. This close to a half, a quick path
            // that trusts its scaled product too far would pick the wrong side.
            value = std::nextafter(value, i % 4 == 0 ? 1e300 : -1e300);
        }
        const double quick = round_ndigits(value, ndigits);
        const double text = by_text(value, ndigits);
        // Stops at the first mismatch instead of reporting up to 200000 of them. Bits are compared
        // so that a lost sign counts: -0.001 to 2 digits must be -0.0.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(quick), std::bit_cast<std::uint64_t>(text))
            << fmt::format("{:.17g} to {} digits", value, ndigits);
    }
}

TEST(RoundNdigits, SameAsPythonRound) {
    // Negative places round to the left of the point, and ties there go to even too: 1250 to -2
    // places is 1200, while 1350 is 1400. Places such as 400 and -400 lie far outside a double's
    // digits and must leave the value alone or reduce it to a zero that keeps its sign.
    std::vector<std::pair<double, int>> cases = {
        {2.675, 2},   {0.125, 2},   {0.375, 2},  {1.005, 2},      {-0.5, 0},    {0.5, 0},
        {1234.5678, -2}, {1250.0, -2}, {1350.0, -2}, {-1250.0, -2}, {25.0, -1}, {15.0, -1},
        {1e300, 2},   {5e-324, 330}, {5e-324, 320}, {1.5, 400},   {123.456, -400},
        {-123.456, -400}, {kInf, 2},  {kNan, 3},   {0.1 + 0.2, 15}, {-2.5e-7, 6}};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> power(-6, 12);
    std::uniform_int_distribution<int> places(-6, 12);
    for (int i = 0; i < 600; ++i) {
        cases.push_back({unit(random) * std::pow(10.0, power(random)), places(random)});
    }
    // Halves at every scale are the cases where the rounding rule shows.
    for (int i = 0; i < 200; ++i) {
        int n = places(random);
        // Builds k + 0.5 units of the last kept place. With k = 12 and n = -2 this is 12.5 * 100 =
        // 1250, an exact tie. For positive n the power of ten is itself inexact, so the result may
        // fall slightly to either side, and the stored binary value decides.
        double half = (std::floor(unit(random) * 1000.0) + 0.5) * std::pow(10.0, -n);
        cases.push_back({half, n});
    }
    std::vector<std::string> inputs;
    std::vector<std::string> ours;
    std::string script = std::string(kPythonPrelude) + "for v, n in [";
    for (auto [value, n] : cases) {
        inputs.push_back(fmt::format("round({}, {})", float_repr(value), n));
        // Comparing repr texts is as strict as comparing bits for finite values, since the
        // shortest form that reads back exactly is different for each double and shows the sign of
        // zero.
        ours.push_back(float_repr(round_ndigits(value, n)));
        script += fmt::format("(d(0x{}), {}), ", bits_of(value), n);
    }
    // n is passed even when it is 0, because Python's round without it returns an int, which would
    // print without ".0".
    script += "]:\n    out(repr(round(v, n)))\n";
    expect_same_lines(inputs, ours, oracle::run_python(script));
}

TEST(FloorDivision, KnownQuotientsAndRemainders) {
    struct Case {
        long long a, b, quotient, remainder;
    };
    // The quotient is floored and the remainder takes the sign of the divisor, so a = b * quotient
    // + remainder holds: -7 = 2 * -4 + 1. The built-in C++ operators cut toward zero and would
    // give -3 and -1.
    for (auto c : {Case{-7, 2, -4, 1}, Case{7, -2, -4, -1}, Case{7, 2, 3, 1}, Case{-7, -2, 3, -1},
                   Case{6, -3, -2, 0}, Case{0, 5, 0, 0}}) {
        EXPECT_EQ(floor_div(c.a, c.b), c.quotient) << c.a << " // " << c.b;
        EXPECT_EQ(floor_mod(c.a, c.b), c.remainder) << c.a << " % " << c.b;
        // The casts select the overloads for reals. The operands are small whole numbers, so the
        // results are exact. A zero remainder may be -0.0 here and still pass; the comparison with
        // Python below does see that sign.
        EXPECT_EQ(floor_div(double(c.a), double(c.b)), double(c.quotient));
        EXPECT_EQ(floor_mod(double(c.a), double(c.b)), double(c.remainder));
    }
    // Division by zero is tested apart from the oracle, since Python raises its own
    // ZeroDivisionError, which would end the script early. A divisor of -0.0 counts as zero as
    // well.
    EXPECT_THROW(floor_div(1LL, 0LL), ValueError);
    EXPECT_THROW(floor_mod(1LL, 0LL), ValueError);
    EXPECT_THROW(floor_div(1.0, 0.0), ValueError);
    EXPECT_THROW(floor_mod(1.0, -0.0), ValueError);
}

TEST(FloorDivision, RealsSameAsPython) {
    // 1.0 // 0.1 is 9.0 and not 10.0, because the stored 0.1 is slightly more than a tenth;
    // flooring the rounded quotient 1.0 / 0.1 would be wrong. With an infinite divisor of the
    // opposite sign the quotient is -1.0 and the remainder is that infinity. The zero cases check
    // which sign the results carry.
    const std::vector<std::pair<double, double>> cases = {
        {-7.0, 2.0}, {7.0, -2.0}, {1.0, 0.1},   {-1.0, 0.1}, {-4.0, 2.0},  {4.0, -2.0},
        {0.0, -1.0}, {-0.0, 1.0}, {1.0, kInf},  {-1.0, kInf}, {1.0, -kInf}, {5.5, 1.5},
        {-5.5, 1.5}, {1e300, 1e-300}, {0.3, 0.1}, {kInf, 2.0}, {-7.5, -2.0}};
    std::vector<std::string> inputs;
    std::vector<std::string> ours;
    std::string script = std::string(kPythonPrelude) + "for a, b in [";
    for (auto [a, b] : cases) {
        inputs.push_back(fmt::format("{} // {}", float_repr(a), float_repr(b)));
        ours.push_back(float_repr(floor_div(a, b)) + " " + float_repr(floor_mod(a, b)));
        script += fmt::format("(d(0x{}), d(0x{})), ", bits_of(a), bits_of(b));
    }
    script += "]:\n    out(repr(a // b) + ' ' + repr(a % b))\n";
    expect_same_lines(inputs, ours, oracle::run_python(script));
}

// ---- locale independence ----------------------------------------------------------------

// Qt sets the user's locale at start; number text must not follow it.
TEST(CommaDecimalLocale, NumberTextStaysWithThePoint) {
    // A null result means the locale was left as it was, so skipping here needs no restoring.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    // Restores through a destructor because a failed ASSERT below returns early, and the comma
    // locale would then leak into tests run later in the same process.
    struct RestoreC {
        ~RestoreC() { std::setlocale(LC_ALL, "C"); }
    } restore;
    // Confirms that the locale really uses a comma. Without this, the checks below could pass
    // without testing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(float_repr(1.5), "1.5");
    EXPECT_EQ(float_repr(1e-05), "1e-05");
    EXPECT_EQ(float_repr(1234567.25), "1234567.25");
    EXPECT_EQ(str_of(Json::array({0.25, 2})), "[0.25, 2]");
    EXPECT_EQ(parse_float_text("1.5"), 1.5);
    // Refusing the comma matters as much as accepting the point: a parser that followed the locale
    // would read this as 1.5.
    EXPECT_EQ(parse_float_text("1,5"), std::nullopt);
    EXPECT_EQ(to_float(" -2.25e1 "), -22.5);
    EXPECT_EQ(parse_int_text("1_000"), 1000);
    // Rounding is repeated here because a conversion through decimal text would be exposed to the
    // locale's decimal sign.
    EXPECT_EQ(round_ndigits(2.5, 0), 2.0);
    EXPECT_EQ(round_ndigits(2.675, 2), 2.67);
    EXPECT_EQ(round_ndigits(0.375, 2), 0.38);
    EXPECT_EQ(round_ndigits(1250.0, -2), 1200.0);
    // LC_ALL also changes character classification, so case folding and stripping of non-ASCII
    // text are checked too.
    EXPECT_EQ(casefold("Stra\u00dfe"), "strasse");
    EXPECT_EQ(strip("\u00a0x\u3000"), "x");
}

}  // namespace
}  // namespace quorrin
