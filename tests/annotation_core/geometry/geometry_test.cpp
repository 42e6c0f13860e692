/*
 * Checks polygon, ellipse, stroke and rectangle geometry in two ways. Small cases are compared
 * with values worked out by hand, and rasterised shapes are compared with masks that a Python
 * script draws through cv2 at full image size. For the second way, shapes travel as JSON to the
 * script, which prints one text line per shape; those lines are parsed back and matched by index,
 * so shape order must be kept on both sides. The helpers at the top turn masks and pixel lists
 * into the same text the script prints, which makes any differing byte or pixel order a failure.
 */
#include "annotation_core/geometry/geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using testing::J;

constexpr double kGeometryNan = std::numeric_limits<double>::quiet_NaN();
// Deliberately not square, so swapping width and height shows up. Matrix access is the other way
// round, at(row, column), so valid indices run to at(29, 39).
const cv::Size kImage(40, 30);  // width x height

// The comparison yields a matrix holding 255 where the pixel equals the value and 0 elsewhere, so
// counting its non-zero entries counts the matches. This separates fully covered pixels from
// anti-aliased ones, which a plain countNonZero on the mask would lump together.
int count_equal(const cv::Mat& mask, int value) {
    cv::Mat equal = mask == value;
    return cv::countNonZero(equal);
}

// Two lower-case digits per pixel, row by row, which is the layout of tobytes().hex() in the
// Python reference. Reading through at() skips any padding between rows, so a mask that is a view
// into a larger matrix gives the same text as a compact one. The mask must be single-channel
// 8-bit.
std::string hex_of(const cv::Mat& mask) {
    std::string out;
    out.reserve(mask.total() * 2);
    for (int r = 0; r < mask.rows; ++r) {
        for (int c = 0; c < mask.cols; ++c) out += fmt::format("{:02x}", mask.at<uchar>(r, c));
    }
    return out;
}

// Written as "row,column;" in the order of the list, matching the reference's '%d,%d;' over
// argwhere. Since argwhere walks rows first, comparing these texts also pins the order of the
// pixels: (5, 9) has to come before (6, 0).
std::string text_of(const PixelBuffer& pixels) {
    std::string out;
    for (const PixelCoord& p : pixels) out += fmt::format("{},{};", p.row, p.column);
    return out;
}

// A final newline adds no empty entry, because getline fails once nothing is left after it. That
// keeps the number of lines equal to the number of shapes printed.
std::vector<std::string> geometry_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Uses EXPECT_TRUE because the fatal ASSERT macros work only in functions returning void. When
// there is no mask, the failure is recorded and an empty matrix is returned, so the optional is
// not dereferenced while empty.
cv::Mat geometry_mask(const Json& shape, cv::Size size = kImage) {
    auto mask = polygon_mask(shape, size);
    EXPECT_TRUE(mask.has_value());
    return mask ? *mask : cv::Mat();
}

// --- points and rings ------------------------------------------------------------------

TEST(AsXyTuples, TruncatesValidTablesAndRejectsEverythingElse) {
    // An empty expected list means the whole table is refused: one short row, non-number or
    // non-finite value discards the good rows too. Truncation goes toward zero, so -0.9 becomes 0
    // and -2.5 becomes -2, where flooring would give -1 and -3. The magnitude limit is 2^30 =
    // 1073741824, itself refused, while 1073741823.9 is still accepted and truncated.
    struct Case {
        const char* points;
        std::vector<cv::Point> expected;
    };
    const std::vector<Case> cases = {
        {"[[1.9, -0.9]]", {{1, 0}}},
        {"[[0, 0], [3.7, 4.2], [-2.5, 7]]", {{0, 0}, {3, 4}, {-2, 7}}},
        {"[[-1073741823.9, 1073741823.9]]", {{-1073741823, 1073741823}}},
        {"[[1, 2, 3]]", {}},
        {"[[1, 2], [3]]", {}},
        {"[]", {}},
        {"[1, 2]", {}},
        {"null", {}},
        {"[[1, NaN]]", {}},
        {"[[0, 0], [Infinity, 1]]", {}},
        {"[[1073741824, 0]]", {}},
        {R"([[1, "2"]])", {}},
        {"[[true, 1]]", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_xy_tuples(J(c.points)), c.expected) << c.points;
    }
}

// Rings close implicitly from the last point to the first. Area is the absolute value of the
// signed sum, so orientation does not matter but crossing lobes cancel: the bow-tie's cross
// products are 0, -4, 4 and 0. Its perimeter still adds both diagonals and both sides, 2 * sqrt(8)
// + 4. A two-point ring goes out and back, so a distance of 5 measures 10.
TEST(PolygonMeasures, AreaAndPerimeterOfRings) {
    struct Case {
        Ring ring;
        double area;
        double perimeter;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 100.0, 40.0},
        {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 100.0, 40.0},       // other orientation
        {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 0.0, 4.0 + 2.0 * std::sqrt(8.0)},  // bow-tie lobes cancel
        {{{0, 0}, {4, 0}, {4, 3}}, 6.0, 12.0},
        {{{0.5, 0.5}, {2.5, 0.5}, {2.5, 1.5}}, 1.0, 3.0 + std::sqrt(5.0)},  // not truncated
        {{{1, 1}, {4, 5}}, 0.0, 10.0},                                   // twice the distance
        {{{1, 1}}, 0.0, 0.0},
        {{}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(polygon_area(c.ring), c.area) << ::testing::PrintToString(c.ring);
        EXPECT_DOUBLE_EQ(polygon_perimeter(c.ring), c.perimeter) << ::testing::PrintToString(c.ring);
    }
}

