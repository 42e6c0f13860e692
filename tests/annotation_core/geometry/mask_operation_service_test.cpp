/*
 * Exercises the mask operations of GeometryOperationService (overlap, subtraction, grouping by
 * contact, splitting along a line, tracing regions) and the polygon fill in filled_polygon_pixels.
 * Inputs are small synthetic masks painted by mask_of, and results are mostly compared with an
 * expected mask painted the same way, through same_pixels. Refused input goes through one helper
 * that compares the exact error text. Two checks use an independent reference instead: a fill made
 * at full image size, and a Python script running OpenCV on the same mask, whose answer is
 * compared as JSON. The tests share no mutable state, so their order does not matter.
 */
#include "annotation_core/geometry/mask_operation_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/mask_pixels.h"
#include "core_support/raster_oracle.h"

namespace quorrin {
namespace {

using Ops = GeometryOperationService;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The default mask has 40 x 30 = 1200 pixels. The literal 1200 in the tests below and several
// rectangles that end on the image's edge depend on these two sizes, so change them together.
constexpr int kMaskOpWidth = 40;
constexpr int kMaskOpHeight = 30;

// Overlapping rectangles merge, an empty rectangle paints nothing and an empty list gives an
// all-zero mask. A rectangle must lie inside the mask, because OpenCV throws on a region of
// interest that sticks out.
cv::Mat mask_of(std::initializer_list<cv::Rect> rects, cv::Size size = {kMaskOpWidth, kMaskOpHeight}) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    for (const cv::Rect& rect : rects) mask(rect).setTo(255);
    return mask;
}

// Size and type are compared first, since the elementwise comparison throws on mismatched
// matrices. Meant for single-channel masks: countNonZero does not accept more channels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// Fails the test without aborting it when nothing is thrown or the text differs, so a loop over
// cases goes on. An exception of another type is not caught here and reaches the test framework.
template <typename Fn>
void mask_op_expect_value_error(Fn&& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected ValueError: " << message;
    } catch (const ValueError& error) {
        EXPECT_EQ(error.what(), message);
    }
}

TEST(GeometryMasks, RefuseWrongShapesAndMismatchedSizes) {
    const std::string flat = "Geometry masks must be two-dimensional.";
    const std::string sizes = "Geometry masks must have the same dimensions.";
    const cv::Mat good = mask_of({});
    // The right size but three channels, so a refusal can only come from the shape check. The mask
    // one row taller below is the opposite: valid by itself, wrong only next to another.
    const cv::Mat colour = cv::Mat::zeros(kMaskOpHeight, kMaskOpWidth, CV_8UC3);
    const cv::Mat other = mask_of({}, {kMaskOpWidth, kMaskOpHeight + 1});
    // Each call is wrapped in a lambda so that it throws inside the helper and not while the table
    // is built. In the list cases the bad mask comes last, which shows that the checks go beyond
    // the first entries.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { Ops::overlap(good, colour); }, flat},
        {[&] { Ops::overlap(cv::Mat(), good); }, flat},
        {[&] { Ops::subtract(colour, {}); }, flat},
        {[&] { Ops::split_by_line(colour, {0, 0}, {1, 1}); }, flat},
        {[&] { Ops::mask_regions(colour); }, flat},
        {[&] { Ops::adjacent_groups({{0, good}, {1, colour}}); }, flat},
        {[&] { Ops::overlap(good, other); }, sizes},
        {[&] { Ops::subtract(good, {good, other}); }, sizes},
        {[&] { Ops::adjacent_groups({{0, good}, {1, good}, {2, other}}); }, sizes},
    };
    for (const auto& [call, message] : cases) mask_op_expect_value_error(call, message);
}

