/*
 * Drives the inspection library from single measurements up to whole verdicts, on shapes built as
 * JSON by small helpers. The helpers yield shape objects; capture turns them into a template
 * profile, edits return changed copies of it, and inspection compares the profile with a second
 * set of shapes and yields rows and an alignment. Earlier groups pin down the metrics, anchors,
 * outlines and identities that the later verdict groups rely on. Expected values are mostly worked
 * out by hand, while Python with OpenCV and a brute-force segment search serve as independent
 * references. The tests share constants and helpers but no changing state, so they can run in
 * whatever order.
 */
#include "annotation_core/inspection/inspection.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"
#include "core_support/refusal.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;
using testing::J;
using testing::keys_of;
constexpr double PI = std::numbers::pi;

// Writes points in the stored form, an array of [x, y] pairs. The order is kept, which matters
// because a rectangle's orientation is read from its first edge.
Json inspection_ring(const std::vector<cv::Point2d>& points) {
    Json list = Json::array();
    for (const cv::Point2d& p : points) list.push_back(Json::array({p.x, p.y}));
    return list;
}

// Takes the shape by value, so the caller's object stays as it was. A key present in both ends up
// with the value from `extra`, which lets a test override a default as well as add a field.
Json with(Json shape, const Json& extra) {
    for (const auto& [key, value] : extra.items()) shape[key] = value;
    return shape;
}

// The point list stays empty on purpose: a circle's geometry lives in `center` and `radius`, and a
// case further down shows what is measured when those two are absent.
Json circle(const std::string& name, double cx, double cy, double r, const Json& extra = Json::object()) {
    return with({{"name", name}, {"shape_type", "circle"}, {"points", Json::array()},
                 {"center", {cx, cy}}, {"radius", r}}, extra);
}

// A rectangle whose first edge starts at `origin` in direction `degrees` (image frame).
Json rectangle(const std::string& name, cv::Point2d origin, double length, double depth,
               double degrees = 0.0, const Json& extra = Json::object()) {
    // `u` runs along the first edge and `v` is `u` turned by a quarter towards positive y. At 0
    // degrees they are (1, 0) and (0, 1); at 90 degrees they are (0, 1) and (-1, 0). Since they
    // stay perpendicular unit vectors, the result is a true rectangle at whatever angle is asked
    // for.
    const double a = degrees * PI / 180.0;
    const cv::Point2d u(std::cos(a), std::sin(a)), v(-std::sin(a), std::cos(a));
    return with({{"name", name}, {"shape_type", "rectangle"},
                 {"points", inspection_ring({origin, origin + u * length, origin + u * length + v * depth,
                                  origin + v * depth})}}, extra);
}

// Keeps the type "polygon" even when the corners form a perfect rectangle, so such a shape has no
// sides or orientation to measure.
Json polygon(const std::string& name, const std::vector<cv::Point2d>& points,
             const Json& extra = Json::object()) {
    return with({{"name", name}, {"shape_type", "polygon"}, {"points", inspection_ring(points)}}, extra);
}

// The pointers refer to the elements of `shapes`, so that vector must outlive them and must not
// grow meanwhile. Passing a braced temporary works just within the same full expression, as in a
// call that consumes the pointers at once.
std::vector<const Json*> pointers(const std::vector<Json>& shapes) {
    std::vector<const Json*> result;
    for (const Json& s : shapes) result.push_back(&s);
    return result;
}

// Every shape moved by `offset` and scaled by `factor` about the origin.
Json inspection_transformed(Json shape, double factor, cv::Point2d offset) {
    // Both coordinates on the right are computed before `p` is replaced, so the second one still
    // reads the old value. Scaling comes before the offset: with factor 2 and offset (7, -3) the
    // point (10, 10) becomes (27, 17).
    auto carry = [&](Json& p) { p = {p[0].get<double>() * factor + offset.x, p[1].get<double>() * factor + offset.y}; };
    for (Json& p : shape["points"]) carry(p);
    if (shape.contains("center")) carry(shape["center"]);
    // A radius is a length, so it takes the factor but not the offset. Ellipse `radii` are not
    // handled here, so this helper suits circles and shapes given by points.
    if (shape.contains("radius")) shape["radius"] = shape["radius"].get<double>() * factor;
    return shape;
}

// Indexes metrics by key so that a test need not know their position. If a key came twice, the
// later value would stand.
std::map<std::string, double> metric_values(const Json& metrics) {
    std::map<std::string, double> values;
    for (const Json& m : metrics) values[m["key"].get<std::string>()] = m["value"].get<double>();
    return values;
}

// Ten pixels to the millimetre: lengths are divided by 10 and areas by 100. A radius of 5 px thus
// gives a diameter of 1.0 mm and an area of 25 * PI / 100.
const Json MM10 = {{"points", Json::array()}, {"ratio", 10.0}, {"unit", "mm"}};

// --- measurement ----------------------------------------------------------------------------