// The base runs from start to end, and only the depth point's signed distance from that line
// matters, not its position along it. For base (0, 0)-(1, 1) and depth (0, 1), the unit normal is
// (-1, 1) / sqrt(2) and the distance 1 / sqrt(2), so both base points shift by (-0.5, 0.5). An
// empty ring is expected when the base is nearly zero in length or a coordinate is NaN.
TEST(RectangleCorners, BuildsOnTheDepthPointsSideAndRoundsToSixDecimals) {
    struct Case {
        cv::Point2d start, end, depth;
        Ring expected;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {10, 0}, {3, 4}, {{0, 0}, {10, 0}, {10, 4}, {0, 4}}},
        {{0, 0}, {10, 0}, {3, -4}, {{0, 0}, {10, 0}, {10, -4}, {0, -4}}},
        {{0, 0}, {10, 0}, {7, 0}, {{0, 0}, {10, 0}, {10, 0}, {0, 0}}},  // zero height
        // The normal's 1/sqrt(2) leaves residue that the rounding removes.
        {{0, 0}, {1, 1}, {0, 1}, {{0, 0}, {1, 1}, {0.5, 1.5}, {-0.5, 0.5}}},
        {{1.00000049, 0}, {5, 0}, {0, 2}, {{1.0, 0}, {5, 0}, {5, 2}, {1.0, 2}}},
        {{2, 2}, {2, 2 + 1e-10}, {5, 5}, {}},  // degenerate base
        {{kGeometryNan, 0}, {10, 0}, {3, 4}, {}},
    };
    // The size check is fatal because the loop below indexes the expected ring with the same i.
    // Corners are compared exactly, without a tolerance, which is possible only because the
    // results are rounded.
    for (const Case& c : cases) {
        Ring corners = rectangle_corners(c.start, c.end, c.depth);
        ASSERT_EQ(corners.size(), c.expected.size()) << c.start << c.end << c.depth;
        for (size_t i = 0; i < corners.size(); ++i) {
            EXPECT_EQ(corners[i], c.expected[i]) << "corner " << i << " of " << c.start << c.end;
        }
    }
}

// Width is the length of the first edge, height that of the second, and angle the direction of the
// first edge in degrees. For (0, 0) to (-1, -1) that gives sqrt(2) and atan2(-1, -1) = -135. The
// result therefore depends on where the ring starts and which way it runs: the same 10 by 4
// rectangle listed the other way round reads as 4 by 10 at 90 degrees.
TEST(RectangleDimensions, RecognisesRectanglesOnly) {
    struct Case {
        Ring points;
        std::optional<RectangleDimensions> expected;
    };
    const double s = std::sqrt(2.0);
    const std::vector<Case> cases = {
        {{{0, 0}, {10, 0}, {10, 4}, {0, 4}}, RectangleDimensions{10, 4, 0}},
        {{{0, 0}, {0, 4}, {10, 4}, {10, 0}}, RectangleDimensions{4, 10, 90}},
        {{{0, 0}, {-1, -1}, {1, -3}, {2, -2}}, RectangleDimensions{s, 2 * s, -135}},
        // A rise of -0.0 (a rounded -1e-7) gives atan2 -180; the range is (-180, 180].
        {{{10, 0}, {0, -0.0}, {0, 4}, {10, 4}}, RectangleDimensions{10, 4, 180}},
        {{{0, 0}, {10, 0}, {8, 4}, {2, 4}}, std::nullopt},            // trapezium
        {{{0, 0}, {10, 0}, {10, 4}, {0, 4}, {0, 2}}, std::nullopt},   // five points
        {{{0, 0}, {10, 0}, {10, 0}, {0, 0}}, std::nullopt},           // zero height
        {{{0, 0}, {10, 0}, {10, 4}, {0, 4.001}}, std::nullopt},       // edges differ
        {{{0, 0}, {kGeometryNan, 0}, {10, 4}, {0, 4}}, std::nullopt},
    };
    // Presence is compared first, so once past the continue both optionals hold a value and may be
    // dereferenced.
    for (const Case& c : cases) {
        auto found = rectangle_dimensions(c.points);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << ::testing::PrintToString(c.points);
        if (!found) continue;
        EXPECT_DOUBLE_EQ(found->width, c.expected->width);
        EXPECT_DOUBLE_EQ(found->height, c.expected->height);
        EXPECT_DOUBLE_EQ(found->angle, c.expected->angle) << ::testing::PrintToString(c.points);
    }
}

// --- shape records ---------------------------------------------------------------------

TEST(ConvertPrimitiveToPolygon, DropsExactGeometryOfPrimitivesOnly) {
    // The conversion edits the record in place: center, radius and radii go, while the name, the
    // sampled points, holes and analytic_holes stay. The cutter inside analytic_holes keeps its
    // own circle type, so only the outer record is converted.
    Json circle = J(R"({"name": "c", "shape_type": "circle", "center": [5, 5], "radius": 3,
                        "radii": [3, 3], "points": [[8, 5], [5, 8], [2, 5]], "holes": [],
                        "analytic_holes": [{"shape_type": "circle"}]})");
    // The returned reference must be the argument itself, not a copy; the address comparison below
    // catches a change to returning by value or from a temporary.
    Json& same = convert_primitive_to_polygon(circle);
    EXPECT_EQ(&same, &circle);
    EXPECT_EQ(circle, J(R"({"name": "c", "shape_type": "polygon",
                            "points": [[8, 5], [5, 8], [2, 5]], "holes": [],
                            "analytic_holes": [{"shape_type": "circle"}]})"));

    Json rectangle = J(R"({"shape_type": "rectangle", "points": [[0, 0], [1, 0], [1, 1]]})");
    EXPECT_EQ(convert_primitive_to_polygon(rectangle)["shape_type"], "polygon");

    // Neither record may change: a bspline is not a primitive, and a record without shape_type is
    // not treated as one even though it carries a center and a radius. A fresh parse of the same
    // text serves as the untouched original.
    for (const char* text : {R"({"shape_type": "bspline", "center": [1, 1]})",
                             R"({"center": [1, 1], "radius": 2})"}) {
        Json other = J(text);
        EXPECT_EQ(convert_primitive_to_polygon(other), J(text));
    }
}

