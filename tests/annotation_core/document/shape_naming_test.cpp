#include "annotation_core/document/shape_naming.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorrin {
namespace {

TEST(ExtractHashSpec, SplitsAtTheFirstRunOfHashes) {
    struct Case {
        std::string pattern;
        HashSpec expected;
    };
    const std::vector<Case> cases = {
        {"Zone###-A", {"Zone", 3, "-A"}},
        {"A#-#", {"A", 1, "-#"}},
        {"#", {"", 1, ""}},
        {"Shape", {"Shape", 0, ""}},
        {"", {"", 0, ""}},
        {"Zellé_##ü", {"Zellé_", 2, "ü"}},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_hash_spec(c.pattern), c.expected) << c.pattern;
}

TEST(ApplyNamingPattern, PadsTheNumberIntoTheHashRunOrAppendsIt) {
    struct Case {
        std::string pattern;
        long long number;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"P###", 5, "P005"},
        {"P#", 1234, "P1234"},  // a longer number is not cut
        {"P#", 12, "P12"},
        {"Zone###-A", 7, "Zone007-A"},
        {"Shape", 3, "Shape3"},
        {"", 3, "3"},
        {"A#-#", 2, "A#-#"},  // separate runs: no place for two digits
        {"##x##", 2, "##x##"},
        {"Zellé_##ü", 4, "Zellé_04ü"},
        {"P###", -5, "P-05"},
        {"P#", std::numeric_limits<long long>::max(), "P9223372036854775807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_naming_pattern(c.pattern, c.number), c.expected)
            << c.pattern << " " << c.number;
    }
}

TEST(NextCounterFromExisting, TakesTheLargestMatchingNumberThenFallsBack) {
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
        std::size_t shape_count;
        long long expected;
    };
    const std::vector<Case> cases = {
        // At least as many digits as the run, prefix and suffix exact.
        {"Zone###-A", {"Zone007-A", "Zone12-A"}, 2, 8},
        {"Zone###-A", {"Zone0123-A", "Zone007-B", "zone999-A", "Zone999-A "}, 4, 124},
        {"P#", {"P1", "P10", "Poly40"}, 3, 11},  // old names count only when nothing matched
        {"P#", {"P0009"}, 1, 10},
        {"P#1", {"P1231"}, 1, 124},  // a suffix that is itself a digit
        // Nothing matches the pattern: "Poly" names in any case, white space before digits.
        {"Zone###-A", {"Poly3", "Zone7"}, 2, 4},
        {"P#", {"POLY7", "poly\t12", "Poly 3", "Polyx30", "Poly", "Poly 31a", " Poly50"}, 7, 13},
        {"Shape", {"Shape9", "Poly2"}, 2, 3},  // without "#" only the old names count
        // Nothing matches at all: one more than the shape count.
        {"P#", {"a", "b", "c", "d"}, 4, 5},
        {"P#-A", {"P-A", "xP5-A", "P5-A\n"}, 3, 4},
        {"P#", {"P٣"}, 1, 2},  // only ASCII digits are digits
        {"Zellé_#", {"Zellé_12", "Zelle_40"}, 2, 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_counter_from_existing(c.pattern, c.names, c.shape_count), c.expected)
            << c.pattern << " with " << c.names.size() << " names";
    }
}

TEST(NextCounterFromExisting, WithoutNamesOrShapesGivesTheFallbackStart) {
    EXPECT_EQ(next_counter_from_existing("P#", {}, 0), 1);
    EXPECT_EQ(next_counter_from_existing("P#", {}, 0, 7), 7);
    EXPECT_EQ(next_counter_from_existing("P#", {"x"}, 0, 7), 7);
    EXPECT_EQ(next_counter_from_existing("P#", {}, 3, 7), 4);
}

TEST(NextCounterFromExisting, LeavesOutNumbersWhoseSuccessorWouldOverflow) {
    constexpr long long kMax = std::numeric_limits<long long>::max();
    EXPECT_EQ(next_counter_from_existing("P#", {"P9223372036854775806"}, 1), kMax);
    EXPECT_EQ(next_counter_from_existing("P#", {"P9223372036854775807", "P41"}, 2), 42);
    EXPECT_EQ(next_counter_from_existing("P#", {std::string("P") + std::string(40, '9')}, 1), 2);
    EXPECT_EQ(next_counter_from_existing("P#", {"P99999999999999999999", "Poly8"}, 2), 9);
}

}  // namespace
}  // namespace quorrin
