// The order in which shapes are drawn (group by group, bottom to top) and the occupancy mask
// of all closed shapes, which the drawing tools subtract from new shapes.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "annotation_core/document_records.h"
#include "annotation_core/json_types.h"

namespace quorrin {

// Shape indices in drawing order: group by group in `layer_order` (a list of group names,
// bottom first; entries that are not text or repeat an earlier one are skipped), then the
// groups the list lacks in the order the shapes first name them; within a group by increasing
// index. A shape without a group is in "Default". Every index appears exactly once.
std::vector<std::size_t> draw_order_indices(const std::vector<ShapeRecord>& shapes,
                                            const Json& layer_order);

// The CV_8UC1 occupancy mask of `image_size` (width, height): the bitwise or of the masks of
// every shape other than the open "bspline" and "three_point_curve" paths, so 255 inside closed
// shapes and an angle's anti-aliased stroke values where nothing else covers them; all zero
// without shapes. Computed inside each shape's clipped bounds, with the same pixels as or-ing
// the image-size masks. Throws ValueError for a negative size.
cv::Mat build_used_mask(const std::vector<ShapeRecord>& shapes, cv::Size image_size);

}  // namespace quorrin
