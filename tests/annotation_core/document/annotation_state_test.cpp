/*
 * Checks how AnnotationState turns loose JSON into a consistent document and writes it back. Input
 * enters through from_mapping or a Fields value, and is repaired or rejected with ValueError while
 * the state is built. The tests then read the fields directly or compare the output of to_mapping.
 * The later tests check that a second pass changes nothing, that clones are independent, and that
 * long shape lists keep their order.
 */
#include "annotation_core/document/annotation_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

TEST(AnnotationState, EmptyMappingGivesTheDefaultState) {
    EXPECT_EQ(AnnotationState::from_mapping(Json::object()).to_mapping(), J(R"({
        "polygons": [], "polygon_visibility": [],
        "group_meta": {"Default": {"visible": true, "locked": false}},
        "layer_order": ["Default"], "label_classes": [],
        "measurement_calibration": {"points": [], "ratio": 1.0, "unit": "px"},
        "extensions": {}})"));
    // Null under a document key must act like a missing key. The extra "format" and
    // "active_class_index" entries must leave no trace in the output either.
    Json nulls = J(R"({"polygons": null, "polygon_visibility": null, "group_meta": null,
        "layer_order": null, "label_classes": null, "measurement_calibration": null,
        "extensions": null, "format": "x", "active_class_index": 3})");
    EXPECT_EQ(AnnotationState::from_mapping(nulls).to_mapping(), AnnotationState().to_mapping());
}

TEST(AnnotationState, RepairsVisibilityGroupsAndLayerOrder) {
    Json mapping = J(R"({
        "polygons": [{"group": " A ", "pixels": [[0, 0]]}, {"group": ""}, {"group": "Ghost"}],
        "polygon_visibility": [false, true],
        "group_meta": {" A ": {"visible": 0, "color": "red"}, "A": {"visible": true},
                       "B": "junk", "": {}},
        "layer_order": ["B", "Default", " A ", "Z", "B"]})");
    AnnotationState state = AnnotationState::from_mapping(mapping);
    EXPECT_EQ(state.visibility, (std::vector<bool>{true, true, true}))
        << "a visibility list of the wrong length makes every shape visible";
    // " A " and "A" become the same name once trimmed, and the first entry wins: visible 0 turns
    // into false although the later "A" says true. "B" holds no mapping, so it gets the default
    // flags.
    EXPECT_EQ(state.groups, J(R"({"A": {"visible": false, "color": "red", "locked": false},
                                  "B": {"visible": true, "locked": false},
                                  "Default": {"visible": true, "locked": false}})"));
    // Default moves to the front although the input lists B first. "Z" is no group and the second
    // "B" is a repeat, so both are dropped.
    EXPECT_EQ(state.layer_order, (std::vector<std::string>{"Default", "B", "A"}));
    EXPECT_EQ(state.shapes[0]["group"], "A");
    EXPECT_EQ(state.shapes[1]["group"], "Default");
    EXPECT_EQ(state.shapes[2]["group"], "Ghost");
    EXPECT_FALSE(state.groups.contains("Ghost")) << "groups only shapes name get no entry";
    EXPECT_FALSE(state.shapes[0].contains("pixels"));
    EXPECT_TRUE(state.shapes[0]["locked"].is_boolean());
}

TEST(AnnotationState, KeepsMatchingVisibilityAndReconcilesClasses) {
    // The two shapes test the class link in both directions: class_id 0 finds the identifier "k1",
    // and "k2" finds index 1. The visibility list matches the shape count, so it is kept, with the
    // number 1 read as true.
    AnnotationState state(AnnotationState::Fields{
        .shapes = J(R"([{"class_id": 0}, {"class_uuid": "k2"}])"),
        .visibility = J("[false, 1]"),
        .label_classes = J(R"([{"id": "k1"}, {"id": "k2"}])"),
    });
    EXPECT_EQ(state.visibility, (std::vector<bool>{false, true}));
    EXPECT_EQ(state.shapes[0]["class_uuid"], "k1");
    EXPECT_EQ(state.shapes[1]["class_id"], 1);
}