TEST(GeometryMasks, OverlapNeedsASharedPixel) {
    // Covers columns and rows 0 to 9. A neighbour starting at column 10 therefore shares no pixel,
    // while one starting at (9, 9) shares exactly that corner.
    const cv::Mat left = mask_of({{0, 0, 10, 10}});
    EXPECT_FALSE(Ops::overlap(left, mask_of({{10, 0, 10, 10}})));  // edges touch only
    EXPECT_TRUE(Ops::overlap(left, mask_of({{9, 9, 10, 10}})));    // one common pixel
    EXPECT_FALSE(Ops::overlap(left, mask_of({})));
}

TEST(GeometryMasks, OverlapReadsAnyNonZeroValueAsInside) {
    // Anti-aliased edges: 85 & 170 == 0 bitwise, yet both pixels are inside.
    cv::Mat first = mask_of({});
    cv::Mat second = mask_of({});
    // In binary 85 is 01010101 and 170 is 10101010, so the two values have no bit in common.
    first.at<uchar>(5, 5) = 85;
    second.at<uchar>(5, 5) = 170;
    EXPECT_TRUE(Ops::overlap(first, second));
    // Wider masks saturate to 8 bits instead of wrapping 256 to 0.
    cv::Mat wide = cv::Mat::zeros(kMaskOpHeight, kMaskOpWidth, CV_16UC1);
    wide.at<std::uint16_t>(5, 5) = 256;
    EXPECT_TRUE(Ops::overlap(wide, first));
}

TEST(GeometryMasks, SubtractRemovesCuttersInOrderWithoutTouchingTheBase) {
    // Every pixel is set, so whatever is missing from a result was taken by a cutter.
    const cv::Mat base = mask_of({{0, 0, kMaskOpWidth, kMaskOpHeight}});
    const cv::Mat square = mask_of({{10, 10, 10, 10}});

    const cv::Mat plain = Ops::subtract(base, {square});
    EXPECT_EQ(cv::countNonZero(plain), 1200 - 100);
    EXPECT_EQ(plain.at<uchar>(10, 10), 0);

    // The base keeps the cutter's one-pixel ring; only the 8 x 8 interior goes.
    const cv::Mat kept = Ops::subtract(base, {square}, {.preserve_cutter_boundary = true});
    EXPECT_TRUE(same_pixels(kept, Ops::subtract(base, {mask_of({{11, 11, 8, 8}})})));
    // Each cutter shrinks by its own ring: the 6 x 6 one at (25, 5) leaves 4 x 4 at (26, 6).
    // Listing the square twice must change nothing, as its interior is already gone.
    const cv::Mat two = Ops::subtract(base, {square, mask_of({{25, 5, 6, 6}}), square},
                                      {.preserve_cutter_boundary = true});
    EXPECT_TRUE(same_pixels(two, Ops::subtract(base, {mask_of({{11, 11, 8, 8}, {26, 6, 4, 4}})})));

    // A cutter two pixels thick erodes to nothing and is removed whole.
    const cv::Mat thin = mask_of({{5, 2, 2, 20}});
    // Shrinking a 2 x 20 cutter by a pixel on each side leaves no interior, so all 40 of its
    // pixels are expected to go, boundary included.
    EXPECT_EQ(cv::countNonZero(Ops::subtract(base, {thin}, {.preserve_cutter_boundary = true})),
              1200 - 40);

    // Saturating subtraction of several cutters.
    cv::Mat faint = mask_of({});
    faint.at<uchar>(0, 0) = 100;
    // At (0, 0) the value falls from 255 to 155 to 55. It stays non-zero, so the count drops only
    // by the square's 100 pixels.
    const cv::Mat both = Ops::subtract(base, {faint, square, faint});
    EXPECT_EQ(both.at<uchar>(0, 0), 55);
    EXPECT_EQ(cv::countNonZero(both), 1200 - 100);

    // Checked after all the calls above, so a cut made in place by one of them would show here.
    EXPECT_EQ(cv::countNonZero(base), 1200);
    const cv::Mat copy = Ops::subtract(base, {});
    EXPECT_TRUE(same_pixels(copy, base));
    // Even with no cutters the result has its own pixel buffer, so writing to it cannot change the
    // caller's mask.
    EXPECT_NE(copy.data, base.data);
}