// The order of preference is the radius for circles, then both radii if positive, then half the
// size of the outline's box. In the fallback case radii [0, 5] are passed over and the points
// truncate to x 0 to 10 and y 0 to 6, giving half sizes 5 and 3. The centre stays at the stored
// (1, 1) instead of moving to the box's middle (5, 3). A flat box, an unreadable centre or a
// non-primitive type gives no geometry.
TEST(AnalyticEllipseGeometry, PrefersRadiusThenRadiiThenOutline) {
    struct Case {
        const char* shape;
        std::optional<cv::Vec4d> expected;  // cx, cy, rx, ry
    };
    const std::vector<Case> cases = {
        {R"({"shape_type": "circle", "center": [4, 5], "radius": 6, "radii": [1, 2]})",
         cv::Vec4d(4, 5, 6, 6)},
        {R"({"shape_type": "circle", "center": [4, 5], "radius": 0, "radii": [3, 5]})",
         cv::Vec4d(4, 5, 3, 5)},
        {R"({"shape_type": "ellipse", "center": [4, 5], "radius": 9, "radii": [3, 5]})",
         cv::Vec4d(4, 5, 3, 5)},
        // Falls back to the integer outline's box, around the stored centre.
        {R"({"shape_type": "circle", "center": [1, 1], "radii": [0, 5],
             "points": [[0.9, 0], [10.9, 0], [10, 6.5], [0, 6]]})",
         cv::Vec4d(1, 1, 5, 3)},
        {R"({"shape_type": "circle", "center": [1, 1], "points": [[0, 0], [10, 0]]})",
         std::nullopt},
        {R"({"shape_type": "circle", "radius": 4})", std::nullopt},
        {R"({"shape_type": "circle", "center": ["a", 1], "radius": 4})", std::nullopt},
        {R"({"shape_type": "circle", "center": [1, 1], "radius": "4"})", std::nullopt},
        {R"({"shape_type": "polygon", "center": [1, 1], "radius": 4})", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = analytic_ellipse_geometry(J(c.shape));
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.shape;
        if (!found) continue;
        EXPECT_EQ(cv::Vec4d(found->center_x, found->center_y, found->radius_x, found->radius_y),
                  *c.expected)
            << c.shape;
    }
}

// --- masks -----------------------------------------------------------------------------

TEST(PolygonMask, FillsOutlineAndClearsEachHoleOnItsOwn) {
    // Corners 5 and 14 are both filled, so the side is 14 - 5 + 1 = 10 pixels and the area 100,
    // not the 81 that the vertex coordinates enclose.
    const Json square = J(R"({"points": [[5, 5], [14, 5], [14, 14], [5, 14]]})");
    cv::Mat mask = geometry_mask(square);
    EXPECT_EQ(mask.size(), kImage);
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(count_equal(mask, 255), 100) << "vertices and edges are filled";
    EXPECT_EQ(cv::boundingRect(mask), cv::Rect(5, 5, 10, 10));

    Json ring = square;
    // Hole edges are cleared inclusively as well: 8 to 11 covers 4 pixels a side, 16 in all,
    // leaving 84.
    ring["holes"] = J("[[[8, 8], [11, 8], [11, 11], [8, 11]]]");
    mask = geometry_mask(ring);
    EXPECT_EQ(count_equal(mask, 255), 100 - 16);
    EXPECT_EQ(cv::countNonZero(mask.row(9)), 6) << "row 9 is 5-7 and 12-14";
    EXPECT_EQ(mask.at<uchar>(9, 7), 255);
    EXPECT_EQ(mask.at<uchar>(9, 8), 0);
    EXPECT_EQ(polygon_pixels(ring, kImage).size(), 84u);

    // Two 5 x 5 holes overlapping in a 3 x 3 square: filled together, the overlap comes back.
    Json overlapping = square;
    // Each hole covers 25 pixels and they share 9, so 41 are cleared and 59 must remain.
    overlapping["holes"] = J(R"([[[6, 6], [10, 6], [10, 10], [6, 10]],
                                 [[8, 8], [12, 8], [12, 12], [8, 12]]])");
    EXPECT_EQ(count_equal(geometry_mask(overlapping), 255), 100 - (25 + 25 - 9));
}