TEST(InspectionMeasurement, MetricTableByShapeKind) {
    // A null `calibration` means plain pixels. `expected` must name the full set of metrics, since
    // its size is compared too.
    struct Case {
        const char* what;
        Json shape;
        Json calibration;
        std::map<std::string, double> expected;
    };
    // The skewed quad is typed as a rectangle but its sides lean, so it reports area and perimeter
    // and no long or short side. The area is 10 * 5 = 50. The ellipse perimeter has no elementary
    // closed form, so it is checked against the geometry library's own function. An angle without
    // a value yields no metric, and a circle with a cut reports just its diameter when no image
    // size is given.
    const std::vector<Case> cases = {
        {"circle r 5 at ratio 10", circle("c", 30, 40, 5), MM10,
         {{"diameter", 1.0}, {"area", 25 * PI / 100}, {"perimeter", PI}}},
        {"ellipse", with({{"name", "e"}, {"shape_type", "ellipse"}, {"points", Json::array()},
                          {"center", {0, 0}}, {"radii", {5, 3}}}, Json::object()),
         nullptr, {{"major_axis", 10.0}, {"minor_axis", 6.0}, {"area", 15 * PI},
                   {"perimeter", shape_perimeter(J(R"({"shape_type":"ellipse","center":[0,0],"radii":[5,3],"points":[]})"))}}},
        {"true rectangle", rectangle("r", {0, 0}, 4, 10), nullptr,
         {{"long_side", 10.0}, {"short_side", 4.0}, {"area", 40.0}, {"perimeter", 28.0}}},
        {"skewed quad", with({{"name", "q"}, {"shape_type", "rectangle"},
                              {"points", inspection_ring({{0, 0}, {10, 0}, {12, 5}, {2, 5}})}}, Json::object()),
         nullptr, {{"area", 50.0}, {"perimeter", 20 + 2 * std::hypot(2.0, 5.0)}}},
        {"angle with value, never scaled", J(R"({"name":"a","shape_type":"angle","angle_value":35.5,
                                               "points":[[0,0],[10,0],[0,10]]})"), MM10, {{"angle", 35.5}}},
        {"angle without value", J(R"({"name":"a","shape_type":"angle","points":[[0,0],[10,0],[0,10]]})"),
         nullptr, {}},
        {"cut circle without image size", circle("c", 30, 30, 10,
                                                 J(R"({"analytic_subtractions":[{"shape_type":"circle","center":[35,30],"radius":4}]})")),
         nullptr, {{"diameter", 20.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json metrics = extract_shape_metrics(c.shape, c.calibration);
        const auto values = metric_values(metrics);
        // Comparing sizes first catches a metric that should not be there, which the loop over the
        // expected keys would never look at.
        ASSERT_EQ(values.size(), c.expected.size());
        for (const auto& [key, value] : c.expected) EXPECT_NEAR(values.at(key), value, 1e-9) << key;
    }
    const Json circle_metrics = extract_shape_metrics(circle("c", 30, 40, 5), MM10);
    // The key order is part of the check, not just the set of keys.
    EXPECT_EQ(keys_of(circle_metrics[0]), (std::vector<std::string>{"key", "label", "value", "family"}));
    EXPECT_EQ(circle_metrics[2]["label"], "Perimeter");
    EXPECT_EQ(circle_metrics[1]["family"], "area");
    // The perimeter of an open path is presented as a length, so the label depends on the kind of
    // shape.
    const Json path = J(R"({"name":"b","shape_type":"bspline","points":[[0,0],[3,4]]})");
    EXPECT_EQ(extract_shape_metrics(path, nullptr)[0]["label"], "Length");
    // Values are rounded to 9 decimals when measured.
    EXPECT_EQ(circle_metrics[1]["value"].get<double>(), round_ndigits(25 * PI / 100, 9));
}

// In millimetres this circle has its centre at (3, 4) and a radius of 0.5, and the expected
// numbers below follow from that.
TEST(InspectionMeasurement, AnchorOutlineAndCircularityOfACalibratedCircle) {
    const Json c = circle("c", 30, 40, 5);
    const auto anchor = extract_shape_anchor(c, MM10);
    ASSERT_TRUE(anchor);
    EXPECT_DOUBLE_EQ(anchor->x, 3.0);
    EXPECT_DOUBLE_EQ(anchor->y, 4.0);
    const Json outline = extract_shape_outline(c, MM10);
    ASSERT_EQ(outline["points"].size(), 128u);
    EXPECT_TRUE(outline["closed"].get<bool>());
    // The outline starts at angle zero, so the first x is 3 + 0.5. Point 32 of 128 is a quarter
    // turn further on, where y is 4 + 0.5.
    EXPECT_DOUBLE_EQ(outline["points"][0][0].get<double>(), 3.5);
    EXPECT_DOUBLE_EQ(outline["points"][32][1].get<double>(), 4.5);
    // The requested sample count for a circle is held between 16 and 512: asking for 4 gives 16,
    // asking for 9000 gives 512.
    EXPECT_EQ(extract_shape_outline(c, MM10, 4)["points"].size(), 16u);
    EXPECT_EQ(extract_shape_outline(c, MM10, 9000)["points"].size(), 512u);
    EXPECT_NEAR(*circularity_error(c, MM10), 0.0, 1e-12);
    // A square's radial range: half diagonal minus half side.
    const Json square = polygon("s", {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // Around a 40 px perimeter, 128 even steps are 0.3125 px each, so a corner falls on each 32nd
    // step and the middle of a side halfway between. Both extremes of the radius are therefore hit
    // exactly: about 7.07 - 5 = 2.07.
    EXPECT_NEAR(*circularity_error(square, nullptr), 5 * std::sqrt(2.0) - 5, 1e-9);
    // An open path encloses nothing, so there is no circularity value at all rather than a zero.
    EXPECT_FALSE(circularity_error(J(R"({"shape_type":"bspline","points":[[0,0],[3,4]]})"), nullptr));
}

TEST(InspectionMeasurement, AnchorsByShoelaceOrMean) {
    // An L shape: its area centroid differs from the mean of its corners.
    const Json l = polygon("l", {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}});
    // The L splits into a 4 by 1 strip centred at (2, 0.5) and a 1 by 3 upright centred at (0.5,
    // 2.5), with areas 4 and 3. The weighted x is 9.5 / 7, about 1.36, whereas the mean of the
    // corners would be 10 / 6, about 1.67.
    const auto centroid = extract_shape_anchor(l, nullptr);
    EXPECT_NEAR(centroid->x, (4 * 2 + 3 * 0.5) / 7, 1e-12);
    EXPECT_NEAR(centroid->y, (4 * 0.5 + 3 * 2.5) / 7, 1e-12);
    // For an angle the three points are averaged: (0 + 6 + 0) / 3 = 2 and (0 + 0 + 3) / 3 = 1.
    const Json angle = J(R"({"shape_type":"angle","angle_value":90,"points":[[0,0],[6,0],[0,3]]})");
    EXPECT_EQ(*extract_shape_anchor(angle, nullptr), cv::Point2d(2, 1));
    // Points on one line enclose zero area, and the area centroid would divide by it. The mean of
    // the points, (2, 0), takes its place.
    const Json flat = polygon("f", {{0, 0}, {2, 0}, {4, 0}});
    EXPECT_EQ(*extract_shape_anchor(flat, nullptr), cv::Point2d(2, 0));
    // A coordinate that is not a number leaves too little to anchor on, and the result is empty
    // instead of a guess from the remaining point.
    EXPECT_FALSE(extract_shape_anchor(J(R"({"points":[[0,0],["x",1]]})"), nullptr));
}

// An edge has no preferred direction, so the result is folded into 0 up to but not including 180:
// -30 becomes 150 and 180 becomes 0. The calibration passed along has no effect, as scaling does
// not change an angle.
TEST(InspectionMeasurement, OrientationOfTheFirstEdgeModulo180) {
    struct Case { double degrees; double expected; };
    for (const Case c : std::vector<Case>{{0, 0}, {180, 0}, {-90, 90}, {90, 90}, {30, 30}, {-30, 150}, {179, 179}}) {
        SCOPED_TRACE(c.degrees);
        EXPECT_NEAR(*extract_shape_orientation(rectangle("r", {50, 50}, 20, 10, c.degrees), MM10),
                    c.expected, 1e-9);
    }
    const Json skewed = J(R"({"shape_type":"rectangle","points":[[0,0],[10,0],[12,5],[2,5]]})");
    // Two ways to have no orientation: a rectangle whose corners are not square, and a polygon
    // that happens to be rectangular but is not typed as a rectangle.
    EXPECT_FALSE(extract_shape_orientation(skewed, nullptr));
    EXPECT_FALSE(extract_shape_orientation(polygon("p", {{0, 0}, {10, 0}, {10, 5}, {0, 5}}), nullptr));
}

TEST(InspectionMeasurement, ArcLengthResampling) {
    const std::vector<cv::Point2d> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // A closed outline divides its length by the count, 16 / 8 = 2, and does not repeat the start
    // at the end. An open one divides by the count less one, 6 / 3 = 2 in the next check, so that
    // both ends are kept.
    EXPECT_EQ(resample_outline(square, true, 8),
              (std::vector<cv::Point2d>{{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2}}));
    EXPECT_EQ(resample_outline({{0, 0}, {4, 0}, {4, 2}}, false, 4),
              (std::vector<cv::Point2d>{{0, 0}, {2, 0}, {4, 0}, {4, 2}}));
    // With no length to walk along, coincident points collapse into one, whatever count was asked
    // for.
    EXPECT_EQ(resample_outline({{1, 1}, {1, 1}, {1, 1}}, false, 10), (std::vector<cv::Point2d>{{1, 1}}));
    EXPECT_EQ(resample_outline({{1, 1}}, true, 10), (std::vector<cv::Point2d>{{1, 1}}));
    // A request for a single sample is raised to two.
    EXPECT_EQ(resample_outline(square, true, 1).size(), 2u);
    // A repeated vertex is a zero-length segment the walk passes over.
    EXPECT_EQ(resample_outline({{0, 0}, {0, 0}, {4, 0}}, false, 3),
              (std::vector<cv::Point2d>{{0, 0}, {2, 0}, {4, 0}}));
    // The path through the angle's points is 8 long, so three samples fall at distances 0, 4 and
    // 8. The lower limit of 16 seen for circles does not apply here: three were asked for and
    // three come back.
    const Json angle = J(R"({"name":"a","shape_type":"angle","angle_value":90,"points":[[0,0],[4,0],[4,4]]})");
    const Json outline = extract_shape_outline(angle, nullptr, 3);
    EXPECT_FALSE(outline["closed"].get<bool>());
    EXPECT_EQ(outline["points"], J("[[0.0,0.0],[4.0,0.0],[4.0,4.0]]"));
}

// Identity decides which drawn shape belongs to which template feature. The shape type is always
// part of it; of the class identifier, the class index and the name, the first usable one is taken
// and the others are ignored.
TEST(InspectionIdentity, UuidThenClassIndexThenFoldedName) {
    EXPECT_EQ(inspection_identity("Hole", "polygon", -1, nullptr), inspection_identity("HOLE", "polygon", -1, nullptr));
    // Full case folding turns the sharp s into "ss", which lowercasing alone would not do.
    EXPECT_EQ(inspection_identity("Maße", "circle", nullptr, nullptr), inspection_identity("MASSE", "circle", nullptr, nullptr));
    EXPECT_NE(inspection_identity("Hole", "polygon", -1, nullptr), inspection_identity("Hole", "circle", -1, nullptr));
    // Surrounding blanks are trimmed from the identifier, and once it matches, the differing names
    // and indexes no longer count.
    EXPECT_EQ(inspection_identity("A", "polygon", 1, " u-1 "), inspection_identity("B", "polygon", 2, "u-1"));
    // A blank identifier counts as absent, so the index decides, and an index stored as text with
    // blanks around it is still read. In the next check the number 2.7 is cut to 2.
    EXPECT_EQ(inspection_identity("A", "polygon", 3, ""), inspection_identity("B", "polygon", " 3 ", "  "));
    EXPECT_EQ(inspection_identity("A", "polygon", 2.7, nullptr), inspection_identity("B", "polygon", 2, nullptr));
    EXPECT_NE(inspection_identity("A", "polygon", 3, nullptr), inspection_identity("B", "polygon", 4, nullptr));
    // An index that is no whole number falls back on the name.
    EXPECT_EQ(inspection_identity("A", "polygon", "3.0", nullptr), inspection_identity("a", "polygon", -1, nullptr));
}

// --- capture, normalisation and edits --------------------------------------------------------

TEST(GoldenTemplate, CaptureCountsOccurrencesAndNamesUnnamedShapes) {
    // Six shapes, of which the angle has no value and so nothing to measure. The fifth shares its
    // name with two others but carries a class, which gives it an identity of its own.
    const std::vector<Json> shapes = {
        J(R"({"name":"x","shape_type":"angle","points":[[0,0],[1,0],[0,1]]})"),  // not measurable
        polygon("Hole", {{0, 0}, {4, 0}, {4, 4}}), polygon("HOLE", {{10, 0}, {14, 0}, {14, 4}}),
        polygon("", {{20, 0}, {24, 0}, {24, 4}}),
        polygon("Hole", {{0, 10}, {4, 10}, {4, 14}}, {{"class_id", 0}, {"class_uuid", " k "}}),
        rectangle("Slot", {0, 20}, 10, 4),
    };
    // Each option is deliberately unusable: a blank name, a zero, a negative and a text tolerance.
    // Capture replaces each with its default instead of refusing.
    const Json profile = create_golden_template(
        pointers(shapes), MM10, {.name = "  ", .linear_tolerance = 0, .area_tolerance_percent = -1,
                                 .angle_tolerance_degrees = "x"});
    EXPECT_EQ(profile["name"], "Golden Template");
    EXPECT_EQ(profile["unit"], "mm");
    EXPECT_EQ(profile["tolerances"], J(R"({"linear":0.5,"area_percent":2.0,"angle_degrees":1.0})"));
    const Json& features = profile["features"];
    ASSERT_EQ(features.size(), 5u);
    // "HOLE" folds to the same identity as "Hole" and becomes its second occurrence, while keeping
    // its own spelling. The classed hole starts again at 1.
    EXPECT_EQ(features[0]["occurrence"], 1);
    EXPECT_EQ(features[1]["name"], "HOLE");
    EXPECT_EQ(features[1]["occurrence"], 2);
    // The generated name uses the position in the input list, counting the skipped angle: the
    // unnamed polygon is third among the features but fourth among the shapes.
    EXPECT_EQ(features[2]["name"], "Shape 4");
    EXPECT_EQ(features[3]["occurrence"], 1);
    EXPECT_EQ(features[3]["class_uuid"], "k");
    EXPECT_EQ(keys_of(features[3]), (std::vector<std::string>{"name", "shape_type", "occurrence", "metrics",
                                                               "datum", "class_id", "class_uuid", "anchor", "outline"}));
    // The orientation key is written last, and the slot has it because it is a true rectangle.
    EXPECT_EQ(keys_of(features[4]).back(), "orientation_degrees");
    EXPECT_EQ(features[4]["outline"]["points"].size(), 128u);
    EXPECT_EQ(keys_of(profile), (std::vector<std::string>{"schema_version", "name", "created_at", "unit",
                                                           "tolerances", "features"}));
    // With the angle alone, capture has no feature to store and must throw. FAIL() is reached if
    // it returns normally.
    try {
        create_golden_template(pointers({shapes[0]}), nullptr);
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "No measurable shapes are available for a golden template.");
    }
}

// Takes raw JSON text, not a parsed value, so that a test can pass several comma-separated
// entries, or entries that are not objects at all.
Json stored_feature(const std::string& extra) {
    return J(R"({"schema_version":1,"features":[)" + extra + "]}");
}

TEST(GoldenTemplate, NormalisationOfStoredValues) {
    // Builds 600 outline points, more than the 512 that are kept, with the last one closing the
    // array in place of a comma.
    std::string many = "[";
    for (int i = 0; i < 600; ++i) many += fmt::format("[{},0]{}", i, i + 1 < 600 ? "," : "]");
    // One profile packs many odd values together, including a bare 3 between the two features,
    // which is dropped because it is not an object. Entries that cannot be used are left out one
    // by one, so the readable neighbours of a bad metric or tolerance survive.
    const Json stored = stored_feature(
        R"({"name":"","occurrence":" 3 ","class_id":-5,"orientation_degrees":200,"datum":"false",
            "metrics":[{"key":"area","value":4},{"value":"nan"},{"value":Infinity},7,{"label":"","value":"2"}],
            "tolerances":{"area":-1,"boundary":0,"x":"y"},"anchor":[1,"2"],
            "geometric_tolerances":{"profile":0.1,"flatness":1,"position":-1},
            "outline":{"closed":0,"points":)" + many + "}},3," +
        R"({"occurrence":2.7,"outline":{"points":[[0,0],["a",1],[NaN,1]]},"anchor":[1,2]})");
    // Compared as text because the outline holds a NaN, which never equals itself; comparing the
    // two values directly would fail even though nothing changed.
    const Json before = stored;
    const Json profile = normalize_profile(stored);
    EXPECT_EQ(stored.dump(), before.dump());
    ASSERT_EQ(profile["features"].size(), 2u);
    const Json& f = profile["features"][0];
    EXPECT_EQ(f["name"], "Shape");
    EXPECT_EQ(f["shape_type"], "polygon");
    // Whole numbers are read leniently from text and negative class indexes become -1. The datum
    // text "false" counts as true because it is a non-empty string, and 200 degrees folds to 20.
    EXPECT_EQ(f["occurrence"], 3);
    EXPECT_EQ(f["class_id"], -1);
    EXPECT_EQ(f["datum"], true);
    EXPECT_DOUBLE_EQ(f["orientation_degrees"].get<double>(), 20.0);
    // Of five metric entries two remain: the not-a-number, the infinite and the non-object ones
    // are dropped. A missing label is taken from the key, and a metric with neither gets the
    // generic key and label.
    EXPECT_EQ(f["metrics"], J(R"([{"key":"area","label":"area","value":4.0,"family":"linear"},
                                 {"key":"measurement","label":"Measurement","value":2.0,"family":"linear"}])"));
    // Zero is a valid tolerance and stays; the negative value and the text are dropped. The same
    // filter removes the unsupported flatness and the negative position below.
    EXPECT_EQ(f["tolerances"], J(R"({"boundary":0.0})"));
    EXPECT_FALSE(f.contains("anchor"));
    EXPECT_EQ(f["geometric_tolerances"], J(R"({"profile":0.1})"));
    EXPECT_EQ(f["outline"]["points"].size(), 512u);
    EXPECT_EQ(f["outline"]["closed"], false);
    const Json& g = profile["features"][1];
    // The number 2.7 is cut to 2, while the text "3.0" is refused further down: numbers are
    // truncated, but text must spell a whole number.
    EXPECT_EQ(g["occurrence"], 2);
    EXPECT_FALSE(g.contains("outline"));  // one readable point is not an outline
    EXPECT_EQ(g["anchor"], J("[1.0,2.0]"));
    EXPECT_EQ(profile["name"], "Golden Template");

    // No profile is a normal state and comes back as an empty object. The version check starts
    // once there is some content, and a missing version is then reported as 0.
    EXPECT_EQ(normalize_profile(nullptr), Json::object());
    EXPECT_EQ(normalize_profile(Json::object()), Json::object());
    struct Bad { Json profile; const char* message; };
    for (const Bad& bad : std::vector<Bad>{
             {J(R"({"name":"x"})"), "Unsupported inspection profile version: 0"},
             {J(R"({"schema_version":2})"), "Unsupported inspection profile version: 2"},
             {J(R"({"schema_version":"one"})"), "The inspection profile version must be a whole number."},
             {stored_feature(R"({"occurrence":"3.0"})"), "The inspection feature occurrence must be a whole number."}}) {
        try {
            normalize_profile(bad.profile);
            ADD_FAILURE() << bad.message;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), bad.message);
        }
    }
}

