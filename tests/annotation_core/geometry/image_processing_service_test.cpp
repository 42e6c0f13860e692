/*
 * Checks colour adjustment, mask merging, magic wand selection, polygon detection and perspective
 * correction on small generated images. Simple cases have expected values worked out by hand; for
 * four of the operations the same image is also written out as a file and processed by a Python
 * OpenCV script whose printed JSON must match exactly or, for the warp matrix, to within rounding.
 * Settings are turned into script calls in list order, so results on both sides pair up by index.
 * Refused input goes through one helper that also fixes the wording of the error.
 */
#include "annotation_core/geometry/image_processing_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "core_support/raster_oracle.h"

namespace quorrin {
namespace {

using Images = ImageProcessingService;
using ::testing::UnorderedElementsAreArray;

// The sides differ, so swapping width and height gives an image of the wrong size.
constexpr int kWidth = 40;
constexpr int kHeight = 30;

cv::Mat image_of(cv::Scalar rgb, cv::Size size = {kWidth, kHeight}) {
    return cv::Mat(size, CV_8UC3, rgb);
}

bool processing_same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // cv::norm raises an error for matrices of different size or type, so those are compared
    // first. A largest difference of 0 then means that no channel of any pixel differs.
    if (a.size() != b.size() || a.type() != b.type()) return false;
    return cv::norm(a, b, cv::NORM_INF) == 0.0;
}

template <typename Fn>
void expect_value_error(Fn&& call, const std::string& message) {
    // Only ValueError is caught here. Another exception type leaves the helper and fails the
    // calling test, so a refusal with the wrong type cannot pass as the right one.
    try {
        call();
        ADD_FAILURE() << "expected ValueError: " << message;
    } catch (const ValueError& error) {
        EXPECT_EQ(error.what(), message);
    }
}

// Builds the same nesting as tolist() on a numpy image: rows of numbers for one channel, rows of
// triples otherwise. Elements are read as bytes, so the matrix must be 8-bit with one or three
// channels.
Json mat_json(const cv::Mat& mat) {
    Json rows = Json::array();
    for (int r = 0; r < mat.rows; ++r) {
        Json row = Json::array();
        for (int c = 0; c < mat.cols; ++c) {
            if (mat.channels() == 1) {
                row.push_back(mat.at<uchar>(r, c));
            } else {
                const cv::Vec3b v = mat.at<cv::Vec3b>(r, c);
                row.push_back({v[0], v[1], v[2]});
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every channel value 0-255 once in each channel, in different places.
cv::Mat value_ramp() {
    cv::Mat image(16, 16, CV_8UC3);
    for (int v = 0; v < 256; ++v) {
        // 7 shares no factor with 256, so v * 7 modulo 256 takes each value once. For example v =
        // 37 goes to row 2, column 5 and gets 259 - 256 = 3 in the last channel.
        image.at<cv::Vec3b>(v / 16, v % 16) = {static_cast<uchar>(v), static_cast<uchar>(255 - v),
                                               static_cast<uchar>((v * 7) % 256)};
    }
    return image;
}

// --- adjust --------------------------------------------------------------------------------

TEST(ImageAdjust, IdentityGivesAnEqualCopy) {
    const cv::Mat image = value_ramp();
    const cv::Mat copy = Images::adjust(image);
    EXPECT_TRUE(processing_same_pixels(copy, image));
    // Equal pixels alone would also hold for a second header on the same buffer; the differing
    // data pointers show that writing to the copy leaves the input as it was.
    EXPECT_NE(copy.data, image.data);
}

TEST(ImageAdjust, NegativeResultsComeBackAsTheirMagnitude) {
    cv::Mat image = image_of({30, 150, 100}, {2, 1});
    const cv::Mat darker = Images::adjust(image, 1.0, -100.0);
    // With 100 subtracted, 30 becomes -70 and is stored as 70, not clamped to 0; 150 gives 50 and
    // 100 gives 0. The input is then checked to be unchanged.
    EXPECT_EQ(darker.at<cv::Vec3b>(0, 0), cv::Vec3b(70, 50, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 150, 100));
}

// A contrast of 1.0 with brightness 0.5 puts every value on a half, and 3.0 with 100.0 passes the
// upper end from value 52 on, since 3 x 52 + 100 = 256.
TEST(ImageAdjust, MatchesConvertScaleAbsInPython) {
    // Rounding of halves, clamping at both ends and the absolute value across the range.
    const std::vector<std::pair<double, double>> settings = {
        {1.0, -100.0}, {0.5, 0.0}, {1.5, 20.3}, {0.1, -100.0}, {3.0, 100.0}, {2.5, -0.5},
        {1.0, 0.5}};
    const cv::Mat image = value_ramp();
    oracle::PngFolder folder;
    std::string calls;
    for (const auto& [contrast, brightness] : settings) {
        // fmt prints a double in the shortest form that reads back as the same value, so Python
        // works with identical factors. The trailing comma is harmless inside a Python list.
        calls += fmt::format("cv2.convertScaleAbs(img, alpha={}, beta={}).tolist(), ", contrast,
                             brightness);
    }
    const Json expected = oracle::run_cv2(fmt::format(
        "img = cv2.imread({}, cv2.IMREAD_UNCHANGED)\nprint(json.dumps([{}]))\n",
        folder.write("ramp", image), calls));
    // Must stop the test on a mismatch, because the loop below indexes expected by the position of
    // each setting.
    ASSERT_EQ(expected.size(), settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        EXPECT_EQ(mat_json(Images::adjust(image, settings[i].first, settings[i].second)),
                  expected[i])
            << "contrast " << settings[i].first << ", brightness " << settings[i].second;
    }
}

// --- combine_masks -------------------------------------------------------------------------

TEST(CombineMasks, OrsMasksOverAnEmptyImageSizeMask) {
    const cv::Mat none = Images::combine_masks({}, {6, 4});
    ASSERT_EQ(none.size(), cv::Size(6, 4));
    EXPECT_EQ(none.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(none), 0);

    // zeros takes rows before columns while cv::Size takes width before height, so 4, 6 here and
    // {6, 4} in the calls describe the same image.
    cv::Mat left = cv::Mat::zeros(4, 6, CV_8UC1);
    left.colRange(0, 3).setTo(255);
    cv::Mat top = cv::Mat::zeros(4, 6, CV_8UC1);
    top.rowRange(0, 1).setTo(255);
    cv::Mat wide = cv::Mat::zeros(4, 6, CV_32SC1);
    wide.at<int>(3, 5) = 1000;  // saturates to 255 instead of wrapping
    const cv::Mat all = Images::combine_masks({left, top, wide}, {6, 4});
    // The left half covers 3 x 4 = 12 pixels, the top row adds the 3 it does not share with it,
    // and the single wide pixel adds 1.
    EXPECT_EQ(cv::countNonZero(all), 12 + 3 + 1);
    EXPECT_EQ(all.at<uchar>(3, 5), 255);
    // The result is gathered in a mask of its own: the first input still has its 12 pixels.
    EXPECT_EQ(cv::countNonZero(left), 12);

    // Wrong height, too many channels and an empty matrix share one message. The explicit cv::Mat
    // is needed because zeros returns an expression, and the list must hold a single type.
    for (const cv::Mat& bad : {cv::Mat(cv::Mat::zeros(5, 6, CV_8UC1)),
                               cv::Mat(cv::Mat::zeros(4, 6, CV_8UC3)), cv::Mat()}) {
        expect_value_error([&] { Images::combine_masks({left, bad}, {6, 4}); },
                           "Occupancy masks must match the image dimensions.");
    }
}

// --- magic wand ----------------------------------------------------------------------------

TEST(MagicWand, RefusesBadSeeds) {
    const cv::Mat image = image_of({10, 20, 30});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string finite = "Magic Wand seed must be a finite 2D point.";
    const std::string outside = "Magic Wand seed is outside the image.";
    // The bounds are judged on the seed as given, before it is cut to a pixel: -0.01 would
    // truncate to column 0 and look valid. A coordinate equal to the width or height is already
    // outside, and 1e300 would not fit an int.
    const std::vector<std::pair<cv::Point2d, std::string>> cases = {
        {{nan, 0}, finite},         {{0, inf}, finite},          {{-inf, 0}, finite},
        {{kWidth, 0}, outside},     {{0, kHeight}, outside},     {{-0.01, 0}, outside},
        {{0, -1e300}, outside},     {{1e300, 1e300}, outside},
    };
    // The mask and the outline must turn down the same seeds with the same words.
    for (const auto& [seed, message] : cases) {
        expect_value_error([&] { Images::magic_wand_mask(image, seed, 10); }, message);
        expect_value_error([&] { Images::magic_wand_outline(image, seed, 10); }, message);
    }
    expect_value_error(
        [&] { Images::magic_wand_mask(image, {1, 1}, 10, cv::Mat::zeros(kHeight, kWidth + 1, CV_8UC1)); },
        "Excluded mask must match the image dimensions.");
}

TEST(MagicWand, FillsFromTheTruncatedSeedPixel) {
    // Pixel (x 2, y 3) starts a 3 x 4 block; rounding the seed would land outside it.
    cv::Mat image = image_of({200, 200, 200});
    image(cv::Rect(0, 0, 3, 4)).setTo(cv::Scalar(10, 20, 30));
    const cv::Mat copy = image.clone();
    const cv::Mat region = Images::magic_wand_mask(image, {2.9, 3.9}, 0);
    EXPECT_EQ(region.type(), CV_8UC1);
    EXPECT_EQ(region.size(), image.size());
    // Continuous means that the rows follow each other without gaps, so the whole mask can be read
    // as one block of width x height bytes.
    EXPECT_TRUE(region.isContinuous());
    EXPECT_EQ(cv::countNonZero(region), 12);
    EXPECT_EQ(region.at<uchar>(3, 2), 255);
    // The fill must leave the caller's image untouched.
    EXPECT_TRUE(processing_same_pixels(image, copy));
}

TEST(MagicWand, ToleranceIsAFixedRangePerChannel) {
    // Columns step by 5 in red: a floating range would creep along the whole row.
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    // Red reaches 195 at column 39, so no column is clamped and neighbouring columns differ by
    // exactly 5.
    for (int x = 0; x < kWidth; ++x) image.col(x).setTo(cv::Scalar(5 * x, 100, 100));
    // A pixel beside the seed whose blue is one step too far, and a diagonal-only neighbour.
    image.at<cv::Vec3b>(10, 11) = {55, 100, 106};
    struct Case {
        double tolerance;
        int expected;
    };
    const std::vector<Case> cases = {
        {0, kHeight},               // only column 10 (red 50)
        {5, 3 * kHeight - 1},       // columns 9-11, less the pixel blue 106
        {4.99, kHeight},            // truncated to 4
        {-5, kHeight},              // as 0
        {300, kWidth * kHeight},    // as 255
        {std::numeric_limits<double>::quiet_NaN(), kHeight},
    };
    for (const Case& c : cases) {
        // Each pixel is compared with the seed, red 50, not with its neighbour. At tolerance 5,
        // column 12 with red 60 stays out although it is only 5 away from column 11. NaN counts as
        // 0 and selects just the seed's column.
        EXPECT_EQ(cv::countNonZero(Images::magic_wand_mask(image, {10, 5}, c.tolerance)),
                  c.expected)
            << "tolerance " << c.tolerance;
    }

    // 4-connected only: a pixel of the seed colour touching the region by a corner stays out.
    cv::Mat diagonal = image_of({0, 0, 0}, {5, 5});
    diagonal.at<cv::Vec3b>(0, 0) = {9, 9, 9};
    diagonal.at<cv::Vec3b>(1, 1) = {9, 9, 9};
    EXPECT_EQ(cv::countNonZero(Images::magic_wand_mask(diagonal, {0, 0}, 0)), 1);
}

TEST(MagicWand, ExcludedPixelsAreRemovedAfterTheFill) {
    cv::Mat image = image_of({50, 50, 50});
    image(cv::Rect(0, 0, 20, kHeight)).setTo(cv::Scalar(60, 60, 60));
    const cv::Mat region = Images::magic_wand_mask(image, {1, 1}, 0);
    ASSERT_EQ(cv::countNonZero(region), 20 * kHeight);
    // Excluding exactly the selected region leaves an empty mask, which is a valid result and not
    // an error.
    EXPECT_EQ(cv::countNonZero(Images::magic_wand_mask(image, {1, 1}, 0, region)), 0);

    // A wall of excluded pixels does not stop the fill from reaching beyond it.
    cv::Mat wall = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
    // A value of 1 is enough to exclude a pixel; the mask need not hold 255.
    wall.col(5).setTo(1);
    const cv::Mat cut = Images::magic_wand_mask(image, {1, 1}, 0, wall);
    // One of the 20 filled columns is taken out. Column 10 stays selected beyond the wall, which
    // it could not if excluded pixels blocked the fill.
    EXPECT_EQ(cv::countNonZero(cut), 19 * kHeight);
    EXPECT_EQ(cut.at<uchar>(0, 10), 255);
    EXPECT_EQ(cut.at<uchar>(0, 5), 0);
}

TEST(MagicWand, MatchesFloodFillInPython) {
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    // A fixed RNG seed gives the same noise on every run, and the upper bound 256 is exclusive, so
    // the values cover 0 to 255.
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    // Raw noise differs so much between neighbours that a fill would hardly leave its seed;
    // smoothing gives regions that can grow.
    cv::GaussianBlur(image, image, {9, 9}, 3);
    const std::vector<std::pair<cv::Point, int>> seeds = {
        {{3, 4}, 6}, {{20, 15}, 10}, {{39, 29}, 15}, {{0, 0}, 25}};
    oracle::PngFolder folder;
    std::string calls;
    for (const auto& [seed, tolerance] : seeds) {
        calls += fmt::format("fill(({}, {}), {}), ", seed.x, seed.y, tolerance);
    }
    // floodFill wants a mask one pixel larger on each side, and the script cuts that border off
    // again. The 255 << 8 in the flags is the value written to the mask, which has to equal the
    // value used for selected pixels here.
    const Json expected = oracle::run_cv2(fmt::format(R"(
img = cv2.imread({}, cv2.IMREAD_UNCHANGED)
def fill(seed, t):
    mask = np.zeros((img.shape[0] + 2, img.shape[1] + 2), np.uint8)
    flags = 4 | (255 << 8) | cv2.FLOODFILL_MASK_ONLY | cv2.FLOODFILL_FIXED_RANGE
    cv2.floodFill(img.copy(), mask, seed, 0, (t, t, t), (t, t, t), flags)
    return mask[1:-1, 1:-1].tolist()
print(json.dumps([{}]))
)", folder.write("noise", image), calls));
    ASSERT_EQ(expected.size(), seeds.size());
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // Adding half a pixel must not change the outcome, since seeds are truncated: (39, 29)
        // becomes (39.5, 29.5), still the last pixel of the image.
        const cv::Mat region =
            Images::magic_wand_mask(image, cv::Point2d(seeds[i].first) + cv::Point2d(0.5, 0.5),
                                    seeds[i].second);
        // A region of one pixel would match too easily; this shows that each tolerance really
        // spreads the selection.
        EXPECT_GT(cv::countNonZero(region), 1) << "seed " << i << " should grow";
        EXPECT_EQ(mat_json(region), expected[i]) << "seed " << i;
    }
}

// Lets the expected corners be written in the coordinates of the shrunk image and then taken back
// to full size.
std::vector<cv::Point2d> scaled(std::vector<cv::Point2d> points, double factor) {
    for (cv::Point2d& p : points) p *= factor;
    return points;
}

TEST(MagicWandOutline, WorksAtFullSizeUpTo500PixelsWide) {
    cv::Mat image = image_of({0, 0, 0}, {400, 300});
    image(cv::Rect(50, 40, 200, 100)).setTo(cv::Scalar(90, 90, 90));
    // The outline runs through the outermost selected pixels, so a block starting at 50 and 200
    // wide ends at 249, not 250. The matcher ignores order, which leaves the starting vertex and
    // the direction open.
    EXPECT_THAT(Images::magic_wand_outline(image, {60, 50}, 5),
                UnorderedElementsAreArray(std::vector<cv::Point2d>{
                    {50, 40}, {50, 139}, {249, 139}, {249, 40}}));
}

TEST(MagicWandOutline, ShrinksWideImagesAndScalesBack) {
    // 1,000 wide: worked at half size, so the outline lands on even coordinates.
    cv::Mat image = image_of({0, 0, 0}, {1000, 600});
    image(cv::Rect(100, 80, 400, 200)).setTo(cv::Scalar(90, 90, 90));
    // Columns 100 to 499 become 50 to 249 at half size. Scaling back gives a right edge of 498, so
    // the outline can fall short of the true edge by the pixels lost in shrinking.
    EXPECT_THAT(Images::magic_wand_outline(image, {101, 81}, 5),
                UnorderedElementsAreArray(
                    scaled({{50, 40}, {50, 139}, {249, 139}, {249, 40}}, 2.0)));
    // A custom width: a quarter of the size.
    EXPECT_THAT(Images::magic_wand_outline(image, {101, 81}, 5, 250),
                UnorderedElementsAreArray(
                    scaled({{25, 20}, {25, 69}, {124, 69}, {124, 20}}, 4.0)));
}

TEST(MagicWandOutline, KeepsTheScaledSeedOnTheShrunkImage) {
    // 1000 x 21 shrinks to 500 x 10 (10.5 rounds to even); the last row's seed scales to
    // row 10, one past the shrunk image, and is kept on row 9.
    const cv::Mat image = image_of({40, 40, 40}, {1000, 21});
    // The second seed also tests the last column: 999.9 halves to 499.95, which truncates to
    // column 499 and is still inside, so only the row has to be held back.
    for (cv::Point2d seed : {cv::Point2d(10, 20.5), cv::Point2d(999.9, 20.9)}) {
        EXPECT_THAT(Images::magic_wand_outline(image, seed, 0),
                    UnorderedElementsAreArray(
                        scaled({{0, 0}, {0, 9}, {499, 9}, {499, 0}}, 2.0)))
            << seed;
    }
}

TEST(MagicWandOutline, IgnoresRegionsBelowTenPixelsAndPicksTheLargest) {
    // A contour passes through pixel centres, so a 3 x 3 block encloses 2 x 2 = 4 and not its 9
    // pixels. Nothing is left to outline, and the result is an empty list instead of an error.
    cv::Mat image = image_of({0, 0, 0}, {100, 100});
    image(cv::Rect(10, 10, 3, 3)).setTo(cv::Scalar(7, 7, 7));  // contour area 4
    EXPECT_TRUE(Images::magic_wand_outline(image, {11, 11}, 0).empty());

    // The bright block makes a hole in the region; only the outer contour is outlined.
    cv::Mat nested = image_of({0, 0, 0}, {100, 100});
    nested(cv::Rect(20, 20, 60, 60)).setTo(cv::Scalar(5, 5, 5));
    nested(cv::Rect(40, 40, 5, 5)).setTo(cv::Scalar(200, 200, 200));
    EXPECT_THAT(Images::magic_wand_outline(nested, {21, 21}, 0),
                UnorderedElementsAreArray(std::vector<cv::Point2d>{
                    {20, 20}, {20, 79}, {79, 79}, {79, 20}}));
}

// --- detect_polygons -----------------------------------------------------------------------

// Dark strokes on white: outlines of a rectangle, a triangle and a rotated square, a filled
// disc, a long thin line (its loop simplifies to two vertices) and a tiny square.
cv::Mat drawing() {
    cv::Mat image = image_of({250, 250, 245}, {240, 180});
    // No two strokes touch and none lies inside another, so a search for outermost contours has no
    // reason to join or hide them.
    cv::rectangle(image, {20, 20}, {90, 70}, cv::Scalar(0, 0, 0), 2);
    const std::vector<cv::Point> triangle = {{120, 20}, {200, 40}, {140, 90}};
    cv::polylines(image, std::vector<std::vector<cv::Point>>{triangle}, true,
                  cv::Scalar(30, 30, 80), 2);
    const std::vector<cv::Point> diamond = {{60, 95}, {95, 125}, {60, 155}, {25, 125}};
    cv::polylines(image, std::vector<std::vector<cv::Point>>{diamond}, true,
                  cv::Scalar(10, 60, 10), 3);
    cv::circle(image, {180, 125}, 20, cv::Scalar(40, 40, 40), cv::FILLED);
    cv::line(image, {10, 172}, {230, 172}, cv::Scalar(0, 0, 0), 1);
    cv::rectangle(image, {220, 10}, {224, 14}, cv::Scalar(0, 0, 0), 1);
    return image;
}

Json detected_json(const std::vector<DetectedPolygon>& polygons) {
    Json out = Json::array();
    for (const DetectedPolygon& polygon : polygons) {
        Json points = Json::array();
        for (const cv::Point& p : polygon.points) points.push_back({p.x, p.y});
        Json pixels = Json::array();
        for (const PixelCoord& p : *polygon.pixels) pixels.push_back({p.row, p.column});
        Json entry = Json::object();
        entry["points"] = std::move(points);
        entry["pixels"] = std::move(pixels);
        out.push_back(std::move(entry));
    }
    return out;
}

TEST(DetectPolygons, MatchesTheOpenCvPipelineInPython) {
    const cv::Mat image = drawing();
    // The first entry uses the defaults. In the second, the fractions are cut: thresholds 20.9 and
    // 90.5 act as 20 and 90, and blur 4.7 becomes 4 and then the odd 5. Blur 0 in the third is
    // raised to 1, a kernel that leaves the image as it is.
    const std::vector<DetectionOptions> settings = {
        {},
        {.canny_low = 20.9, .canny_high = 90.5, .blur_kernel = 4.7, .minimum_area = 10.0,
         .epsilon_multiplier = 0.03},
        {.blur_kernel = 0.0, .minimum_area = 0.0, .epsilon_multiplier = 0.05}};
    std::string calls;
    // The values are read from the options themselves, so the script follows the defaults if they
    // change.
    for (const DetectionOptions& o : settings) {
        calls += fmt::format("detect({}, {}, {}, {}, {}), ", o.canny_low, o.canny_high,
                             o.blur_kernel, o.minimum_area, o.epsilon_multiplier);
    }
    oracle::PngFolder folder;
    // Doubled braces come out of fmt as single ones, as the Python dictionaries need. The script
    // counts contours that simplify to fewer than three vertices, because they are missing from
    // its results and could not be noticed there.
    const Json expected = oracle::run_cv2(fmt::format(R"(
img = cv2.imread({}, cv2.IMREAD_UNCHANGED)
short = 0
def detect(low, high, blur, minimum_area, epsilon):
    global short
    grey = cv2.cvtColor(img, cv2.COLOR_RGB2GRAY)
    k = max(1, int(blur))
    if k % 2 == 0:
        k += 1
    blurred = cv2.GaussianBlur(grey, (k, k), 0)
    strokes = cv2.adaptiveThreshold(blurred, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C,
                                    cv2.THRESH_BINARY_INV, 11, 2)
    edges = cv2.Canny(strokes, int(low), int(high))
    contours, _ = cv2.findContours(edges, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    out = []
    for c in contours:
        if cv2.contourArea(c) < minimum_area:
            continue
        approx = cv2.approxPolyDP(c, epsilon * cv2.arcLength(c, True), True).reshape(-1, 2)
        if len(approx) < 3:
            short += 1
            continue
        filled = np.zeros(img.shape[:2], np.uint8)
        cv2.fillPoly(filled, [approx], 255)
        out.append({{"points": approx.tolist(), "pixels": np.argwhere(filled == 255).tolist()}})
    return out
results = [{}]
print(json.dumps({{"results": results, "short": short}}))
)", folder.write("drawing", image), calls));
    // The fixture must exercise the two-vertex drop somewhere.
    EXPECT_GT(expected["short"].get<int>(), 0);
    ASSERT_EQ(expected["results"].size(), settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto polygons = Images::detect_polygons(image, settings[i]);
        EXPECT_GE(polygons.size(), 3u) << "settings " << i;
        // The comparison is by position, so the polygons must also come in the order in which
        // findContours reports them.
        EXPECT_EQ(detected_json(polygons), expected["results"][i]) << "settings " << i;
    }
}

TEST(DetectPolygons, FindsTheDrawnOutlinesAndDropsSmallOnes) {
    const auto polygons = Images::detect_polygons(drawing());
    // Rectangle, triangle, diamond and disc; the tiny square (area < 100) and the line are
    // gone.
    ASSERT_EQ(polygons.size(), 4u);
    // The corner tested here, x over 215 and y under 20, is where the tiny square was drawn; none
    // of the other shapes reaches into it.
    for (const DetectedPolygon& polygon : polygons) {
        EXPECT_GE(polygon.points.size(), 3u);
        EXPECT_FALSE(polygon.pixels->empty());
        for (const cv::Point& p : polygon.points) EXPECT_FALSE(p.x > 215 && p.y < 20) << p;
    }
    // The image has only 240 x 180 = 43200 pixels, so no contour can reach this area. Like the
    // blank image on the next line, it gives an empty list.
    EXPECT_TRUE(Images::detect_polygons(drawing(), {.minimum_area = 1e9}).empty());
    EXPECT_TRUE(Images::detect_polygons(image_of({255, 255, 255})).empty());
    // A single-channel image is not turned into a ValueError: the caller sees OpenCV's own
    // exception.
    EXPECT_THROW(Images::detect_polygons(cv::Mat::zeros(10, 10, CV_8UC1)), cv::Exception);
}

TEST(DetectPolygons, BlurSliderPositionsSettleOnOddKernels) {
    // The position is cut to an integer, raised to at least 1, and moved up by one if even: 5.99
    // gives 5, 6.0 gives 6 and then 7, and 0.5 gives 0 and then 1.
    const std::vector<std::pair<double, int>> cases = {
        {1.0, 1}, {1.99, 1}, {2.0, 3}, {3.0, 3}, {3.99, 3}, {4.0, 5}, {5.99, 5},
        {6.0, 7}, {7.5, 7},  {8.0, 9}, {9.0, 9},  {0.0, 1},  {0.5, 1}};
    for (const auto& [position, kernel] : cases) {
        EXPECT_EQ(odd_blur_kernel(position), kernel) << "position " << position;
    }
}

// --- perspective_warp ----------------------------------------------------------------------

TEST(PerspectiveWarp, OrdersCornersWhateverTheInputOrder) {
    const cv::Mat image = image_of({1, 2, 3}, {200, 150});
    std::vector<cv::Point2d> corners = {{30, 20}, {170, 35}, {160, 130}, {20, 110}};
    const std::array<cv::Point2f, 4> expected = {
        cv::Point2f(30, 20), cv::Point2f(170, 35), cv::Point2f(160, 130), cv::Point2f(20, 110)};
    // next_permutation visits every arrangement only when it starts from the smallest one, so the
    // corners are sorted first, with the same comparison as in the loop. Four distinct points give
    // 4! = 24 orders, which the counter confirms.
    std::sort(corners.begin(), corners.end(),
              [](cv::Point2d a, cv::Point2d b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
    int orders = 0;
    do {
        const PerspectiveResult result = Images::perspective_warp(image, corners);
        EXPECT_EQ(result.ordered_points, expected);
        ++orders;
    } while (std::next_permutation(corners.begin(), corners.end(), [](cv::Point2d a, cv::Point2d b) {
        return std::tie(a.x, a.y) < std::tie(b.x, b.y);
    }));
    EXPECT_EQ(orders, 24);

    // A diamond: the top-left is the smallest x + y, ties to the smaller y; of its
    // neighbours the one further right is top-right.
    const auto diamond = Images::perspective_warp(image, {{100, 10}, {140, 50}, {100, 90}, {60, 50}});
    // Both (100, 10) and (60, 50) add up to 110, so the tie is real and the smaller y decides. The
    // rest follow clockwise as seen on the image.
    EXPECT_EQ(diamond.ordered_points,
              (std::array<cv::Point2f, 4>{cv::Point2f(100, 10), cv::Point2f(140, 50),
                                          cv::Point2f(100, 90), cv::Point2f(60, 50)}));
}

TEST(PerspectiveWarp, SizeComesFromTheLongerEdgesTruncated) {
    const cv::Mat image = image_of({9, 9, 9}, {200, 150});
    const auto exact = Images::perspective_warp(image, {{10, 10}, {110, 10}, {110, 16}, {10, 16}});
    EXPECT_EQ(exact.image.size(), cv::Size(100, 6));
    EXPECT_EQ(exact.image.type(), CV_8UC3);
    // A side must be larger than the limit, not equal to it: height 6 passed above and 5 is
    // refused here, and the next call refuses height 10 when 10 is given as the limit.
    expect_value_error(
        [&] { Images::perspective_warp(image, {{10, 10}, {110, 10}, {110, 15}, {10, 15}}); },
        "The selected perspective area is too small.");
    expect_value_error(
        [&] { Images::perspective_warp(image, {{10, 10}, {110, 10}, {110, 20}, {10, 20}}, 10); },
        "The selected perspective area is too small.");
    // The longer of each pair of opposite edges, cut toward zero: top 120.9 over bottom
    // 100, right 51.86 over left 51.68.
    const auto uneven =
        Images::perspective_warp(image, {{0, 0}, {120.9, 0}, {110, 50.7}, {10, 50.7}});
    EXPECT_EQ(uneven.image.size(), cv::Size(120, 51));
    // 3e9 fits a float, so the points themselves count as finite, but as a width it exceeds the
    // largest 32-bit int, 2147483647. It has to be refused before the size is converted.
    expect_value_error(
        [&] { Images::perspective_warp(image, {{0, 0}, {3e9, 0}, {3e9, 10}, {0, 10}}); },
        "The selected perspective area is too large.");
}

TEST(PerspectiveWarp, RefusesUnusablePoints) {
    const cv::Mat image = image_of({9, 9, 9}, {200, 150});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string four = "Perspective correction requires exactly four points.";
    const std::string finite = "Perspective correction requires four finite 2D points.";
    const std::string convex = "Perspective correction points must form a convex quadrilateral.";
    // The order of the checks shows in the messages: five points are refused for their number even
    // though one holds a NaN. 1e39 is finite as a double but not as a float, the type the ordered
    // corners are kept in.
    const std::vector<std::pair<std::vector<cv::Point2d>, std::string>> cases = {
        {{}, four},
        {{{0, 0}, {50, 0}, {50, 50}}, four},
        {{{0, 0}, {50, 0}, {50, 50}, {0, 50}, {nan, 0}}, four},
        {{{0, 0}, {50, 0}, {50, nan}, {0, 50}}, finite},
        {{{0, 0}, {50, 0}, {50, 1e39}, {0, 50}}, finite},  // beyond the float range
        {{{0, 0}, {100, 0}, {50, 100}, {50, 30}}, convex},  // inside the other three
        {{{0, 0}, {100, 0}, {100, 0}, {0, 100}}, convex},   // coincident
        {{{0, 0}, {50, 0}, {100, 0}, {50, 50}}, convex},    // three on a line
    };
    for (const auto& [points, message] : cases) {
        expect_value_error([&] { Images::perspective_warp(image, points); }, message);
    }
}

TEST(PerspectiveWarp, MatchesWarpPerspectiveInPython) {
    cv::Mat image(60, 80, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    // The corners are given out of order, while the script lists them already ordered, so the
    // ordering is part of what is compared. All coordinates are multiples of 0.25 and therefore
    // exact as floats.
    const std::vector<cv::Point2d> corners = {{70.5, 8}, {6, 4.25}, {12, 50}, {75, 57.5}};
    oracle::PngFolder folder;
    // The width is the longer of 64.6 (top) and 63.4 (bottom), cut to 64, and the height the
    // longer of 49.7 and 46.1, cut to 49. The target corners end at w - 1 and h - 1, so the source
    // corners land on the outermost pixels and not one past them.
    const Json expected = oracle::run_cv2(fmt::format(R"(
img = cv2.imread({}, cv2.IMREAD_UNCHANGED)
src = np.float32([[6, 4.25], [70.5, 8], [75, 57.5], [12, 50]])
w = int(max(np.hypot(*(src[2] - src[3])), np.hypot(*(src[1] - src[0]))))
h = int(max(np.hypot(*(src[2] - src[1])), np.hypot(*(src[3] - src[0]))))
dst = np.float32([[0, 0], [w - 1, 0], [w - 1, h - 1], [0, h - 1]])
m = cv2.getPerspectiveTransform(src, dst)
out = cv2.warpPerspective(img, m, (w, h))
print(json.dumps({{"image": out.tolist(), "matrix": m.tolist()}}))
)", folder.write("photo", image)));
    const PerspectiveResult result = Images::perspective_warp(image, corners);
    EXPECT_EQ(result.ordered_points,
              (std::array<cv::Point2f, 4>{cv::Point2f(6, 4.25f), cv::Point2f(70.5f, 8),
                                          cv::Point2f(75, 57.5f), cv::Point2f(12, 50)}));
    EXPECT_EQ(mat_json(result.image), expected["image"]);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Pixels must be identical, but the matrix entries may differ by a few units in the
            // last place, which is what EXPECT_DOUBLE_EQ allows.
            EXPECT_DOUBLE_EQ(result.matrix(r, c), expected["matrix"][r][c].get<double>());
        }
    }
}

}  // namespace
}  // namespace quorrin
