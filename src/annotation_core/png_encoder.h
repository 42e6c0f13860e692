// PNG encoding of working images with libspng, straight from the RGB rows: the encoded bytes
// are handed on as they are made, so a caller can pass them on without holding the whole file.
#pragma once

#include <functional>
#include <string_view>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// Receives the encoded bytes in order; what it throws ends the encoding and is rethrown.
using PngOutput = std::function<void(std::string_view)>;

// Encodes a CV_8UC3 RGB image (rows may be strided) as an 8-bit RGB PNG without interlacing,
// each row filtered by its left neighbour and deflated at the fastest level, and hands the
// file to `out` piece by piece. ValueError for an empty image or another type, or when the
// encoder fails.
void encode_png_rgb_to(const cv::Mat& rgb, const PngOutput& out);

}  // namespace quorrin