// The order of the result matters as well as its content: groups follow their first member in the
// input, and members are listed in the order they joined, not sorted by index.
TEST(GeometryMasks, AdjacentGroupsJoinTouchingMasksTransitively) {
    struct Case {
        const char* name;
        std::vector<std::pair<long long, cv::Rect>> masks;
        std::vector<std::vector<long long>> groups;
    };
    const std::vector<Case> cases = {
        {"edges touching", {{0, {0, 0, 10, 10}}, {1, {10, 0, 10, 10}}}, {{0, 1}}},
        {"corners touching", {{0, {0, 0, 10, 10}}, {1, {10, 10, 10, 10}}}, {{0, 1}}},
        {"one-pixel gap", {{0, {0, 0, 10, 10}}, {1, {11, 0, 10, 10}}}, {{0}, {1}}},
        // B joins C in the first sweep, A (touching only B) in the second.
        {"chain given C, A, B",
         {{3, {20, 0, 5, 5}}, {1, {10, 0, 5, 5}}, {2, {15, 0, 5, 5}}},
         {{3, 2, 1}}},
        {"loner first, then a pair",
         {{7, {30, 20, 5, 5}}, {4, {0, 0, 5, 5}}, {5, {2, 2, 5, 5}}},
         {{7}, {4, 5}}},
        {"empty mask stays alone", {{0, {0, 0, 0, 0}}, {1, {0, 0, 5, 5}}}, {{0}, {1}}},
        {"touching the image edge", {{0, {35, 25, 5, 5}}, {1, {30, 20, 5, 5}}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<long long, cv::Mat>> input;
        // The union of all inputs. Comparing it with the union of the groups at the end shows that
        // no pixel was lost or added by the grouping.
        cv::Mat everything = mask_of({});
        for (const auto& [index, rect] : c.masks) {
            input.emplace_back(index, mask_of({rect}));
            everything |= input.back().second;
        }
        const auto groups = Ops::adjacent_groups(input);
        // Fatal on a mismatch, because the loop below uses g to index the expected groups too.
        ASSERT_EQ(groups.size(), c.groups.size());
        cv::Mat joined = mask_of({});
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].indices, c.groups[g]);
            cv::Mat expected = mask_of({});
            for (long long index : c.groups[g]) {
                // Indices are the caller's own numbers, such as 7, 4, 5, and not positions in the
                // list, so the rectangle has to be looked up.
                for (const auto& [i, rect] : c.masks) {
                    if (i == index) expected(rect).setTo(255);
                }
            }
            EXPECT_TRUE(same_pixels(groups[g].mask, expected)) << "group " << g;
            joined |= groups[g].mask;
        }
        EXPECT_TRUE(same_pixels(joined, everything));
    }
    EXPECT_TRUE(Ops::adjacent_groups({}).empty());
}

