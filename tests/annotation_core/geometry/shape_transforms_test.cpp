/*
 * Checks how affine parameters act on bare points and on whole shape records. Parameters become a
 * matrix through affine_matrix, which then goes to transform_xy for points or to one of three
 * shape forms: transform_shape works in place, transformed_shape returns a copy, and
 * retransform_shape rewrites an earlier copy from the unmoved source. The in-place form is held
 * against worked values, the copy against the in-place form, and the rewrite against a fresh copy.
 * Point arithmetic is also compared with a Python run.
 */
#include "annotation_core/geometry/shape_transforms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/geometry/geometry.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using testing::J;

using testing::keys_of;

// Parses the text anew on each call, so a case can reuse the same shape text without seeing what
// an earlier transform did to it.
Json transformed(const char* shape, const AffineParameters& parameters) {
    Json record = J(shape);
    transform_shape(record, affine_matrix(parameters));
    return record;
}

TEST(TransformXy, ScalesThenRotatesThenTranslatesAboutThePivot) {
    struct Case {
        AffineParameters parameters;
        Ring points;
        Ring expected;
    };
    // The fourth case pins the order of the steps: (1, 0) scales to (2, 0), turns to (0, 2) and
    // moves to (1, 2). Turning before scaling would give (0, 1) and end at (1, 1). The mirror
    // works on the distance from the pivot: 5 - (7 - 5) = 3.
    const std::vector<Case> cases = {
        // A quarter turn clockwise on screen; the rounding removes the cosine's residue.
        {{.angle = 90, .pivot = {10, 10}}, {{20, 10}}, {{10, 20}}},
        {{}, {{1.0000004, 2}}, {{1.0, 2.0}}},
        {{.scale_x = -1, .pivot = {5, 0}}, {{7, 3}, {5, -1}}, {{3, 3}, {5, -1}}},  // mirror
        {{.dx = 1, .scale_x = 2, .angle = 90}, {{1, 0}}, {{1, 2}}},
        {{.dx = -2.5, .dy = 4}, {{0.1, 0.2}}, {{-2.4, 4.2}}},
        {{.angle = 45}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transform_xy(c.points, affine_matrix(c.parameters)), c.expected)
            << ::testing::PrintToString(c.points);
    }
    // Stored points may carry a third value; only the first two are used.
    EXPECT_EQ(transform_xy(read_ring(J("[[1.0000004, 2, 99]]")), affine_matrix()), (Ring{{1.0, 2.0}}));
}