TEST(AnnotationState, ExtensionsMustBeAMapping) {
    // An empty list and 0 count as no extensions, whereas a list with content is refused instead
    // of being dropped silently.
    EXPECT_EQ(AnnotationState(AnnotationState::Fields{.extensions = J("[]")}).extensions,
              Json::object());
    EXPECT_EQ(AnnotationState(AnnotationState::Fields{.extensions = J("0")}).extensions,
              Json::object());
    try {
        AnnotationState(AnnotationState::Fields{.extensions = J("[1]")});
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Document extensions must be a mapping.");
    }
    EXPECT_THROW(AnnotationState(AnnotationState::Fields{.calibration = J(R"({"ratio": 0})")}),
                 ValueError);
}

TEST(AnnotationState, RoundTripIsStableAndCopiesShareNothing) {
    Json mapping = J(R"({
        "polygons": [{"points": [[1, 2], [3.5, 4], [0, 9]], "name": "Leaf", "mystery": 1,
                      "class_id": 0, "color": "#00FF00"}],
        "polygon_visibility": [false],
        "group_meta": {"Default": {"visible": true, "locked": false, "note": "kept"}},
        "layer_order": ["Default"],
        "label_classes": [{"id": "c1", "name": "Leaf", "custom": true}],
        "measurement_calibration": {"points": [[0, 0], [10, 0]], "ratio": 2, "unit": "mm"},
        "extensions": {"quorrin.inspection": {"v": 1}}})");
    AnnotationState state = AnnotationState::from_mapping(mapping);
    Json once = state.to_mapping();
    // Output that is already normalised must pass through unchanged, or a document would drift
    // with each load and save.
    EXPECT_EQ(AnnotationState::from_mapping(once).to_mapping(), once);
    EXPECT_FALSE(once["polygons"][0].contains("mystery"));
    EXPECT_EQ(once["polygons"][0]["class_uuid"], "c1");
    EXPECT_EQ(once["group_meta"]["Default"]["note"], "kept");
    EXPECT_EQ(once["measurement_calibration"]["ratio"], 2.0);

    // The edits reach into nested JSON, so a clone that shared any inner value would change the
    // original too.
    AnnotationState copy = state.clone();
    copy.shapes[0]["name"] = "Changed";
    copy.extensions["quorrin.inspection"]["v"] = 2;
    EXPECT_EQ(state.shapes[0]["name"], "Leaf");
    EXPECT_EQ(state.extensions["quorrin.inspection"]["v"], 1);
}

TEST(AnnotationState, LargeDocumentsKeepEveryShapeInItsPlace) {
    // Large shape lists are copied in chunks; names and classes must still follow positions.
    Json polygons = Json::array();
    for (int i = 0; i < 1000; ++i) {
        Json shape = {{"points", {{i, 0}, {i + 1, 0}, {i, 1}}}, {"class_id", i % 2}};
        // Only multiples of three get a name. The others must receive one from their position,
        // counted from one: index 1 becomes "Poly2".
        if (i % 3 == 0) shape["name"] = fmt::format("S{}", i);
        polygons.push_back(std::move(shape));
    }
    Json mapping = {{"polygons", polygons},
                    {"label_classes", {{{"id", "even"}}, {{"id", "odd"}}}}};
    Json stored = AnnotationState::from_mapping(mapping).to_mapping();
    // A fatal assertion, because the loop below indexes up to 999 and must not run on a shorter
    // list.
    ASSERT_EQ(stored["polygons"].size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        const Json& shape = stored["polygons"][static_cast<size_t>(i)];
        ASSERT_EQ(shape["points"][0][0], i);
        const std::string expected_name =
            i % 3 == 0 ? fmt::format("S{}", i) : fmt::format("Poly{}", i + 1);
        ASSERT_EQ(shape["name"], expected_name);
        ASSERT_EQ(shape["class_uuid"], i % 2 ? "odd" : "even");
    }
}

}  // namespace
}  // namespace quorrin
