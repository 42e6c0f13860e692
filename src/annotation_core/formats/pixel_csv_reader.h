// Reading the pixel CSV (one row per pixel: column x, row y, shape name as code) back into
// filled polygons: each connected region of a code becomes one shape with its outer ring and
// holes, traced inside the code's bounding rectangle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// Stored shapes traced from pixel-CSV text (UTF-8, a leading byte-order mark skipped), codes
// taken in code-point order and regions in tracing order. Each shape holds, in this order,
// shape_type "polygon", points and holes (integer [x, y] rings, simplified with a 0.5-pixel
// tolerance), color (palette[code position % palette size]), name (the code, or
// "<code>_<n>" when the code has several regions), group "Default", class_id -1 and
// locked false. Rows without whole-number x and y are skipped, pixels outside `image_size`
// (width, height) ignored, an empty code read as "Poly".
// Raises ValueError: "CSV has no header row.", "CSV must contain headers: X, Y, Code (any
// case)", "CSV contains no valid filled polygon regions." and for text that is not UTF-8;
// ValueError also for an empty palette.
std::vector<Json> read_pixel_csv_shapes(std::string_view text, cv::Size image_size,
                                        const std::vector<std::string>& palette);

}  // namespace quorrin
