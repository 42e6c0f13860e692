/*
 * Compares point queries over a shape grid with slower ways of finding the same answer. The
 * expected order comes from sorting the whole set with draw_order_indices and dropping the shapes
 * outside the subset, and the expected neighbours come from testing each shape's extent in a loop.
 * in_draw_order is checked first on plain index lists, then hit_candidates on a synced grid, where
 * both the choice and the order of shapes count. The last test rasterises shapes and bounds how
 * far their set pixels lie from their extents.
 */
#include "annotation_core/geometry/hit_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

ShapeRecord record(const std::string& text) { return ShapeRecord{J(text), nullptr}; }

// A null group leaves the key out of the data, which is a different case from naming a group.
ShapeRecord square_in(const char* group, double x, double y) {
    Json data = {{"points", {{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}}}};
    if (group != nullptr) data["group"] = group;
    return ShapeRecord{std::move(data), nullptr};
}

// The shapes of `subset` in the order of the whole draw order.
std::vector<std::size_t> filtered_draw_order(const std::vector<ShapeRecord>& shapes,
                                             const std::vector<std::string>& layer_order,
                                             const std::vector<std::size_t>& subset) {
    std::vector<std::size_t> order;
    // Walking the full order and keeping the members makes the result independent of how the
    // subset itself is arranged.
    for (std::size_t index : draw_order_indices(shapes, Json(layer_order))) {
        if (std::find(subset.begin(), subset.end(), index) != subset.end()) order.push_back(index);
    }
    return order;
}

TEST(HitCandidates, ASubsetTakesThePlacesItHasInTheWholeDrawOrder) {
    // Listed groups in their list order (a repeat counts where it first stands), then the
    // unlisted ones by their first shape, which comes after candidates of other groups.
    const std::vector<ShapeRecord> shapes = {
        square_in("Late", 0, 0),  square_in(nullptr, 5, 5),  square_in("Top", 9, 9),
        square_in("Extra", 1, 1), square_in("Late", 2, 2),   square_in(nullptr, 3, 3),
        square_in("Top", 4, 4),   square_in("Extra", 6, 6),  square_in("Other", 7, 7),
        square_in(" Top ", 8, 8),
    };
    const std::vector<std::vector<std::string>> layer_orders = {
        {"Default", "Top"}, {"Top", "Default", "Top"}, {}, {"Extra", "Late", "Default", "Top"}};
    // {4} and {4, 7} leave out the first shape of their groups (0 for Late, 3 for Extra), and {9,
    // 7, 4, 2} arrives in descending order, so a subset alone does not show where its groups
    // belong.
    const std::vector<std::vector<std::size_t>> subsets = {
        {}, {4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 7, 4, 2}, {8, 3, 1}, {4, 7}};
    for (const auto& layer_order : layer_orders) {
        for (const auto& subset : subsets) {
            SCOPED_TRACE(::testing::Message() << layer_order.size() << " listed, "
                                              << subset.size() << " candidates");
            EXPECT_EQ(in_draw_order(shapes, layer_order, subset),
                      filtered_draw_order(shapes, layer_order, subset));
        }
    }
}

TEST(HitCandidates, AreTheShapesNearThePointInDrawOrder) {
    std::vector<ShapeRecord> shapes;
    for (int i = 0; i < 40; ++i)
        shapes.push_back(square_in(i % 3 == 0 ? "Top" : nullptr, 7.0 * i, 3.0 * i));
    ShapeBoundsGrid grid;
    // The grid holds nothing until it is synced, so this must come before the queries.
    grid.sync(shapes);
    const std::vector<std::string> layer_order = {"Default", "Top"};
    const cv::Point2d point(100, 45);
    std::vector<std::size_t> near;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const cv::Rect2d e = *shape_extent(shapes[i].data);
        // Both ends are inclusive. Square i starts at (7i, 3i), so x admits i from 12 to 16 and y
        // admits 8 to 19; squares 12 to 16 remain, with 12 and 15 in Top.
        if (e.x - 12 <= point.x && point.x <= e.x + e.width + 12 && e.y - 12 <= point.y &&
            point.y <= e.y + e.height + 12) {
            near.push_back(i);
        }
    }
    ASSERT_GE(near.size(), 3u);
    EXPECT_EQ(hit_candidates(grid, shapes, layer_order, point, 12),
              filtered_draw_order(shapes, layer_order, near));
    // A reach without end takes every shape; a point without a place, none.
    const double infinite = std::numeric_limits<double>::infinity();
    EXPECT_EQ(hit_candidates(grid, shapes, layer_order, point, infinite),
              draw_order_indices(shapes, Json(layer_order)));
    EXPECT_TRUE(hit_candidates(grid, shapes, layer_order, {std::nan(""), 4}, 12).empty());
    // Infinity minus infinity is NaN, so a range worked out from this point and reach has no
    // usable lower end; the answer must still be empty.
    EXPECT_TRUE(hit_candidates(grid, shapes, layer_order, {infinite, 4}, infinite).empty());
}