TEST(PolygonMask, RoundsAnalyticCentreAndAxesHalfToEven) {
    // The doubled braces are fmt escapes that print as single JSON braces; the two plain pairs
    // take the centre's x and the radius.
    auto circle = [](double cx, double r) {
        return J(fmt::format(R"({{"shape_type": "circle", "center": [{}, 15], "radius": {}}})",
                             cx, r));
    };
    // Ties go to the even neighbour: 10.5 becomes 10, 11.5 becomes 12 and 4.5 becomes 4. Rounding
    // halves upward would give 11 for the first. The check that centres 10 and 11 draw different
    // masks shows that the equalities really tell the roundings apart.
    EXPECT_EQ(hex_of(geometry_mask(circle(10.5, 5))), hex_of(geometry_mask(circle(10, 5))));
    EXPECT_EQ(hex_of(geometry_mask(circle(11.5, 5))), hex_of(geometry_mask(circle(12, 5))));
    EXPECT_NE(hex_of(geometry_mask(circle(10, 5))), hex_of(geometry_mask(circle(11, 5))));
    EXPECT_EQ(hex_of(geometry_mask(circle(20, 4.5))), hex_of(geometry_mask(circle(20, 4))));

    const Json tiny = J(R"({"shape_type": "ellipse", "center": [20, 15], "radii": [0.4, 0.4]})");
    EXPECT_EQ(hex_of(geometry_mask(tiny)), hex_of(geometry_mask(circle(20, 1)))) << "axes raised to 1";
    EXPECT_GT(cv::countNonZero(geometry_mask(tiny)), 1);
}

TEST(PolygonMask, OpenPathsAreAntiAliasedStrokesWithoutHoles) {
    const Json angle = J(R"({"shape_type": "angle", "points": [[5, 25], [20, 5], [35, 25]],
                             "holes": [[[0, 0], [39, 0], [39, 29], [0, 29]]]})");
    // The hole spans the whole image, so applying it would blank the stroke; the 255 values at two
    // of the vertices show that open paths ignore it.
    cv::Mat mask = geometry_mask(angle);
    EXPECT_EQ(mask.at<uchar>(5, 20), 255);
    EXPECT_EQ(mask.at<uchar>(25, 5), 255);
    EXPECT_EQ(mask.at<uchar>(15, 20), 0) << "the inside of an open path stays empty";
    // Non-zero pixels that are not 255 are the partly covered edge. polygon_pixels is expected to
    // list the fully covered ones only, so its size is compared with the 255 count and not with
    // the non-zero count.
    const int fringe = cv::countNonZero(mask) - count_equal(mask, 255);
    EXPECT_GT(fringe, 0) << "edge pixels hold values between 0 and 255";
    EXPECT_EQ(polygon_pixels(angle, kImage).size(), static_cast<size_t>(count_equal(mask, 255)));

    // One point makes no segment, yet the result is still a mask of the image's size, all zero,
    // and not an absent one.
    EXPECT_EQ(cv::countNonZero(geometry_mask(J(R"({"shape_type": "bspline", "points": [[5, 5]]})"))), 0);
}

TEST(PolygonMask, NoImageSizeGivesNothingAndNegativeSizesAreRefused) {
    const Json square = J(R"({"points": [[5, 5], [14, 5], [14, 14]]})");
    // A missing size and an empty size are different things: without a size there is no mask at
    // all, while 0 by 0 gives a mask that exists but has no pixels. A negative side is an error
    // and throws.
    EXPECT_FALSE(polygon_mask(square, std::nullopt));
    EXPECT_FALSE(polygon_mask_patch(square, std::nullopt));
    EXPECT_TRUE(polygon_pixels(square, std::nullopt).empty());
    EXPECT_THROW(polygon_mask(square, cv::Size(-1, 5)), ValueError);
    EXPECT_EQ(polygon_mask(square, cv::Size(0, 0))->total(), 0u);
}

TEST(PolygonMaskPatch, CoversOnlyTheShapesBoundsInsideTheImage) {
    const cv::Size large(7300, 5480);
    // The triangle's rows hold 1, 2, up to 10 pixels, 55 in total. Its box is 10 by 10, and up to
    // two extra pixels on each side are tolerated, hence 14 by 14 starting no earlier than (98,
    // 198). On an image this large, a patch that fell back to the full size would fail the area
    // limit at once.
    auto patch = polygon_mask_patch(J(R"({"points": [[100, 200], [109, 200], [109, 209]]})"), large);
    ASSERT_TRUE(patch);
    EXPECT_TRUE(cv::Rect(98, 198, 14, 14).contains(patch->bounds.tl()));
    EXPECT_LE(patch->bounds.area(), 14 * 14);
    EXPECT_EQ(patch->mask.size(), patch->bounds.size());
    EXPECT_EQ(cv::countNonZero(patch->mask), 55);

    auto clipped = polygon_mask_patch(J(R"({"points": [[-50, -50], [10, -50], [10, 20]]})"), large);
    // The corner is clipped to the image, not left negative. The right limit is exclusive: br().x
    // of at most 12 means the last column is at most 11, one past the shape's x of 10.
    EXPECT_EQ(clipped->bounds.tl(), cv::Point(0, 0));
    EXPECT_LE(clipped->bounds.br().x, 12);

    auto outside = polygon_mask_patch(J(R"({"points": [[-50, -50], [-10, -50], [-10, -20]]})"), large);
    EXPECT_TRUE(outside->bounds.empty());
    EXPECT_TRUE(polygon_pixels(J(R"({"points": [[-50, -50], [-10, -50], [-10, -20]]})"), large).empty());
}

