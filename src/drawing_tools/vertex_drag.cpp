/*
 * Turns a press near a vertex into either a click on it or a move of it. pick() stores the
 * candidate together with the shape-list revision and the shape's bounds, drag() promotes the
 * candidate and rewrites its point on each motion, and release() ends whichever of the two is
 * left. Before using a stored vertex, drag() and release() go through live_shape(), because the
 * indices mean nothing once the list has changed.
 */
#include "drawing_tools/vertex_drag.h"

#include <cmath>
#include <optional>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/shape_transforms.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "drawing_tools/gesture_history.h"
#include "drawing_tools/tool_handler.h"

namespace quorrin {
namespace {

// A press on a vertex becomes a drag only past this many window pixels on either axis.
constexpr double DRAG_START_PX = 2.0;

// Writes the dragged point in place; circles, ellipses and rectangles become plain polygons,
// and an angle's value follows its arms as it does under the affine transforms.
void move_vertex(ShapeRecord& shape, std::size_t point_index, cv::Point2d position) {
    Json& data = shape.data;
    // The casts cut toward zero, so a position of (12.9, 7.2) is stored as [12, 7].
    data["points"][point_index] = Json::array(
        {static_cast<long long>(position.x), static_cast<long long>(position.y)});
    convert_primitive_to_polygon(data);
    if (shape_type(data) == "angle") {
        // The transform runs on a copy and only the angle value is taken back, so the points just
        // written stay exactly as they are.
        Json measured = data;
        transform_shape(measured, affine_matrix());
        if (measured.contains("angle_value")) data["angle_value"] = measured["angle_value"];
    }
}

// The image rectangle the shape's mask covers; the whole image when it cannot be read.
cv::Rect shape_bounds(const Json& shape, cv::Size image_size) {
    try {
        return polygon_mask_bounds(shape, image_size);
    } catch (const std::exception&) {
        return cv::Rect(cv::Point(), image_size);
    }
}

}  // namespace

// Looks at the candidate or at the dragged vertex, never both, and clears just the one it finds
// stale. The returned pointer leads into the application's own shape list.
const ShapeRecord* VertexDrag::live_shape(bool candidate) {
    PointerGesture& gesture = app_.gesture;
    std::optional<VertexRef>& vertex =
        candidate ? gesture._start_drag_candidate : gesture.dragging_vertex;
    if (!vertex) return nullptr;
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    const auto [shape_index, point_index] = *vertex;
    const auto index = static_cast<std::size_t>(shape_index);
    // The revision has to match and both indices have to be in range; a negative shape index turns
    // huge in the cast above, hence its own test.
    const bool current = pressed_revision_ == app_._shape_list_revision() && shape_index >= 0 &&
                         index < shapes.size() &&
                         point_index < shape_points(shapes[index].data).size();
    if (!current) {
        vertex.reset();
        return nullptr;
    }
    return &shapes[index];
}

bool VertexDrag::pick(const PointerEvent& event) {
    const cv::Point2d position = event.image_position();
    const std::optional<VertexHit> hit = app_._nearest_editable_vertex(position.x, position.y);
    if (!hit) return false;
    pressed_revision_ = app_._shape_list_revision();
    app_.gesture._start_drag_candidate = VertexRef(hit->shape_index, hit->point_index);
    // Cleared first, so that without an image size the bounds stay empty and release() rebuilds
    // the whole occupancy instead of using those of an earlier press.
    pressed_bounds_ = cv::Rect();
    if (const std::optional<cv::Size> size = app_.image_size()) {
        pressed_bounds_ = shape_bounds(
            app_.polygons()[static_cast<std::size_t>(hit->shape_index)].data, *size);
    }
    return true;
}

EventResult VertexDrag::drag(const PointerEvent& event) {
    PointerGesture& gesture = app_.gesture;
    // The limit is strict and taken per axis: a move of (2, 2) is still a click, one of (2.5, 0)
    // starts the drag. Once promoted, the vertex keeps following even if the pointer returns to
    // the press.
    if (live_shape(true) && gesture.mouse_down_xy &&
        (std::fabs(event.x - gesture.mouse_down_xy->x) > DRAG_START_PX ||
         std::fabs(event.y - gesture.mouse_down_xy->y) > DRAG_START_PX)) {
        gesture.dragging_vertex = gesture._start_drag_candidate;
        gesture._start_drag_candidate.reset();
    }
    // Also taken while a candidate has not yet moved far enough, which leaves the motion to the
    // tool's stroke_drag.
    if (!live_shape(false)) return EventResult::pass;
    const cv::Point2d position = app_._snap_point_to_grid(app_._raw_event_image_point(event));
    const auto [shape_index, point_index] = *gesture.dragging_vertex;
    move_vertex(app_.edit_polygon(static_cast<std::size_t>(shape_index)), point_index, position);
    app_.draw_overlay();
    return EventResult::claim;
}

EventResult VertexDrag::release(ToolHandler* tool) {
    PointerGesture& gesture = app_.gesture;
    if (gesture._start_drag_candidate) {
        // A candidate gone stale is dropped without a click, yet the release is claimed so that
        // the tool's stroke_release does not see the end of this press.
        const ShapeRecord* shape = live_shape(true);
        if (!shape) return EventResult::claim;
        const auto [shape_index, point_index] = *gesture._start_drag_candidate;
        gesture._start_drag_candidate.reset();
        if (tool) tool->vertex_clicked(shape_index, shape_points(shape->data)[point_index]);
        return EventResult::claim;
    }
    if (!gesture.dragging_vertex) return EventResult::pass;
    if (!live_shape(false)) return EventResult::claim;
    ShapeRecord* shape = &app_.edit_polygon(static_cast<std::size_t>(gesture.dragging_vertex->first));
    // Motions only rewrote the points; the pixels and the occupancy catch up here, once per drag.
    app_._refresh_polygon_pixels(*shape);
    const std::optional<cv::Size> size = app_.image_size();
    if (size && app_.used_mask.matches(*size) && !pressed_bounds_.empty()) {
        // The union covers both the place the shape left and the one it now takes: pressed bounds
        // of x 10 to 30 and new ones of x 25 to 50 rebuild x 10 to 50.
        app_.used_mask.rebuild_within(app_.polygons(), pressed_bounds_ | shape_bounds(shape->data, *size),
                                      &app_.shape_bounds());
    } else {
        app_.rebuild_used_mask();
    }
    app_.finish_edit({.history = "Moved vertex", .tree = false, .redraw = false});
    gesture.dragging_vertex.reset();
    // Once, now: the edit's own refresh at idle would draw the same again.
    refresh_now(app_, CanvasController::RefreshKind::document);
    return EventResult::claim;
}

}  // namespace quorrin