// The matrix and the 6-decimal rounding (half to even on the exact binary value) agree bit for
// bit with the same arithmetic in Python.
TEST(TransformXy, SameAsPythonRoundToSixDecimals) {
    // The fixed seed repeats the same inputs on every run with one standard library. Another
    // library may draw other numbers, which does no harm because both sides compute from whatever
    // was drawn.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-5000.0, 5000.0), scale(-3.0, 3.0),
        angle(-360.0, 360.0);
    // Doubles travel as 64-bit patterns in hex, so no decimal text can alter them on the way: d
    // reads a pattern and bits writes one. In matrix, the terms px - a * px - b * py keep the
    // pivot in place when dx is 0. The order of the additions matters, since another order can
    // change the last bit.
    std::string python = R"(import math, struct
def d(b): return struct.unpack('<d', struct.pack('<Q', b))[0]
def bits(v): return '%016x' % struct.unpack('<Q', struct.pack('<d', v))[0]
def matrix(dx, dy, sx, sy, angle, px, py):
    t = math.radians(angle)
    a, b, c, e = math.cos(t) * sx, -math.sin(t) * sy, math.sin(t) * sx, math.cos(t) * sy
    return a, b, dx + px - a * px - b * py, c, e, dy + py - c * px - e * py
)";
    std::string ours;
    auto bits = [](double v) { return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v)); };
    std::uniform_int_distribution<int> whole(-3000, 3000), odd_half(0, 999999);
    // An odd multiple of 5e-7 lies midway between two 6-decimal values: whole 3 and odd_half 0
    // give about 3.0000005, between 3.000000 and 3.000001. The double nearest to it is usually a
    // little above or below, and that decides the rounding.
    auto near_tie = [&] { return whole(random) + (2 * odd_half(random) + 1) * 5e-7; };
    for (int i = 0; i < 300; ++i) {
        AffineParameters p{coordinate(random) / 10, coordinate(random) / 10, scale(random),
                           scale(random), i % 4 ? angle(random) : 90.0 * (i % 8),
                           {coordinate(random), coordinate(random)}};
        cv::Point2d point(coordinate(random), coordinate(random));
        // Assigning a whole new p also puts scale, angle and pivot back to their defaults, so the
        // even rounds are pure moves and the points stay close to a tie.
        if (i % 2 == 0) {
            // Whole moves of points halfway between 6-decimal values: the binary value decides.
            p = {.dx = 1.0 * whole(random), .dy = 1.0 * whole(random)};
            point = {near_tie(), near_tie()};
        }
        cv::Point2d result = transform_xy({point}, affine_matrix(p))[0];
        // The layout has to match what the script prints: two patterns, one space, one newline per
        // round.
        ours += bits(result.x) + " " + bits(result.y) + "\n";
        python += fmt::format(
            "m = matrix(d(0x{}), d(0x{}), d(0x{}), d(0x{}), d(0x{}), d(0x{}), d(0x{}))\n"
            "x, y = d(0x{}), d(0x{})\n"
            "print(bits(round(m[0] * x + m[1] * y + m[2], 6)), bits(round(m[3] * x + m[4] * y + m[5], 6)))\n",
            bits(p.dx), bits(p.dy), bits(p.scale_x), bits(p.scale_y), bits(p.angle), bits(p.pivot.x),
            bits(p.pivot.y), bits(point.x), bits(point.y));
    }
    // The script is run once for all 300 rounds, after the loop, instead of starting Python for
    // each point.
    EXPECT_EQ(ours, oracle::run_python(python));
}

