// Filling closed outlines into 8-bit masks with a scanline pass over an edge table: the pixels
// of OpenCV's fillPoly (8-connected outline plus the even-odd interior), in time that grows
// with the rows, the edges and their crossings. fillPoly keeps its crossings sorted with a
// bubble sort on every row, so an outline whose edges cross each other thousands of times
// (random points, hostile files) takes minutes there.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// Fills the closed ring `points` (vertices in pixels, each shifted by `offset`) with `value`
// into the CV_8UC1 `target`, clipped to it: the same pixels as
// cv::fillPoly(target, {points}, value, cv::LINE_8, 0, offset). An empty ring draws nothing.
void fill_ring_scanline(cv::Mat& target, const std::vector<cv::Point>& points,
                        std::uint8_t value, cv::Point offset = {});

}  // namespace quorrin