// The group starts with the first mask, even an empty one, and each later mask is held against
// what has joined so far. Unlike adjacent_groups, a mask passed over is not tried again, so the
// result depends on the input order.
TEST(GeometryMasks, AdjacentInOnePassJoinsInTheGivenOrderOnly) {
    struct Case {
        const char* name;
        std::vector<std::pair<long long, cv::Rect>> masks;
        std::vector<long long> joined;
    };
    const std::vector<Case> cases = {
        // 2 touches 7 and 7 touches 5, but 5 comes before 7: the single pass misses it.
        {"touching only a later member",
         {{2, {0, 0, 5, 5}}, {5, {15, 0, 5, 5}}, {7, {5, 0, 10, 5}}},
         {2, 7}},
        {"a chain in order", {{1, {0, 0, 5, 5}}, {2, {5, 0, 5, 5}}, {3, {10, 0, 5, 5}}}, {1, 2, 3}},
        {"corners touching", {{0, {0, 0, 10, 10}}, {1, {10, 10, 10, 10}}}, {0, 1}},
        {"one-pixel gap", {{0, {0, 0, 10, 10}}, {1, {11, 0, 10, 10}}}, {0}},
        {"empty first mask touches nothing", {{0, {0, 0, 0, 0}}, {1, {0, 0, 5, 5}}}, {0}},
        {"at the image edge", {{0, {35, 25, 5, 5}}, {1, {30, 20, 5, 5}}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<long long, cv::Mat>> input;
        for (const auto& [index, rect] : c.masks) input.emplace_back(index, mask_of({rect}));
        const MaskGroup group = Ops::adjacent_in_one_pass(input);
        EXPECT_EQ(group.indices, c.joined);
        cv::Mat expected = mask_of({});
        for (const auto& [index, rect] : c.masks) {
            if (std::find(c.joined.begin(), c.joined.end(), index) != c.joined.end()) {
                expected(rect).setTo(255);
            }
        }
        // Masks that did not join must leave no trace in the group's mask, hence the comparison of
        // the whole image.
        EXPECT_TRUE(same_pixels(group.mask, expected));
    }
    EXPECT_TRUE(Ops::adjacent_in_one_pass({}).indices.empty());
}

TEST(GeometryMasks, SplitByLineDividesAtTheInfiniteLine) {
    const cv::Mat full = mask_of({{0, 0, kMaskOpWidth, kMaskOpHeight}});
    // Takes an inclusive last row, while rowRange excludes its end, hence the + 1. It compares the
    // whole mask, so stray pixels in other rows fail as well.
    auto rows_of = [](const cv::Mat& part, int first_row, int last_row) {
        cv::Mat expected = mask_of({});
        expected.rowRange(first_row, last_row + 1).setTo(255);
        return same_pixels(part, expected);
    };
    // The expected sides follow the sign of dx * (y - y0) - dy * (x - x0), with zero going to the
    // first part. Here that is 10 * (y - 5), so rows 5 and up come first, and these lie lower in
    // the picture because y grows downwards.
    auto [below, above] = Ops::split_by_line(full, {0, 5}, {10, 5});
    EXPECT_TRUE(rows_of(below, 5, kMaskOpHeight - 1));
    EXPECT_TRUE(rows_of(above, 0, 4));
    // Reversed, the sides swap but row 5 stays with the first part.
    auto [upper, lower] = Ops::split_by_line(full, {10, 5}, {0, 5});
    EXPECT_TRUE(rows_of(upper, 0, 5));
    EXPECT_TRUE(rows_of(lower, 6, kMaskOpHeight - 1));

    // The segment only gives the direction: pixel (x, y) with y >= x lies on the first side.
    auto [first, second] = Ops::split_by_line(full, {0.0, 0.0}, {0.5, 0.5});
    // Row y holds the y + 1 pixels from x = 0 to x = y, and all 30 rows fit in the 40 columns,
    // which gives 1 + 2 + ... + 30 = 465.
    EXPECT_EQ(cv::countNonZero(first), 30 * 31 / 2);
    EXPECT_EQ(cv::countNonZero(first) + cv::countNonZero(second), 1200);
    EXPECT_EQ(first.at<uchar>(7, 7), 255);
    // The arguments are row, then column: this is x = 8, y = 7, just past the diagonal. Pixel (7,
    // 7) lies on the line and goes to the first part.
    EXPECT_EQ(second.at<uchar>(7, 8), 255);

    // Only source pixels are distributed, with their values.
    cv::Mat faint = mask_of({});
    faint.at<uchar>(20, 3) = 9;
    auto [with_value, without] = Ops::split_by_line(faint, {0, 5}, {10, 5});
    EXPECT_EQ(with_value.at<uchar>(20, 3), 9);
    EXPECT_EQ(cv::countNonZero(with_value), 1);
    EXPECT_EQ(cv::countNonZero(without), 0);
}

TEST(GeometryMasks, SplitByLineRefusesBadEndpoints) {
    const cv::Mat mask = mask_of({{0, 0, 5, 5}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string finite = "Split line endpoints must be finite 2D points.";
    // The last value is finite but is refused with the same message, so coordinates are limited in
    // size as well. Each bad point is tried at both ends of the line.
    for (cv::Point2d bad : {cv::Point2d(nan, 0), cv::Point2d(0, inf), cv::Point2d(1073741824.0, 0)}) {
        mask_op_expect_value_error([&] { Ops::split_by_line(mask, bad, {3, 3}); }, finite);
        mask_op_expect_value_error([&] { Ops::split_by_line(mask, {3, 3}, bad); }, finite);
    }
    mask_op_expect_value_error([&] { Ops::split_by_line(mask, {3, 3}, {3, 3}); },
                       "Split line endpoints must be different.");
    // These endpoints differ as doubles, so the check needs a tolerance and not plain equality: a
    // segment this short gives no usable direction.
    mask_op_expect_value_error([&] { Ops::split_by_line(mask, {3, 3}, {3 + 1e-13, 3 - 1e-13}); },
                       "Split line endpoints must be different.");
}

// The pixels of the same fills made at the image size.
PixelBuffer full_size_pixels(const std::vector<cv::Point>& outer,
                             const std::vector<std::vector<cv::Point>>& holes, cv::Size size) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outer}, 255);
    // Holes are cleared after the outline is filled; the other way round the outline would paint
    // over them.
    for (const auto& hole : holes) cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{hole}, 0);
    PixelBuffer pixels;
    // Scans row by row, left to right. The comparison with filled_polygon_pixels is between
    // ordered lists, so this order is part of what is tested.
    for (int r = 0; r < size.height; ++r) {
        for (int c = 0; c < size.width; ++c) {
            if (mask.at<uchar>(r, c) == 255) pixels.push_back({r, c});
        }
    }
    return pixels;
}

