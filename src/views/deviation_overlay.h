// The boundary-deviation heat picture: the working image with each deviation feature's sampled
// outline drawn in the heat colour of its samples, shrunk to fit the overlay window.
#pragma once

#include <vector>

#include <QImage>
#include <opencv2/core/mat.hpp>

#include "annotation_core/inspection/inspection.h"

namespace quorrin {

inline constexpr int OVERLAY_MAX_WIDTH = 1100;
inline constexpr int OVERLAY_MAX_HEIGHT = 720;

// max(2, min(width, height) / 250 rounded half to even): the stroke in image pixels.
int overlay_line_width(int width, int height);
// `size` scaled to fit OVERLAY_MAX_WIDTH × OVERLAY_MAX_HEIGHT keeping its proportions; never
// larger than it was.
cv::Size overlay_fit_size(cv::Size size);
// `rgb` (CV_8UC3, RGB) with the features' segments composited over it and then shrunk
// (Lanczos). `factor` carries report coordinates back to pixels. A closed outline has as many
// segments as samples, an open one one fewer; each segment takes the colour of the larger
// ratio of its two samples. `rgb` is not changed.
QImage render_deviation_overlay(const cv::Mat& rgb, const std::vector<BoundaryDeviation>& features,
                                double factor);

}  // namespace quorrin