TEST(GoldenTemplate, ToleranceEditsRouteToOverridesOrControls) {
    const std::vector<Json> shapes = {rectangle("Slot", {0, 0}, 10, 4), circle("Bore", 30, 30, 5)};
    const Json profile = create_golden_template(pointers(shapes), nullptr);
    const Json before = profile;

    // Without a geometric control for the key, the value goes into the feature's own overrides.
    // Position is accepted here although it is not among the metrics a rectangle measures.
    Json edited = set_feature_tolerance(profile, "Slot", "rectangle", 1, "position", 0.25);
    EXPECT_EQ(edited["features"][0]["tolerances"], J(R"({"position":0.25})"));
    // Now a control exists, so the next edit of the same key changes the control to 0.05 and
    // leaves the override at 0.25. The two values live side by side.
    edited = configure_geometric_control(edited, "Slot", "rectangle", 1, true, "position", 0.1);
    edited = set_feature_tolerance(edited, "Slot", "rectangle", 1, "position", 0.05);
    EXPECT_EQ(edited["features"][0]["geometric_tolerances"], J(R"({"position":0.05})"));
    EXPECT_EQ(edited["features"][0]["tolerances"], J(R"({"position":0.25})"));
    EXPECT_EQ(edited["features"][0]["datum"], true);
    edited = set_feature_tolerance(edited, "Slot", "rectangle", 1, "area", 1.5);
    edited = set_feature_tolerance(edited, "Slot", "rectangle", 1, "boundary", 0);
    EXPECT_EQ(edited["features"][0]["tolerances"], J(R"({"position":0.25,"area":1.5,"boundary":0.0})"));
    // While the position control exists, clearing "position" clears the control first.
    for (const char* key : {"area", "boundary", "position"}) {
        edited = set_feature_tolerance(edited, "Slot", "rectangle", 1, key, nullptr);
    }
    EXPECT_FALSE(edited["features"][0].contains("geometric_tolerances"));
    EXPECT_EQ(edited["features"][0]["tolerances"], J(R"({"position":0.25})"));
    edited = set_feature_tolerance(edited, "Slot", "rectangle", 1, "position", nullptr);
    EXPECT_FALSE(edited["features"][0].contains("tolerances"));
    // An empty datum argument means "leave the datum flag alone", unlike false, which would be a
    // value.
    edited = configure_geometric_control(edited, "Bore", "circle", 1, std::nullopt, "circularity", 0.02);
    edited = set_feature_tolerance(edited, "Bore", "circle", 1, "circularity", 0.03);
    EXPECT_EQ(edited["features"][1]["geometric_tolerances"], J(R"({"circularity":0.03})"));
    // After the whole chain of edits the starting profile is still equal to its copy, so a caller
    // may keep using it.
    EXPECT_EQ(profile, before);

    // Each entry holds the edit to try and the exact message expected. Orientation has no control
    // on this slot and is refused, though position was accepted without one. Feature names are
    // matched exactly here, so "slot" does not find "Slot" even though identity ignores case. The
    // "Nope" entry shows that the characteristic is checked before the feature is looked up.
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { set_feature_tolerance(profile, "Slot", "rectangle", 1, "orientation", 1); },
         "Unknown measurement for feature: orientation"},
        {[&] { set_feature_tolerance(profile, "Slot", "rectangle", 2, "area", 1); },
         "The selected template feature no longer exists."},
        {[&] { set_feature_tolerance(profile, "slot", "rectangle", 1, "area", 1); },
         "The selected template feature no longer exists."},
        {[&] { set_feature_tolerance(profile, "Slot", "rectangle", 1, "area", -1); },
         "Tolerance must be a finite number greater than or equal to zero."},
        {[&] { set_feature_tolerance(profile, "Slot", "rectangle", 1, "area", "inf"); },
         "Tolerance must be a finite number greater than or equal to zero."},
        {[&] { configure_geometric_control(profile, "Nope", "x", 1, std::nullopt, "flatness", 1); },
         "Unsupported geometric characteristic: flatness"},
        {[&] { configure_geometric_control(profile, "Slot", "rectangle", 1, std::nullopt, "profile", -0.1); },
         "Geometric tolerance must be a finite non-negative number."},
        {[&] { configure_geometric_control(profile, "Bore", "circle", 1, std::nullopt, "orientation", 1); },
         "Orientation control requires a recognized rectangle feature."},
        {[&] { configure_geometric_control(profile, "Slot", "rectangle", 1, std::nullopt, "circularity", 1); },
         "Circularity control requires a recognized circle feature."},
    };
    for (const auto& [edit, message] : refusals) EXPECT_EQ(refusal(edit), message);
}

