#include "annotation_core/geometry/area_resample.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quorrin {
namespace {

// A picture with noise, a sharp edge and a flat area, where a pixel taken from the wrong
// column or weighed wrongly shows.
cv::Mat test_picture(cv::Size size) {
    cv::Mat picture(size, CV_8UC3);
    cv::RNG random(7);
    random.fill(picture, cv::RNG::UNIFORM, 0, 256);
    picture(cv::Rect(0, 0, size.width / 3, size.height)).setTo(cv::Scalar(255, 0, 40));
    return picture;
}

double largest_difference(const cv::Mat& a, const cv::Mat& b, int* differing = nullptr) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    if (differing) *differing = cv::countNonZero(difference.reshape(1));
    return largest;
}

struct Shrink {
    cv::Size source;
    cv::Size target;
};

class AreaDownscale : public ::testing::TestWithParam<Shrink> {};

// Over a part that is exactly the tile's cover: what OpenCV's averaging gives, to within the
// rounding of a sum taken in another order: values one level off, none further (many where
// whole factors put sums on a half, which OpenCV rounds up and a float rounds to even).
TEST_P(AreaDownscale, GivesWhatOpenCvsAveragingGives) {
    const Shrink shrink = GetParam();
    // A part of a larger picture, as the canvas shrinks the part in view: rows not contiguous.
    const cv::Mat whole = test_picture({shrink.source.width + 5, shrink.source.height + 3});
    const cv::Mat source = whole(cv::Rect(cv::Point(2, 1), shrink.source));
    // One zoom both ways, as on the canvas.
    const double zoom = static_cast<double>(shrink.target.width) / shrink.source.width;

    cv::Mat expected;
    cv::resize(source, expected, shrink.target, 0, 0, cv::INTER_AREA);
    cv::Mat got(shrink.target, CV_8UC3, cv::Scalar(1, 2, 3));
    area_downscale(source, {0, 0}, {0, 0}, zoom, got);

    int differing = 0;
    EXPECT_LE(largest_difference(expected, got, &differing), 1.0);
    EXPECT_LE(differing, static_cast<int>(got.total() * 3 / 8)) << differing << " values differ";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AreaDownscale,
    ::testing::Values(Shrink{{1000, 500}, {270, 135}},   // 0.27, as far out as a zoom goes
                      Shrink{{640, 480}, {340, 255}},    // 0.53
                      Shrink{{600, 399}, {200, 133}},    // a third
                      Shrink{{400, 300}, {200, 150}},    // a half: whole factors
                      Shrink{{600, 300}, {598, 299}},    // two pixels less: the edge pixels split
                      Shrink{{50, 40}, {50, 40}},        // the same size: a copy
                      Shrink{{123, 77}, {1, 1}}));       // everything into one pixel

// Two tiles of one zoom, one further on, show the same pixels where they overlap but for
// their edges: each pixel's cover comes from its place on the canvas, not from its tile's.
TEST(AreaDownscaleTiles, ATileFurtherOnGivesTheSamePixelsWhereItOverlaps) {
    const cv::Mat image = test_picture({900, 700});
    const double zoom = 0.3137;
    // Image pixels [first, end) and the canvas pixels showing them, as the canvas cuts tiles.
    auto tile_of = [&](cv::Rect source, cv::Point canvas_at, cv::Size size) {
        cv::Mat tile(size, CV_8UC3, cv::Scalar::all(0));
        area_downscale(image(source), source.tl(), canvas_at, zoom, tile);
        return tile;
    };
    const cv::Mat first = tile_of({0, 0, 800, 600}, {0, 0}, {250, 188});
    // 97 and 113 image pixels on: 30.43 and 35.45 canvas pixels, so not on whole ones.
    const cv::Mat later = tile_of({97, 113, 800, 580}, {31, 36}, {250, 181});
    const cv::Rect overlap_in_first(32, 37, 218 - 2, 151 - 2);
    const cv::Rect overlap_in_later(1, 1, 218 - 2, 151 - 2);
    EXPECT_EQ(largest_difference(first(overlap_in_first), later(overlap_in_later)), 0.0);
    // And both are the averages under them: the whole image shrunk at once agrees.
    const cv::Mat all = tile_of({0, 0, 900, 700}, {0, 0}, {282, 219});
    EXPECT_EQ(largest_difference(all(cv::Rect(32, 37, 216, 149)), later(overlap_in_later)), 0.0);
}

TEST(AreaDownscaleErrors, RefusesOtherPixelsAndEnlarging) {
    cv::Mat rgb(10, 10, CV_8UC3, cv::Scalar::all(0));
    cv::Mat grey(5, 5, CV_8UC1);
    cv::Mat none(0, 0, CV_8UC3);
    EXPECT_THROW(area_downscale(grey, {0, 0}, {0, 0}, 0.5, grey), std::invalid_argument);
    EXPECT_THROW(area_downscale(rgb, {0, 0}, {0, 0}, 1.5, rgb), std::invalid_argument);
    EXPECT_THROW(area_downscale(rgb, {0, 0}, {0, 0}, 0.5, none), std::invalid_argument);
}

}  // namespace
}  // namespace quorrin
