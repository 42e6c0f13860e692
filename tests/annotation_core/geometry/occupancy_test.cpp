/*
 * Tests the 8-bit mask that tells which pixels of an image are taken by closed shapes, and what is
 * built on it. The reference is deliberately simple: draw a full-size mask for each closed shape
 * and or them together. Building, adding a patch, rebuilding an area and rasterizing a list are
 * then compared with that reference, or with a full build already checked against it. Draw order
 * and the fitting of a new outline into free space are tested with small hand-counted cases. One
 * fixture of eleven mixed shapes is shared by several tests, some of which address its entries by
 * index.
 */
#include "annotation_core/geometry/occupancy.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/geometry.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// The records start with a null pixel pointer, so whatever is tested has to work from the geometry
// in the JSON. RasterizeShapes relies on this to see the pointers being filled.
std::vector<ShapeRecord> occupancy_records(const Json& shapes) {
    std::vector<ShapeRecord> result;
    for (const Json& shape : shapes) result.push_back({shape, nullptr});
    return result;
}

// What the occupancy mask means: the image-size masks of the closed shapes or-ed together.
cv::Mat or_of_full_size_masks(const std::vector<ShapeRecord>& shapes, cv::Size size) {
    cv::Mat expected = cv::Mat::zeros(size, CV_8UC1);
    for (const ShapeRecord& shape : shapes) {
        // Open curves enclose nothing and so occupy nothing, even though polygon_mask can draw
        // them.
        if (type_in(OPEN_SHAPE_TYPES, shape_type(shape.data))) continue;
        // A bitwise or works on the byte values, so two overlapping anti-aliased strokes may give
        // a value that neither of them has. The comparison with build_used_mask is exact to the
        // byte for this reason.
        cv::bitwise_or(expected, *polygon_mask(shape.data, size), expected);
    }
    return expected;
}

int differing_pixels(const cv::Mat& a, const cv::Mat& b) {
    // The element-wise comparison below needs equal sizes and types. Returning -1 makes a mismatch
    // fail a test that expects 0, instead of passing as "no difference".
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    return cv::countNonZero(a != b);
}

