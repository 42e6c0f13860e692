// Bringing a fill composite up to date after an edit of some shapes: only where their old and
// new fills lie is composited again, with the pixels a full composite gives there.
// Toolkit-free; images are RGB CV_8UC3.
#pragma once

#include <optional>

#include <opencv2/core/types.hpp>

#include "annotation_core/geometry/fill_composite.h"

namespace quorrin {

// When the inputs differ from the signature's only in the fill keys of some shapes (same image
// generation, draw order, visibility, groups and shape count): brings the signature up to date
// and returns the image rectangle where the fills can differ, the old and new raster bounds of
// every changed shape (empty when nothing changed). Anything else changed: nothing, and the
// signature is left as it was. `image_size` is the composite's (width, height).
std::optional<cv::Rect> update_fill_signature(FillSignature& signature, const FillInputs& inputs,
                                              cv::Size image_size);

// Composites `area` of `result`, a composite of `rgb`'s size, again from `rgb` and the inputs:
// the pixels compose_polygon_fills gives there, the rest of `result` left as it is. Only the
// shapes whose bounds meet the area are rasterised.
void recompose_polygon_fills(const cv::Mat& rgb, const FillInputs& inputs, cv::Rect area,
                             cv::Mat& result);

}  // namespace quorrin
