/*
 * Pins down how loosely typed JSON for shapes, label classes and measurement calibration becomes
 * the form a document stores, and how single fields are read from a shape. The functions are
 * called directly on small literals parsed by J, so the tests share no state. Class lists are
 * normalised before shapes are reconciled with them, because the links need an identifier on each
 * class. The group rule also goes through DocumentService and AnnotationState, so that the three
 * routes to a group name cannot drift apart.
 */
#include "annotation_core/document/document_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_service.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

using testing::keys_of;

// The output order is a fixed one and not that of the input: shape_type comes first in the input
// but after holes and locked in the result. Keys that had to be filled in follow at the end. A
// null counts as absent, so class_uuid and radius vanish like the unknown key.
TEST(SerializeShape, KeepsOnlyPersistedNonNullKeysAndFillsDefaultsLast) {
    Json shape = J(R"({"pixels": [[1, 2]], "mystery": 1, "class_uuid": null,
                       "shape_type": "circle", "radius": null, "holes": [], "locked": 0})");
    Json stored = serialize_shape(shape, 4);
    EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"holes", "locked", "shape_type", "points",
                                                        "color", "name", "group"}));
    // The default name counts from one, so index 4 gives Poly5.
    EXPECT_EQ(stored["name"], "Poly5");
    EXPECT_EQ(stored["color"], "red");
    EXPECT_EQ(stored["group"], "Default");
    EXPECT_EQ(stored["locked"], 0) << "storing does not coerce";
    EXPECT_TRUE(stored["locked"].is_number_integer());

    // Loading differs from storing in the type of a value, not in the choice or order of keys: the
    // integer 0 becomes a boolean here.
    Json live = deserialize_shape(shape, 4);
    EXPECT_TRUE(live["locked"].is_boolean());
    EXPECT_EQ(keys_of(live), keys_of(stored));
}

TEST(SerializeShape, PersistedOrderAndDeterminism) {
    Json shape = J(R"({"name": "A", "group": "G", "points": [[1, 2.5]], "color": "#00FF00",
                       "class_id": 2, "locked": true})");
    // Nothing is missing from this shape, so no default is appended and the plain persisted order
    // shows, whatever order the input had.
    Json stored = serialize_shape(shape, 0);
    EXPECT_EQ(keys_of(stored),
              (std::vector<std::string>{"points", "color", "name", "group", "locked", "class_id"}));
    EXPECT_EQ(stored, serialize_shape(shape, 0));
    EXPECT_TRUE(stored["points"][0][0].is_number_integer()) << "geometry is not coerced";
    // The overload for a live record must leave its pixel list out, so the result equals that of
    // the bare JSON.
    ShapeRecord live{shape, std::make_shared<const PixelBuffer>(PixelBuffer{{1, 2}})};
    EXPECT_EQ(serialize_shape(live, 0), stored);
}