TEST(RegionPixels, EqualTheFullSizeFillInsideTheOutlinesBox) {
    using Ring = std::vector<cv::Point>;
    struct Case {
        const char* name;
        Ring outer;
        std::vector<Ring> holes;
        // Zero means that no count was worked out by hand and only the reference fill is compared.
        // In the first case fillPoly includes the edge, so each hole is 9 x 9 = 81 pixels and they
        // share 5 x 5 = 25, leaving 263 of 400.
        std::size_t count;
    };
    const std::vector<Case> cases = {
        // Overlapping holes are cleared one by one, so their overlap does not fill back in.
        {"overlapping holes",
         {{0, 0}, {19, 0}, {19, 19}, {0, 19}},
         {{{2, 2}, {10, 2}, {10, 10}, {2, 10}}, {{6, 6}, {14, 6}, {14, 14}, {6, 14}}},
         400 - (81 + 81 - 25)},
        {"slanted, partly outside the image", {{-10, 5}, {50, -8}, {30, 40}}, {}, 0},
        {"hole reaching outside the outline", {{5, 5}, {25, 5}, {25, 25}, {5, 25}},
         {{{20, 20}, {35, 20}, {35, 35}}}, 0},
        {"wholly outside", {{50, 50}, {60, 50}, {55, 60}}, {}, 0},
    };
    const cv::Size size(kMaskOpWidth, kMaskOpHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelList pixels = filled_polygon_pixels(c.outer, c.holes, size);
        EXPECT_EQ(*pixels, full_size_pixels(c.outer, c.holes, size));
        if (c.count > 0) {
            EXPECT_EQ(pixels->size(), c.count);
        }
    }
}