TEST(PolygonMasksInCrop, HoldEachShapesFullSizePixelsOnOneSharedCrop) {
    const Json near_edge = J(R"({"points": [[1, 1], [12, 1], [12, 9]]})");
    const Json circle = J(R"({"shape_type": "circle", "center": [25, 15], "radius": 6})");
    const Json outside = J(R"({"points": [[-50, -50], [-10, -50], [-10, -20]]})");
    // Shapes are passed by pointer, and the masks come back in the same order, with an all-zero
    // entry for the shape that misses the image, so index s below stays in step.
    const CroppedMasks crop = polygon_masks_in_crop({&near_edge, &circle, &outside}, kImage);
    // The union of the bounds grown by two pixels, clipped at the image's top-left corner.
    const cv::Rect bounds = polygon_mask_bounds(near_edge, kImage) | polygon_mask_bounds(circle, kImage);
    EXPECT_EQ(crop.area, cv::Rect(bounds.x - 2, bounds.y - 2, bounds.width + 4, bounds.height + 4) &
                             cv::Rect(cv::Point(), kImage));
    EXPECT_EQ(crop.area.tl(), cv::Point(0, 0));
    ASSERT_EQ(crop.masks.size(), 3u);
    int s = 0;
    for (const Json* shape : {&near_edge, &circle, &outside}) {
        const cv::Mat full = *polygon_mask(*shape, kImage);
        // full(crop.area) is a view of the full-size mask, so this compares equal-sized areas
        // pixel by pixel. The count on the next line adds what that cannot show: that no pixel of
        // the shape lies outside the crop.
        EXPECT_EQ(cv::countNonZero(crop.masks[s] != full(crop.area)), 0) << s;
        EXPECT_EQ(cv::countNonZero(crop.masks[s]), cv::countNonZero(full)) << s;
        ++s;
    }
    // No shape on the image: the corner pixel, all zero.
    const CroppedMasks none = polygon_masks_in_crop({&outside}, kImage);
    // Even with nothing to show, the area is one pixel and not empty, so callers get a mask with
    // at least one element.
    EXPECT_EQ(none.area, cv::Rect(0, 0, 1, 1));
    EXPECT_EQ(cv::countNonZero(none.masks.front()), 0);
}

// Every shape type, at the image's edges and beyond them, rasterised here inside each shape's
// bounds and by python3-opencv at full size with the same calls.
const char* kRasterReference = R"(
import json, math, sys
import cv2
import numpy as np
LIMIT = 2 ** 30
def xy(points):
    try:
        a = np.asarray(points, dtype=float)
    except (TypeError, ValueError):
        return []
    if a.ndim != 2 or a.shape[1] != 2 or a.shape[0] < 1 or not np.all(np.isfinite(a)) \
            or np.any(np.abs(a) >= LIMIT):
        return []
    return [(int(x), int(y)) for x, y in a]
def num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) and abs(v) < LIMIT
def pt(v):
    return isinstance(v, list) and len(v) >= 2 and num(v[0]) and num(v[1])
def geometry(s):
    if s.get('shape_type') not in ('circle', 'ellipse') or not pt(s.get('center')):
        return None
    c = s['center']
    if s['shape_type'] == 'circle' and num(s.get('radius')) and s['radius'] > 0:
        return (c[0], c[1], s['radius'], s['radius'])
    r = s.get('radii')
    if pt(r) and r[0] > 0 and r[1] > 0:
        return (c[0], c[1], r[0], r[1])
    p = xy(s.get('points'))
    if not p:
        return None
    hw = (max(q[0] for q in p) - min(q[0] for q in p)) / 2
    hh = (max(q[1] for q in p) - min(q[1] for q in p)) / 2
    return (c[0], c[1], hw, hh) if hw > 0 and hh > 0 else None
def ellipse(m, g, value):
    cv2.ellipse(m, (round(g[0]), round(g[1])), (max(1, round(g[2])), max(1, round(g[3]))),
                0, 0, 360, value, -1)
def mask(s, h, w):
    m = np.zeros((h, w), np.uint8)
    if s.get('shape_type') in ('bspline', 'three_point_curve', 'angle'):
        p = xy(s.get('points'))
        if len(p) >= 2:
            cv2.polylines(m, [np.array(p, np.int32)], False, 255, 5, cv2.LINE_AA)
        return m
    g = geometry(s)
    if g:
        ellipse(m, g, 255)
    else:
        p = xy(s.get('points'))
        if len(p) >= 3:
            cv2.fillPoly(m, [np.array(p, np.int32)], 255)
    for ring in s.get('holes') or []:
        p = xy(ring)
        if len(p) >= 3:
            cv2.fillPoly(m, [np.array(p, np.int32)], 0)
    for key in ('analytic_holes', 'analytic_subtractions'):
        for cutter in s.get(key) or []:
            g = geometry(cutter)
            if g:
                ellipse(m, g, 0)
    return m
data = json.loads(DATA)
for s in data['shapes']:
    m = mask(s, data['height'], data['width'])
    pixels = ''.join('%d,%d;' % (r, c) for r, c in np.argwhere(m == 255))
    contours, _ = cv2.findContours(m, cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    length = sum(cv2.arcLength(c, True) for c in contours)
    print(m.tobytes().hex(), 'p' + pixels, int(np.count_nonzero(m)), repr(float(length)))
)";

// One line of the script's output: the mask as hex, the positions equal to 255, the count of
// non-zero pixels and the summed length of the contours. The count includes anti-aliased pixels
// that the position list leaves out, so the two can disagree for strokes.
struct RasterCase {
    std::string mask;
    std::string pixels;
    long long nonzero = 0;
    double contour_length = 0.0;
};

