// Writing a project file whose image is the working image: the PNG is encoded, turned into
// Base64 and written out as it is made, so the save costs little more than the encoding and
// never holds the PNG or its text whole.
#pragma once

#include <filesystem>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// Writes `payload` as atomic_write_json does, its "image_data" being the Base64 text of `rgb`
// (CV_8UC3 RGB) as encode_png_rgb encodes it. ValueError for an image that cannot be stored,
// before any file is touched; OsError when the file cannot be written.
void write_project_file(const std::filesystem::path& path, Json payload, const cv::Mat& rgb,
                        std::optional<unsigned> mode = std::nullopt);

}  // namespace quorrin