TEST(GeometryMasks, MaskRegionsOfSimpleMasks) {
    EXPECT_TRUE(Ops::mask_regions(mask_of({})).empty());

    // The 3 x 3 speck (contour area 4) falls below the minimum area.
    const auto square = Ops::mask_regions(mask_of({{1, 1, 3, 3}, {10, 5, 20, 20}}));
    ASSERT_EQ(square.size(), 1u);
    // Corners are the outermost pixels inside the square, so x ends at 10 + 20 - 1 = 29 and y at
    // 24. The starting corner is left open.
    EXPECT_THAT(square[0].points, UnorderedElementsAre(cv::Point(10, 5), cv::Point(10, 24),
                                                       cv::Point(29, 24), cv::Point(29, 5)));
    EXPECT_TRUE(square[0].holes.empty());
    ASSERT_EQ(square[0].pixels->size(), 400u);
    // PixelCoord is row then column, so the corner written cv::Point(10, 5) above appears here as
    // {5, 10}.
    EXPECT_EQ(square[0].pixels->front(), (PixelCoord{5, 10}));
    EXPECT_EQ(square[0].pixels->back(), (PixelCoord{24, 29}));

    // The contour runs through pixel centres, so a 3 x 3 block has area 2 x 2 = 4 although it
    // holds 9 pixels. An area equal to the minimum is kept.
    const auto speck = Ops::mask_regions(mask_of({{1, 1, 3, 3}}), {.minimum_area = 4.0});
    ASSERT_EQ(speck.size(), 1u);
    EXPECT_EQ(speck[0].pixels->size(), 9u);

    // A ring gives one region with one hole, and the hole's pixels are not in it.
    cv::Mat ring = mask_of({{5, 5, 20, 15}});
    ring(cv::Rect(10, 9, 10, 7)).setTo(0);
    const auto regions = Ops::mask_regions(ring);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_THAT(regions[0].points, UnorderedElementsAre(cv::Point(5, 5), cv::Point(5, 19),
                                                        cv::Point(24, 19), cv::Point(24, 5)));
    ASSERT_EQ(regions[0].holes.size(), 1u);
    // Checks one direction only: a listed pixel must be set in the mask. OpenCV traces a hole
    // along the set pixels around it, so clearing that outline can remove some of them from the
    // list too.
    for (const PixelCoord& p : *regions[0].pixels) {
        EXPECT_EQ(ring.at<uchar>(p.row, p.column), 255) << p.row << "," << p.column;
    }
}

// Builds the same layout as the Python script: outline and hole points as [x, y], pixels as [row,
// column] like np.argwhere. Nothing is sorted, so the comparison also covers the order of regions,
// points and pixels.
Json regions_json(const std::vector<MaskRegion>& regions) {
    Json out = Json::array();
    for (const MaskRegion& region : regions) {
        Json points = Json::array();
        for (const cv::Point& p : region.points) points.push_back({p.x, p.y});
        Json holes = Json::array();
        for (const auto& hole : region.holes) {
            Json ring = Json::array();
            for (const cv::Point& p : hole) ring.push_back({p.x, p.y});
            holes.push_back(std::move(ring));
        }
        Json pixels = Json::array();
        for (const PixelCoord& p : *region.pixels) pixels.push_back({p.row, p.column});
        Json entry = Json::object();
        entry["points"] = std::move(points);
        entry["holes"] = std::move(holes);
        entry["pixels"] = std::move(pixels);
        out.push_back(std::move(entry));
    }
    return out;
}

TEST(GeometryMasks, MaskRegionsOfACutOutPartComeInImageCoordinates) {
    // A ring and a square on the image, and the same cut out with a margin around them.
    cv::Mat image = mask_of({{5, 6, 20, 15}, {30, 20, 8, 8}});
    image(cv::Rect(10, 10, 6, 5)).setTo(0);
    // Starts two pixels left of and above the ring and reaches the image's right and bottom edges
    // (3 + 37 = 40, 4 + 26 = 30).
    const cv::Rect part(3, 4, 37, 26);
    const auto whole = Ops::mask_regions(image);
    // In the cut the ring's corner is at (2, 2), and adding the origin (3, 4) must bring it back
    // to (5, 6). Pixels need the same shift with the axes swapped: row + 4, column + 3.
    const auto cut = Ops::mask_regions(image(part).clone(), RegionOptions{.origin = part.tl()});
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_EQ(cut.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(cut[i].points, whole[i].points);
        EXPECT_EQ(cut[i].holes, whole[i].holes);
        EXPECT_TRUE(*cut[i].pixels == *whole[i].pixels);
    }
}