TEST(TransformShape, CirclesAndEllipsesKeepOrChangeTheirKind) {
    struct Case {
        const char* shape;
        AffineParameters parameters;
        const char* type;
        std::optional<double> radius;  // nothing: null or absent
        std::optional<cv::Point2d> radii;
    };
    const char* circle = R"({"shape_type": "circle", "center": [10, 10], "radius": 5, "radii": [5, 5]})";
    const char* ellipse = R"({"shape_type": "ellipse", "center": [10, 10], "radii": [10, 5], "radius": null})";
    // Scaling comes first, so a circle of radius 5 with scale_x 2 has radii (10, 5), and a quarter
    // turn swaps them to (5, 10). Equal radii make a circle, as when 0.5 takes (10, 5) to (5, 5).
    // Unequal radii at 30 degrees no longer line up with the axes, which a centre and two radii
    // cannot express, so the shape becomes a polygon.
    const std::vector<Case> cases = {
        {circle, {.scale_x = 2, .scale_y = 2, .angle = 30}, "circle", 10.0, cv::Point2d(10, 10)},
        {circle, {.dx = 3, .scale_x = -1}, "circle", 5.0, cv::Point2d(5, 5)},
        {circle, {.scale_x = 2}, "ellipse", std::nullopt, cv::Point2d(10, 5)},
        {circle, {.scale_x = 2, .angle = 90}, "ellipse", std::nullopt, cv::Point2d(5, 10)},
        {ellipse, {.angle = 90}, "ellipse", std::nullopt, cv::Point2d(5, 10)},
        {ellipse, {.angle = 180, .pivot = {3, 3}}, "ellipse", std::nullopt, cv::Point2d(10, 5)},
        {ellipse, {.scale_x = 0.5}, "circle", 5.0, cv::Point2d(5, 5)},
        {ellipse, {.angle = 30}, "polygon", std::nullopt, std::nullopt},
        {circle, {.scale_x = 2, .angle = 30}, "polygon", std::nullopt, std::nullopt},
        // A zero radius falls back to the first of the radii.
        {R"({"shape_type": "circle", "center": [0, 0], "radius": 0, "radii": [4, 9]})",
         {.scale_x = 3, .scale_y = 3}, "circle", 12.0, cv::Point2d(12, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shape << " angle " << c.parameters.angle);
        Json record = transformed(c.shape, c.parameters);
        EXPECT_EQ(record["shape_type"], c.type);
        if (c.radius) {
            EXPECT_NEAR(record["radius"].get<double>(), *c.radius, 1e-12);
        } else {
            // An ellipse may keep the key with null or lack it; both mean that there is no single
            // radius.
            EXPECT_TRUE(!record.contains("radius") || record["radius"].is_null());
        }
        if (c.radii) {
            EXPECT_NEAR(record["radii"][0].get<double>(), c.radii->x, 1e-12);
            EXPECT_NEAR(record["radii"][1].get<double>(), c.radii->y, 1e-12);
        } else {
            // A polygon must not keep a centre or radii, because they would describe the shape
            // before the turn.
            EXPECT_FALSE(record.contains("radii"));
            EXPECT_FALSE(record.contains("center"));
        }
    }
    // The centre (10, 10) turns about the origin to (-10, 10), and dx then gives -9.75. The exact
    // comparison holds because rounding drops the tiny residue of the cosine of 90 degrees.
    Json moved = transformed(circle, {.dx = 0.25, .angle = 90, .pivot = {0, 0}});
    EXPECT_EQ(moved["center"], J("[-9.75, 10.0]")) << "the centre moves, rounded";
}

TEST(TransformShape, RectanglesStayOnlyWhileTheyPassTheRectangleTest) {
    const char* large = R"({"shape_type": "rectangle", "points": [[0, 0], [100, 0], [100, 40], [0, 40]]})";
    Json rotated = transformed(large, {.angle = 30, .pivot = {50, 20}});
    EXPECT_EQ(rotated["shape_type"], "rectangle");
    // Stretching x after the turn breaks the right angles. Side directions (0.866, 0.5) and (-0.5,
    // 0.866) become (1.732, 0.5) and (-1, 0.866), whose dot product is about -1.3 instead of 0.
    transform_shape(rotated, affine_matrix({.scale_x = 2, .pivot = {50, 20}}));
    EXPECT_EQ(rotated["shape_type"], "polygon");

    // Rounded to 6 decimals, the small rectangle's corners miss the right-angle tolerance by
    // a hair about its centre (products of 1.0e-6 against 9e-7), and pass about the origin.
    const char* small = R"({"shape_type": "rectangle", "points": [[0, 0], [3, 0], [3, 2], [0, 2]]})";
    // Both calls make the same turn and differ only in the pivot, which shifts the corners and so
    // changes how their sixth decimals round. A change to the tolerance or to the rounding can
    // flip either result.
    EXPECT_EQ(transformed(small, {.angle = 30, .pivot = {1.5, 1}})["shape_type"], "polygon");
    EXPECT_EQ(transformed(small, {.angle = 30})["shape_type"], "rectangle");
}

TEST(TransformShape, AnglesGetTheirValueAnewUnlessAnArmIsEmpty) {
    Json scaled = transformed(R"({"shape_type": "angle", "points": [[10, 0], [0, 0], [10, 10]],
                                  "angle_value": 45.0})",
                              {.scale_x = 2});
    // The middle point is the vertex. Doubling x turns the arms (10, 0) and (10, 10) into (20, 0)
    // and (20, 10), so the angle falls from 45 to atan(10 / 20), about 26.57 degrees.
    EXPECT_NEAR(scaled["angle_value"].get<double>(), std::atan(0.5) * 180 / M_PI, 1e-12);
    // Opposite arms whose cosine comes out as -1.0000000000000002 before clamping.
    Json straight = transformed(R"({"shape_type": "angle",
                                    "points": [[-2.921913, -4.335113], [0, 0], [2.921913, 4.335113]]})",
                                {});
    // Without the clamp, acos would get a value below -1 and return NaN. Clamped to -1 it gives
    // exactly 180.
    EXPECT_EQ(straight["angle_value"], 180.0);
    // The first arm has no length, so there is no angle to compute, and the stored value stays
    // even though the other arm is stretched.
    Json empty_arm = transformed(R"({"shape_type": "angle", "points": [[0, 0], [0, 0], [5, 5]],
                                     "angle_value": 12.5})",
                                 {.scale_x = 2});
    EXPECT_EQ(empty_arm["angle_value"], 12.5);
}

