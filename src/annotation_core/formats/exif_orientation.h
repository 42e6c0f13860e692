// The EXIF orientation of a raster file: read from its TIFF block and applied to the decoded
// image. Shared by the direct decoders and the general codecs' path.
#pragma once

#include <string_view>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// The orientation tag (1 to 8) of a TIFF block ("II" or "MM"); 1 when absent or unreadable.
int tiff_block_orientation(std::string_view tiff);

// `image` turned upright for the EXIF orientation `orientation`; other values change nothing.
cv::Mat apply_exif_orientation(cv::Mat image, int orientation);

}  // namespace quorrin
