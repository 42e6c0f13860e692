// Colour conversions that OpenCV prepares lazily and without a lock.
#pragma once

#include <opencv2/core/mat.hpp>

namespace quorrin {

// RGB (CV_8UC3) to OpenCV's 8-bit Lab, as cv::cvtColor with COLOR_RGB2Lab. Safe to call from
// several threads at once: OpenCV builds its Lab tables on the first conversion, unguarded, so
// threads converting together each build and publish a set (a data race, and every set but the
// last published is lost, several megabytes each). The first call here converts one pixel
// alone, once per process, while any concurrent first callers wait.
void rgb_to_lab(cv::InputArray rgb, cv::OutputArray lab);

}  // namespace quorrin
