/*
 * Checks that the test for a normal class list agrees with the functions that rewrite such a list.
 * Small helpers vary one valid class to build a table of lists, and each list goes through the
 * predicate, the in-place normaliser and the copying normaliser. Results are compared as dumped
 * JSON text.
 */
#include "annotation_core/document/label_class_normalization.h"

#include <gtest/gtest.h>

#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_io.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// Commands only check a class list that is already normal instead of normalising a copy: the
// check must say "normal" exactly when normalising would change nothing.
TEST(LabelClassNormalization, NormalListsAreRecognisedExactly) {
    const Json normal = J(R"({"name": "Car", "color": "#FF0000", "pattern": "Car_#", "locked": false, "id": "a"})");
    // Sets one key on a copy of the valid class and leaves the others alone. The "uuid" case
    // therefore still has its valid "id", and the legacy key alone makes it not normal.
    const auto with = [&](const char* key, Json value) {
        Json entry = normal;
        entry[key] = std::move(value);
        return entry;
    };
    const auto without = [&](const char* key) {
        Json entry = normal;
        entry.erase(key);
        return entry;
    };
    // Long enough that the identifiers are checked well after they were gathered.
    const auto numbered = [&](int count, const char* repeated_last) {
        // Identifiers run from "0" to count - 1. A repeated identifier is appended as an extra
        // class, so 300 with a repeat gives 301 entries.
        Json classes = Json::array();
        for (int i = 0; i < count; ++i) classes.push_back(with("id", std::to_string(i)));
        if (repeated_last) classes.push_back(with("id", repeated_last));
        return classes;
    };
    struct Case {
        const char* what;
        Json classes;
        bool normal;
    };
    // Identifier and name must be non-empty strings, while colour, pattern and locked only have to
    // be present: the third case passes with 5, null and 3 for them.
    const std::vector<Case> cases = {
        {"empty list", Json::array(), true},
        {"one class", Json::array({normal}), true},
        {"extra keys, other order", J(R"([{"id": "b", "extra": 1, "locked": 3, "pattern": null, "color": 5, "name": "x"}])"), true},
        {"two classes", Json::array({normal, with("id", "b")}), true},
        {"non-ASCII identifier", Json::array({with("id", "\u00e9t\u00e9")}), true},
        {"null", Json(), false},
        {"a mapping", Json::object(), false},
        {"a class that is no mapping", Json::array({normal, 3}), false},
        {"repeated identifier", Json::array({normal, normal}), false},
        {"many classes", numbered(300, nullptr), true},
        {"the first identifier repeated at the end of many", numbered(300, "0"), false},
        {"a late identifier repeated", numbered(300, "298"), false},
        {"identifier with a space", Json::array({with("id", "a ")}), false},
        {"identifier with a no-break space", Json::array({with("id", "a\u00a0")}), false},
        {"numeric identifier", Json::array({with("id", 7)}), false},
        {"empty identifier", Json::array({with("id", "")}), false},
        {"no identifier", Json::array({without("id")}), false},
        {"legacy uuid key", Json::array({with("uuid", "a")}), false},
        {"numeric name", Json::array({with("name", 5)}), false},
        {"empty name", Json::array({with("name", "")}), false},
        {"no colour", Json::array({without("color")}), false},
        {"no pattern", Json::array({without("pattern")}), false},
        {"no locked", Json::array({without("locked")}), false},
    };
    for (const Case& c : cases) {
        // The in-place call changes its argument, so it works on a copy and c.classes stays as the
        // reference for the comparisons below.
        Json classes = c.classes;
        EXPECT_EQ(label_classes_are_normal(classes), c.normal) << c.what;
        normalize_label_classes_in_place(classes);
        EXPECT_EQ(dump_json(classes), dump_json(normalize_label_classes(c.classes))) << c.what;
        if (c.normal) EXPECT_EQ(dump_json(classes), dump_json(c.classes)) << c.what;
        // For a list that was not normal, this passes only if normalising really changed it,
        // because the predicate has just answered false for the same content.
        EXPECT_TRUE(label_classes_are_normal(classes)) << c.what;
    }
}

}  // namespace
}  // namespace quorrin
