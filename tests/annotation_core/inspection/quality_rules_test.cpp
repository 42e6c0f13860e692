/*
 * Exercises the quality profile, the policy rules, the gate and the structural scan of annotation
 * shapes. Small builders make shapes as JSON, and Doc wraps them with groups, classes, visibility,
 * image size and profile before handing them to the scan, whose findings are compared by code,
 * order and message. Table-driven tests cover chosen edge cases one by one. The oracle tests at
 * the end generate random rings from fixed seeds and compare the self-intersection and overlap
 * verdicts with Shapely, run once per test through Python.
 */
#include "annotation_core/inspection/quality_rules.h"

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

// The ring is left open: the first point is not repeated at the end, since a repeated closing
// point is itself a finding. Json::array is spelled out so that a pair of numbers is built as an
// array.
Json ring(std::initializer_list<std::pair<double, double>> points) {
    Json list = Json::array();
    for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
    return list;
}

// Corners run around the outline without crossing: square(10, 10, 20) gives (10,10), (30,10),
// (30,30), (10,30).
Json square(double x, double y, double side) {
    return ring({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

// Keys in extra are written last, so they can replace a default such as the group as well as add
// class_id, holes or shape_type.
Json shape(const std::string& name, Json points, Json extra = Json::object()) {
    Json result = {{"name", name}, {"points", std::move(points)}, {"group", "Default"}};
    for (const auto& [key, value] : extra.items()) result[key] = value;
    return result;
}

// A document around a shape list: one visible "Default" group, no classes, 1000 x 1000.
struct Doc {
    Json shapes = Json::array();
    // Left empty unless a test needs it. A shape can then still be hidden through its group.
    std::vector<bool> visibility;
    Json groups = {{"Default", {{"visible", true}, {"locked", false}}}};
    Json classes = Json::array();
    std::optional<cv::Size> size = cv::Size(1000, 1000);
    // Null unless a test sets limits, and the scans that leave it so expect no rule_ findings.
    Json profile;

    // The document handed to the scan holds pointers into this Doc, so it is built afresh for each
    // call and dropped afterwards. Tests may therefore change members, or grow the shape list,
    // between scans.
    Json scan() const {
        QualityDocument document;
        for (const Json& s : shapes) document.shapes.push_back(&s);
        document.visibility = &visibility;
        document.group_meta = &groups;
        document.label_classes = &classes;
        document.image_size = size;
        document.profile = &profile;
        return scan_annotation_document(document);
    }
};

// Keeps the order of the findings, so comparing the result checks the sorting as well as the set
// of codes.
std::vector<std::string> codes(const Json& findings) {
    std::vector<std::string> result;
    for (const Json& f : findings) result.push_back(f["code"].get<std::string>());
    return result;
}

// Returns the first match, or null when the code is absent. The pointer leads into the given
// findings, so a caller that reads through it has to keep them alive; the oracle tests pass a
// temporary and only compare with null.
const Json* find(const Json& findings, const std::string& code) {
    for (const Json& f : findings) {
        if (f["code"] == code) return &f;
    }
    return nullptr;
}

// --- profile ----------------------------------------------------------------------------

TEST(QualityProfile, DefaultsVersionAndConversions) {
    EXPECT_EQ(normalize_quality_profile(), DEFAULT_QUALITY_PROFILE);
    EXPECT_EQ(normalize_quality_profile(Json::object()), DEFAULT_QUALITY_PROFILE);
    // Each entry needs a different treatment: version 7 is replaced by 1, the text "1.5" becomes a
    // number, 3.7 is cut to 3, and the unknown key "custom" is carried along. A class with null
    // limits gets 0 for both.
    const Json profile = normalize_quality_profile(
        {{"version", 7}, {"minimum_area_percent", "1.5"}, {"maximum_objects", 3.7},
         {"require_assigned_class", "no"}, {"custom", {1, 2}},
         {"class_counts", {{" 01", {{"minimum", 2}}}, {"1", {{"minimum", 1}, {"maximum", 4}}},
                           {"3", nullptr}}}});
    EXPECT_EQ(profile["version"], 1);
    EXPECT_EQ(profile["minimum_area_percent"], 1.5);
    EXPECT_TRUE(profile["maximum_objects"].is_number_integer());
    EXPECT_EQ(profile["maximum_objects"], 3);
    EXPECT_EQ(profile["require_assigned_class"], true);  // any non-empty text is true
    EXPECT_EQ(profile["custom"], Json({1, 2}));
    // " 01" and "1" are one class: the last entry wins, in the first one's place.
    EXPECT_EQ(profile["class_counts"].dump(),
              R"({"1":{"minimum":1,"maximum":4},"3":{"minimum":0,"maximum":0}})");
}

// Compares the exact messages, because range, crossed-limit and count errors share one exception
// type and could not be told apart by it.
TEST(QualityProfile, RefusalsInTheirOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Json profile;
        const char* message;
    };
    // NaN has its own rows because comparisons such as nan < 0 and nan > 100 are both false, so a
    // check that only looks for values outside the range would let it through. The pair 5 and 4 is
    // in range on both sides and fails only for being crossed.
    const std::vector<Case> cases = {
        {{{"minimum_area_percent", 150}}, "Minimum area must be between 0 and 100 percent."},
        {{{"minimum_area_percent", nan}}, "Minimum area must be between 0 and 100 percent."},
        {{{"maximum_area_percent", -1}}, "Maximum area must be between 0 and 100 percent."},
        {{{"maximum_area_percent", nan}}, "Maximum area must be between 0 and 100 percent."},
        {{{"minimum_area_percent", 5}, {"maximum_area_percent", 4}},
         "Minimum area cannot exceed maximum area."},
        {{{"maximum_objects", -1}}, "Maximum objects cannot be negative."},
        {{{"class_counts", {{"0", {{"minimum", 2}, {"maximum", 1}}}}}},
         "Class count limits must be non-negative and minimum cannot exceed maximum."},
        {{{"class_counts", {{"0", {{"minimum", -1}}}}}},
         "Class count limits must be non-negative and minimum cannot exceed maximum."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.dump());
        try {
            normalize_quality_profile(c.profile);
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the remaining cases.
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // A maximum of 0 means no upper limit.
    EXPECT_NO_THROW(normalize_quality_profile({{"class_counts", {{"0", {{"minimum", 2}, {"maximum", 0}}}}}}));
    // Values that do not convert raise the conversion's error.
    EXPECT_THROW(normalize_quality_profile({{"minimum_area_percent", "abc"}}), ValueError);
    // Text has to be a whole number, so "2.5" is refused although the number 3.7 is accepted and
    // cut to 3 in the test above.
    EXPECT_THROW(normalize_quality_profile({{"maximum_objects", "2.5"}}), ValueError);
    // Class keys are converted to numbers, as " 01" is above, and "x" cannot be.
    EXPECT_THROW(normalize_quality_profile({{"class_counts", {{"x", nullptr}}}}), ValueError);
}

// --- policy rules -------------------------------------------------------------------------

TEST(QualityRules, PolicyFindingsSortedByCodeThenShape) {
    // On a 100 x 100 image one percent is 100 px². "big" covers 3600, or 36%, and "tiny" covers 1,
    // or 0.01%. "other" covers exactly 100 and is not reported, so the minimum itself is allowed.
    // The angle counts as area 0, although its three points would enclose 22.5 px² as a polygon.
    const Json shapes = Json::array(
        {shape("big", square(0, 0, 60), {{"class_id", 0}}),
         shape("", ring({{0, 0}, {5, 5}, {9, 0}}), {{"shape_type", "angle"}}),
         shape("tiny", square(50, 50, 1), {{"class_id", 0}}),
         shape("other", square(20, 20, 10), {{"class_id", 4}})});
    // The second class has an empty name, so messages call it "Class 2", its position counted from
    // one. Id 4 lies beyond this list and is shown as "Class 4", the id itself.
    const Json classes = Json::array({{{"name", "Leaf"}}, {{"name", ""}}});
    // Class 0 has two shapes against a maximum of 1, class 1 has none against a minimum of 1, and
    // class 4 has one against a minimum of 2. The last two give no maximum and get no maximum
    // finding.
    const Json profile = {{"minimum_area_percent", 1.0},   {"maximum_area_percent", 30.0},
                          {"maximum_objects", 3},          {"require_assigned_class", true},
                          {"class_counts", {{"0", {{"minimum", 0}, {"maximum", 1}}},
                                            {"1", {{"minimum", 1}}},
                                            {"4", {{"minimum", 2}}}}}};
    const Json findings = evaluate_quality_rules(shapes, cv::Size(100, 100), profile, classes);
    std::vector<std::string> rows;
    for (const Json& f : findings) {
        EXPECT_EQ(f["severity"], "Error");
        // The rules return findings without a label. The scan adds it, as the sorting test further
        // down checks.
        EXPECT_FALSE(f.contains("label"));
        EXPECT_TRUE(f["related_index"].is_null());
        EXPECT_EQ(f["fixable"], false);
        // One line of text per finding keeps the expected table readable and compares order,
        // index, object and message together. Findings about the whole project have a null index,
        // which dump() writes as "null".
        rows.push_back(fmt::format("{} {} {} | {}", f["code"].get<std::string>(),
                                   f["polygon_index"].dump(), f["object"].get<std::string>(),
                                   f["message"].get<std::string>()));
    }
    const std::vector<std::string> expected = {
        "rule_class_maximum null Project | Leaf has 2 object(s); at most 1 are allowed.",
        "rule_class_minimum null Project | Class 2 has 0 object(s); at least 1 are required.",
        "rule_class_minimum null Project | Class 4 has 1 object(s); at least 2 are required.",
        "rule_class_required 1 Polygon 2 | A valid assigned class is required.",
        "rule_maximum_area 0 big | Area 36.0000% exceeds the configured maximum of 30.0000%.",
        "rule_maximum_objects null Project | Object count 4 exceeds the configured maximum of 3.",
        "rule_minimum_area 1 Polygon 2 | Area 0.0000% is below the configured minimum of 1.0000%.",
        "rule_minimum_area 2 tiny | Area 0.0100% is below the configured minimum of 1.0000%.",
    };
    EXPECT_EQ(rows, expected);
}

TEST(QualityGate, OnlyErrorsBlock) {
    const Json warning = {{"severity", "Warning"}, {"code", "tiny_shape"}};
    const Json info = {{"severity", "Info"}, {"code", "hidden_shape"}};
    const Json error = {{"severity", "Error"}, {"code", "overlap"}};
    const Json passed = quality_gate(Json::array({warning, info}));
    EXPECT_EQ(passed, Json({{"passed", true}, {"error_count", 0}, {"errors", Json::array()}}));
    // The same error is passed twice and has to be counted and listed twice: the gate does not
    // merge equal findings.
    const Json blocked = quality_gate(Json::array({warning, error, error}));
    EXPECT_EQ(blocked["passed"], false);
    EXPECT_EQ(blocked["error_count"], 2);
    EXPECT_EQ(blocked["errors"], Json::array({error, error}));
}

// --- structural scan: one shape at a time ------------------------------------------------

TEST(QualityScan, SingleShapeFindings) {
    struct Case {
        const char* what;
        Json shape;
        std::vector<std::string> codes;
        // Empty means the message is not compared, only the codes.
        std::string message = "";  // of the first finding, when given
    };
    const double inf = std::numeric_limits<double>::infinity();
    Json closing = square(10, 10, 20);
    // Five points, the last equal to the first.
    closing.push_back(closing[0]);
    Json repeated = square(10, 10, 20);
    // Puts a second copy of vertex 1 right behind it, so (30,10) appears twice in a row.
    repeated.insert(repeated.begin() + 2, repeated[1]);
    // Most rows break one rule and keep clear of the others. The bow-tie's first and third edges
    // cross at about (10, 6.67), and dropping its last point gives the clean triangle. On a 1000
    // wide image 999 is the last valid x. The thin shape has 30 x 0.5 = 15 px², enough not to be
    // tiny, so only its height is at fault. The outside hole ends at 35 while its parent ends at
    // 30.
    const std::vector<Case> cases = {
        {"plain square", shape("A", square(10, 10, 20)), {}},
        {"blank name", shape("  ", square(10, 10, 20)), {"missing_name"}, "The shape has no name."},
        {"closing point repeated", shape("A", closing), {"duplicate_vertex"},
         "Consecutive or closing duplicate vertices were found."},
        {"vertex repeated", shape("A", repeated), {"duplicate_vertex"}},
        {"bow-tie", shape("A", ring({{0, 0}, {30, 20}, {30, 0}, {0, 10}})), {"self_intersection"}},
        {"triangle", shape("A", ring({{0, 0}, {30, 20}, {30, 0}})), {}},
        {"text and infinite coordinates", shape("A", ring({{0, 0}, {inf, 1}, {2, 2}})),
         {"invalid_point"}},
        {"non-numeric coordinate",
         shape("A", Json::array({{0, 0}, {"x", 1}, {5, 5}})), {"invalid_point"}},
        {"two points", shape("A", ring({{0, 0}, {9, 9}})), {"too_few_points"},
         "This shape needs at least 3 distinct points."},
        {"curve of two points", shape("A", ring({{0, 0}, {9, 9}}), {{"shape_type", "bspline"}}), {}},
        {"vertex on the last column", shape("A", ring({{990, 10}, {999, 10}, {999, 30}})), {}},
        {"vertex past the last column", shape("A", ring({{990, 10}, {1000, 10}, {999, 30}})),
         {"outside_image"}},
        {"area 3.9", shape("A", ring({{10, 10}, {13.9, 10}, {13.9, 11}, {10, 11}})),
         {"tiny_shape"}, "Area is only 3.90 px\u00b2."},
        {"less than a pixel high", shape("A", ring({{10, 10}, {40, 10}, {40, 10.5}, {10, 10.5}})),
         {"thin_shape"}},
        {"class -2", shape("A", square(10, 10, 20), {{"class_id", -2}}), {"invalid_class"},
         "Class ID -2 does not exist."},
        {"class as text", shape("A", square(10, 10, 20), {{"class_id", "x"}}), {"invalid_class"},
         "Class ID 'x' does not exist."},
        {"class -1 without classes", shape("A", square(10, 10, 20), {{"class_id", -1}}), {}},
        {"unknown group", shape("A", square(10, 10, 20), {{"group", "Roots"}}), {"unknown_group"},
         "Group 'Roots' does not exist."},
        {"hole outside", shape("A", square(10, 10, 20), {{"holes", {square(25, 25, 10)}}}),
         {"hole_outside"}, "Hole 1 extends outside its parent shape."},
        {"hole of two points", shape("A", square(10, 10, 20), {{"holes", {ring({{12, 12}, {14, 14}})}}}),
         {"invalid_hole"}, "Hole 1 is not a valid closed boundary."},
        {"hole closing point repeated",
         shape("A", square(10, 10, 20), {{"holes", {ring({{12, 12}, {16, 12}, {16, 16}, {12, 12}})}}}),
         {"duplicate_vertex"}, "Hole 1 contains duplicate vertices."},
        {"hole inside", shape("A", square(10, 10, 20), {{"holes", {square(12, 12, 5)}}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc;
        doc.shapes.push_back(c.shape);
        const Json findings = doc.scan();
        // The whole list is compared, so an unexpected extra finding fails the case just as a
        // missing one does.
        EXPECT_EQ(codes(findings), c.codes) << findings.dump();
        if (!c.message.empty() && !findings.empty()) EXPECT_EQ(findings[0]["message"], c.message);
    }
}

// Two spaces count as no name, yet the record keeps them as the object text, while a truly empty
// name is replaced by "Polygon 2", counted from one.
TEST(QualityScan, FindingRecordNamesTheStoredObject) {
    Doc doc;
    doc.shapes.push_back(shape("  ", square(10, 10, 20)));
    doc.shapes.push_back(shape("", square(40, 40, 20)));
    // Hides both shapes through their group, which adds one hidden_shape finding for each after
    // the two name errors.
    doc.groups["Default"]["visible"] = false;
    const Json findings = doc.scan();
    ASSERT_EQ(findings.size(), 4u) << findings.dump();
    // Comparing the dumped text also fixes the order of the keys, which comparing single fields
    // would not.
    EXPECT_EQ(findings[0].dump(),
              R"({"severity":"Error","code":"missing_name","label":"Missing name",)"
              R"("polygon_index":0,"related_index":null,"object":"  ",)"
              R"("message":"The shape has no name.","fixable":true})");
    EXPECT_EQ(findings[1]["object"], "Polygon 2");
    EXPECT_EQ(codes(findings),
              (std::vector<std::string>{"missing_name", "missing_name", "hidden_shape", "hidden_shape"}));
    EXPECT_EQ(findings[3]["label"], "Hidden shape");
}

// Both shapes are 1 px high, so only the area separates them: 11 is under the threshold of 12 and
// 13 is over it.
TEST(QualityScan, TinyThresholdGrowsWithTheImageAndClassesMatter) {
    Doc doc;
    doc.size = cv::Size(4000, 3000);  // 12 megapixels: threshold 12 px²
    doc.shapes.push_back(shape("a", ring({{10, 10}, {21, 10}, {21, 11}, {10, 11}})));  // 11
    doc.shapes.push_back(shape("b", ring({{50, 50}, {63, 50}, {63, 51}, {50, 51}})));  // 13
    doc.classes = Json::array({{{"name", "Leaf"}}});
    // Once classes exist, a shape without one is reported. Shape "b" gets class 0, so both
    // expected findings belong to "a".
    doc.shapes[1]["class_id"] = 0;
    EXPECT_EQ(codes(doc.scan()), (std::vector<std::string>{"tiny_shape", "unassigned_class"}));
}

TEST(QualityScan, DuplicatesAndOverlapsBetweenShapes) {
    struct Case {
        const char* what;
        Json second;
        std::vector<std::string> codes;
    };
    // The first shape is always the 40 x 40 square at (100, 100) with a 10 x 10 hole at (120, 120).
    const Json reversed = ring({{140, 140}, {140, 100}, {100, 100}, {100, 140}});
    // Holes are part of the geometry: the same outline with no hole or another hole is an overlap
    // and not a duplicate. Only shared area counts, so a common edge at x = 140 is fine, and so is
    // a square from 122 to 127 inside the hole from 120 to 130. Names are compared without case
    // and outer spaces, which makes "A " equal to "a".
    const std::vector<Case> cases = {
        {"same ring, other start and direction, same hole",
         shape("b", reversed, {{"holes", {square(120, 120, 10)}}}), {"duplicate_geometry"}},
        {"same ring, no hole", shape("b", reversed), {"overlap"}},
        {"same ring, another hole", shape("b", reversed, {{"holes", {square(105, 105, 5)}}}),
         {"overlap"}},
        {"sharing an edge", shape("b", square(140, 100, 40)), {}},
        {"inside the hole", shape("b", square(122, 122, 5)), {}},
        {"inside the outline", shape("b", square(105, 105, 5)), {"overlap"}},
        {"crossing", shape("b", square(130, 90, 40)), {"overlap"}},
        {"far away", shape("b", square(500, 500, 40)), {}},
        {"same name in other case", shape("A ", square(500, 500, 40)), {"duplicate_name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc;
        doc.shapes.push_back(shape("a", square(100, 100, 40), {{"holes", {square(120, 120, 10)}}}));
        doc.shapes.push_back(c.second);
        const Json findings = doc.scan();
        EXPECT_EQ(codes(findings), c.codes) << findings.dump();
        // An overlap is recorded on the earlier shape and points to the later one. Indexes count
        // from zero, but the message counts from one, hence "polygon 2" for related_index 1.
        if (const Json* f = find(findings, "overlap")) {
            EXPECT_EQ(f->at("polygon_index"), 0);
            EXPECT_EQ(f->at("related_index"), 1);
            EXPECT_EQ(f->at("message"), "Area overlaps polygon 2 ('b').");
        }
        // Duplicates run the other way: the finding sits on the later shape and points back to the
        // one it repeats.
        if (const Json* f = find(findings, "duplicate_geometry")) {
            EXPECT_EQ(f->at("polygon_index"), 1);
            EXPECT_EQ(f->at("related_index"), 0);
            EXPECT_EQ(f->at("message"), "Geometry duplicates polygon 1.");
        }
        if (const Json* f = find(findings, "duplicate_name")) {
            EXPECT_EQ(f->at("message"), "Name duplicates polygon 1.");
        }
    }
    // Three copies of one shape: the later two duplicate the first, and are not reported as
    // overlapping each other for sharing their outline.
    Doc copies;
    // The names differ so that duplicate_name findings do not mix in.
    for (const char* name : {"a", "b", "c"}) {
        copies.shapes.push_back(shape(name, square(100, 100, 40), {{"holes", {square(120, 120, 10)}}}));
    }
    EXPECT_EQ(codes(copies.scan()),
              (std::vector<std::string>{"duplicate_geometry", "duplicate_geometry"}));
}

// Severity outranks the shape index: unknown_group belongs to shape 0 but follows the errors of
// shape 1. The project-wide finding has no index and comes first among the errors.
TEST(QualityScan, SortedBySeverityThenShapeThenCodeWithPolicyFindingsLabelled) {
    Doc doc;
    doc.profile = {{"maximum_objects", 1}};
    doc.shapes.push_back(shape("b", square(10, 10, 20), {{"group", "Gone"}}));
    doc.shapes.push_back(shape("", ring({{100, 100}, {130, 120}, {130, 100}, {100, 110}})));
    // Hides the second shape on its own, while its group stays visible.
    doc.visibility = {true, false};
    const Json findings = doc.scan();
    EXPECT_EQ(codes(findings),
              (std::vector<std::string>{"rule_maximum_objects", "missing_name", "self_intersection",
                                        "unknown_group", "hidden_shape"}));
    EXPECT_EQ(findings[0]["label"], "Too many objects");
    EXPECT_TRUE(findings[0]["polygon_index"].is_null());
    // The errors are the object limit, the missing name and the crossing outline. The unknown
    // group and the hidden shape do not block.
    EXPECT_EQ(quality_gate(findings)["error_count"], 3);
}

// A bad profile stops the scan with an exception and is not turned into a finding.
TEST(QualityScan, ProfileThatDoesNotNormaliseRaises) {
    Doc doc;
    doc.profile = {{"minimum_area_percent", 150}};
    EXPECT_THROW(doc.scan(), ValueError);
}

// --- against python3-shapely --------------------------------------------------------------

std::string python_ring(const Json& points) {
    // Writes a Python list of tuples such as [(1.0,2.0),(3.0,4.0),]; Python accepts the trailing
    // comma. The digits matter, since both sides must judge the same coordinates.
    std::string text = "[";
    for (const Json& p : points) {
        text += "(" + float_repr(p[0].get<double>()) + "," + float_repr(p[1].get<double>()) + "),";
    }
    return text + "]";
}

// getline drops the line breaks, and the newline after the last print adds no empty entry, so
// there is one entry per printed line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The fixed seed makes a failure repeatable. Rings start at four points because a triangle has no
// two edges that could cross away from a shared corner.
TEST(QualityScanOracle, SelfIntersectionAgreesWithShapelyOnRandomRings) {
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    std::uniform_int_distribution<int> count(4, 9);
    std::vector<Json> rings;
    // The prints are gathered in one script, so Python and Shapely start once and not 200 times.
    std::string script = "from shapely.geometry import LinearRing\n";
    for (int i = 0; i < 200; ++i) {
        Json points = Json::array();
        for (int k = count(random); k > 0; --k) {
            points.push_back(Json::array({coordinate(random), coordinate(random)}));
        }
        script += fmt::format("print(LinearRing({}).is_simple)\n", python_ring(points));
        rings.push_back(std::move(points));
    }
    const std::vector<std::string> simple = lines_of(oracle::run_python(script));
    // Stops here if the script printed too little, because the loop below indexes both lists
    // together.
    ASSERT_EQ(simple.size(), rings.size());
    int crossing = 0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        Doc doc;
        // Without an image size the coordinates are not measured against any image.
        doc.size.reset();
        doc.shapes.push_back(shape("r", rings[i]));
        const bool ours = find(doc.scan(), "self_intersection") != nullptr;
        // Shapely reports whether the ring is simple, so its "False" matches our finding being
        // present.
        EXPECT_EQ(ours, simple[i] == "False") << rings[i].dump();
        crossing += ours;
    }
    EXPECT_GT(crossing, 50);  // both outcomes are well represented
    EXPECT_LT(crossing, 190);
}

// A star-shaped ring (simple by construction) around a random centre.
Json star(std::mt19937& random) {
    // Vertex k sits in the first half of its sector of 360/n degrees, so the angles only increase
    // and the edges cannot cross. With n = 3 two neighbours are less than 1.5 sectors, or 180
    // degrees, apart, so the centre stays inside the ring.
    std::uniform_real_distribution<double> centre(0.0, 100.0);
    std::uniform_real_distribution<double> radius(3.0, 25.0);
    std::uniform_int_distribution<int> count(3, 10);
    const double cx = centre(random);
    const double cy = centre(random);
    const int n = count(random);
    Json points = Json::array();
    for (int k = 0; k < n; ++k) {
        const double angle = 2 * M_PI * (k + 0.5 * std::uniform_real_distribution<double>(0, 1)(random)) / n;
        const double r = radius(random);
        points.push_back(Json::array({cx + r * std::cos(angle), cy + r * std::sin(angle)}));
    }
    return points;
}

// In the pattern the leading T demands that the two interiors meet and the stars ignore the rest.
// Shapes that merely touch therefore do not count, which is the scan's own rule for overlaps.
TEST(QualityScanOracle, OverlapAgreesWithShapelyInteriorsOnRandomStars) {
    std::mt19937 random(4242);
    std::vector<std::pair<Json, Json>> pairs;
    std::string script = "from shapely.geometry import Polygon\n";
    for (int i = 0; i < 200; ++i) {
        // Separate statements fix the order of the random draws; as arguments of one call the two
        // could be evaluated in either order.
        Json a = star(random);
        Json b = star(random);
        script += fmt::format("print(Polygon({}).relate_pattern(Polygon({}), 'T********'))\n",
                              python_ring(a), python_ring(b));
        pairs.emplace_back(std::move(a), std::move(b));
    }
    const std::vector<std::string> expected = lines_of(oracle::run_python(script));
    ASSERT_EQ(expected.size(), pairs.size());
    int overlapping = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        Doc doc;
        doc.size.reset();
        doc.shapes.push_back(shape("a", pairs[i].first));
        doc.shapes.push_back(shape("b", pairs[i].second));
        const bool ours = find(doc.scan(), "overlap") != nullptr;
        EXPECT_EQ(ours, expected[i] == "True") << pairs[i].first.dump() << pairs[i].second.dump();
        overlapping += ours;
    }
    // Guards against a lopsided sample, in which a scan that gave the same answer for each pair
    // could agree almost everywhere.
    EXPECT_GT(overlapping, 20);
    EXPECT_LT(overlapping, 180);
}

}  // namespace
}  // namespace quorrin
