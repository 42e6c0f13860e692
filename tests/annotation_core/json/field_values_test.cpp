/*
 * Feeds stored JSON with one unconvertible field to the loaders and compares the exact refusal
 * text. Each row of the table pairs a reader with a JSON fragment; the reader sets that fragment
 * into a small enclosing document and calls the production function that loads it. The result of
 * the load is thrown away, since what counts is whether a ValueError comes out and what it says.
 * field_refusal turns either outcome into a string, so refused and accepted values share one
 * comparison.
 */
#include "annotation_core/json/field_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/assist/review_sessions.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/quality_rules.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// The refusal a reader gives for `stored`, or "accepted".
std::string field_refusal(const std::function<void(const Json&)>& reader, const Json& stored) {
    // Only ValueError is turned into text. An exception of another type passes through and fails
    // the test, so a raw JSON library error cannot count as a refusal.
    try {
        reader(stored);
        return "accepted";
    } catch (const ValueError& error) {
        return error.what();
    }
}

// The members of `session` are laid over a minimal session with version and id, so a case spells
// out just the field it is about. A case that gave its own version or id would replace the
// default.
void read_review_session(const Json& session) {
    Json manifest = Json::object();
    Json stored = J(R"({"version": 1, "id": "s"})");
    for (const auto& [key, value] : session.items()) stored[key] = value;
    manifest["extensions"][std::string(REVIEW_SESSION_KEY)] = std::move(stored);
    load_review_session(manifest);
}

// The item is built here and not through read_review_item, because the analysis has to sit inside
// its `analyses` list.
void read_analysis(const Json& analysis) {
    read_review_session({{"items", Json::array({{{"id", "a"}, {"analyses", Json::array({analysis})}}})}});
}

void read_review_item(const Json& item) { read_review_session({{"items", Json::array({item})}}); }

// The entry is stored under the same key that is then looked up, so the lookup reaches its fields.
void read_cache_entry(const Json& entry) {
    Json cache = J(R"({"version": 1, "entries": {}})");
    cache["entries"]["key"] = entry;
    cached_analysis(cache, "key");
}

void read_quality_profile(const Json& profile) { normalize_quality_profile(profile); }

TEST(FieldValues, StoredNumbersThatDoNotConvertAreRefusedWithTheirField) {
    struct Case {
        std::function<void(const Json&)> reader;
        const char* stored;
        const char* refusal;
    };
    // Refused values are quoted in Python's notation: None, nan, inf and single-quoted strings.
    // List positions count from 0, so the "w" in [0, 0, "w", 1] is bounding_box[2]. A string
    // converts to a whole number only if it spells one: "2.5" is refused for maximum_objects while
    // the real 2.5 is accepted.
    const std::vector<Case> cases = {
        {read_review_session, R"({"confidence_threshold_percent": "high"})",
         "The review session's confidence_threshold_percent must be a number, not 'high'."},
        {read_review_session, R"({"class_thresholds": {"x": 50}})",
         "A review session's class_thresholds key must be a whole number, not 'x'."},
        {read_review_session, R"({"class_thresholds": {"2": "lots"}})",
         "The review session's class_thresholds[2] must be a number, not 'lots'."},
        {read_review_item, R"({"existing_count": NaN})",
         "The review item's existing_count must be a whole number, not nan."},
        {read_review_item, R"({"eligible_count": "2.5"})",
         "The review item's eligible_count must be a whole number, not '2.5'."},
        {read_review_item, R"({"decision": [1, "two"]})",
         "A review item's decision entry must be a whole number, not 'two'."},
        {read_review_item, R"({"class_overrides": {"p": 1}})",
         "A review item's class_overrides key must be a whole number, not 'p'."},
        {read_review_item, R"({"class_overrides": {"0": "Hole"}})",
         "The review item's class_overrides[0] must be a whole number, not 'Hole'."},
        {read_analysis, R"({"proposal": {"confidence": "sure"}})",
         "An object proposal's confidence must be a number, not 'sure'."},
        {read_analysis, R"({"proposal": {"bounding_box": [0, 0, "w", 1]}})",
         "An object proposal's bounding_box[2] must be a number, not 'w'."},
        {read_analysis, R"({"primitive_fit": {"threshold": "tight"}})",
         "A primitive fit's threshold must be a number, not 'tight'."},
        {read_analysis, R"({"suggested_class_id": Infinity})",
         "An analysed proposal's suggested_class_id must be a whole number, not inf."},
        {read_analysis, R"({"example_count": [3]})",
         "An analysed proposal's example_count must be a whole number, not [3]."},
        {read_cache_entry, R"({"existing_count": NaN, "analyses": []})",
         "The analysis cache's existing_count must be a whole number, not nan."},
        {read_quality_profile, R"({"minimum_area_percent": "abc"})",
         "Quality profile minimum_area_percent must be a number, not 'abc'."},
        {read_quality_profile, R"({"maximum_area_percent": null})",
         "Quality profile maximum_area_percent must be a number, not None."},
        {read_quality_profile, R"({"maximum_objects": "2.5"})",
         "Quality profile maximum_objects must be a whole number, not '2.5'."},
        {read_quality_profile, R"({"class_counts": {"x": null}})",
         "A quality profile class_counts key must be a whole number, not 'x'."},
        {read_quality_profile, R"({"class_counts": {"1": {"maximum": "few"}}})",
         "Quality profile class_counts[1].maximum must be a whole number, not 'few'."},
        // Values that do convert are taken as they are.
        {read_review_item, R"({"existing_count": "3", "decision": [1.0], "class_overrides": {"0": true}})",
         "accepted"},
        {read_quality_profile, R"({"maximum_objects": 2.5, "class_counts": {" 1": {"minimum": "2"}}})",
         "accepted"},
    };
    for (const Case& c : cases) {
        // The stored text is streamed on failure because many rows share a reader.
        EXPECT_EQ(field_refusal(c.reader, J(c.stored)), c.refusal) << c.stored;
    }
}

}  // namespace
}  // namespace quorrin
