// Bringing a fill composite up to date after an edit of some shapes: only where the fills of
// the shapes that changed, came, went or moved in the draw order lie is composited again, with
// the pixels a full composite gives there. Toolkit-free; images are RGB CV_8UC3.
#pragma once

#include <optional>

#include <opencv2/core/types.hpp>

#include "annotation_core/geometry/fill_composite.h"

namespace quorrin {

// For inputs on the signature's image generation: brings the signature up to date and returns
// the image rectangle where the fills can differ (empty when nothing they show changed): the
// old and new bounds of every shape whose fill changed, that started or stopped painting, and
// of the fewest shapes whose move in the draw order explains the new order. Shapes are paired
// by stamp, else by equal fill keys. On another image generation: nothing, and the signature
// is left as it was. `image_size` is the composite's (width, height).
std::optional<cv::Rect> update_fill_signature(FillSignature& signature, const FillInputs& inputs,
                                              cv::Size image_size);

// Composites `area` of `result`, a composite of `rgb`'s size, again from `rgb` and the inputs:
// the pixels compose_polygon_fills gives there, the rest of `result` left as it is. Only the
// shapes whose bounds meet the area are rasterised.
void recompose_polygon_fills(const cv::Mat& rgb, const FillInputs& inputs, cv::Rect area,
                             cv::Mat& result);

}  // namespace quorrin