// The copying form gives what transforming a copy in place gives, key order included.
TEST(TransformShape, TheTransformedCopyEqualsATransformedCopy) {
    const char* shapes[] = {
        R"({"name": "P", "points": [[1, 1], [3, 1], [3, 3]], "color": "red"})",
        R"({"holes": [[[0, 0], [1, 0], [1, 1]]], "points": [[0, 0], [9, 0], [9, 9]], "z": 1})",
        R"({"shape_type": "circle", "points": [[5, 0], [0, 5], [-5, 0]], "center": [0, 0],
            "radius": 5, "radii": [5, 5]})",
        R"({"shape_type": "ellipse", "points": [[5, 0]], "center": [0, 0], "radii": [5, 2]})",
        R"({"shape_type": "rectangle", "points": [[0, 0], [4, 0], [4, 2], [0, 2]]})",
        R"({"shape_type": "angle", "points": [[1, 0], [0, 0], [0, 1]], "angle_value": 90})",
        R"({"shape_type": "bspline", "points": [[0, 0], [4, 0]], "control_points": [[0, 0], [4, 0]]})",
        R"({"points": [[0, 0], [1, NaN]], "analytic_holes": [{"shape_type": "circle",
            "center": [1, 1], "radius": 1}]})",
        R"([1, 2])",
    };
    const AffineParameters cases[] = {{.dx = 3, .dy = -2}, {.scale_x = 2, .pivot = {1, 1}},
                                      {.angle = 30, .pivot = {2, 0}}, {.scale_x = -1, .angle = 90}};
    // Runs nine records through four transforms. They include one with unreadable points and one
    // that is not an object, where both forms have to leave the same things alone.
    for (const char* text : shapes) {
        for (const AffineParameters& parameters : cases) {
            const AffineMatrix matrix = affine_matrix(parameters);
            Json in_place = J(text);
            transform_shape(in_place, matrix);
            const Json copy = transformed_shape(J(text), matrix);
            // Comparing the text makes key order count, and also tells 2 from 2.0, which compare
            // equal as Json numbers. NaN is written as null, so it can match here, although NaN
            // never equals itself.
            EXPECT_EQ(copy.dump(), in_place.dump()) << text << " at angle " << parameters.angle;
        }
    }
}

