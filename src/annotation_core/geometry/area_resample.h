// Shrinking an RGB image by averaging the source pixels each output pixel covers, as OpenCV's
// INTER_AREA does, in two passes that vectorise and on every core: OpenCV's general (not
// whole-factor) path weighs every source pixel of every source row one by one, 110 ms on one
// core for the 26 megapixels a window shows of a 40-megapixel image at a quarter of its size.
// Toolkit-free.
#pragma once

#include <opencv2/core/mat.hpp>

namespace quorrin {

// `part` (CV_8UC3, whose top-left pixel is pixel `part_at` of the whole image) averaged into
// `tile` (CV_8UC3, already of its size, not sharing the part's pixels), whose top-left pixel
// is pixel `tile_at` of the whole image shown at `zoom` (below 1). Output pixel c of the whole
// covers image pixels [c / zoom, (c + 1) / zoom), cut to the part: two tiles of one zoom give
// the same pixels where they overlap (but for their edge rows and columns, whose cover the
// part may cut), so a tile moved by a scroll needs repainting only where it changed. Where the
// part holds exactly the tile's cover, each pixel is what cv::resize with INTER_AREA gives, or
// one level off where its sum in another order rounds the other way.
void area_downscale(const cv::Mat& part, cv::Point part_at, cv::Point tile_at, double zoom,
                    cv::Mat& tile);

}  // namespace quorrin
