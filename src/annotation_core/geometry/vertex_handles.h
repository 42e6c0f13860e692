// The points of a shape that the user can grab, and which one a press grabs. The scene draws
// exactly these handles and vertex dragging hit-tests them, so what is shown is what moves.
// Positions are image pixels (x right, y down); the grab radius is in screen pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// One grabbable point: `index` is the element of the shape's `points` that a drag moves, (x, y)
// where the handle is shown and hit. For circles and ellipses the position is the exact axis
// end, not the position of the point it moves.
struct VertexHandle {
    std::size_t index = 0;
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const VertexHandle&, const VertexHandle&) = default;
};

// A grabbed vertex: the shape and the element of its `points`.
struct VertexHit {
    ShapeIndex shape_index = 0;
    std::size_t point_index = 0;
    friend bool operator==(const VertexHit&, const VertexHit&) = default;
};

// Every outline point in order, except that a shape with analytic ellipse geometry offers the
// ends of its axes (left, right, top, bottom), each tied to the nearest stored point (the lowest
// index among equal distances) and left out when an earlier end already took that point: at
// most four, at least one. No handles when the shape has no points.
std::vector<VertexHandle> editable_vertex_handles(const Json& shape);

// What a vertex search looks at: views of the caller's document, which must outlive the call.
struct VertexSearchScope {
    const std::vector<ShapeRecord>& shapes;
    const std::vector<bool>& visibility;  // entries past its end count as visible
    const Json& groups;                   // group name -> {visible, locked}
    const std::vector<std::size_t>& draw_order;  // bottom to top
    std::optional<ShapeIndex> primary;           // the primary selected shape
};

// The zoom a vertex search measures screen pixels at: `zoom`, but at least 1e-9.
double vertex_search_zoom(double zoom);

// The handle nearest to `image_point` within `radius_px` screen pixels at `zoom` (at least
// 1e-9), skipping open curves, hidden and locked shapes and shapes of hidden or locked groups.
// Ties go to the primary selected shape, then the top-most shape, then the lower shape index,
// then the lower point index. Nothing when no handle is that close.
std::optional<VertexHit> nearest_editable_vertex(const VertexSearchScope& scope,
                                                 cv::Point2d image_point, double zoom,
                                                 double radius_px);

}  // namespace quorrin