TEST(GeometryMasks, MaskRegionsMatchOpenCvInPython) {
    // Holes, an island inside a hole, a round blob with a hole, a slanted triangle, a speck
    // and a region on the image's edge with two holes: outlines, holes and pixel lists must
    // all agree.
    cv::Mat mask = mask_of({{2, 2, 20, 16}, {26, 24, 3, 3}, {30, 20, 10, 10}});
    mask(cv::Rect(6, 5, 12, 10)).setTo(0);
    // Two holes a one-pixel wall apart: siblings that share the wall.
    mask(cv::Rect(32, 22, 3, 5)).setTo(0);
    mask(cv::Rect(36, 22, 2, 5)).setTo(0);
    // Painted after the hole around it was cleared, or it would be wiped out. It touches nothing,
    // so it counts as a region of its own.
    mask(cv::Rect(9, 7, 6, 6)).setTo(255);
    cv::circle(mask, {31, 8}, 7, 255, cv::FILLED);
    cv::circle(mask, {32, 8}, 2, 0, cv::FILLED);
    const std::vector<cv::Point> triangle = {{2, 20}, {16, 28}, {2, 28}};
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{triangle}, 255);

    oracle::PngFolder folder;
    // The second setting simplifies outlines more coarsely and, with a minimum of 30, also drops
    // the 6 x 6 island, whose contour area is 5 x 5 = 25.
    const std::vector<RegionOptions> settings = {{}, {.minimum_area = 30.0, .epsilon = 2.5}};
    std::string option_list;
    for (const RegionOptions& o : settings) {
        // Written as Python tuples that go inside the list brackets in the script, where a
        // trailing comma is allowed. The defaults are read from RegionOptions, so they need not be
        // repeated in Python.
        option_list += fmt::format("({}, {}), ", o.minimum_area, o.epsilon);
    }
    // RETR_CCOMP gives two levels, and each hierarchy row is next, previous, first child, parent.
    // A parent marks a hole, which is skipped as a region and reached through its owner's child
    // chain; an island has no parent and is top level. Areas are measured on the raw contour,
    // before simplification. Doubled braces are literal ones for fmt; the two single pairs take
    // the image argument and the option list.
    const Json expected = oracle::run_cv2(fmt::format(R"(
m = cv2.imread({}, cv2.IMREAD_UNCHANGED)
contours, hierarchy = cv2.findContours(m, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_SIMPLE)
h = hierarchy[0]
def regions(minimum_area, epsilon):
    out = []
    for i, c in enumerate(contours):
        if h[i][3] >= 0 or cv2.contourArea(c) < minimum_area:
            continue
        outer = cv2.approxPolyDP(c, epsilon, True).reshape(-1, 2)
        if len(outer) < 3:
            continue
        holes = []
        child = h[i][2]
        while child >= 0:
            ring = cv2.approxPolyDP(contours[child], epsilon, True).reshape(-1, 2)
            if len(ring) >= 3 and cv2.contourArea(contours[child]) >= 1:
                holes.append(ring)
            child = h[child][0]
        filled = np.zeros_like(m)
        cv2.fillPoly(filled, [outer], 255)
        for ring in holes:
            cv2.fillPoly(filled, [ring], 0)
        out.append({{"points": outer.tolist(), "holes": [r.tolist() for r in holes],
                    "pixels": np.argwhere(filled == 255).tolist()}})
    return out
print(json.dumps([regions(a, e) for a, e in [{}]]))
)", folder.write("regions", mask), option_list));
    ASSERT_EQ(expected.size(), settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto regions = Ops::mask_regions(mask, settings[i]);
        // Guards against a match that means little, such as both sides finding nothing.
        EXPECT_GE(regions.size(), 3u);
        EXPECT_EQ(regions_json(regions), expected[i]) << "settings " << i;
    }
}

}  // namespace
}  // namespace quorrin
