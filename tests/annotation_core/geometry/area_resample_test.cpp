#include "annotation_core/geometry/area_resample.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quorrin {
namespace {

struct Shrink {
    cv::Size source;
    cv::Size target;
};

class AreaDownscale : public ::testing::TestWithParam<Shrink> {};

// What OpenCV's averaging gives, to within the rounding of a sum taken in another order:
// rare values one level off, none further. A wrong span or weight moves many by more.
TEST_P(AreaDownscale, GivesWhatOpenCvsAveragingGives) {
    const Shrink shrink = GetParam();
    // A part of a larger picture, as the canvas shrinks the part in view: rows not contiguous.
    cv::Mat whole(shrink.source.height + 3, shrink.source.width + 5, CV_8UC3);
    cv::RNG random(7);
    random.fill(whole, cv::RNG::UNIFORM, 0, 256);
    // A sharp edge and a flat area, where a pixel taken from the wrong column shows.
    whole(cv::Rect(0, 0, whole.cols / 3, whole.rows)).setTo(cv::Scalar(255, 0, 40));
    const cv::Mat source = whole(cv::Rect(cv::Point(2, 1), shrink.source));

    cv::Mat expected;
    cv::resize(source, expected, shrink.target, 0, 0, cv::INTER_AREA);
    cv::Mat got(shrink.target, CV_8UC3, cv::Scalar(1, 2, 3));
    area_downscale(source, got);

    cv::Mat difference;
    cv::absdiff(expected, got, difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    EXPECT_LE(largest, 1.0);
    const int off = cv::countNonZero(difference.reshape(1));
    EXPECT_LE(off, static_cast<int>(difference.total() * 3 / 1000)) << off << " values differ";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AreaDownscale,
    ::testing::Values(Shrink{{997, 611}, {268, 165}},   // about 0.27, as far out as a zoom goes
                      Shrink{{640, 480}, {339, 254}},   // about 0.53
                      Shrink{{600, 400}, {200, 100}},   // whole factors, different per direction
                      Shrink{{301, 203}, {300, 202}},   // a pixel less: the edge pixels split
                      Shrink{{50, 40}, {50, 40}},       // the same size: a copy
                      Shrink{{123, 77}, {1, 1}},        // everything into one pixel
                      Shrink{{7, 900}, {3, 17}}));      // tall and narrow

TEST(AreaDownscaleErrors, RefusesOtherPixelsAndEnlarging) {
    cv::Mat rgb(10, 10, CV_8UC3, cv::Scalar::all(0));
    cv::Mat grey(5, 5, CV_8UC1);
    cv::Mat larger(11, 10, CV_8UC3);
    cv::Mat none;
    EXPECT_THROW(area_downscale(grey, grey), std::invalid_argument);
    EXPECT_THROW(area_downscale(rgb, larger), std::invalid_argument);
    EXPECT_THROW(area_downscale(rgb, none), std::invalid_argument);
}

}  // namespace
}  // namespace quorrin