// A point test looks only at shapes whose extent is within MASK_REACH_PX of the pixel: no
// shape's mask may reach further out, however its coordinates are cut and its lines drawn.
TEST(HitCandidates, NoMaskReachesFurtherFromItsExtentThanTheMaskReach) {
    // Many fractions lie just below the next integer, where truncating and rounding give different
    // pixels. The angle repeats a point and one circle has radius 0.3, yet each must still mark at
    // least one pixel.
    const char* shapes[] = {
        R"({"points": [[10.9, 10.9], [30.99, 12.2], [20.5, 29.999]]})",
        R"({"points": [[-5.5, -5.5], [12.7, -3.2], [4.1, 8.8]]})",
        R"({"shape_type": "bspline", "points": [[20.9, 20.9], [40.2, 22.7], [60.99, 20.1]]})",
        R"({"shape_type": "three_point_curve", "points": [[10.5, 50.5], [11.5, 50.5]]})",
        R"({"shape_type": "angle", "points": [[40.9, 40.9], [40.9, 40.9], [41.9, 70.9]]})",
        R"({"shape_type": "circle", "center": [50.5, 50.5], "radius": 0.3,
            "points": [[50.5, 50.5]]})",
        R"({"shape_type": "ellipse", "center": [30.5, 60.5], "radii": [12.5, 4.5],
            "points": [[18, 60], [43, 60]],
            "analytic_holes": [{"shape_type": "circle", "center": [30, 60], "radius": 2}]})",
        R"({"shape_type": "circle", "center": [70, 40],
            "points": [[60, 40], [80, 40], [70, 30], [70, 50]]})",
        R"({"points": [[5, 70], [25, 70], [25, 88], [5, 88]],
            "holes": [[[10, 75], [15, 75], [15, 80]]]})",
    };
    const cv::Size size(90, 90);
    for (const char* text : shapes) {
        SCOPED_TRACE(text);
        const ShapeRecord shape = record(text);
        const std::optional<cv::Rect2d> extent = shape_extent(shape.data);
        ASSERT_TRUE(extent);
        const std::optional<MaskPatch> patch = polygon_mask_patch(shape.data, size);
        ASSERT_TRUE(patch);
        ASSERT_GT(cv::countNonZero(patch->mask), 0);
        for (int y = 0; y < patch->mask.rows; ++y) {
            for (int x = 0; x < patch->mask.cols; ++x) {
                if (patch->mask.at<uchar>(y, x) == 0) continue;
                // Patch pixels count from the corner of the patch, so its bounds are added to get
                // image coordinates comparable with the extent.
                const double px = x + patch->bounds.x, py = y + patch->bounds.y;
                // Each difference is positive only for a pixel beyond that side: an extent
                // starting at 10.9 and a pixel at 10 give 0.9, while pixels inside give a negative
                // value and pass.
                EXPECT_LE(extent->x - px, MASK_REACH_PX) << px << ", " << py;
                EXPECT_LE(px - (extent->x + extent->width), MASK_REACH_PX) << px << ", " << py;
                EXPECT_LE(extent->y - py, MASK_REACH_PX) << px << ", " << py;
                EXPECT_LE(py - (extent->y + extent->height), MASK_REACH_PX) << px << ", " << py;
            }
        }
    }
}

}  // namespace
}  // namespace quorrin
