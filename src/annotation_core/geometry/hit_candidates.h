// The shapes a pointer test at one place has to try, and in which order: the shape bounds
// grid names the few whose extent is near, and they are put in draw order without ordering
// the whole document, so that a click costs as much at 100,000 shapes as at 10.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/shape_bounds_grid.h"

namespace quorrin {

// `indices` (shape indices, any order, no repeats) in the order draw_order_indices gives the
// whole list: group by group in `layer_order` (bottom first, a repeated name counts where it
// first stands), then the groups it lacks by their first shape; within a group by index.
// Costs the groups of `layer_order` plus the candidates, and a scan up to the first shape of
// each unlisted group that a candidate belongs to.
std::vector<std::size_t> in_draw_order(const std::vector<ShapeRecord>& shapes,
                                       const std::vector<std::string>& layer_order,
                                       std::vector<std::size_t> indices);

// The shapes whose extent in `grid` (in step with `shapes`) comes within `reach` image pixels
// of `point` along each axis, bottom to top as drawn: every shape a test at `point` with that
// reach can hit. Nothing for a point that is not finite; every shape for a reach that is not
// finite.
std::vector<std::size_t> hit_candidates(const ShapeBoundsGrid& grid,
                                        const std::vector<ShapeRecord>& shapes,
                                        const std::vector<std::string>& layer_order,
                                        cv::Point2d point, double reach);

}  // namespace quorrin