// Two classes each holding a "Bore": both are occurrence 1 of their own class.
TEST(GoldenTemplate, EditsOfFeaturesSharingNameAndOccurrenceNeedTheirPosition) {
    const std::vector<Json> shapes = {circle("Bore", 10, 10, 3, {{"class_id", 0}}),
                                      circle("Bore", 40, 10, 3, {{"class_id", 1}})};
    // The class index separates the two identities, so occurrences are counted apart and both
    // bores get 1. Name, type and occurrence together no longer single out one feature.
    const Json profile = create_golden_template(pointers(shapes), nullptr);
    ASSERT_EQ(profile["features"][1]["occurrence"], 1);
    const std::string shared =
        "Several template features share this name and occurrence; rename one and capture again.";
    // An ambiguous edit is refused rather than applied to the first match, which could silently
    // change the wrong bore.
    EXPECT_EQ(refusal([&] { set_feature_tolerance(profile, "Bore", "circle", 1, "diameter", 0.1); }), shared);
    EXPECT_EQ(refusal([&] { configure_geometric_control(profile, "Bore", "circle", 1, true); }), shared);
    // The final argument is the zero-based position in `features`; 1 selects the second bore, and
    // the first must stay without tolerances.
    const Json edited = set_feature_tolerance(profile, "Bore", "circle", 1, "diameter", 0.1, 1);
    EXPECT_FALSE(edited["features"][0].contains("tolerances"));
    EXPECT_EQ(edited["features"][1]["tolerances"], J(R"({"diameter":0.1})"));
    const Json datum = configure_geometric_control(profile, "Bore", "circle", 1, true, std::nullopt, nullptr, 0);
    EXPECT_EQ(datum["features"][0]["datum"], true);
    EXPECT_EQ(datum["features"][1]["datum"], false);
    // The position does not override the other fields: the feature found there must still match
    // them. Occurrence 2 at position 1 is refused, and so is position 2, which lies past the end
    // of a two-feature list.
    EXPECT_EQ(refusal([&] { set_feature_tolerance(profile, "Bore", "circle", 2, "diameter", 0.1, 1); }),
              "The selected template feature no longer exists.");
    EXPECT_EQ(refusal([&] { set_feature_tolerance(profile, "Bore", "circle", 1, "diameter", 0.1, 2); }),
              "The selected template feature no longer exists.");
}