// The JSON is embedded as a Python string literal in front of the script, which parses it back as
// DATA. Fields are split on blanks, so none may be empty; without the "p" marker, a shape with no
// full pixels would shift the count into the pixel field. The size must not be empty either, as
// the mask's hex text would then vanish. Python's repr prints enough digits for the length to read
// back as the same double.
std::vector<RasterCase> python_raster(const Json& shapes, cv::Size size) {
    Json data = {{"width", size.width}, {"height", size.height}, {"shapes", shapes}};
    std::string script = "DATA = " + oracle::python_literal(data.dump()) + "\n" + kRasterReference;
    std::vector<RasterCase> cases;
    for (const std::string& line : geometry_lines(oracle::run_python(script))) {
        std::istringstream fields(line);
        RasterCase c;
        fields >> c.mask >> c.pixels >> c.nonzero >> c.contour_length;
        c.pixels.erase(0, 1);  // the marker that keeps an empty list a field
        cases.push_back(c);
    }
    return cases;
}

// The shape count is checked first because expected is indexed by shape. The trace adds the
// shape's JSON to a failure message, which matters for generated shapes that appear nowhere in the
// source. Bytes must match exactly, including the anti-aliased edge values.
void expect_same_as_full_size_opencv(const Json& shapes, cv::Size size) {
    const std::vector<RasterCase> expected = python_raster(shapes, size);
    ASSERT_EQ(expected.size(), shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        const Json& shape = shapes[i];
        SCOPED_TRACE(shape.dump());
        EXPECT_EQ(hex_of(*polygon_mask(shape, size)), expected[i].mask);
        EXPECT_EQ(text_of(polygon_pixels(shape, size)), expected[i].pixels);
    }
}

// Records without shape_type are filled as polygons, and so is the unknown type hexagon. The
// hexagon's hole ends in a one-number row, so the ring is refused and nothing is cut. The polygon
// listed among the analytic_subtractions has no ellipse geometry and is skipped. The circle
// without a radius takes half sizes 8 and 5 from its points. Others lie partly or wholly off the
// image, or have a hole that swallows the outline.
const char* kEveryShapeType = R"([
    {"points": [[5, 5], [14, 5], [14, 14], [5, 14]], "holes": [[[8, 8], [11, 8], [11, 11], [8, 11]]]},
    {"points": [[2.7, 3.2], [30.9, 6.1], [18.5, 27.8]],
     "holes": [[[10, 8], [20, 8], [20, 16], [10, 16]], [[15, 12], [25, 12], [25, 20], [15, 20]]]},
    {"shape_type": "rectangle", "points": [[-10, -6], [12, -6], [12, 9], [-10, 9]]},
    {"shape_type": "polygon", "points": [[30, 20], [60, 24], [34, 45]],
     "holes": [[[36, 24], [50, 24], [38, 40]]]},
    {"points": [[-15, 10], [20, 40], [55, 10], [20, -20]], "holes": [[[-5, 0], [45, 0], [20, 35]]]},
    {"points": [[10, 10], [12, 10], [11, 12]], "holes": [[[-30, -30], [50, -30], [50, 50], [-30, 50]]]},
    {"points": [[100, 100], [120, 100], [110, 130]]},
    {"points": [[5, 5], [10, 10]]},
    {"shape_type": "circle", "center": [20.5, 14.5], "radius": 7.5},
    {"shape_type": "circle", "center": [38, 2], "radius": 9},
    {"shape_type": "ellipse", "center": [3, 28], "radii": [11.5, 4.5]},
    {"shape_type": "ellipse", "center": [20, 15], "radii": [0.4, 0.4]},
    {"shape_type": "circle", "center": [12, 12], "points": [[4, 7], [20, 7], [20, 17], [4, 17]]},
    {"shape_type": "circle", "center": [20, 15], "radius": 10,
     "analytic_holes": [{"shape_type": "circle", "center": [20, 15], "radius": 5}],
     "holes": [[[25, 15], [20, 20], [15, 15], [20, 10]], [[28, 8], [31, 8], [31, 11]]]},
    {"shape_type": "ellipse", "center": [36, 26], "radii": [12, 7],
     "analytic_subtractions": [{"shape_type": "circle", "center": [40, 30], "radius": 4},
                               {"shape_type": "ellipse", "center": [30, 22], "radii": [3, 2]},
                               {"shape_type": "polygon", "points": [[30, 20], [40, 20], [35, 29]]}]},
    {"points": [[0, 0], [19, 0], [19, 19], [0, 19]],
     "analytic_subtractions": [{"shape_type": "circle", "center": [10, 10], "radius": 3},
                               {"shape_type": "circle", "center": [0, 0], "radius": 4}]},
    {"shape_type": "bspline", "points": [[-3, 4], [10, 20], [25, 2], [42, 28]]},
    {"shape_type": "three_point_curve", "points": [[2, 27], [20, 25.5], [38.9, 29.9]],
     "bezier_control": [20, 20]},
    {"shape_type": "angle", "points": [[5, 25], [20, 5], [35, 25]], "angle_value": 73.7},
    {"shape_type": "angle", "points": [[-5, 12], [1, 1], [12, -5]]},
    {"shape_type": "bspline", "points": [[30, 28], [50, 35]]},
    {"shape_type": "hexagon", "points": [[3, 3], [9, 3], [6, 9]], "holes": [[[5, 4], [7, 4], [6, 6], [99]]]}
])";

TEST(PolygonMask, ConfinedPixelsMatchFullSizeOpenCVForEveryShapeType) {
    expect_same_as_full_size_opencv(J(kEveryShapeType), kImage);
}

