/*
 * Checks the exact subtraction of one circle or ellipse from another, both the decision on which
 * pairs qualify and the resulting record. Sampled outlines are turned into masks in a shared crop,
 * passed to exact_subtraction, and the result is measured with shape_area and polygon_mask. The
 * cutter lies wholly inside the base, across its edge, or over all of it. Expected areas come from
 * the circle formula or from a separate pixel difference of the two masks.
 */
#include "annotation_core/geometry/shape_subtraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include <opencv2/core.hpp>

#include "annotation_core/geometry/geometry.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// Width, then height. The subtracted shapes fit inside, the furthest right ending at x = 160 + 15
// = 175, so the image border clips no area.
const cv::Size kSubtractionImage(220, 200);

// A sampled outline of the ellipse, as the drawing tools store it with the exact geometry.
Json ellipse_shape(const char* type, double cx, double cy, double rx, double ry) {
    Json points = Json::array();
    for (int k = 0; k < 64; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / 64;
        points.push_back({cx + rx * std::cos(angle), cy + ry * std::sin(angle)});
    }
    Json shape{{"points", std::move(points)}, {"name", "S"}, {"color", "teal"},
               {"shape_type", type}, {"center", {cx, cy}}};
    if (std::string(type) == "circle") shape["radius"] = rx;
    shape["radii"] = {rx, ry};
    return shape;
}

// The order of the two pointers fixes the order of the masks: base first, cutter second. The
// crop's top left corner goes along because mask pixels count from the crop, while shape points
// count from the whole image.
Json subtracted(const Json& base, const Json& cutter) {
    const CroppedMasks crop = polygon_masks_in_crop({&base, &cutter}, kSubtractionImage);
    return exact_subtraction(base, cutter, crop.masks[0], crop.masks[1], crop.area.tl());
}

TEST(ExactSubtraction, AppliesToTwoPlainCirclesOrEllipsesOnly) {
    const Json circle = ellipse_shape("circle", 100, 100, 50, 50);
    const Json ellipse = ellipse_shape("ellipse", 100, 100, 60, 30);
    Json with_holes = circle;
    with_holes["holes"] = {{{90, 90}, {95, 90}, {95, 95}}};
    Json already_cut = circle;
    already_cut["analytic_subtractions"] = {ellipse_shape("circle", 150, 100, 10, 10)};
    Json already_holed = circle;
    already_holed["analytic_holes"] = {ellipse_shape("circle", 100, 100, 10, 10)};
    const Json rectangle = J(R"({"shape_type": "rectangle",
        "points": [[60, 60], [90, 60], [90, 90], [60, 90]]})");
    struct Case {
        const char* name;
        const Json& base;
        const Json& cutter;
        bool applies;
    };
    const Case cases[] = {
        {"circle from circle", circle, circle, true},
        {"circle from ellipse", ellipse, circle, true},
        {"rectangle from circle", circle, rectangle, false},
        {"circle from rectangle", rectangle, circle, false},
        {"base with polygon holes", with_holes, circle, false},
        {"cutter with polygon holes", circle, with_holes, false},
        // A second exact cut would lose the first one in masks and measures.
        {"base already cut", already_cut, circle, false},
        {"base already holed", already_holed, circle, false},
        {"cutter already cut", circle, already_cut, false},
    };
    for (const Case& c : cases) EXPECT_EQ(exact_subtraction_applies(c.base, c.cutter), c.applies) << c.name;
}

TEST(ExactSubtraction, ACutterInsideBecomesAnExactHole) {
    const Json base = ellipse_shape("circle", 100, 100, 50, 50);
    const Json cutter = ellipse_shape("circle", 100, 100, 20, 20);
    const Json result = subtracted(base, cutter);
    EXPECT_EQ(result["shape_type"], "circle");
    EXPECT_EQ(result["name"], "S");
    EXPECT_EQ(result["points"], base["points"]);
    ASSERT_EQ(result["holes"].size(), 1u);
    EXPECT_EQ(result["holes"][0], cutter["points"]);
    ASSERT_EQ(result["analytic_holes"].size(), 1u);
    ASSERT_EQ(result["analytic_subtractions"].size(), 1u);
    EXPECT_EQ(result["analytic_subtractions"][0], analytic_cutter_record(cutter));
    // 2500 - 400 = 2100, times pi is about 6597.34. The 64-point outlines would enclose about 10.6
    // less, so a tolerance of 1e-6 passes only if the area comes from the radii.
    EXPECT_NEAR(shape_area(result, kSubtractionImage), std::numbers::pi * (50.0 * 50.0 - 20.0 * 20.0), 1e-6);
}

TEST(ExactSubtraction, ACutterOverTheEdgeGivesACompatibleOutlineAndTheExactDifference) {
    const Json base = ellipse_shape("ellipse", 100, 100, 60, 30);
    // The cutter's centre lies on the right end of the ellipse, 100 + 60 = 160, so part of it
    // falls outside the base and it cannot be kept as a hole.
    const Json cutter = ellipse_shape("circle", 160, 100, 15, 15);
    const Json result = subtracted(base, cutter);
    EXPECT_EQ(result["shape_type"], "ellipse");
    EXPECT_EQ(result["center"], base["center"]);
    EXPECT_EQ(result["holes"], Json::array());
    EXPECT_EQ(result["analytic_holes"], Json::array());
    ASSERT_EQ(result["analytic_subtractions"].size(), 1u);

    const cv::Mat difference = *polygon_mask(base, kSubtractionImage) & ~*polygon_mask(cutter, kSubtractionImage);
    const int left = cv::countNonZero(difference);
    EXPECT_DOUBLE_EQ(shape_area(result, kSubtractionImage), left);
    // Comparing two masks with != gives a non-zero pixel wherever they differ, so a count of 0
    // means the same pixels, not merely the same number of them.
    EXPECT_EQ(cv::countNonZero(*polygon_mask(result, kSubtractionImage) != difference), 0);
    // The outline follows what is left: whole pixels, close to its area, none inside the cut.
    EXPECT_NE(result["points"], base["points"]);
    const Ring outline = shape_points(result);
    EXPECT_NEAR(polygon_area(outline), left, 0.03 * left);
    for (const cv::Point2d& p : outline) {
        EXPECT_EQ(p.x, std::trunc(p.x));
        // The cut has radius 15; the bound of 14 leaves one pixel for the outline's whole-number
        // positions.
        EXPECT_GT(std::hypot(p.x - 160, p.y - 100), 14.0) << p;
    }
}

TEST(ExactSubtraction, NothingLeftKeepsTheOutlineAndTheRecordTakesTheCuttersGeometryOnly) {
    // A base of radius 10 lies wholly under a cutter of radius 30, so no pixel is left to trace a
    // new outline from.
    const Json base = ellipse_shape("circle", 100, 100, 10, 10);
    const Json cutter = ellipse_shape("circle", 100, 100, 30, 30);
    const Json result = subtracted(base, cutter);
    EXPECT_EQ(result["points"], base["points"]);
    EXPECT_EQ(result["holes"], Json::array());

    const Json record = analytic_cutter_record(cutter);
    std::vector<std::string> keys;
    // Comparing the keys as a list checks their order too, and that the cutter's name and colour
    // stay out of the record.
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"shape_type", "center", "radius", "radii", "points"}));
}

}  // namespace
}  // namespace quorrin
