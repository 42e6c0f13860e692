/*
 * Checks draw order and the occupancy mask against simpler ways of reaching the same result. Draw
 * order is a table of groups with hand-worked indices. The mask is compared pixel by pixel with a
 * reference that ors one image-size mask per closed shape, first for a hand-made set of shapes,
 * then for 400 random ones on a tall image. The reference itself relies on polygon_mask, so these
 * tests show that the two agree, not that polygon_mask draws the right pixels.
 */
#include "annotation_core/occupancy.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "annotation_core/errors.h"
#include "annotation_core/geometry.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

std::vector<ShapeRecord> records(const Json& shapes) {
    std::vector<ShapeRecord> result;
    // The second member stays null, so the code under test is given nothing but the shape's data.
    for (const Json& shape : shapes) result.push_back({shape, nullptr});
    return result;
}

// What the occupancy mask means: the image-size masks of the closed shapes or-ed together.
cv::Mat or_of_full_size_masks(const std::vector<ShapeRecord>& shapes, cv::Size size) {
    cv::Mat expected = cv::Mat::zeros(size, CV_8UC1);
    for (const ShapeRecord& shape : shapes) {
        // Without this skip the curves would enter the expected mask, since polygon_mask gives
        // them pixels too.
        if (type_in(OPEN_SHAPE_TYPES, shape_type(shape.data))) continue;
        // Grey levels combine by bitwise or, not by maximum: 100 and 27 give 127, where a maximum
        // would give 100. The dereference needs a mask for each closed shape, even one wholly
        // outside the image.
        cv::bitwise_or(expected, *polygon_mask(shape.data, size), expected);
    }
    return expected;
}

int differing_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Comparing matrices of different sizes would throw in OpenCV; -1 can never equal the expected
    // 0, so the test fails with a plain number instead.
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    return cv::countNonZero(a != b);
}

TEST(DrawOrderIndices, FollowsTheLayerOrderThenUnlistedGroupsByFirstMention) {
    struct Case {
        std::string name;
        std::string shapes;
        std::string layer_order;
        std::vector<std::size_t> expected;
    };
    // In the third case "Empty" is listed but has no shapes, so the order is Y (0, 3), Default (1,
    // 4), X (2). In the fifth, B is drawn at its first entry, 3 is skipped, A follows and the
    // second B adds nothing, which gives 1, 0.
    const std::vector<Case> cases = {
        {"listed groups bottom to top, indices increasing within a group",
         R"([{"group": "B"}, {"group": "A"}, {"group": "B"}, {"group": "A"}])",
         R"(["A", "B"])",
         {1, 3, 0, 2}},
        {"a group missing from the layer order is drawn after the listed ones",
         R"([{"group": "Late"}, {"group": "A"}, {}, {"group": "A"}])",
         R"(["A", "Default"])",
         {1, 3, 2, 0}},
        {"unlisted groups in first-mention order; no group means Default",
         R"([{"group": "Y"}, {}, {"group": "X"}, {"group": "Y"}, {"group": "Default"}])",
         R"(["Empty"])",
         {0, 3, 1, 4, 2}},
        {"no layer order at all",
         R"([{"group": "Q"}, {"group": "P"}, {"group": "Q"}])",
         "null",
         {0, 2, 1}},
        {"a repeated or non-text entry does not draw a group twice",
         R"([{"group": "A"}, {"group": "B"}])",
         R"(["B", 3, "A", "B"])",
         {1, 0}},
        {"no shapes", "[]", R"(["A"])", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(draw_order_indices(records(J(c.shapes)), J(c.layer_order)), c.expected) << c.name;
    }
}

// Shapes of every kind, inside, across the edges and outside a 60 x 45 image.
const char* kMixedShapes = R"([
    {"points": [[5, 5], [24, 5], [24, 20], [5, 20]], "holes": [[[9, 9], [18, 9], [18, 16], [9, 16]]]},
    {"points": [[-12, -8], [10, -2], [-2, 14]]},
    {"shape_type": "rectangle", "points": [[54, 36], [75, 36], [75, 60], [54, 60]]},
    {"shape_type": "circle", "center": [58, -1], "radius": 6},
    {"shape_type": "circle", "center": [30, 25], "radius": 9,
     "analytic_holes": [{"shape_type": "circle", "center": [30, 25], "radius": 4}]},
    {"shape_type": "ellipse", "center": [10, 40], "radii": [14, 6],
     "holes": [[[4, 38], [14, 38], [9, 43]]]},
    {"points": [[200, 200], [220, 200], [210, 230]]},
    {"points": [[1, 1], [3, 3]]},
    {"shape_type": "angle", "points": [[32, 44], [40, 40], [48, 44]], "angle_value": 116.0},
    {"shape_type": "bspline", "points": [[30, 6], [40, 12], [47, 8]]},
    {"shape_type": "three_point_curve", "points": [[44, 16], [50, 26], [57, 18]],
     "bezier_control": [50, 30]}
])";