// A drag rewrites its previous copy in place: only plain polygons whose copy has the result's
// form qualify, and then the copy equals a fresh one, number types and key order included.
TEST(TransformShape, RewritingAnEarlierCopyEqualsAFreshCopy) {
    struct Case {
        const char* shape;
        bool qualifies;
    };
    // The second case qualifies although one point has a third value and one hole is empty: the
    // copy it is rewritten into already holds pairs and the same ring sizes. The others fail
    // because of their kind, their control points or a value that is not a number.
    const Case cases[] = {
        {R"({"name": "P", "points": [[1, 1], [3, 1], [3, 3]], "color": "red"})", true},
        {R"({"holes": [[[0, 0], [1, 0], [1, 1]], []], "points": [[0, 0], [9, 0], [9.5, 9, 7]],
            "z": 1, "shape_type": "polygon"})", true},
        {R"({"shape_type": "rectangle", "points": [[0, 0], [4, 0], [4, 2], [0, 2]]})", false},
        {R"({"shape_type": "circle", "points": [[5, 0], [0, 5], [-5, 0]], "center": [0, 0],
            "radius": 5, "radii": [5, 5]})", false},
        {R"({"points": [[0, 0], [4, 0]], "control_points": [[0, 0], [4, 0]]})", false},
        {R"({"points": [[0, 0], [1, NaN]]})", false},
    };
    const AffineParameters motions[] = {{.dx = 3, .dy = -2}, {.scale_x = -2, .pivot = {1, 1}},
                                        {.angle = 30, .pivot = {2, 0}}};
    for (const Case& c : cases) {
        for (const AffineParameters& earlier : motions) {
            for (const AffineParameters& now : motions) {
                const Json shape = J(c.shape);
                // The copy starts out at the earlier motion, while the rewrite gets the unmoved
                // shape. The result must depend on the current motion alone, so motions do not add
                // up from one drag step to the next.
                Json copy = transformed_shape(shape, affine_matrix(earlier));
                const bool rewritten = retransform_shape(copy, shape, affine_matrix(now));
                EXPECT_EQ(rewritten, c.qualifies) << c.shape;
                // The content is compared only after a successful rewrite; for a refusal, just the
                // returned false is checked.
                if (rewritten) {
                    EXPECT_EQ(copy.dump(), transformed_shape(shape, affine_matrix(now)).dump())
                        << c.shape;
                }
            }
        }
    }
    // The press-time shape itself has that form when its points are pairs and it already has
    // a holes list.
    const Json shape = J(R"({"points": [[0, 0], [4, 0.5], [4, 4]], "holes": [], "name": "P"})");
    Json live = shape;
    ASSERT_TRUE(retransform_shape(live, shape, affine_matrix({.dx = 1})));
    EXPECT_EQ(live.dump(), transformed_shape(shape, affine_matrix({.dx = 1})).dump());
    // A transformed copy gains a holes list when the shape has none. This plain parse lacks the
    // key, so it does not have the result's form and is refused.
    Json without_holes = J(cases[0].shape);
    EXPECT_FALSE(retransform_shape(without_holes, J(cases[0].shape), affine_matrix({.dx = 1})));
    // A copy whose other keys, or ring sizes, differ from the shape's is not rewritten.
    const AffineMatrix move = affine_matrix({.dx = 1});
    for (const char* change : {R"({"name": "Q"})", R"({"color": null})", R"({"extra": 1})"}) {
        Json copy = transformed_shape(J(cases[0].shape), move);
        // update overwrites or adds the given keys, so the three changes cover a different value,
        // a value replaced by null and an additional key.
        copy.update(J(change));
        EXPECT_FALSE(retransform_shape(copy, J(cases[0].shape), move)) << change;
    }
    Json shorter = transformed_shape(J(cases[0].shape), move);
    // Two points are left against the shape's three, so the points cannot be overwritten one for
    // one.
    shorter["points"].erase(0);
    EXPECT_FALSE(retransform_shape(shorter, J(cases[0].shape), move));
}

