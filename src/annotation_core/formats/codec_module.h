// OpenCV's image codecs, reached through a module opened at the first call rather than linked
// into the program: starting up and reading PNG or JPEG never loads them and their dozens of
// libraries. The module is looked for beside the program, then where an installation puts it,
// then where the build put it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// cv::imdecode of `bytes` with the cv::IMREAD_* `flags` (BGR order); empty when the bytes hold
// no image the codecs read. ValueError when the codecs cannot be loaded.
cv::Mat codecs_decode(std::string_view bytes, int flags);
// cv::imencode of `image` in the format named by `extension` (".png"); nothing when it cannot
// be encoded. ValueError when the codecs cannot be loaded.
std::optional<std::string> codecs_encode(const char* extension, const cv::Mat& image);

}  // namespace quorrin
