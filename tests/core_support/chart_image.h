// The chart the detection and wand tests work on: a white 200 x 150 ground with three dark
// outlined rectangles, as edge detection and flood fills see a diagram.
#pragma once

#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quorrin::chart_image {

inline constexpr int WIDTH = 200;
inline constexpr int HEIGHT = 150;

// RGB.
inline cv::Mat chart() {
    cv::Mat image(HEIGHT, WIDTH, CV_8UC3, cv::Scalar::all(255));
    for (const cv::Rect& r : {cv::Rect(20, 20, 50, 40), cv::Rect(90, 30, 60, 50),
                              cv::Rect(40, 95, 80, 40)}) {
        cv::rectangle(image, r, cv::Scalar::all(0), 2);
    }
    return image;
}

// The first and last columns of the white run through (x, y) of the chart.
inline std::pair<int, int> white_run(int x, int y) {
    const cv::Mat image = chart();
    const auto white = [&](int c) { return image.at<cv::Vec3b>(y, c)[0] == 255; };
    int first = x;
    int last = x;
    while (first > 0 && white(first - 1)) --first;
    while (last + 1 < image.cols && white(last + 1)) ++last;
    return {first, last};
}

}  // namespace quorrin::chart_image