TEST(GoldenTemplate, TemplateFileRoundTripAndRefusals) {
    const std::vector<Json> shapes = {circle("Maße", 10, 10, 3), rectangle("Slot", {0, 0}, 10, 4)};
    const Json profile = create_golden_template(pointers(shapes), MM10, {.name = "Bracket"});
    const Json payload = build_template_payload(profile);
    EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"format", "schema_version", "profile"}));
    EXPECT_EQ(parse_template_payload(payload), profile);

    // The process id keeps test processes running at the same time out of each other's folder. The
    // test does not create the folder itself and leaves that to the write.
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("inspect-{}", ::getpid());
    const auto path = folder / "part.quorinspect";
    atomic_write_json(path, payload);
    EXPECT_EQ(parse_template_payload(read_json(path)), profile);
    // Reads the file with Python's own JSON parser, so an error shared by the C++ writer and
    // reader would still show. The sharp s is written as an escape to keep the script ASCII. The
    // last value is the bore's diameter, 6 px at ratio 10, hence 0.6.
    const std::string read_back = oracle::run_python(fmt::format(
        "import json\nd = json.load(open({}, encoding='utf-8'))\n"
        "p = d['profile']\nprint(d['format'], d['schema_version'], p['unit'], len(p['features']),\n"
        "      p['features'][0]['name'] == 'Ma\\u00dfe', len(p['features'][1]['outline']['points']),\n"
        "      p['features'][0]['metrics'][0]['value'])\n",
        oracle::python_literal(path.string())));
    EXPECT_EQ(read_back, "QuorrinInspectionTemplate 1 mm 2 True 128 0.6\n");
    std::filesystem::remove_all(folder);

    struct Bad { Json payload; const char* message; };
    // The entries follow the order of the checks: root type, format name, file version, then the
    // profile inside. The file and the profile each have a version of their own, and the profile's
    // error comes through with its own wording.
    for (const Bad& bad : std::vector<Bad>{
             {J("[1]"), "Inspection template root must be an object."},
             {J(R"({"format":"Other","schema_version":1})"), "This is not a Quorrin Inspection Template."},
             {J(R"({"format":"QuorrinInspectionTemplate"})"), "Unsupported inspection template version: 0"},
             {J(R"({"format":"QuorrinInspectionTemplate","schema_version":3})"),
              "Unsupported inspection template version: 3"},
             {J(R"({"format":"QuorrinInspectionTemplate","schema_version":1})"),
              "Inspection template contains no measurable features."},
             {J(R"({"format":"QuorrinInspectionTemplate","schema_version":1,"profile":{"schema_version":1}})"),
              "Inspection template contains no measurable features."},
             {J(R"({"format":"QuorrinInspectionTemplate","schema_version":1,"profile":{"schema_version":5}})"),
              "Unsupported inspection profile version: 5"}}) {
        EXPECT_EQ(refusal([&] { parse_template_payload(bad.payload); }), bad.message);
    }
}

// --- alignment ------------------------------------------------------------------------------

TEST(InspectionAlignment, LeastSquaresFitByPairCount) {
    using Pairs = std::vector<std::pair<cv::Point2d, cv::Point2d>>;
    // Without pairs the transform is the identity, so applying it leaves points where they are;
    // later tests use this to measure with no alignment. The error is null, not zero, because
    // nothing was fitted.
    const InspectionAlignment none = estimate_alignment({});
    EXPECT_EQ(none.to_mapping(), J(R"({"mode":"unavailable","anchor_count":0,"scale":1.0,"rotation_degrees":0.0,
                                       "translation":[0.0,0.0],"rms_error":null,"position_check_available":false})"));
    // Each pair holds the current point first and the template point second, and the fit carries
    // current onto template: (4, 6) - (1, 2) = (3, 4).
    const InspectionAlignment one = estimate_alignment(Pairs{{{1, 2}, {4, 6}}});
    EXPECT_EQ(one.mode, "translation");
    EXPECT_EQ(one.translation, cv::Point2d(3, 4));
    EXPECT_DOUBLE_EQ(*one.rms_error, 0.0);

    // Template = current rotated by 30 degrees, scaled by 2 and moved.
    auto carry = [](cv::Point2d p, double s) {
        // Rotates about the origin, scales by `s`, then moves by (5, -2). The test knows these
        // numbers in advance and expects the fit to recover them.
        const double a = 30 * PI / 180;
        return cv::Point2d(s * (std::cos(a) * p.x - std::sin(a) * p.y) + 5, s * (std::sin(a) * p.x + std::cos(a) * p.y) - 2);
    };
    const Pairs two = {{{0, 0}, carry({0, 0}, 2)}, {{10, 0}, carry({10, 0}, 2)}};
    // With scaling allowed, two pairs determine the transform completely and leave no residual. A
    // zero error then says nothing about the drawing, which is why position checks stay off.
    const InspectionAlignment similar = estimate_alignment(two, true);
    EXPECT_EQ(similar.mode, "similarity");
    EXPECT_NEAR(similar.scale, 2.0, 1e-12);
    EXPECT_NEAR(similar.rotation_degrees, 30.0, 1e-9);
    EXPECT_NEAR(*similar.rms_error, 0.0, 1e-9);
    EXPECT_FALSE(similar.position_check_available);
    // With scaling refused, points 10 apart must meet points 20 apart. The fit centres them, so
    // each end misses by 5, well above the limit of 1.
    const InspectionAlignment rigid = estimate_alignment(two, false);
    EXPECT_EQ(rigid.mode, "rigid");
    EXPECT_DOUBLE_EQ(rigid.scale, 1.0);
    EXPECT_NEAR(rigid.rotation_degrees, 30.0, 1e-9);
    EXPECT_GT(*rigid.rms_error, 1.0);

    // Both current points coincide, so they give no direction to derive a rotation from. What
    // remains is the shift between the means, (5, 0) - (3, 3) = (2, -3), and each template point
    // then lies 5 from the carried one.
    const InspectionAlignment coincident = estimate_alignment(Pairs{{{3, 3}, {0, 0}}, {{3, 3}, {10, 0}}});
    EXPECT_EQ(coincident.mode, "translation");
    EXPECT_EQ(coincident.translation, cv::Point2d(2, -3));
    EXPECT_NEAR(*coincident.rms_error, 5.0, 1e-12);

    // The third target is made from (0, 12) instead of (0, 10), so the three pairs cannot be met
    // exactly and a real residual is left to check.
    const Pairs three = {{{0, 0}, carry({0, 0}, 1)}, {{10, 0}, carry({10, 0}, 1)}, {{0, 10}, carry({0, 12}, 1)}};
    const InspectionAlignment fitted = estimate_alignment(three);
    EXPECT_TRUE(fitted.position_check_available);
    EXPECT_EQ(fitted.anchor_count, 3);
    // Residuals come from the fitted transform itself.
    double squared = 0;
    for (const auto& [c, r] : three) {
        const cv::Point2d d = apply_alignment(c, fitted) - r;
        squared += d.dot(d);
    }
    EXPECT_NEAR(*fitted.rms_error, std::sqrt(squared / 3), 1e-12);
    // Guards the comparison above from passing trivially with two values near zero.
    EXPECT_GT(*fitted.rms_error, 0.1);
}

// Splits the script's output into lines. The final newline does not produce an extra empty entry,
// so a script printing n values gives n strings.
std::vector<std::string> python_lines(const std::string& script) {
    std::vector<std::string> lines;
    std::istringstream stream(oracle::run_python(script));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(InspectionAlignment, BoundaryDistancesAgreeWithOpenCvPointPolygonTest) {
    // A fixed seed makes each run use the same numbers, so a failure can be repeated.
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> jitter(0.6, 1.4), coordinate(-20.0, 120.0);
    Json outline = Json::array();
    const int n = 40;
    for (int i = 0; i < n; ++i) {
        // The angle grows steadily and the radius stays between 24 and 56, so the ring is jagged
        // but never crosses itself. The sample range of -20 to 120 covers its inside and outside.
        const double a = 2 * PI * i / n, r = 40 * jitter(random);
        outline.push_back({50 + r * std::cos(a), 50 + r * std::sin(a)});
    }
    Json samples = Json::array();
    for (int i = 0; i < 200; ++i) samples.push_back({coordinate(random), coordinate(random)});
    // The identity alignment keeps the samples where they are, so the measured deviation is the
    // plain distance to the ring.
    const Json reference = {{"closed", true}, {"points", outline}};
    const BoundaryDeviation measured = build_boundary_deviation({{"points", samples}}, reference,
                                                                estimate_alignment({}), 2.0);
    ASSERT_EQ(measured.samples.size(), 200u);
    // OpenCV gives a signed distance, positive inside, whereas a deviation has no sign, hence the
    // abs. The contour is handed over in single precision, which is why the comparison below
    // allows 1e-4.
    const std::vector<std::string> expected = python_lines(fmt::format(
        "import cv2, numpy as np, json\n"
        "c = np.array(json.loads({}), dtype=np.float32).reshape(-1, 1, 2)\n"
        "for x, y in json.loads({}):\n"
        "    print(repr(abs(cv2.pointPolygonTest(c, (float(x), float(y)), True))))\n",
        oracle::python_literal(outline.dump()), oracle::python_literal(samples.dump())));
    ASSERT_EQ(expected.size(), 200u);
    int failing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(measured.samples[i].deviation, std::stod(expected[i]), 1e-4) << i;
        failing += measured.samples[i].passed ? 0 : 1;
    }
    // With a tolerance of 2 the samples must split into passes and failures; otherwise the flag
    // could be constant and go unnoticed.
    EXPECT_GT(failing, 0);
    EXPECT_LT(failing, 200);

    // An open template outline has no closing segment; a single point measures to infinity.
    const Json open = {{"closed", false}, {"points", {{0, 0}, {10, 0}, {10, 10}}}};
    // From (0, 10) both drawn segments are 10 away. When `closed` is absent the outline counts as
    // closed, and the added diagonal from (10, 10) to (0, 0) is nearer, at the square root of 50,
    // about 7.07.
    const Json probe = {{"points", {{0, 10}}}};
    EXPECT_NEAR(build_boundary_deviation(probe, open, estimate_alignment({}), 1).samples[0].deviation, 10, 1e-12);
    EXPECT_NEAR(build_boundary_deviation(probe, {{"points", open["points"]}}, estimate_alignment({}), 1)
                    .samples[0].deviation, std::sqrt(50.0), 1e-12);
    // A lone point has no segment to measure to, so the deviation is infinite, and so is its ratio
    // even with a tolerance of zero.
    const BoundaryDeviation zero = build_boundary_deviation(probe, {{"points", {{0, 0}}}}, estimate_alignment({}), 0);
    EXPECT_TRUE(std::isinf(zero.samples[0].ratio));
    // Without samples there is no maximum or mean, and both are null. The `closed` flag in the
    // result describes the measured outline, which defaults to true here, not the open template.
    const BoundaryDeviation empty = build_boundary_deviation({{"points", Json::array()}}, open, estimate_alignment({}), 1);
    EXPECT_EQ(empty.to_mapping(), J(R"({"closed":true,"samples":[],"maximum":null,"mean":null,"tolerance":1.0})"));
}