TEST(NormalizeLabelClasses, DefaultsAndIdentifiers) {
    // Each entry stands for one way of lacking or repeating an identifier. The result keeps six
    // classes, the null entry included, because shapes refer to classes by position and a dropped
    // entry would shift those after it.
    Json classes = normalize_label_classes(J(R"([
        {},
        {"id": "same", "name": "Car"},
        {"id": "same", "name": "Truck"},
        {"uuid": " legacy ", "color": "#00FF00"},
        {"id": "   ", "name": "Blank", "extra": [1]},
        null
    ])"));
    ASSERT_EQ(classes.size(), 6u);
    // An empty class gets everything from its position: index 0 gives "Class 1", and the pattern
    // is that name followed by "_#". The identifier is compared in full because it is derived, and
    // must come out the same on every run.
    EXPECT_EQ(classes[0], J(R"({"id": "65d1f9b0-79dc-5d11-a220-51763052b924", "name": "Class 1",
                                "color": "#FF0000", "pattern": "Class 1_#", "locked": false})"));
    EXPECT_EQ(classes[1]["id"], "same");
    EXPECT_NE(classes[2]["id"], "same");
    // The other entries of this second list differ from those above, yet the third identifier
    // agrees. It therefore depends on neither the neighbours nor the repeated text "same".
    EXPECT_EQ(classes[2]["id"], normalize_label_classes(J(R"([{}, {}, {"name": "Truck"}])"))[2]["id"])
        << "a repeated identifier is derived from the class's own position and name";
    // The older key uuid is trimmed, moved to id and then removed, so a class carries a single
    // identifier.
    EXPECT_EQ(classes[3]["id"], "legacy");
    EXPECT_FALSE(classes[3].contains("uuid"));
    EXPECT_EQ(classes[3]["color"], "#00FF00");
    EXPECT_EQ(classes[3]["name"], "Class 4");
    // An identifier of blanks counts as none and is replaced by a derived one of 36 characters,
    // while an unknown key such as extra stays on the class.
    EXPECT_EQ(classes[4]["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(classes[4]["extra"], J("[1]"));
    EXPECT_EQ(classes[4]["pattern"], "Blank_#");
    EXPECT_EQ(classes[5]["name"], "Class 6");
    EXPECT_EQ(normalize_label_classes(J(R"([{"name": "Car"}, {"name": "Car"}])"))[1]["id"],
              "4cccbe90-65bb-5ab6-adea-3aba4bae166f");
    EXPECT_EQ(normalize_label_classes(Json()), Json::array());
}

TEST(ReconcileShapeClasses, LinksByIdentifierThenByIndex) {
    // Only identifiers are given, so the positions 0, 1 and 2 of "a", "b" and "c" are what the
    // expected class_id values below refer to.
    Json classes = normalize_label_classes(J(R"([{"id": "a"}, {"id": "b"}, {"id": "c"}])"));
    std::vector<Json> shapes = {
        J(R"({"class_uuid": "c", "class_id": 0})"),  // identifier wins
        J(R"({"class_uuid": "b", "class_id": 1})"),  // already agreeing
        J(R"({"class_id": 1})"),                      // index links identifier
        J(R"({"class_id": 7})"),                      // beyond the list: kept
        J(R"({"class_id": "2", "class_uuid": "zz"})"),  // text is no index
        J(R"({"class_id": true})"),
        J(R"({"class_id": 1.0, "class_uuid": null})"),
        J(R"({"class_id": -3, "class_uuid": "gone"})"),
        J(R"({})"),
    };
    // The shapes are changed in place. A known identifier sets the index, otherwise an integer
    // index within the list sets the identifier, and what resolves to neither ends as -1 without
    // an identifier.
    reconcile_shape_classes(shapes, classes);
    // "c" sits at position 2, so the contradicting index 0 is overwritten.
    EXPECT_EQ(shapes[0], J(R"({"class_uuid": "c", "class_id": 2})"));
    EXPECT_EQ(shapes[1], J(R"({"class_uuid": "b", "class_id": 1})"));
    EXPECT_EQ(shapes[2], J(R"({"class_id": 1, "class_uuid": "b"})"));
    // An index past the end is not reset to -1 and gains no identifier, unlike the negative index
    // of the eighth shape.
    EXPECT_EQ(shapes[3], J(R"({"class_id": 7})"));
    // The unknown identifier is removed along with the unusable index; left in place it would go
    // on pointing at no class.
    EXPECT_EQ(shapes[4], J(R"({"class_id": -1})"));
    EXPECT_EQ(shapes[5], J(R"({"class_id": -1})"));
    // A real number is no index even when it is whole: 1.0 becomes -1 and does not link to "b".
    EXPECT_EQ(shapes[6], J(R"({"class_id": -1})"));
    EXPECT_EQ(shapes[7], J(R"({"class_id": -1})"));
    EXPECT_EQ(shapes[8], J(R"({"class_id": -1})"));
}

TEST(RemapRemovedClassReferences, RemapsEveryClassReference) {
    // The literal covers three kinds of reference: values under known keys, mapping keys that are
    // themselves indices, and any integer below class_overrides, whatever its key.
    Json value = J(R"({
        "class_id": 1,
        "features": [{"class_id": 3}, {"class_id": 0}, {"class_id": true}, {"class_id": 1.5}],
        "active_class_index": 2,
        "suggested_class_id": 1,
        "class_counts": {"0": "a", "1": "b", "2": "c", "x": 9},
        "class_thresholds": {"3": {"class_id": 3}},
        "class_overrides": {"p": {"q": 2, "r": {"s": 1}}, "t": 5},
        "other": {"class_overrides": {"u": 1}, "nested": [{"suggested_class_id": 4}]},
        "plain": 1
    })");
    // With class 1 removed, an index of 1 becomes -1, a larger one drops by one and 0 stays. In
    // class_counts the key "1" goes with its value and "2" moves down to "1", so "c" ends under
    // "1". Booleans, the real 1.5, the key "x" and the unrelated key plain are left alone.
    Json remapped = remap_removed_class_references(value, 1);
    EXPECT_EQ(remapped, J(R"({
        "class_id": -1,
        "features": [{"class_id": 2}, {"class_id": 0}, {"class_id": true}, {"class_id": 1.5}],
        "active_class_index": 1,
        "suggested_class_id": -1,
        "class_counts": {"0": "a", "1": "c", "x": 9},
        "class_thresholds": {"2": {"class_id": 2}},
        "class_overrides": {"p": {"q": 1, "r": {"s": -1}}, "t": 4},
        "other": {"class_overrides": {"u": -1}, "nested": [{"suggested_class_id": 3}]},
        "plain": 1
    })"));
    EXPECT_EQ(value["class_id"], 1) << "the input is left untouched";
    // Bare numbers outside a known key are not references, so 5 stays 5 although it is greater
    // than the removed index.
    EXPECT_EQ(remap_removed_class_references(J("[5, \"x\"]"), 1), J("[5, \"x\"]"));
}

// One row holds either expected or message; the other pointer is null, and expected decides which
// branch of the test runs.
struct CalibrationCase {
    const char* input;
    const char* expected;  // null: refused with `message`
    const char* message;
};

// The fixture has no members of its own; it exists to carry the parameter to the test body.
class NormalizeCalibration : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(NormalizeCalibration, ValidatesInOrder) {
    const auto& c = GetParam();
    Json input = J(c.input);
    if (c.expected) {
        EXPECT_EQ(normalize_calibration(input), J(c.expected));
    } else {
        try {
            normalize_calibration(input);
            // FAIL returns from the test body and throws nothing, so the handler below cannot
            // mistake it for the expected refusal.
            FAIL() << "accepted " << c.input;
        } catch (const ValueError& error) {
            // The whole text is compared, since several refusals share one exception type and only
            // the message tells which rule was broken.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// Numbers given as text are accepted when they are finite, so "2.5" passes while "inf" and "nan"
// do not. A missing ratio defaults to 1.0, but an explicit null is refused. A third coordinate is
// cut off, and a blank unit becomes "px". The row with both ratio 0 and points 5 fixes the order
// of the checks: the ratio is reported first.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeCalibration,
    ::testing::Values(
        CalibrationCase{"null", R"({"points": [], "ratio": 1.0, "unit": "px"})", nullptr},
        CalibrationCase{R"({"ratio": "2.5", "unit": "  ", "extra": 1})",
                        R"({"ratio": 2.5, "unit": "px", "extra": 1, "points": []})", nullptr},
        CalibrationCase{R"({"points": [[1, 2, 3], ["4", 5.5]], "unit": " mm "})",
                        R"({"points": [[1.0, 2.0], [4.0, 5.5]], "unit": "mm", "ratio": 1.0})",
                        nullptr},
        CalibrationCase{"[1]", nullptr, "Measurement calibration must be a mapping."},
        CalibrationCase{R"({"ratio": 0})", nullptr,
                        "Measurement calibration ratio must be a finite positive number."},
        CalibrationCase{R"({"ratio": -2})", nullptr,
                        "Measurement calibration ratio must be a finite positive number."},
        CalibrationCase{R"({"ratio": null})", nullptr,
                        "Measurement calibration ratio must be a finite positive number."},
        CalibrationCase{R"({"ratio": "abc"})", nullptr,
                        "Measurement calibration ratio must be a finite positive number."},
        CalibrationCase{R"({"ratio": "inf"})", nullptr,
                        "Measurement calibration ratio must be a finite positive number."},
        CalibrationCase{R"({"ratio": "nan"})", nullptr,
                        "Measurement calibration ratio must be a finite positive number."},
        CalibrationCase{R"({"ratio": 0, "points": 5})", nullptr,
                        "Measurement calibration ratio must be a finite positive number."},
        CalibrationCase{R"({"points": "ab"})", nullptr,
                        "Measurement calibration points must be a sequence."},
        CalibrationCase{R"({"points": [[1, 2]]})", nullptr,
                        "Measurement calibration must contain zero or two points."},
        CalibrationCase{R"({"points": [[1, 2], [3]]})", nullptr,
                        "Measurement calibration points must be finite 2D coordinates."},
        CalibrationCase{R"({"points": [[1, 2], [3, "x"]]})", nullptr,
                        "Measurement calibration points must be finite 2D coordinates."},
        CalibrationCase{R"({"points": [[1, 2], [3, "inf"]]})", nullptr,
                        "Measurement calibration points must be finite 2D coordinates."}));

// JSON text has no spelling for infinity or NaN, so these values are put into the Json directly
// instead of through J.
TEST(NormalizeCalibration, RefusesNonFiniteNumbers) {
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_THROW(normalize_calibration(Json{{"ratio", bad}}), ValueError);
        // A braced pair that starts with text becomes an object member, while the pairs of numbers
        // stay arrays, which gives two points here. The count is valid, so only the bad coordinate
        // can cause the refusal.
        EXPECT_THROW(normalize_calibration(Json{{"points", {{0, 0}, {bad, 1}}}}), ValueError);
    }
}

// One rule for the group of a shape: the group that normalising the document stores, which
// the command service, the layers panel and the drawing order all read.
TEST(ShapeGroup, IsTheTrimmedTextWithDefaultForNone) {
    // Here shape is JSON text to parse, and group is the name expected from each of the three
    // routes.
    struct Case {
        const char* shape;
        const char* group;
    };
    const std::vector<Case> cases = {
        {R"({"group": "A"})", "A"},
        {R"({"group": " A "})", "A"},
        {R"({"group": ""})", "Default"},
        {R"({"group": "  "})", "Default"},
        {R"({})", "Default"},
        {R"({"group": null})", "Default"},
        {R"({"group": 5})", "5"},
    };
    for (const Case& c : cases) {
        const Json shape = J(c.shape);
        EXPECT_EQ(shape_group(shape), c.group) << c.shape;

        DocumentService document;
        // The record goes straight into the live list, past replace, so the call to normalize is
        // what has to write the group back. The null is its pixel list.
        document.shapes.push_back({shape, nullptr});
        document.normalize();
        EXPECT_EQ(document.shapes[0].data["group"], c.group) << c.shape << " in the live document";
        // Only the shapes are given; the other fields keep their defaults, so constructing the
        // state is what normalises the group.
        const AnnotationState state(AnnotationState::Fields{.shapes = Json::array({shape})});
        EXPECT_EQ(state.shapes[0]["group"], c.group) << c.shape << " in a state";
    }
}

TEST(ShapeAccessors, WrongKindsReadAsAbsentOrEmpty) {
    // Each field has a wrong type or an unusable value. The accessors have to answer with a
    // fallback and not throw, because they read live data as it stands.
    Json shape = J(R"({"points": "abc", "radius": "x", "holes": [[[0, 0], "p"], [[1, 1], [2, 2]]],
                       "center": [1], "radii": [2, "3"], "name": 5, "group": "  ",
                       "class_id": "2", "shape_type": 7, "locked": "no",
                       "control_points": [[0, 1e300]], "bezier_control": null})");
    EXPECT_TRUE(shape_points(shape).empty());
    EXPECT_EQ(shape_radius(shape), std::nullopt);
    // One bad point empties its own ring but leaves the ring in the list, so the second hole keeps
    // its position and both of its points.
    ASSERT_EQ(shape_holes(shape).size(), 2u);
    EXPECT_TRUE(shape_holes(shape)[0].empty());
    EXPECT_EQ(shape_holes(shape)[1].size(), 2u);
    EXPECT_EQ(shape_center(shape), std::nullopt);
    // A pair with one unusable member is dropped whole: the 2 is not returned alone.
    EXPECT_EQ(shape_radii(shape), std::nullopt);
    EXPECT_EQ(shape_name(shape), "");
    EXPECT_EQ(shape_group(shape), "Default");
    EXPECT_EQ(shape_class_id(shape), -1);
    EXPECT_EQ(shape_type(shape), "polygon");
    // The text "no" is not interpreted as a refusal; it reads as locked.
    EXPECT_TRUE(shape_locked(shape));
    EXPECT_TRUE(shape_control_points(shape).empty()) << "coordinates beyond 2^30 are unusable";
    EXPECT_EQ(shape_bezier_control(shape), std::nullopt);

    // Values that are no mapping at all must give the same fallbacks as a shape without the key.
    for (const char* not_a_shape : {"null", "[1, 2]", "\"text\"", "3"}) {
        Json value = J(not_a_shape);
        EXPECT_TRUE(shape_points(value).empty());
        EXPECT_EQ(shape_class_id(value), -1);
        EXPECT_EQ(shape_color(value), "red");
    }

    // The counterpart with proper types shows that the fallbacks above come from the bad values,
    // and that integers are read as real coordinates.
    Json good = J(R"({"points": [[1, 2.5], [3, 4]], "radius": 2, "center": [5, 6],
                      "class_id": 3, "shape_type": "circle"})");
    ASSERT_EQ(shape_points(good).size(), 2u);
    EXPECT_EQ(shape_points(good)[0], cv::Point2d(1, 2.5));
    EXPECT_EQ(shape_radius(good), 2.0);
    EXPECT_EQ(shape_center(good), cv::Point2d(5, 6));
    EXPECT_EQ(shape_class_id(good), 3);
    EXPECT_EQ(shape_type(good), "circle");
}

}  // namespace
}  // namespace quorrin
