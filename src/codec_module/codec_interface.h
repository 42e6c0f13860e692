// The functions the image codec module exports, looked up by name when it is opened.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core/mat.hpp>

extern "C" {
// cv::imdecode of `size` bytes with `flags` into `out`; false when nothing was decoded.
using QuorrinCodecsDecode = bool (*)(const char* data, std::size_t size, int flags, cv::Mat* out);
bool quorrin_codecs_decode(const char* data, std::size_t size, int flags, cv::Mat* out);
// cv::imencode of `image` in the format of `extension` (".png") into `out`; false on failure.
using QuorrinCodecsEncode = bool (*)(const char* extension, const cv::Mat* image, std::string* out);
bool quorrin_codecs_encode(const char* extension, const cv::Mat* image, std::string* out);
}