// The result lists shape indices from bottom to top. In the first case the order names A and then
// B, so the shapes of A (1, 3) come before those of B (0, 2), although B is mentioned first in the
// list of shapes.
TEST(DrawOrderIndices, FollowsTheLayerOrderThenUnlistedGroupsByFirstMention) {
    struct Case {
        std::string name;
        std::string shapes;
        std::string layer_order;
        std::vector<std::size_t> expected;
    };
    // In the third case no listed group has a shape, so first mention decides: Y gives 0 and 3,
    // the shape without a group opens Default with 1 and 4, and X gives 2. In the sixth case " A "
    // joins A, and the number 3 shares a group with the text "3", which keeps 3 and 4 next to each
    // other after B.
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
        {"names are stripped and non-text names are their text",
         R"([{"group": " A "}, {"group": "B"}, {"group": "A"}, {"group": 3}, {"group": "3"}, {"group": "  "}])",
         R"(["A"])",
         {0, 2, 1, 3, 4, 5}},
        {"no shapes", "[]", R"(["A"])", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(draw_order_indices(occupancy_records(J(c.shapes)), J(c.layer_order)), c.expected) << c.name;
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
    // The indices used below refer to this fixture: 8 is the angle, 9 the bspline and 10 the
    // three-point curve. Inserting a shape before them shifts all three.
    const auto shapes = occupancy_records(J(kMixedShapes));
    const cv::Mat used = build_used_mask(shapes, size);
    const cv::Mat expected = or_of_full_size_masks(shapes, size);
    EXPECT_EQ(differing_pixels(used, expected), 0);

    // The angle keeps its anti-aliased stroke values: pixels strictly between 0 and 255 exist
    // only along it.
    const cv::Mat angle = *polygon_mask(shapes[8].data, size);
    // Comparing a Mat with a number gives 255 where it holds and 0 elsewhere, so & intersects the
    // two conditions.
    const cv::Mat partial = (used > 0) & (used < 255);
    // Without partly covered pixels the next check would hold trivially, so their presence is
    // required first.
    ASSERT_GT(cv::countNonZero(partial), 0);
    EXPECT_EQ(cv::countNonZero(partial & (angle == 0)), 0);
    // Along the stroke the mask must equal the angle's own bytes. This holds only as long as no
    // other closed shape of the fixture touches the angle, because an or with a filled pixel would
    // turn the value into 255.
    EXPECT_EQ(cv::countNonZero((angle > 0) & (used != angle)), 0) << "nothing else covers it";

    // The open curves take no part, though they have masks of their own.
    for (std::size_t open : {9u, 10u}) {
        const cv::Mat curve = *polygon_mask(shapes[open].data, size);
        // An empty curve mask would make the next check pass without proving anything.
        ASSERT_GT(cv::countNonZero(curve), 0);
        // The fixture keeps both curves clear of the closed shapes, so a single shared pixel would
        // mean that a curve had been drawn into the mask.
        EXPECT_EQ(cv::countNonZero(used & curve), 0) << open;
        std::vector<ShapeRecord> without = shapes;
        // Erasing from a copy keeps the indices of the original list valid for the second round.
        without.erase(without.begin() + static_cast<long>(open));
        EXPECT_EQ(differing_pixels(build_used_mask(without, size), used), 0) << open;
    }
}

// Many shapes on an image tall enough that several threads each take a band of rows and
// patches cross the bands' borders.
TEST(BuildUsedMask, EqualsTheOrOfFullSizeMasksOnARandomSweep) {
    const cv::Size size(300, 700);
    // The fixed seed gives the same engine output on every run, so a failing sweep can be
    // repeated. The distributions are left to the standard library, so another library may draw
    // other shapes.
    std::mt19937 random(7301);
    // Centres reach 40 pixels beyond each side of the image, so the sweep contains shapes cut by
    // an edge and shapes that may lie wholly outside.
    std::uniform_real_distribution<double> x_of(-40.0, 340.0), y_of(-40.0, 740.0),
        offset(-30.0, 30.0);
    std::uniform_real_distribution<double> radius_of(0.5, 40.0);
    // Both ends are included: kinds run from 0 to 5, with 5 handled by the default branch, and a
    // ring gets 3 to 8 points.
    std::uniform_int_distribution<int> kind_of(0, 5), count_of(3, 8);
    // Points scatter up to 30 pixels around the centre in no angular order, so rings may cross
    // themselves. Both ways of drawing must agree on such outlines too.
    auto ring = [&](double cx, double cy, int n) {
        Json points = Json::array();
        for (int i = 0; i < n; ++i) points.push_back({cx + offset(random), cy + offset(random)});
        return points;
    };
    Json shapes = Json::array();
    for (int s = 0; s < 400; ++s) {
        const double cx = x_of(random), cy = y_of(random);
        switch (kind_of(random)) {
            // The hole is scattered around the same centre independently of the outline, so it may
            // stick out of it or cross it.
            case 0:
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
            // The circular hole sits 3 pixels off centre with a radius between 0.25 and 20, so it
            // can be larger than the ellipse it cuts.
            case 3:
                shapes.push_back({{"shape_type", "ellipse"},
                                  {"center", {cx, cy}},
                                  {"radii", {radius_of(random), radius_of(random)}},
                                  {"analytic_holes",
                                   {{{"shape_type", "circle"},
                                     {"center", {cx + 3, cy}},
                                     {"radius", radius_of(random) / 2}}}}});
                break;
            case 4: shapes.push_back({{"shape_type", "angle"}, {"points", ring(cx, cy, 3)}}); break;
            // Open curves stay in the mix so that the mask has to pass over them among many closed
            // shapes.
            default:
                shapes.push_back({{"shape_type", "bspline"}, {"points", ring(cx, cy, 4)}});
                break;
        }
    }
    const auto live = occupancy_records(shapes);
    EXPECT_EQ(differing_pixels(build_used_mask(live, size), or_of_full_size_masks(live, size)), 0);
}

TEST(BuildUsedMask, WithoutShapesIsAllZeroAndRefusesANegativeSize) {
    const cv::Mat empty = build_used_mask({}, cv::Size(300, 700));
    ASSERT_EQ(empty.size(), cv::Size(300, 700));
    EXPECT_EQ(empty.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(empty), 0);
    // A size of 0 x 0 is accepted and gives an empty mask even when there are shapes to draw, in
    // contrast to a negative size, which is refused even when there are none.
    EXPECT_TRUE(build_used_mask(occupancy_records(J(kMixedShapes)), cv::Size(0, 0)).empty());
    EXPECT_THROW(build_used_mask({}, cv::Size(-1, 5)), ValueError);
}

// A 12 x 8 image whose columns 4..7 of rows 2..5 are occupied.
Occupancy small_occupancy() {
    return Occupancy(occupancy_records(J(R"([{"points": [[4, 2], [7, 2], [7, 5], [4, 5]]}])")),
                     cv::Size(12, 8));
}

// Marks every pixel of the bounds as wanted, so whatever is missing from the result of free_part
// was removed by the occupancy.
MaskPatch full_patch(cv::Rect bounds) {
    return {cv::Mat(bounds.size(), CV_8UC1, cv::Scalar(255)), bounds};
}

TEST(Occupancy, FreePartClearsExactlyTheOccupiedPixelsOfThePatch) {
    const Occupancy occupancy = small_occupancy();
    // Polygon corners are inclusive: columns 4 to 7 by rows 2 to 5 make 4 x 4 = 16 pixels. The
    // counts in the cases below build on this number.
    ASSERT_EQ(cv::countNonZero(occupancy.mask()), 16);
    struct Case {
        std::string name;
        cv::Rect bounds;
        int free_pixels;
    };
    // The partly occupied patch covers columns 2 to 5 and rows 1 to 3. It meets the block in
    // columns 4 to 5 and rows 2 to 3, so 4 of its 12 pixels go. The last-but-one case contains the
    // whole block and loses 16 of 96.
    const std::vector<Case> cases = {
        {"wholly free", cv::Rect(0, 0, 3, 8), 24},
        {"partly occupied", cv::Rect(2, 1, 4, 3), 12 - 4},
        {"wholly occupied", cv::Rect(5, 3, 2, 2), 0},
        {"covering the occupied block and more", cv::Rect(0, 0, 12, 8), 96 - 16},
        {"empty bounds", cv::Rect(3, 3, 0, 0), 0},
    };
    for (const Case& c : cases) {
        const MaskPatch free = occupancy.free_part(full_patch(c.bounds));
        // The bounds stay as they were even when nothing is free; the patch is cleared, not
        // shrunk.
        EXPECT_EQ(free.bounds, c.bounds) << c.name;
        if (c.bounds.empty()) continue;
        EXPECT_EQ(cv::countNonZero(free.mask), c.free_pixels) << c.name;
        EXPECT_EQ(cv::countNonZero(free.mask & occupancy.mask()(c.bounds)), 0) << c.name;
    }
    // Columns 10 to 12 leave a 12-pixel-wide image by one column. Such a patch is refused, not
    // clipped, so callers must cut patches to the image beforehand.
    EXPECT_THROW(occupancy.free_part(full_patch(cv::Rect(10, 6, 3, 2))), ValueError);
    // A default-constructed occupancy has no image, so even a single pixel at the origin lies
    // outside it.
    EXPECT_THROW(Occupancy().free_part(full_patch(cv::Rect(0, 0, 1, 1))), ValueError);
}

TEST(Occupancy, AddingANewShapesPatchEqualsARebuildWithIt) {
    const cv::Size size(60, 45);
    std::vector<ShapeRecord> shapes = occupancy_records(J(kMixedShapes));
    Occupancy occupancy(shapes, size);
    EXPECT_TRUE(occupancy.matches(size));
    // The swapped size has the same number of pixels, so comparing areas would not be enough to
    // tell the two apart.
    EXPECT_FALSE(occupancy.matches(cv::Size(45, 60)));

    // A polygon over existing shapes and an angle, whose stroke is anti-aliased.
    for (const char* added : {R"({"points": [[0, 0], [40, 12], [12, 40]]})",
                              R"({"shape_type": "angle", "points": [[2, 30], [20, 25], [40, 40]]})"}) {
        const Json shape = J(added);
        // The patch is made for the same image size as the occupancy, which keeps its bounds
        // inside the mask as add requires.
        occupancy.add(*polygon_mask_patch(shape, size));
        shapes.push_back({shape, nullptr});
        // The check runs after each addition, so the angle is or-ed onto a mask that already
        // contains the new polygon. Its partly covered bytes must combine just as they do in a
        // full build.
        EXPECT_EQ(differing_pixels(occupancy.mask(), build_used_mask(shapes, size)), 0) << added;
    }
    EXPECT_THROW(occupancy.add(full_patch(cv::Rect(-1, 0, 2, 2))), ValueError);
    EXPECT_TRUE(Occupancy().empty());
    EXPECT_EQ(cv::countNonZero(Occupancy(size).mask()), 0);
    EXPECT_THROW(Occupancy(cv::Size(-1, 3)), ValueError);
}

TEST(Occupancy, RebuildWithinAnAreaEqualsAFullRebuildAfterChangesInsideIt) {
    const cv::Size size(60, 45);
    std::vector<ShapeRecord> shapes = occupancy_records(J(kMixedShapes));
    Occupancy occupancy(shapes, size);
    // The first square (with its hole) goes and a triangle comes, both inside the area; the
    // circle with the analytic hole and the angle reach into it and must be drawn back.
    const cv::Rect area(3, 3, 40, 30);
    // Erasing moves the other shapes down by one index, so the grid further down has to be synced
    // with this changed list and not with the fixture.
    shapes.erase(shapes.begin());
    shapes.push_back({J(R"({"points": [[6, 6], [30, 8], [10, 28]]})"), nullptr});
    // The clone is needed because copying a cv::Mat shares its pixels, and the rebuild below would
    // then change the saved state as well.
    const cv::Mat before = occupancy.mask().clone();
    // With the bounds grid, only the shapes it finds near the area are drawn back: the same.
    ShapeBoundsGrid grid;
    // The sync comes before the rebuild because the grid decides which shapes are drawn back. A
    // shape it does not know near the area would be missing from the mask.
    grid.sync(shapes);
    // A second occupancy starts from the same unchanged fixture, so the rebuild with the grid and
    // the one without it do the same work and can be compared.
    Occupancy hinted(occupancy_records(J(kMixedShapes)), size);
    hinted.rebuild_within(shapes, area, &grid);
    occupancy.rebuild_within(shapes, area);
    EXPECT_EQ(differing_pixels(occupancy.mask(), build_used_mask(shapes, size)), 0);
    EXPECT_EQ(differing_pixels(hinted.mask(), occupancy.mask()), 0);
    // Nothing outside the area is written, even where a full rebuild would differ.
    cv::Mat outside = before.clone();
    before(area).copyTo(outside(area));
    cv::Mat stale = occupancy.mask().clone();
    // Putting the old pixels back inside the area cancels the intended changes. A difference that
    // remains must lie outside the area.
    before(area).copyTo(stale(area));
    EXPECT_EQ(differing_pixels(stale, outside), 0);
    // An area leaving the image is clipped to it.
    occupancy.rebuild_within({}, cv::Rect(-10, -10, 30, 30));
    EXPECT_EQ(cv::countNonZero(occupancy.mask()(cv::Rect(0, 0, 20, 20))), 0);
}

TEST(FitToFreeArea, KeepsTheLargestFreePieceOrSaysWhyNot) {
    // A vertical bar over columns 20..24 of a 60 x 40 image.
    const cv::Size size(60, 40);
    // The bar covers 5 columns and the full height, so it splits the image into free columns 0 to
    // 19 on the left and 25 to 59 on the right.
    const Occupancy occupancy(occupancy_records(J(R"([{"points": [[20, 0], [24, 0], [24, 39], [20, 39]]}])")),
                              size);
    struct Case {
        std::string name;
        Ring outline;
        FreeOutline::Fit fit;
        int pixels;  // of a fitted outline
    };
    // Corners are inclusive, so 2 to 12 is 11 pixels. The outline across the bar spans columns 8
    // to 29: the left piece has columns 8 to 19, the right one 25 to 29, and the larger keeps 12 x
    // 11 pixels. An outline from 19 to 24 retains just column 19, too thin to make a polygon.
    // Lying outside the image counts as covered.
    const std::vector<Case> cases = {
        {"free space", {{2, 2}, {12, 2}, {12, 12}, {2, 12}}, FreeOutline::Fit::fitted, 11 * 11},
        {"a repeated first point", {{2, 2}, {12, 2}, {12, 12}, {2, 12}, {2, 2}},
         FreeOutline::Fit::fitted, 11 * 11},
        {"fractions are cut to whole pixels", {{2.9, 2.9}, {12.7, 2.2}, {12.5, 12.9}, {2.1, 12.4}},
         FreeOutline::Fit::fitted, 11 * 11},
        {"across the bar: 12 free columns left of it, 5 right", {{8, 10}, {29, 10}, {29, 20}, {8, 20}},
         FreeOutline::Fit::fitted, 12 * 11},
        {"inside the bar", {{21, 5}, {23, 5}, {23, 30}}, FreeOutline::Fit::covered, 0},
        {"free part one column wide", {{19, 5}, {24, 5}, {24, 20}, {19, 20}},
         FreeOutline::Fit::too_small, 0},
        {"outside the image", {{70, 50}, {80, 50}, {80, 60}}, FreeOutline::Fit::covered, 0},
    };
    for (const Case& c : cases) {
        const FreeOutline free = fit_to_free_area(c.outline, occupancy, size);
        EXPECT_EQ(free.fit, c.fit) << c.name;
        // The remaining checks concern the outline and pixels of a successful fit, so the covered
        // and too-small cases stop at the verdict.
        if (c.fit != FreeOutline::Fit::fitted) continue;
        EXPECT_EQ(cv::countNonZero(free.pixels.mask), c.pixels) << c.name;
        EXPECT_EQ(cv::countNonZero(free.pixels.mask & occupancy.mask()(free.pixels.bounds)), 0)
            << c.name;
        // Fewer than three points would not make a polygon, and front() and back() further down
        // need a non-empty list.
        ASSERT_GE(free.points.size(), 3u) << c.name;
        for (const Json& point : free.points) {
            EXPECT_TRUE(point[0].is_number_integer() && point[1].is_number_integer()) << c.name;
        }
        EXPECT_NE(free.points.front(), free.points.back()) << c.name << ": not closed";
    }
    // Only the larger piece, left of the bar.
    for (const Json& point : fit_to_free_area(cases[3].outline, occupancy, size).points) {
        // The case is picked by its position in the table, so cases[3] must remain the one across
        // the bar. Column 19 is the last free one before it.
        EXPECT_LE(point[0].get<int>(), 19);
    }
}

TEST(RasterizeShapes, GivesEachShapeItsPixelsAndReturnsTheOccupancyOfTheClosedOnes) {
    const cv::Size size(60, 45);
    // The unchanged JSON is kept as the reference, because rasterize_shapes works on the records
    // in place.
    const Json stored = J(kMixedShapes);
    std::vector<ShapeRecord> shapes = occupancy_records(stored);
    const Occupancy occupancy = rasterize_shapes(shapes, size);
    ASSERT_EQ(shapes.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(shapes[i].data, stored[i]) << i;
        // Fatal, because the pointer is dereferenced on the next line. The two open curves are
        // included: they receive pixels although they do not count as occupied.
        ASSERT_TRUE(shapes[i].pixels) << i;
        EXPECT_EQ(*shapes[i].pixels, polygon_pixels(stored[i], size)) << i;
    }
    // By now the records carry pixels, so this also checks that a build from rasterized records
    // gives the same mask as the returned occupancy.
    EXPECT_EQ(differing_pixels(occupancy.mask(), build_used_mask(shapes, size)), 0);
}

}  // namespace
}  // namespace quorrin
