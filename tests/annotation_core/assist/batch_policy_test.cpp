/*
 * Checks which proposals of a batch are confident enough to be accepted. Per-class limits given as
 * JSON are first converted to a map from class index to percent, and that map then overrides the
 * global limit for proposals suggested for those classes. Confidences are fractions while limits
 * are percentages, so 0.7 is measured against 70.
 */
#include "annotation_core/assist/batch_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

AnalyzedObjectProposal policy_analysis(double confidence, long long suggested = -1) {
    AnalyzedObjectProposal a;
    a.proposal.points = {{0, 0}, {10, 0}, {10, 10}};
    a.proposal.confidence = confidence;
    a.suggested_class_id = suggested;
    return a;
}

// Turns either result into one text, so a single table covers thresholds and refusals. The entries
// come out in index order, with six decimals from std::to_string.
std::string policy_outcome(const std::function<ClassThresholds()>& call) {
    try {
        std::string text;
        for (const auto& [index, percent] : call()) {
            text += std::to_string(index) + "=" + std::to_string(percent) + " ";
        }
        return text;
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(BatchPolicy, ClassThresholdsAreConvertedOrRefusedAsAWhole) {
    const std::string range = "error: Class confidence thresholds must be between 0 and 100 percent.";
    struct Case {
        const char* given;
        std::string expected;
    };
    // One bad entry refuses the whole map, as with 50 beside 100.01. NaN gets the range message,
    // and keys must be whole-number text, so "1.0" fails.
    const Case cases[] = {
        {"null", ""},
        {"{}", ""},
        {R"({"1": "60.5", "-1": 0, "3": 100})", "-1=0.000000 1=60.500000 3=100.000000 "},
        {R"({"1": 50, "2": 100.01})", range},
        {R"({"2": -0.5})", range},
        {R"({"2": NaN})", range},
        {R"({"one": 50})", "error: A class threshold's class must be a whole number, not 'one'."},
        {R"({"1.0": 50})", "error: A class threshold's class must be a whole number, not '1.0'."},
        {R"({"1": "high"})", "error: The threshold of class 1 must be a number, not 'high'."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(policy_outcome([&] { return normalized_class_thresholds(J(c.given)); }), c.expected)
            << c.given;
    }
}

TEST(BatchPolicy, EligibilityUsesTheSuggestedClassThresholdAndTheExactBoundary) {
    const std::vector<AnalyzedObjectProposal> analyses = {policy_analysis(0.7), policy_analysis(0.699),
                                                          policy_analysis(0.5, 1), policy_analysis(0.9, 2),
                                                          policy_analysis(0.45, 1)};
    EXPECT_EQ(eligible_proposal_indices(analyses, 70.0), (std::set<std::size_t>{0, 3}));
    // Analysis 1 has no class and 69.9 passes 69.8; analysis 2 meets its limit of 50 exactly;
    // analysis 3 has class 2, which is not listed, and falls back to 70; analysis 4 fails with 45
    // against 50.
    const ClassThresholds per_class = {{1, 50.0}, {-1, 69.8}};
    EXPECT_EQ(eligible_proposal_indices(analyses, 70.0, per_class),
              (std::set<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(effective_confidence_threshold(analyses[3], 70.0, per_class), 70.0);
    // The per-item count of an analysis follows the global threshold alone.
    EXPECT_EQ(eligible_count(analyses, 70.0), 2);
    EXPECT_EQ(eligible_count(analyses, 0.0), 5);
}

}  // namespace
}  // namespace quorrin