// The distance to the nearest segment, every segment tried in turn.
double exhaustive_distance(cv::Point2d p, const std::vector<cv::Point2d>& q, bool closed) {
    if (q.size() < 2) return std::numeric_limits<double>::infinity();
    double best = std::numeric_limits<double>::infinity();
    // A closed outline of n points has n segments, the last one wrapping round through the modulo;
    // an open one stops after n - 1.
    for (std::size_t i = 0; i + (closed ? 0 : 1) < q.size(); ++i) {
        const cv::Point2d a = q[i], b = q[(i + 1) % q.size()];
        const double dx = b.x - a.x, dy = b.y - a.y, px = p.x - a.x, py = p.y - a.y;
        const double length2 = dx * dx + dy * dy;
        // `t` is where the foot of the perpendicular falls, limited to the segment so that points
        // beyond an end measure to that end. A segment too short to divide by is treated as its
        // starting point.
        const double t = length2 > 1e-18 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0.0;
        // Squared distances are compared and the root is taken once after the loop, so the minimum
        // is chosen before the root can add rounding of its own.
        best = std::min(best, (px - t * dx) * (px - t * dx) + (py - t * dy) * (py - t * dy));
    }
    return std::sqrt(best);
}

TEST(InspectionAlignment, TheSegmentSearchGivesTheExhaustiveDistanceToTheLastBit) {
    std::mt19937 random(35);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        std::string name;
        std::vector<cv::Point2d> outline;
        bool closed;
    };
    std::vector<Case> cases;
    // Teeth: segments far apart in the list lie side by side, a hair apart.
    Case comb{"comb", {}, true};
    // Each turn adds a nearly vertical stroke and then a slanted one down to the next tooth. The
    // closing segment runs from the last tip back to the origin across the whole comb.
    for (int i = 0; i < 37; ++i) {
        comb.outline.push_back({i * 2.0, 0.0});
        comb.outline.push_back({i * 2.0 + 1e-7, 100.0});
    }
    cases.push_back(comb);
    Case spiral{"open spiral", {}, false};
    // The radius grows by 0.3 per step up to 44.7 while the angle advances 0.4 radians, giving
    // over nine turns. Successive turns lie close together although their segments are far apart
    // in the list.
    for (int i = 0; i < 150; ++i) spiral.outline.push_back({50 + i * 0.3 * std::cos(i * 0.4), 50 + i * 0.3 * std::sin(i * 0.4)});
    cases.push_back(spiral);
    // Repeated points give zero-length segments; far from the origin every rounding counts.
    Case far{"far, repeated points", {}, true};
    for (int i = 0; i < 61; ++i) {
        // The integer division i / 3 is intended: it yields the same angle three times running, so
        // two of each three segments have zero length. Near 1e8 neighbouring doubles are about
        // 1.5e-8 apart.
        const double a = 2 * PI * (i / 3) / 20;
        far.outline.push_back({1e8 + 3 * std::cos(a), -1e8 + 2 * std::sin(a)});
    }
    cases.push_back(far);
    cases.push_back({"one segment", {{0, 0}, {10, 5}}, false});
    cases.push_back({"one point", {{4, 4}}, true});
    for (const Case& c : cases) {
        double x0 = c.outline[0].x, x1 = x0, y0 = c.outline[0].y, y1 = y0;
        for (const cv::Point2d& q : c.outline) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        // The added 1 keeps the spread above zero for the one-point outline, whose box would
        // otherwise have no size and put the scattered samples on the point itself.
        const double w = x1 - x0 + 1, h = y1 - y0 + 1;
        // Points along the outline, its vertices, and scattered around and far off it.
        Json samples = Json::array();
        // For an open outline this also samples along the missing closing edge, where a search
        // that wrongly closed the path would report too small a distance.
        for (std::size_t i = 0; i < c.outline.size(); ++i) {
            const cv::Point2d a = c.outline[i], b = c.outline[(i + 1) % c.outline.size()];
            const double t = unit(random);
            samples.push_back({a.x + t * (b.x - a.x) + (unit(random) - 0.5) * w * 0.01, a.y + t * (b.y - a.y)});
            samples.push_back({a.x, a.y});
        }
        for (int i = 0; i < 100; ++i) {
            // The factor runs from -1 to 2, so samples reach one box size beyond the outline on
            // each side. One more sample a million units away follows after the loop.
            samples.push_back({x0 + (unit(random) * 3 - 1) * w, y0 + (unit(random) * 3 - 1) * h});
        }
        samples.push_back({x0 - 1e6, y1 + 1e6});
        Json points = Json::array();
        for (const cv::Point2d& q : c.outline) points.push_back({q.x, q.y});
        const BoundaryDeviation measured = build_boundary_deviation(
            {{"points", samples}}, {{"closed", c.closed}, {"points", points}}, estimate_alignment({}), 1.0);
        ASSERT_EQ(measured.samples.size(), samples.size()) << c.name;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const cv::Point2d p(samples[i][0].get<double>(), samples[i][1].get<double>());
            // No tolerance is allowed: a search that skips segments must still find the same
            // minimum, not just a close one. For the one-point outline both sides are infinite,
            // which compares equal.
            EXPECT_EQ(measured.samples[i].deviation, exhaustive_distance(p, c.outline, c.closed)) << c.name << " " << i;
        }
    }
}

// --- the verdict ----------------------------------------------------------------------------

const InspectionRow* row_of(const InspectionReport& report, const std::string& shape, const std::string& key) {
    for (const InspectionRow& row : report.rows) {
        if (row.shape == shape && row.metric_key == key) return &row;
    }
    return nullptr;
}

// One shape of each main kind. Three anchors that do not lie on one line are enough for a fit with
// a residual, so position rows are available when the three match.
std::vector<Json> part() {
    return {rectangle("Slot", {10, 10}, 40, 12), circle("Bore", 80, 30, 8),
            polygon("Tab", {{10, 60}, {50, 60}, {50, 70}, {30, 80}, {10, 70}})};
}