// Random outlines, holes, ellipses, cutters and strokes across the image's edges: the patch
// sides must never clip a drawing call differently from the image's own edges.
TEST(PolygonMask, ConfinedPixelsMatchFullSizeOpenCVOnARandomSweep) {
    // The fixed seed makes a run repeatable with the same standard library; the distributions'
    // algorithms may differ between libraries. Shapes use varying numbers of draws, so adding or
    // removing one changes the shapes that follow.
    std::mt19937 random(20240611);
    // Coordinates reach 25 pixels past each side of the 40 by 30 image, so many shapes straddle an
    // edge. The far range sends single coordinates up to 400 away, producing long edges that enter
    // the image at shallow angles.
    std::uniform_real_distribution<double> x_of(-25.0, 65.0), y_of(-25.0, 55.0), far(-400.0, 400.0);
    std::uniform_real_distribution<double> radius_of(0.3, 18.0);
    std::uniform_int_distribution<int> count_of(3, 9), kind_of(0, 3);
    // With wide set, the first point gets a distant x and the second a distant y, while the rest
    // stay near the image. At least three points are requested at each call, enough for a fillable
    // ring.
    auto ring = [&](int n, bool wide) {
        Json points = Json::array();
        for (int i = 0; i < n; ++i) {
            points.push_back({wide && i == 0 ? far(random) : x_of(random),
                              wide && i == 1 ? far(random) : y_of(random)});
        }
        return points;
    };
    // Only radii are given, so a record typed circle may have unequal axes. Radii start at 0.3,
    // which rounds to 0 and so also exercises raising an axis to 1.
    auto ellipse = [&](const char* type) {
        return Json{{"shape_type", type},
                    {"center", {x_of(random), y_of(random)}},
                    {"radii", {radius_of(random), radius_of(random)}}};
    };
    Json shapes = Json::array();
    for (int s = 0; s < 240; ++s) {
        const bool wide = s % 5 == 0;
        Json shape;
        // Kinds 0 and 1 share a branch, so about half the shapes are polygons, with zero to two
        // holes following s % 3. Ellipses get two exact cutters and a ring hole; the rest are
        // strokes, where an angle has three points and a bspline three to nine.
        switch (kind_of(random)) {
            case 0:
            case 1:
                shape = {{"points", ring(count_of(random), wide)}, {"holes", Json::array()}};
                for (int h = s % 3; h > 0; --h) shape["holes"].push_back(ring(count_of(random), wide));
                break;
            case 2:
                shape = ellipse(s % 2 ? "ellipse" : "circle");
                shape["analytic_subtractions"] = {ellipse("circle"), ellipse("ellipse")};
                shape["holes"] = {ring(count_of(random), false)};
                break;
            default:
                shape = {{"shape_type", s % 2 ? "bspline" : "angle"},
                         {"points", ring(s % 2 ? count_of(random) : 3, wide)}};
        }
        shapes.push_back(std::move(shape));
    }
    expect_same_as_full_size_opencv(shapes, kImage);
}

// --- measures --------------------------------------------------------------------------

TEST(ShapeMeasures, AreaAndPerimeterByShapeKind) {
    const double pi = M_PI;
    // Exact perimeters (numerical integration); Ramanujan's second approximation is within 3e-8.
    const double ellipse_10_5 = 48.44224110273783;
    const double circle_10 = 2 * pi * 10;
    const double circle_5 = 2 * pi * 5;
    struct Case {
        const char* shape;
        double area;
        double perimeter;
    };
    // Worked values: 100 - 4 = 96 with perimeter 40 + 8. A hole larger than its outline would give
    // 4 - 100, which is held at 0, while the perimeter still adds 8 + 40. For the circle with an
    // analytic hole, 100 pi - 25 pi - 4 counts the repeated ring once. Open paths have no area and
    // are not closed: 5 + 6 = 11, with their holes ignored.
    const std::vector<Case> cases = {
        {R"({"points": [[0, 0], [10, 0], [10, 10], [0, 10]], "holes": [[[2, 2], [4, 2], [4, 4], [2, 4]]]})",
         96.0, 48.0},
        {R"({"points": [[0, 0], [2, 0], [2, 2], [0, 2]], "holes": [[[-5, -5], [5, -5], [5, 5], [-5, 5]]]})",
         0.0, 48.0},
        {R"({"shape_type": "rectangle", "points": [[0, 0], [3, 0], [3, 2], [0, 2]]})", 6.0, 10.0},
        {R"({"shape_type": "ellipse", "center": [0, 0], "radii": [10, 5], "points": [[0, 0]]})",
         50 * pi, ellipse_10_5},
        {R"({"shape_type": "circle", "center": [0, 0], "radius": 0, "radii": [3, 5]})", 15 * pi,
         25.52699886339805},
        // The first ring of holes repeats the analytic hole; the second is a further cut.
        {R"({"shape_type": "circle", "center": [20, 20], "radius": 10,
             "analytic_holes": [{"shape_type": "circle", "center": [20, 20], "radius": 5}],
             "holes": [[[25, 20], [20, 25], [15, 20], [20, 15]], [[26, 26], [28, 26], [28, 28], [26, 28]]]})",
         75 * pi - 4.0, circle_10 + circle_5 + 8.0},
        // Unreadable exact values count as absent: measured as the outline.
        {R"({"shape_type": "circle", "center": "here", "radius": 5, "points": [[0, 0], [4, 0], [4, 4]]})",
         8.0, 8.0 + std::sqrt(32.0)},
        {R"({"shape_type": "angle", "points": [[0, 0], [3, 4], [3, 10]]})", 0.0, 11.0},
        {R"({"shape_type": "bspline", "points": [[0, 0], [3, 4], [3, 10]], "holes": [[[0, 0], [9, 0], [9, 9]]]})",
         0.0, 11.0},
        {R"({"shape_type": "three_point_curve", "points": [[1, 1]]})", 0.0, 0.0},
        // Partial exact cuts need the mask; without an image size they measure 0.
        {R"({"shape_type": "circle", "center": [20, 15], "radius": 10,
             "analytic_subtractions": [{"shape_type": "circle", "center": [30, 15], "radius": 4}]})",
         0.0, 0.0},
    };
    for (const Case& c : cases) {
        const Json shape = J(c.shape);
        // Area is held to a fixed 1e-9. The perimeter tolerance grows with the value, about 5e-8
        // for the 10 by 5 ellipse, which leaves room for the approximation error noted above; the
        // added 1e-9 keeps it non-zero when the expected length is 0.
        EXPECT_NEAR(shape_area(shape), c.area, 1e-9) << c.shape;
        EXPECT_NEAR(shape_perimeter(shape), c.perimeter, c.perimeter * 1e-9 + 1e-9) << c.shape;
    }
}