TEST(BuildUsedMask, EqualsTheOrOfFullSizeMasksOfTheClosedShapes) {
    const cv::Size size(60, 45);
    // The indices used below follow the order of kMixedShapes: 8 is the angle, 9 and 10 are the
    // curves. A shape inserted before them shifts all three.
    const auto shapes = records(J(kMixedShapes));
    const cv::Mat used = build_used_mask(shapes, size);
    const cv::Mat expected = or_of_full_size_masks(shapes, size);
    EXPECT_EQ(differing_pixels(used, expected), 0);

    // The angle keeps its anti-aliased stroke values: pixels strictly between 0 and 255 exist
    // only along it.
    const cv::Mat angle = *polygon_mask(shapes[8].data, size);
    const cv::Mat partial = (used > 0) & (used < 255);
    // Guards the next check, which would pass trivially if there were no partial pixels.
    ASSERT_GT(cv::countNonZero(partial), 0);
    EXPECT_EQ(cv::countNonZero(partial & (angle == 0)), 0);
    // Requires that no other shape in the fixture touches the angle, since an overlap would or
    // further bits into its pixels.
    EXPECT_EQ(cv::countNonZero((angle > 0) & (used != angle)), 0) << "nothing else covers it";

    // The open curves take no part, though they have masks of their own.
    for (std::size_t open : {9u, 10u}) {
        const cv::Mat curve = *polygon_mask(shapes[open].data, size);
        ASSERT_GT(cv::countNonZero(curve), 0);
        // Holds only while the fixture keeps both curves clear of the closed shapes.
        EXPECT_EQ(cv::countNonZero(used & curve), 0) << open;
        std::vector<ShapeRecord> without = shapes;
        without.erase(without.begin() + static_cast<long>(open));
        EXPECT_EQ(differing_pixels(build_used_mask(without, size), used), 0) << open;
    }
}

// Many shapes on an image tall enough that several threads each take a band of rows and
// patches cross the bands' borders.
TEST(BuildUsedMask, EqualsTheOrOfFullSizeMasksOnARandomSweep) {
    const cv::Size size(300, 700);
    // The fixed seed repeats the same shapes on each run with one standard library; the
    // distributions' results may differ between libraries.
    std::mt19937 random(7301);
    // Centres reach 40 pixels past each border of the 300 x 700 image, so some shapes are cut by
    // an edge and some can miss the image.
    std::uniform_real_distribution<double> x_of(-40.0, 340.0), y_of(-40.0, 740.0),
        offset(-30.0, 30.0);
    std::uniform_real_distribution<double> radius_of(0.5, 40.0);
    std::uniform_int_distribution<int> kind_of(0, 5), count_of(3, 8);
    // Each vertex lies within 30 of the centre on both axes, in no angular order, so a ring may
    // cross itself.
    auto ring = [&](double cx, double cy, int n) {
        Json points = Json::array();
        for (int i = 0; i < n; ++i) points.push_back({cx + offset(random), cy + offset(random)});
        return points;
    };
    Json shapes = Json::array();
    for (int s = 0; s < 400; ++s) {
        const double cx = x_of(random), cy = y_of(random);
        switch (kind_of(random)) {
            case 0:
                // The hole is drawn independently of the outline, so it can cross it or stick out
                // of it.
                shapes.push_back({{"points", ring(cx, cy, count_of(random))},
                                  {"holes", Json::array({ring(cx, cy, 3)})}});
                break;
            case 1:
                shapes.push_back(
                    {{"shape_type", "rectangle"},
                     {"points", {{cx, cy}, {cx + 50, cy}, {cx + 50, cy + 20}, {cx, cy + 20}}}});
                break;
            case 2:
                shapes.push_back({{"shape_type", "circle"},
                                  {"center", {cx, cy}},
                                  {"radius", radius_of(random)}});
                break;
            case 3:
                // The hole's radius runs from 0.25 to 20 and its centre sits 3 to the right, so it
                // can be larger than a small ellipse.
                shapes.push_back({{"shape_type", "ellipse"},
                                  {"center", {cx, cy}},
                                  {"radii", {radius_of(random), radius_of(random)}},
                                  {"analytic_holes",
                                   {{{"shape_type", "circle"},
                                     {"center", {cx + 3, cy}},
                                     {"radius", radius_of(random) / 2}}}}});
                break;
            case 4: shapes.push_back({{"shape_type", "angle"}, {"points", ring(cx, cy, 3)}}); break;
            // Kind 5, about a sixth of the shapes, is an open curve that must leave no trace in
            // the mask.
            default:
                shapes.push_back({{"shape_type", "bspline"}, {"points", ring(cx, cy, 4)}});
                break;
        }
    }
    const auto live = records(shapes);
    EXPECT_EQ(differing_pixels(build_used_mask(live, size), or_of_full_size_masks(live, size)), 0);
}

TEST(BuildUsedMask, WithoutShapesIsAllZeroAndRefusesANegativeSize) {
    // No shapes still gives a mask of the full requested size, not an empty matrix.
    const cv::Mat empty = build_used_mask({}, cv::Size(300, 700));
    ASSERT_EQ(empty.size(), cv::Size(300, 700));
    EXPECT_EQ(empty.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(empty), 0);
    // A zero size is accepted and gives an empty matrix even with shapes present; only the
    // negative size below is an error.
    EXPECT_TRUE(build_used_mask(records(J(kMixedShapes)), cv::Size(0, 0)).empty());
    EXPECT_THROW(build_used_mask({}, cv::Size(-1, 5)), ValueError);
}

}  // namespace
}  // namespace quorrin