TEST(InspectionVerdict, AnUnchangedDrawingPassesEveryRow) {
    const std::vector<Json> shapes = part();
    const Json profile = create_golden_template(pointers(shapes), nullptr);
    const InspectionReport report = inspect_against_template(pointers(shapes), profile, nullptr);
    EXPECT_TRUE(report.passed);
    // Scaling is part of the fit because neither side is calibrated; a calibrated pair is fitted
    // rigidly, as a later test shows.
    EXPECT_EQ(report.alignment.mode, "similarity");
    EXPECT_TRUE(report.alignment.position_check_available);
    EXPECT_EQ(report.failed_measurements, 0);
    // Slot 4 metrics, Bore 3, Tab 2, and a boundary and position row each.
    EXPECT_EQ(report.passed_measurements, 15);
    EXPECT_EQ(report.deviation_features.size(), 3u);
    const Json mapping = report.to_mapping();
    EXPECT_EQ(keys_of(mapping), (std::vector<std::string>{"passed", "unit", "rows", "passed_measurements",
                                                           "failed_measurements", "missing_features", "extra_features",
                                                           "alignment", "deviation_features"}));
    EXPECT_EQ(keys_of(mapping["rows"][0]), (std::vector<std::string>{"shape", "shape_type", "occurrence", "metric_key",
                                                                      "metric", "reference", "actual", "deviation",
                                                                      "tolerance", "tolerance_source", "status"}));
    EXPECT_EQ(keys_of(mapping["deviation_features"][0]),
              (std::vector<std::string>{"closed", "samples", "maximum", "mean", "tolerance", "shape", "shape_type", "occurrence"}));
    EXPECT_EQ(keys_of(mapping["deviation_features"][0]["samples"][0]),
              (std::vector<std::string>{"current_point", "aligned_point", "deviation", "ratio", "status"}));
    EXPECT_EQ(mapping["alignment"]["datum_driven"], false);
    std::vector<std::string> order;
    for (const Json& row : mapping["rows"]) {
        if (row["shape"] == "Slot") order.push_back(row["metric_key"].get<std::string>());
    }
    // Within one feature the measured metrics come first, in the order of capture, then the
    // boundary row and last the position row.
    EXPECT_EQ(order, (std::vector<std::string>{"long_side", "short_side", "area", "perimeter", "boundary", "position"}));
    const InspectionRow* area = row_of(report, "Tab", "area");
    // The default area tolerance is 2 percent of the reference. The tab is a 40 by 10 block plus a
    // triangle of 200, so 600 in area with a tolerance of 12.
    EXPECT_NEAR(*area->tolerance, 0.02 * *area->reference, 1e-12);
    EXPECT_EQ(area->tolerance_source, "global");
}

TEST(InspectionVerdict, MissingExtraAndUnavailable) {
    const std::vector<Json> shapes = part();
    const Json profile = create_golden_template(pointers(shapes), nullptr);
    // Nothing matches: every feature is one missing row, no boundary or position rows.
    const std::vector<Json> nothing = {J(R"({"name":"x","shape_type":"angle","points":[[0,0],[1,0],[0,1]]})")};
    const InspectionReport empty = inspect_against_template(pointers(nothing), profile, nullptr);
    EXPECT_FALSE(empty.passed);
    EXPECT_EQ(empty.alignment.mode, "unavailable");
    EXPECT_EQ(empty.missing_features, 3);
    EXPECT_EQ(empty.failed_measurements, 0);
    EXPECT_EQ(empty.extra_features, 0);
    ASSERT_EQ(empty.rows.size(), 3u);
    EXPECT_EQ(empty.rows[0].to_mapping(), J(R"({"shape":"Slot","shape_type":"rectangle","occurrence":1,"metric_key":null,
        "metric":"\u2014","reference":null,"actual":null,"deviation":null,"tolerance":null,"tolerance_source":"none","status":"missing"})"));

    // The bore moved to a class: its feature is missing and the shape is extra. One match left
    // gives a translation with boundary rows and no position rows.
    std::vector<Json> changed = {shapes[0], with(shapes[1], {{"class_id", 2}}),
                                 polygon("Extra", {{0, 0}, {5, 0}, {5, 5}})};
    const InspectionReport report = inspect_against_template(pointers(changed), profile, nullptr);
    EXPECT_EQ(report.missing_features, 2);
    EXPECT_EQ(report.extra_features, 2);
    EXPECT_EQ(report.alignment.mode, "translation");
    EXPECT_NE(row_of(report, "Slot", "boundary"), nullptr);
    EXPECT_EQ(row_of(report, "Slot", "position"), nullptr);
    // Regression: a missing feature's row stood at its feature's place among the matched rows.
    // The rows of missing features (in template order) come before every matched row.
    std::vector<std::string> order;
    for (const InspectionRow& row : report.rows) order.push_back(row.shape + " " + row.status);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2),
              (std::vector<std::string>{"Bore missing", "Tab missing"}));
    for (std::size_t r = 2; r < report.rows.size(); ++r) {
        EXPECT_EQ(report.rows[r].shape, "Slot") << r;
        EXPECT_NE(report.rows[r].status, "missing") << r;
    }
    // The index still names the feature's place in the template, although the rows are in a
    // different order, so a row can be traced back to its feature.
    EXPECT_EQ(report.rows[0].feature_index, 1u);
    EXPECT_EQ(report.rows[1].feature_index, 2u);
    EXPECT_EQ(report.rows[2].feature_index, 0u);

    // A metric the shape no longer has is a failed measurement, not a missing feature.
    std::vector<Json> skewed = shapes;
    // Moving one corner from (50, 22) to (52, 22) leaves a quadrilateral that is no longer a true
    // rectangle. It still matches by identity but loses both side lengths, hence at least two
    // failures.
    skewed[0]["points"][2] = {52.0, 22.0};
    const InspectionReport lost = inspect_against_template(pointers(skewed), profile, nullptr);
    const InspectionRow* side = row_of(lost, "Slot", "long_side");
    EXPECT_EQ(side->status, "missing");
    EXPECT_EQ(lost.missing_features, 0);
    EXPECT_GE(lost.failed_measurements, 2);
    EXPECT_FALSE(lost.passed);

    // Extra shapes alone never fail.
    std::vector<Json> more = shapes;
    more.push_back(polygon("Extra", {{0, 0}, {5, 0}, {5, 5}}));
    const InspectionReport extra = inspect_against_template(pointers(more), profile, nullptr);
    EXPECT_TRUE(extra.passed);
    EXPECT_EQ(extra.extra_features, 1);

    // An empty profile is valid for normalisation but not for inspection. Differing units are
    // refused as well, since their numbers cannot be compared.
    EXPECT_EQ(refusal([&] { inspect_against_template(pointers(shapes), Json::object(), nullptr); }),
              "Create a golden template before running an inspection.");
    EXPECT_EQ(refusal([&] { inspect_against_template(pointers(shapes), profile, MM10); }),
              "Calibration unit mismatch: template uses px, current document uses mm.");
}

TEST(InspectionVerdict, ADrawingAtTwiceTheScaleFitsBySimilarity) {
    const std::vector<Json> shapes = part();
    const Json profile = create_golden_template(pointers(shapes), nullptr);
    std::vector<Json> doubled;
    for (const Json& s : shapes) doubled.push_back(inspection_transformed(s, 2.0, {7, -3}));
    const InspectionReport report = inspect_against_template(pointers(doubled), profile, nullptr);
    EXPECT_EQ(report.alignment.mode, "similarity");
    // The fit carries the current drawing onto the template, so a drawing twice as large gives a
    // scale of 0.5, not 2.
    EXPECT_NEAR(report.alignment.scale, 0.5, 1e-12);
    EXPECT_TRUE(report.passed);
    const InspectionRow* area = row_of(report, "Tab", "area");
    // Measured values are brought to the template's scale before they are compared: lengths take
    // the factor once, areas its square. The doubled tab of 2400 becomes 600, and the bore's
    // diameter goes from 32 to 16.
    EXPECT_NEAR(*area->actual, extract_shape_metrics(doubled[2], nullptr)[0]["value"].get<double>() * 0.25, 1e-9);
    EXPECT_NEAR(*area->deviation, 0.0, 1e-9);
    EXPECT_NEAR(*row_of(report, "Bore", "diameter")->actual, 16.0, 1e-9);
    EXPECT_NEAR(*row_of(report, "Slot", "boundary")->actual, 0.0, 1e-9);

    // Calibrated drawings are compared at face value: the same drawing in mm fails its sizes.
    const Json mm = {{"ratio", 1.0}, {"unit", "mm"}};
    const Json mm_profile = create_golden_template(pointers(shapes), mm);
    const InspectionReport rigid = inspect_against_template(pointers(doubled), mm_profile, mm);
    EXPECT_EQ(rigid.alignment.mode, "rigid");
    EXPECT_DOUBLE_EQ(rigid.alignment.scale, 1.0);
    EXPECT_NEAR(*row_of(rigid, "Bore", "diameter")->actual, 32.0, 1e-9);
    EXPECT_FALSE(rigid.passed);
}

