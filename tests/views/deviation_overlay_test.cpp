// The heat picture: stroke width, fitting, segment colours (the larger ratio of a segment's two
// samples, infinity red), closed versus open outlines and the calibration factor.
#include <cmath>
#include <limits>

#include <QColor>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "views/deviation_overlay.h"
#include "views/inspection_texts.h"

namespace quorrin {
namespace {

DeviationSample sample(double x, double y, double ratio) {
    DeviationSample s;
    s.current_point = {x, y};
    s.ratio = ratio;
    return s;
}

// The colour the layer leaves on a black picture: the heat colour times its alpha.
bool shows(const QImage& picture, int x, int y, HeatColor c) {
    const QColor seen = picture.pixelColor(x, y);
    const auto near = [](int got, int colour, int alpha) { return std::abs(got - colour * alpha / 255) <= 2; };
    return near(seen.red(), c.red, c.alpha) && near(seen.green(), c.green, c.alpha) &&
           near(seen.blue(), c.blue, c.alpha);
}

bool black(const QImage& picture, int x, int y) { return picture.pixelColor(x, y) == QColor(0, 0, 0); }

TEST(DeviationOverlay, StrokeWidthAndFittedSize) {
    const std::pair<cv::Size, int> widths[] = {
        {{100, 80}, 2}, {{1000, 625}, 2}, {{1000, 875}, 4}, {{3000, 1125}, 4}, {{8000, 5000}, 20}};
    for (const auto& [size, width] : widths) {
        EXPECT_EQ(overlay_line_width(size.width, size.height), width) << size;
    }
    const std::pair<cv::Size, cv::Size> fits[] = {
        {{640, 480}, {640, 480}},     // never enlarged
        {{2200, 720}, {1100, 360}},   // width bound
        {{1000, 1440}, {500, 720}},   // height bound
        {{7000, 5000}, {1008, 720}},  // 1008.0 exactly
    };
    for (const auto& [size, fitted] : fits) EXPECT_EQ(overlay_fit_size(size), fitted) << size;
}

TEST(DeviationOverlay, SegmentsTakeTheLargerRatioAndOnlyClosedOutlinesJoinTheirEnds) {
    const double inf = std::numeric_limits<double>::infinity();
    // Report coordinates are image pixels divided by the factor 2.
    BoundaryDeviation closed;
    closed.closed = true;
    closed.samples = {sample(5, 5, 0.2), sample(35, 5, 0.4), sample(35, 25, 0.9), sample(5, 25, inf)};
    BoundaryDeviation open;
    open.closed = false;
    open.samples = {sample(45, 5, 0.1), sample(75, 5, 0.3), sample(75, 25, 0.2)};
    const cv::Mat image(60, 160, CV_8UC3, cv::Scalar::all(0));
    const QImage picture = render_deviation_overlay(image, {closed, open}, 2.0);
    ASSERT_EQ(picture.size(), QSize(160, 60));

    const HeatColor green{35, 185, 85, 230}, amber{245, 180, 35, 235}, red{220, 45, 45, 240};
    EXPECT_TRUE(shows(picture, 40, 10, green));  // 0.2 and 0.4
    EXPECT_TRUE(shows(picture, 70, 30, amber));  // 0.4 and 0.9
    EXPECT_TRUE(shows(picture, 40, 50, red));    // 0.9 and infinity
    EXPECT_TRUE(shows(picture, 10, 30, red));    // the closing segment: infinity and 0.2
    EXPECT_TRUE(shows(picture, 120, 10, green));
    EXPECT_TRUE(shows(picture, 150, 30, green));
    EXPECT_TRUE(black(picture, 120, 30));  // an open outline's ends stay apart
    EXPECT_TRUE(black(picture, 40, 30));   // inside
    EXPECT_TRUE(image.at<cv::Vec3b>(10, 40) == cv::Vec3b(0, 0, 0));  // the working image is untouched
}

TEST(DeviationOverlay, LargePicturesShrinkAndStrokesStayVisible) {
    BoundaryDeviation feature;
    feature.samples = {sample(200, 200, 2.0), sample(2000, 200, 2.0), sample(2000, 1200, 2.0),
                       sample(200, 1200, 2.0)};
    const cv::Mat image(1440, 2200, CV_8UC3, cv::Scalar::all(0));
    const QImage picture = render_deviation_overlay(image, {feature}, 1.0);
    ASSERT_EQ(picture.size(), QSize(1100, 720));
    EXPECT_GT(picture.pixelColor(550, 100).red(), 150);  // the top side, at half size
    EXPECT_TRUE(black(picture, 550, 360));
}

}  // namespace
}  // namespace quorrin