TEST(ShapeMeasures, PartialExactCutsAreMeasuredOnTheMaskLikeOpenCV) {
    const Json shapes = J(R"([
        {"shape_type": "circle", "center": [20, 15], "radius": 10,
         "analytic_subtractions": [{"shape_type": "circle", "center": [30, 15], "radius": 4}]},
        {"points": [[0, 0], [19, 0], [19, 19], [0, 19]],
         "analytic_subtractions": [{"shape_type": "circle", "center": [10, 10], "radius": 3}]},
        {"shape_type": "ellipse", "center": [36, 26], "radii": [12, 7],
         "analytic_subtractions": [{"shape_type": "circle", "center": [40, 30], "radius": 4}]}
    ])");
    // The image size matters here: the last ellipse reaches x = 48 and y = 33, past the 40 by 30
    // image, so only its visible part is measured. Area is the number of non-zero pixels, an
    // integer, and is compared exactly.
    const std::vector<RasterCase> expected = python_raster(shapes, kImage);
    ASSERT_EQ(expected.size(), shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        EXPECT_EQ(shape_area(shapes[i], kImage), static_cast<double>(expected[i].nonzero)) << i;
        EXPECT_DOUBLE_EQ(shape_perimeter(shapes[i], kImage), expected[i].contour_length) << i;
    }
    // The square keeps 400 pixels less the cut's, and its hole adds a boundary to the length.
    EXPECT_LT(shape_area(shapes[1], kImage), 400.0);
    // Contours run through the centres of border pixels, so a square 20 pixels wide has sides of
    // 19 and an outer length of 76. Anything above that comes from the boundary around the cut.
    EXPECT_GT(shape_perimeter(shapes[1], kImage), 4 * 19.0);
}

// --- point test ------------------------------------------------------------------------

TEST(PointInShape, HitsTheMaskInsideTheImageOnly) {
    const Json square = J(R"({"points": [[0, 0], [9, 0], [9, 9], [0, 9]]})");
    const Json circle = J(R"({"shape_type": "circle", "center": [20, 15], "radius": 8,
                              "points": [[20, 7], [28, 15], [20, 23], [12, 15]],
                              "analytic_subtractions": [{"shape_type": "circle", "center": [20, 15], "radius": 3}]})");
    const Json stroke = J(R"({"shape_type": "bspline", "points": [[2, 20], [38, 20]]})");
    cv::Mat stroke_mask = geometry_mask(stroke);
    int fringe_row = -1;
    // Scans column 20 for a partly covered pixel and keeps the last one, below the stroke drawn
    // along y = 20. The check after the loop is fatal because a row of -1 would make the later
    // case test a point off the image.
    for (int r = 0; r < kImage.height; ++r) {
        uchar v = stroke_mask.at<uchar>(r, 20);
        if (v > 0 && v < 255) fringe_row = r;
    }
    ASSERT_GE(fringe_row, 0);
    // Holds pointers to the local shapes, which outlive the table; the hit column is the expected
    // answer.
    struct Case {
        const Json* shape;
        cv::Point2d point;
        bool hit;
    };
    // Points are truncated to a pixel and looked up in the mask. (25.5, 10.5) becomes (25, 10), 5
    // off the centre (20, 15) in each direction: its distance of about 7.07 is within radius 8,
    // but 5 + 5 = 10 puts it outside the diamond of sampled points. Bounds are checked on the
    // untruncated value, and the upper ones are exclusive.
    const std::vector<Case> cases = {
        {&square, {9.99, 9.99}, true},     // truncated to pixel (9, 9)
        {&square, {10.0, 5.0}, false},
        {&square, {-0.5, 5.0}, false},     // would truncate to column 0
        {&square, {kGeometryNan, 5.0}, false},
        {&circle, {25.5, 10.5}, true},     // inside the exact circle, outside the sampled outline
        {&circle, {20.0, 15.0}, false},    // inside the exact cut
        {&circle, {29.0, 15.0}, false},
        {&stroke, {20.0, fringe_row + 0.5}, true},  // an anti-aliased edge pixel counts
        {&stroke, {20.0, 10.0}, false},
        {&stroke, {40.0, 20.0}, false},   // x equal to the width
        {&stroke, {20.0, 30.0}, false},   // y equal to the height
    };
    for (const Case& c : cases) {
        EXPECT_EQ(point_in_shape(*c.shape, c.point, kImage), c.hit) << c.shape->dump() << " " << c.point;
    }
    // (5, 5) lies well inside the square, so the missing image size alone makes this a miss.
    EXPECT_FALSE(point_in_shape(square, {5, 5}, std::nullopt));
}

}  // namespace
}  // namespace quorrin
