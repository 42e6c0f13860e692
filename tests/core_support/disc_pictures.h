// The pictures the auto-annotation tests analyse: mid grey, 240 x 180, with dark discs of
// radius 22, each of which object discovery finds as one clean proposal (BGR equals RGB for
// greys).
#pragma once

#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quorrin::testing {

// Writes the picture with discs at `centres` to `path`, making its folders; returns `path`.
inline std::filesystem::path write_disc_picture(const std::filesystem::path& path,
                                                const std::vector<cv::Point>& centres) {
    cv::Mat picture(180, 240, CV_8UC3, cv::Scalar(128, 128, 128));
    for (const cv::Point& centre : centres) cv::circle(picture, centre, 22, cv::Scalar(25, 25, 25), cv::FILLED);
    std::filesystem::create_directories(path.parent_path());
    cv::imwrite(path.string(), picture);
    return path;
}

}  // namespace quorrin::testing
