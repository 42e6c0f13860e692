// Shrinking an RGB image by averaging the source pixels each output pixel covers, as OpenCV's
// INTER_AREA does, in two passes that vectorise and on every core: OpenCV's general (not
// whole-factor) path weighs every source pixel of every source row one by one, 110 ms on one
// core for the 26 megapixels a window shows of a 40-megapixel image at a quarter of its size.
// Toolkit-free.
#pragma once

#include <opencv2/core/mat.hpp>

namespace quorrin {

// `source` (CV_8UC3) averaged into `target` (CV_8UC3, already of its size, at most the
// source's in each direction, and not sharing its pixels). Each output pixel is what
// cv::resize with INTER_AREA gives, or one level off where its sum in another order rounds
// the other way.
void area_downscale(const cv::Mat& source, cv::Mat& target);

}  // namespace quorrin