TEST(TransformShape, WritesOutlinesAndLeavesOtherKeysAlone) {
    Json record = transformed(R"({"name": "P", "points": [[1, 1], [3, 1], [3, 3]], "color": "red",
                                  "locked": true, "engineering_constraints": [{"kind": "x"}]})",
                              {.dx = 1});
    // The keys keep their order, and the missing holes list is added at the end. Comparing with a
    // list in another order would fail.
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"name", "points", "color", "locked",
                                                         "engineering_constraints", "holes"}));
    EXPECT_EQ(record["points"], J("[[2.0, 1.0], [4.0, 1.0], [4.0, 3.0]]"));
    EXPECT_EQ(record["holes"], Json::array());
    EXPECT_EQ(record["engineering_constraints"], J(R"([{"kind": "x"}])"));

    // Control points and the single bezier control move along with the outline and the holes: with
    // dy = -1, (2, 2) becomes (2, 1) in both places.
    Json curve = transformed(R"({"shape_type": "three_point_curve", "points": [[0, 0], [4, 0]],
                                 "holes": [[[0, 0], [1, 0], [1, 1]]],
                                 "control_points": [[0, 0], [2, 2], [4, 0]], "bezier_control": [2, 2]})",
                             {.dy = -1});
    EXPECT_EQ(curve["holes"], J("[[[0.0, -1.0], [1.0, -1.0], [1.0, 0.0]]]"));
    EXPECT_EQ(curve["control_points"], J("[[0.0, -1.0], [2.0, 1.0], [4.0, -1.0]]"));
    EXPECT_EQ(curve["bezier_control"], J("[2.0, 1.0]"));

    Json bare = transformed(R"({"points": [], "control_points": []})", {.dx = 1});
    EXPECT_EQ(bare, J(R"({"points": [], "control_points": [], "holes": []})"));

    // Rings that read as empty stay as the file has them; readable ones still move.
    Json broken = transformed(R"({"points": [[0, 0], [1, NaN]], "holes": [[["a", 0]], [[1, 1]]]})",
                              {.dx = 1});
    // Tested with isnan because NaN does not compare equal to itself. One bad value makes the
    // whole ring unreadable, so its good point (0, 0) stays put as well.
    EXPECT_TRUE(std::isnan(broken["points"][1][1].get<double>()));
    EXPECT_EQ(broken["points"][0], J("[0, 0]"));
    // Holes are judged one by one: the ring with text stays as it was, while the next one moves
    // from (1, 1) to (2, 1).
    EXPECT_EQ(broken["holes"], J(R"([[["a", 0]], [[2.0, 1.0]]])"));

    // A record that is not an object comes back unchanged, without an error.
    Json not_a_shape = J("[1, 2]");
    EXPECT_EQ(transform_shape(not_a_shape, affine_matrix({.dx = 1})), J("[1, 2]"));
}

TEST(TransformShape, AnalyticCuttersFollowTheShapeByTheSameRules) {
    Json record = transformed(R"({"shape_type": "circle", "center": [20, 20], "radius": 10,
        "points": [[30, 20], [20, 30], [10, 20], [20, 10]],
        "analytic_holes": [{"shape_type": "circle", "center": [20, 20], "radius": 4,
                            "points": [[24, 20], [20, 24], [16, 20]]}],
        "analytic_subtractions": [{"shape_type": "ellipse", "center": [30, 20], "radii": [3, 2]}]})",
                              {.scale_x = 2});
    EXPECT_EQ(record["shape_type"], "ellipse");
    // With the pivot at the origin, x doubles: centre 20 becomes 40 and radius 4 becomes radii (8,
    // 4), so the hole turns into an ellipse just as its owner does.
    const Json& hole = record["analytic_holes"][0];
    EXPECT_EQ(hole["shape_type"], "ellipse");
    EXPECT_EQ(hole["center"], J("[40.0, 20.0]"));
    EXPECT_EQ(hole["radii"], J("[8.0, 4.0]"));
    EXPECT_EQ(hole["points"], J("[[48.0, 20.0], [40.0, 24.0], [32.0, 20.0]]"));
    EXPECT_EQ(hole["holes"], Json::array());
    const Json& cut = record["analytic_subtractions"][0];
    EXPECT_EQ(cut["radii"], J("[6.0, 2.0]"));
    // The cutter came without points and gets an empty list instead of an outline made up from its
    // radii.
    EXPECT_EQ(cut["points"], Json::array());

    Json turned = transformed(R"({"shape_type": "polygon", "points": [[0, 0], [9, 0], [9, 9]],
        "analytic_subtractions": [{"shape_type": "ellipse", "center": [0, 0], "radii": [3, 2]}]})",
                              {.angle = 30});
    // The cutter's kind is decided apart from its owner's. The owner is a polygon before and
    // after, but the tilted ellipse inside it has to become one and lose its centre.
    EXPECT_EQ(turned["analytic_subtractions"][0]["shape_type"], "polygon");
    EXPECT_FALSE(turned["analytic_subtractions"][0].contains("center"));
}

}  // namespace
}  // namespace quorrin
