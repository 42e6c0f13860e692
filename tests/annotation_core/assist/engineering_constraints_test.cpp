/*
 * Tests the geometric constraints that move, turn or resize a target shape to fit a reference
 * shape. solve_constraint returns the changed target with the adjustment it made, and
 * build_constraint_plan adds a record of the constraint plus snapshots of both inputs. The helpers
 * build circles and rectangles with known centres and angles, so that expected points can be
 * computed independently from the reported translation, turn and radius change. Further tests
 * cover the fallbacks for centre and direction, the refusals, and the holes and cutters that must
 * follow their shape.
 */
#include "annotation_core/assist/engineering_constraints.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"
#include "core_support/refusal.h"

namespace quorrin::constraints {
namespace {

using quorrin::testing::refusal;
using quorrin::testing::J;
using quorrin::testing::keys_of;

// A circle as the circle tool stores it, with its outline sampled at 8 points.
Json constraint_circle(double cx, double cy, double r) {
    Json points = Json::array();
    for (int i = 0; i < 8; ++i) {
        // The samples lie 45 degrees apart starting at angle zero, so the first point is (cx + r,
        // cy).
        const double a = 2 * std::numbers::pi * i / 8;
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return {{"points", points}, {"shape_type", "circle"}, {"center", {cx, cy}},
            {"radius", r},      {"radii", {r, r}}};
}

// A 20 x 10 rectangle centred on (cx, cy) whose first edge points at `degrees`.
Json constraint_rectangle(double cx, double cy, double degrees) {
    const double t = degrees * std::numbers::pi / 180;
    // u runs along the first edge and v is u turned by 90 degrees. At 0 degrees they are (1, 0)
    // and (0, 1), which puts the first corner at (cx - 10, cy - 5) and the second at (cx + 10, cy
    // - 5).
    const cv::Point2d u(std::cos(t), std::sin(t)), v(-std::sin(t), std::cos(t));
    Json points = Json::array();
    for (auto [a, b] : std::initializer_list<std::pair<double, double>>{{-10, -5}, {10, -5}, {10, 5}, {-10, 5}}) {
        points.push_back({cx + a * u.x + b * v.x, cy + a * u.y + b * v.y});
    }
    return {{"points", points}, {"shape_type", "rectangle"}};
}

cv::Point2d point_of(const Json& value) { return {value[0].get<double>(), value[1].get<double>()}; }

// The small tolerance absorbs the rounding of sine and cosine; exact equality would fail on sound
// results.
void expect_point(const Json& value, cv::Point2d expected, const std::string& what) {
    EXPECT_NEAR(value[0].get<double>(), expected.x, 1e-9) << what;
    EXPECT_NEAR(value[1].get<double>(), expected.y, 1e-9) << what;
}

TEST(EngineeringConstraints, EachConstraintReportsItsExactAdjustment) {
    struct Case {
        const char* type;
        Json reference, target;
        cv::Point2d translation;
        double rotation, radius_change;
    };
    // A horizontal centre line equalises y, so the target moves by 10 - 30 = -20; a vertical one
    // equalises x, by 10 - 50 = -40. Edge directions repeat after 180 degrees: from 170 to 0 is
    // -170, which is the same line as +10, and from 170 to 90 is -80.
    const std::vector<Case> cases = {
        {"horizontal_center", constraint_circle(10, 10, 5), constraint_circle(50, 30, 5), {0, -20}, 0, 0},
        {"vertical_center", constraint_circle(10, 10, 5), constraint_circle(50, 30, 5), {-40, 0}, 0, 0},
        {"concentric", constraint_circle(10, 10, 5), constraint_circle(50, 30, 5), {-40, -20}, 0, 0},
        {"equal_radius", constraint_circle(10, 10, 10), constraint_circle(50, 30, 5), {0, 0}, 0, 5},
        // The shortest turn, not -170; a turn of exactly -90 is reported as +90.
        {"parallel", constraint_rectangle(0, 0, 0), constraint_rectangle(40, 40, 170), {0, 0}, 10, 0},
        {"perpendicular", constraint_rectangle(0, 0, 0), constraint_rectangle(40, 40, 170), {0, 0}, -80, 0},
        {"parallel", constraint_rectangle(0, 0, 0), constraint_rectangle(40, 40, 90), {0, 0}, 90, 0},
    };
    for (const Case& c : cases) {
        const Json reference_before = c.reference, target_before = c.target;
        const auto [result, details] = solve_constraint(c.reference, c.target, c.type);
        EXPECT_NEAR(details.translation.x, c.translation.x, 1e-9) << c.type;
        EXPECT_NEAR(details.translation.y, c.translation.y, 1e-9) << c.type;
        EXPECT_NEAR(details.rotation_degrees, c.rotation, 1e-9) << c.type;
        EXPECT_NEAR(details.radius_change, c.radius_change, 1e-9) << c.type;
        EXPECT_EQ(c.reference, reference_before) << c.type;
        EXPECT_EQ(c.target, target_before) << c.type;

        // The centre is taken from the unchanged target, because both the turn and the scaling are
        // done about that point before the move.
        const cv::Point2d center = shape_center(c.target);
        for (std::size_t i = 0; i < c.target["points"].size(); ++i) {
            const cv::Point2d p = point_of(c.target["points"][i]) - center;
            const double t = c.rotation * std::numbers::pi / 180;
            // The equal-radius row is the one with a radius change, from 5 to 10, hence the factor
            // of 2.
            const double k = c.radius_change != 0 ? 2.0 : 1.0;
            // Each outline point is turned and scaled about the old centre, then moved. In the
            // equal-radius row the first point (55, 30) has offset (5, 0), which doubles to (10,
            // 0) and gives (60, 30).
            const cv::Point2d expected =
                center + c.translation +
                cv::Point2d(p.x * std::cos(t) - p.y * std::sin(t), p.x * std::sin(t) + p.y * std::cos(t)) * k;
            expect_point(result["points"][i], expected, c.type);
        }
    }
    // The equal-radius target takes the reference's radius in both forms.
    const Json scaled =
        solve_constraint(constraint_circle(0, 0, 10), constraint_circle(50, 30, 5), "equal_radius").first;
    EXPECT_EQ(scaled["radius"], 10.0);
    EXPECT_EQ(scaled["radii"], J("[10.0, 10.0]"));
    expect_point(scaled["center"], {50, 30}, "centre kept");
    // After the turn the target's first edge lies along the reference's line (either way).
    const Json turned =
        solve_constraint(constraint_rectangle(0, 0, 25), constraint_rectangle(9, 4, -140), "parallel").first;
    // The remainder folds the difference into -90 to 90, so opposite directions count as parallel.
    // Here the target turns by -15 from -140 to -155, which differs from 25 by -180 and folds to
    // zero.
    EXPECT_NEAR(std::remainder(shape_orientation_degrees(turned) - 25.0, 180.0), 0.0, 1e-9);
}

TEST(EngineeringConstraints, CentreAndOrientation) {
    // The stored centre wins over the outline's box; without one the box's centre is used.
    EXPECT_EQ(shape_center(J(R"({"center":[3,4],"points":[[0,0],[10,0],[10,2]]})")), cv::Point2d(3, 4));
    // A centre with a single number counts as absent. The box spans 0 to 10 and 0 to 2, giving (5,
    // 1), whereas the mean of the three points would be elsewhere.
    EXPECT_EQ(shape_center(J(R"({"center":[3],"points":[[0,0],[10,0],[10,2]]})")), cv::Point2d(5, 1));
    // An edge pointing left along a negative zero is 180 degrees, never -180.
    EXPECT_EQ(shape_orientation_degrees(J(R"({"points":[[10,0.0],[0,-0.0]]})")), 180.0);
    // Directions other than that half turn keep their sign: an edge towards smaller y is -90 and
    // is not folded to 90.
    EXPECT_EQ(shape_orientation_degrees(J(R"({"points":[[0,0],[0,-4]]})")), -90.0);
}

TEST(EngineeringConstraints, RefusalsNameTheProblem) {
    // This outline has no shape_type, so it is not a recognized circle even where its points are
    // usable.
    const Json poly = J(R"({"points":[[0,0],[10,0],[10,10]]})");
    struct Case {
        Json reference, target;
        const char* type;
        const char* message;
    };
    // The direction comes from the first edge alone: the outline that starts with (4, 4) twice is
    // degenerate although its third point differs, while a single point has no edge at all. A
    // circle without any radius and one whose radii are zero get separate messages.
    const std::vector<Case> cases = {
        {constraint_circle(0, 0, 5), constraint_circle(9, 9, 5), "tangent",
         "Unsupported engineering constraint: tangent"},
        {constraint_circle(0, 0, 5), poly, "equal_radius", "Equal radius requires two recognized circles."},
        {constraint_circle(0, 0, 5), J(R"({"shape_type":"circle","center":[1,1]})"), "equal_radius",
         "The circle does not contain a parametric radius."},
        {constraint_circle(0, 0, 5), J(R"({"shape_type":"circle","center":[1,1],"radii":[0,0]})"),
         "equal_radius", "Circle radii must be positive."},
        {constraint_rectangle(0, 0, 0), constraint_circle(9, 9, 5), "perpendicular",
         "Parallel and perpendicular constraints require two recognized rectangles."},
        {constraint_rectangle(0, 0, 0), J(R"({"shape_type":"rectangle","points":[[4,4]]})"), "parallel",
         "The shape has no edge direction."},
        {constraint_rectangle(0, 0, 0), J(R"({"shape_type":"rectangle","points":[[4,4],[4,4],[9,9]]})"),
         "parallel", "The shape edge direction is degenerate."},
        // A coordinate that is no finite number leaves no readable outline to take a centre of.
        {constraint_circle(0, 0, 5), J(R"({"points":[[0,0],[NaN,3],[5,5]]})"), "concentric",
         "The shape has no geometry from which to derive a center."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal([&] { solve_constraint(c.reference, c.target, c.type); }), c.message)
            << c.type;
    }
    // The equal indices cause the refusal; the two shapes passed are separate values.
    EXPECT_EQ(refusal([] {
                  build_constraint_plan(2, 2, constraint_circle(0, 0, 5), constraint_circle(0, 0, 5),
                                        "concentric");
              }),
              "Reference and target must be different shapes.");
}

TEST(EngineeringConstraints, CuttersAndHolesMoveWithTheirShape) {
    // A circle with an exact analytic hole: the hole ring and its record move together, and
    // coordinates past the first two are carried as they were.
    Json target = constraint_circle(50, 30, 10);
    // The first vertex carries a third number, 7, which is not a coordinate to be moved. The
    // target goes from (50, 30) to (10, 10), a shift of (-40, -20), so that vertex becomes (11,
    // 10, 7).
    target["holes"] = J("[[[51,30,7],[53,30],[52,31]]]");
    target["analytic_holes"] =
        J(R"([{"shape_type":"circle","center":[52,30],"radius":1,"points":[[51,30],[53,30],[52,31]]}])");
    const Json moved = solve_constraint(constraint_circle(10, 10, 5), target, "concentric").first;
    EXPECT_EQ(moved["holes"], J("[[[11.0,10.0,7],[13.0,10.0],[12.0,11.0]]]"));
    // The ring in holes and its analytic record describe the same hole, so a shift applied to just
    // one would make them disagree.
    EXPECT_EQ(moved["analytic_holes"][0]["center"], J("[12.0,10.0]"));
    EXPECT_EQ(moved["analytic_holes"][0]["points"], J("[[11.0,10.0],[13.0,10.0],[12.0,11.0]]"));

    // A rectangle turned parallel turns its circular cutter about the same centre, so the
    // cut-out stays where the outline now is.
    Json plate = constraint_rectangle(40, 40, 170);
    plate["analytic_subtractions"] =
        J(R"([{"shape_type":"circle","center":[48,40],"radius":1,"radii":[1,1],"points":[[49,40],[48,41],[47,40],[48,39]]}])");
    const Json turned = solve_constraint(constraint_rectangle(0, 0, 0), plate, "parallel").first;
    const double t = 10 * std::numbers::pi / 180;
    // The cutter's centre starts 8 to the right of the plate's centre, so the turn takes it from
    // (48, 40) to about (47.88, 41.39). Turning it about its own centre would leave it at (48,
    // 40).
    const cv::Point2d expected(40 + 8 * std::cos(t), 40 + 8 * std::sin(t));
    const Json& cutter = turned["analytic_subtractions"][0];
    EXPECT_NEAR(cutter["center"][0].get<double>(), expected.x, 1e-6);
    EXPECT_NEAR(cutter["center"][1].get<double>(), expected.y, 1e-6);
    EXPECT_EQ(cutter["shape_type"], "circle");
    // The cutter's first outline point lies 9 from the plate's centre and must follow the same
    // turn, to about (48.86, 41.56).
    EXPECT_NEAR(cutter["points"][0][0].get<double>(), 40 + 9 * std::cos(t), 1e-6);
    EXPECT_NEAR(cutter["points"][0][1].get<double>(), 40 + 9 * std::sin(t), 1e-6);
}

TEST(EngineeringConstraints, PlanRecordsTheConstraintOnTheTarget) {
    Json target = constraint_circle(50, 30, 5);
    // The earlier record must survive, since a new constraint is appended to the list and does not
    // replace it.
    target["engineering_constraints"] = J(R"([{"id":"earlier"}])");
    const Json reference = constraint_circle(10, 10, 5);
    const ConstraintPlan plan = build_constraint_plan(0, 3, reference, target, "concentric");

    // Without a name the shape is called by its index plus one, so index 0 becomes "Shape 1" while
    // the record still stores 0.
    EXPECT_EQ(plan.record.reference_name, "Shape 1");
    EXPECT_EQ(plan.record.target_name, "Shape 4");
    const Json mapping = plan.record.to_mapping();
    EXPECT_EQ(keys_of(mapping), (std::vector<std::string>{"id", "type", "reference_index",
                                                          "reference_name", "target_index",
                                                          "target_name", "created_at"}));
    EXPECT_TRUE(std::regex_match(plan.record.id,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match(plan.record.created_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_EQ(mapping["type"], "concentric");
    EXPECT_EQ(mapping["reference_index"], 0);
    EXPECT_EQ(mapping["target_index"], 3);

    const Json& records = plan.result_shape["engineering_constraints"];
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], J(R"({"id":"earlier"})"));
    EXPECT_EQ(records[1], mapping);
    // The snapshots equal the inputs as they were before solving, so the target's snapshot lacks
    // the new record.
    EXPECT_EQ(plan.reference_snapshot, reference);
    EXPECT_EQ(plan.target_snapshot, target);
    EXPECT_EQ(target["engineering_constraints"].size(), 1u);

    Json named = constraint_circle(0, 0, 5);
    named["name"] = "Bore";
    // Using the first result as the next target shows that records build up: two are already
    // there, and this one makes three. The ids differ although the constraint type is the same.
    const ConstraintPlan second = build_constraint_plan(1, 0, named, plan.result_shape, "concentric");
    EXPECT_EQ(second.record.reference_name, "Bore");
    EXPECT_NE(second.record.id, plan.record.id);
    EXPECT_EQ(second.result_shape["engineering_constraints"].size(), 3u);
}

}  // namespace
}  // namespace quorrin::constraints
