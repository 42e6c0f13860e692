// Raster helpers shared by the mask and image services: pixel lists of filled outlines,
// computed inside each outline's bounding rectangle, and a "both non-zero" test.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/document/document_records.h"

namespace quorrin {

// The (row, column) pixels, in row-major order, that fillPoly covers when it fills `outer`
// with 255 in an all-zero mask of `image_size` and then each ring of `holes` with 0 (one call
// per hole). The work runs in the outer ring's bounding rectangle clipped to the image. Each
// pixel comes shifted by `origin`, for a mask whose pixel (0, 0) is that image pixel.
PixelList filled_polygon_pixels(const std::vector<cv::Point>& outer,
                                const std::vector<std::vector<cv::Point>>& holes,
                                cv::Size image_size, cv::Point origin = {});

// Whether some pixel is non-zero in both 8-bit single-channel arrays of equal size.
bool share_nonzero_pixel(const cv::Mat& first, const cv::Mat& second);

}  // namespace quorrin