TEST(InspectionVerdict, DatumsDriveTheFit) {
    std::vector<Json> shapes;
    // The centres alternate between y = 20 and y = 27, so they do not lie on one line.
    for (int i = 0; i < 5; ++i) shapes.push_back(circle(fmt::format("H{}", i), 20.0 + 30 * i, 20.0 + 7 * (i % 2), 5));
    Json profile = create_golden_template(pointers(shapes), nullptr);
    profile = configure_geometric_control(profile, "H0", "circle", 1, true);
    Json two = configure_geometric_control(profile, "H4", "circle", 1, true);
    // The datums move by (5, 5); one other hole moves by 3 more.
    std::vector<Json> current;
    for (const Json& s : shapes) current.push_back(inspection_transformed(s, 1.0, {5, 5}));
    // Hole H2 ends up 3 off relative to the rest. In a fit over all five anchors it would pull the
    // alignment along and spread its error over the others.
    current[2] = inspection_transformed(current[2], 1.0, {3, 0});
    const InspectionReport report = inspect_against_template(pointers(current), two, nullptr);
    EXPECT_TRUE(*report.alignment.datum_driven);
    // The two datums alone determine the fit, and they moved exactly (5, 5), so the full error of
    // 3 shows up at H2 and none at H1. Two datums suffice for position checks, whereas two
    // ordinary pairs did not.
    EXPECT_EQ(*report.alignment.datum_count, 2);
    EXPECT_EQ(report.alignment.anchor_count, 2);
    EXPECT_NEAR(report.alignment.translation.x, -5.0, 1e-9);
    EXPECT_TRUE(report.alignment.position_check_available);
    EXPECT_NEAR(*row_of(report, "H2", "position")->actual, 3.0, 1e-9);
    EXPECT_EQ(row_of(report, "H2", "position")->status, "fail");
    EXPECT_EQ(row_of(report, "H1", "position")->status, "pass");

    // One datum fixes the shift but no rotation, so position is not judged and its row is absent.
    // The displaced hole is still caught by its boundary.
    const InspectionReport single = inspect_against_template(pointers(current), profile, nullptr);
    EXPECT_EQ(single.alignment.mode, "translation");
    EXPECT_EQ(*single.alignment.datum_count, 1);
    EXPECT_EQ(single.alignment.translation, cv::Point2d(-5, -5));
    EXPECT_FALSE(single.alignment.position_check_available);
    EXPECT_EQ(row_of(single, "H2", "position"), nullptr);
    EXPECT_EQ(row_of(single, "H2", "boundary")->status, "fail");
}

TEST(InspectionVerdict, OrientationCircularityAndZeroTolerance) {
    struct Case { double reference, current, deviation; const char* status; };
    // The deviation is the shortest turn between two undirected edges. From 179 to 1 the
    // difference of -178 becomes 2, from 1 to 179 it is -2, and a right angle stays at 90.
    for (const Case c : std::vector<Case>{{179, 1, 2, "pass"}, {1, 179, -2, "pass"}, {10, 100, 90, "fail"}, {0, 0, 0, "pass"}}) {
        SCOPED_TRACE(c.reference);
        Json profile = create_golden_template(pointers({rectangle("Key", {50, 50}, 20, 10, c.reference)}), nullptr);
        profile = configure_geometric_control(profile, "Key", "rectangle", 1, std::nullopt, "orientation", 5);
        // A single matched shape gives a translation without rotation, so the angle is compared as
        // drawn. The temporary shapes live until this call returns, and the report does not need
        // them afterwards.
        const InspectionReport report =
            inspect_against_template(pointers({rectangle("Key", {50, 50}, 20, 10, c.current)}), profile, nullptr);
        const InspectionRow* row = row_of(report, "Key", "orientation");
        ASSERT_NE(row, nullptr);
        EXPECT_NEAR(*row->deviation, c.deviation, 1e-9);
        EXPECT_NEAR(*row->actual, c.current, 1e-9);
        EXPECT_EQ(row->status, c.status);
        EXPECT_EQ(row->tolerance_source, "geometric");
    }
    // A drawn rectangle that is no longer true has no orientation: a missing measurement.
    Json profile = create_golden_template(pointers({rectangle("Key", {0, 0}, 20, 10)}), nullptr);
    profile = configure_geometric_control(profile, "Key", "rectangle", 1, std::nullopt, "orientation", 5);
    const Json skewed = J(R"({"name":"Key","shape_type":"rectangle","points":[[0,0],[20,0],[22,10],[2,10]]})");
    const InspectionReport lost = inspect_against_template(pointers({skewed}), profile, nullptr);
    EXPECT_EQ(row_of(lost, "Key", "orientation")->status, "missing");
    // A missing measurement has an empty deviation rather than zero, which could be mistaken for a
    // perfect match.
    EXPECT_FALSE(row_of(lost, "Key", "orientation")->deviation);

    Json bore = create_golden_template(pointers({circle("Bore", 30, 30, 8)}), nullptr);
    // A tolerance of zero is meant literally and must still pass a perfect circle. The bore is
    // also moved by one pixel, as circularity does not depend on position.
    bore = configure_geometric_control(bore, "Bore", "circle", 1, std::nullopt, "circularity", 0);
    const InspectionReport round = inspect_against_template(pointers({circle("Bore", 31, 30, 8)}), bore, nullptr);
    EXPECT_EQ(row_of(round, "Bore", "circularity")->status, "pass");
    // A "circle" without centre or radius is measured on its points: square, so out of round.
    const Json polygon_circle = J(R"({"name":"Bore","shape_type":"circle","points":[[22,22],[38,22],[38,38],[22,38]]})");
    const InspectionReport squared = inspect_against_template(pointers({polygon_circle}), bore, nullptr);
    // Without a radius there is no diameter to report, yet the shape still matches by identity.
    // The square has sides of 16, so its radius runs from 8 to 8 times the root of 2, a range of
    // about 3.31.
    EXPECT_EQ(row_of(squared, "Bore", "diameter")->status, "missing");
    EXPECT_NEAR(*row_of(squared, "Bore", "circularity")->actual, 8 * std::sqrt(2.0) - 8, 1e-9);
    EXPECT_EQ(row_of(squared, "Bore", "circularity")->status, "fail");
    // A zero boundary override: a sample off the outline fails with an infinite ratio. The
    // datums keep the fit exact, so samples on unchanged edges have a ratio of exactly 0.
    Json strict = create_golden_template(pointers(part()), nullptr);
    strict = set_feature_tolerance(strict, "Tab", "polygon", 1, "boundary", 0);
    strict = configure_geometric_control(strict, "Slot", "rectangle", 1, true);
    strict = configure_geometric_control(strict, "Bore", "circle", 1, true);
    std::vector<Json> moved = part();
    // Pulling the tip of the tab from y = 80 to y = 83 shifts the two edges that meet there, while
    // the other three stay on the template outline.
    moved[2]["points"][3] = {30.0, 83.0};
    const InspectionReport report = inspect_against_template(pointers(moved), strict, nullptr);
    const InspectionRow* boundary = row_of(report, "Tab", "boundary");
    EXPECT_EQ(boundary->status, "fail");
    EXPECT_EQ(boundary->tolerance_source, "feature");
    bool infinite = false, exact = false;
    const Json mapping = report.to_mapping();
    // Index 2 is the tab, the third feature of the template. With a tolerance of zero the ratio
    // cannot be a plain division: a deviation of zero must give 0, not an undefined value, and a
    // positive one gives infinity.
    for (const Json& sample : mapping["deviation_features"][2]["samples"]) {
        infinite = infinite || std::isinf(sample["ratio"].get<double>());
        exact = exact || sample["ratio"].get<double>() == 0.0;
    }
    EXPECT_TRUE(infinite);
    EXPECT_TRUE(exact);
}

}  // namespace
}  // namespace quorrin
