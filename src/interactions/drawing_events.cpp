// Left-button press, drag and release on the canvas: the tools are tested in a fixed order of
// rules and the first that matches acts.
#include "interactions/drawing_events.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "annotation_core/document_records.h"
#include "annotation_core/event_bus.h"
#include "annotation_core/geometry.h"
#include "annotation_core/shape_transforms.h"
#include "controllers/application_controllers.h"
#include "app/ostreal_app.h"

namespace quorrin {
namespace {

// A press on a vertex becomes a drag only past this many window pixels on either axis.
constexpr double kDragStartPx = 2.0;
// A freehand stroke of fewer positions is a click.
constexpr std::size_t kShortestStroke = 3;
// A three-point curve's start-to-end line needs this length.
constexpr double kShortestCurveChord = 2.0;

bool has_image(const OstrealApp& app) { return !app.image.empty() && !app.cv_image.empty(); }

bool is_transform_tool(const std::string& tool) {
    return tool == "transform" || tool == "node_editor";
}

// Counts every command, replacement and reset of the document from the first vertex press
// on. The drag writes points in place without a command, so a changed count means the shape
// list under the drag is no longer the one it started on.
void watch_shape_list(OstrealApp& app) {
    if (app._shape_list_watch_token != 0) return;
    app._shape_list_watch_token =
        app._ensure_event_bus().subscribe("*", [&app](const DomainEvent& event) {
            if (event.name == "document.command" || event.name == "document.replaced" ||
                event.name == "document.reset") {
                ++app._shape_list_revision;
            }
        });
}

// The shape of a drag candidate or dragged vertex while it is still the one pressed on; the
// vertex is forgotten (and nothing returned) when the shape list changed since the press.
ShapeRecord* live_drag_shape(OstrealApp& app,
                             std::optional<std::pair<ShapeIndex, std::size_t>>& vertex) {
    if (!vertex) return nullptr;
    std::vector<ShapeRecord>& shapes = app.polygons();
    const auto [shape_index, point_index] = *vertex;
    const auto index = static_cast<std::size_t>(shape_index);
    const bool current = app._vertex_drag_revision == app._shape_list_revision &&
                         shape_index >= 0 && index < shapes.size() &&
                         point_index < shape_points(shapes[index].data).size();
    if (!current) {
        vertex.reset();
        return nullptr;
    }
    return &shapes[index];
}

// Writes the dragged point in place; circles, ellipses and rectangles become plain polygons,
// and an angle's value follows its arms as it does under the affine transforms.
void move_vertex(OstrealApp& app, ShapeRecord& shape, std::size_t point_index,
                 cv::Point2d position) {
    Json& data = shape.data;
    data["points"][point_index] = Json::array(
        {static_cast<long long>(position.x), static_cast<long long>(position.y)});
    convert_primitive_to_polygon(data);
    if (shape_type(data) == "angle") {
        Json measured = data;
        transform_shape(measured, affine_matrix());
        if (measured.contains("angle_value")) data["angle_value"] = measured["angle_value"];
    }
}

// A press of the select or polygon tool on a handle: it becomes the drag candidate.
bool pick_drag_candidate(OstrealApp& app, const PointerEvent& event) {
    const cv::Point2d position = event.image_position();
    const std::optional<VertexHit> hit = app._nearest_editable_vertex(position.x, position.y);
    if (!hit) return false;
    watch_shape_list(app);
    app._vertex_drag_revision = app._shape_list_revision;
    app._start_drag_candidate = std::make_pair(hit->shape_index, hit->point_index);
    return true;
}

// A press and release on a vertex that never became a drag.
void release_drag_candidate(OstrealApp& app) {
    ShapeRecord* shape = live_drag_shape(app, app._start_drag_candidate);
    if (!shape) return;
    const auto [shape_index, point_index] = *app._start_drag_candidate;
    app._start_drag_candidate.reset();
    const std::string& tool = app.current_tool();
    if (tool == "select") {
        // Set directly: the inspector and the redraw below show it.
        app.set_selected_polygon_indices({shape_index});
        app.set_selected_polygon_index(shape_index);
        app.set_highlight_only_index(shape_index);
        app._update_inspector_for_polygon(static_cast<long long>(shape_index));
        app.draw_overlay();
    } else if (tool == "polygon") {
        app.current_points().push_back(shape_points(shape->data)[point_index]);
        app.draw_overlay();
    }
}

// The end of a vertex drag: the moved shape's pixels, the occupancy and the history entry.
void release_dragged_vertex(OstrealApp& app) {
    ShapeRecord* shape = live_drag_shape(app, app.dragging_vertex);
    if (!shape) return;
    app._refresh_polygon_pixels(*shape);
    app.rebuild_used_mask();
    app.history.log_action("Moved vertex", app.polygons());
    app.mark_unsaved();
    app.dragging_vertex.reset();
    app.draw_overlay();
}

void release_freehand_stroke(OstrealApp& app, const PointerEvent& event) {
    app.set_drawing_freehand(false);
    PointList stroke = std::move(app.freehand_points());
    app.set_freehand_points({});
    if (stroke.size() < kShortestStroke) {
        app.add_point(event);
        return;
    }
    // Points clicked before the stroke are not part of the outline.
    app.set_current_points(std::move(stroke));
    app.close_polygon();
}

// The three-point tool's press: the curve point at stage 2, else the start of the chord.
void three_point_press(OstrealApp& app, const PointerEvent& event) {
    if (app.three_point_stage() == 2) {
        if (const std::optional<cv::Point2d> point = app._event_image_point(event)) {
            app.finish_three_point_curve(*point);
        }
        return;
    }
    std::optional<cv::Point2d> start = app.contour_end();
    if (!start) start = app._event_image_point(event);
    if (!start) return;
    app.set_three_point_stage(1);
    app.set_current_points({*start, *start});
    app.draw_overlay();
}

void three_point_release(OstrealApp& app, const PointerEvent& event) {
    if (app.three_point_stage() != 1) return;
    PointList& points = app.current_points();
    if (const std::optional<cv::Point2d> point = app._event_image_point(event);
        point && !points.empty()) {
        if (points.size() >= 2) {
            points[1] = *point;
        } else {
            points.push_back(*point);
        }
    }
    if (points.size() == 2 && BaseApp::_calc_dist(points[0], points[1]) >= kShortestCurveChord) {
        app.set_three_point_stage(2);
    } else {
        app.set_three_point_stage(0);
        app.set_current_points({});
    }
    app.draw_overlay();
}

void bspline_press(OstrealApp& app, const PointerEvent& event) {
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return;
    PointList& points = app.current_points();
    if (points.empty() && app.contour_end()) points.push_back(*app.contour_end());
    points.push_back(*point);
    app.draw_overlay();
}

// The split tool selects the shape to cut first, then places the points of the cutting line.
void split_press(OstrealApp& app, const PointerEvent& event) {
    if (!app.selected_polygon_index()) {
        app.handle_single_selection_click(event);
        if (app.selected_polygon_index()) return;
    }
    app.add_point(event);
}

void polygon_press(OstrealApp& app, const PointerEvent& event) {
    if (app.show_grid.get()) {
        app.set_drawing_freehand(true);
        app.set_freehand_points({app._raw_event_image_point(event)});
    } else {
        app.add_point(event);
    }
}

}  // namespace

EventResult DrawingEvents::on_draw_start(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    const PointerEvent event = app.locate_pointer(window_event);
    app.commit_inspector_changes();
    if (!has_image(app)) return EventResult::pass;
    app.mouse_down_xy = cv::Point2d(event.x, event.y);
    const std::string tool = app.current_tool();

    if (app.document_read_only()) {
        if (tool == "pan") app._pan_gesture(PointerPhase::press, event);
        if (tool == "select") app.handle_single_selection_click(event);
        return EventResult::claim;
    }
    if (is_transform_tool(tool)) {
        app._ensure_controllers().transform.pointer_down(event);
    } else if (tool == "polygon" && !app.contour_segments().empty()) {
        const std::optional<cv::Point2d> point = app._event_image_point(event);
        if (point && app.contour_end()) app._commit_contour_segment({*app.contour_end(), *point});
    } else if (tool == "bspline") {
        bspline_press(app, event);
    } else if (tool == "three_point_curve") {
        three_point_press(app, event);
    } else if (tool == "circle" || tool == "ellipse") {
        app._round_shape_gesture(PointerPhase::press, event);
    } else if (tool == "rectangle") {
        app._rectangle_gesture(PointerPhase::press, event);
    } else if (tool == "ruler") {
        app._ruler_gesture(PointerPhase::press, event);
    } else if (tool == "pan") {
        app._pan_gesture(PointerPhase::press, event);
    } else if (tool == "merge_tool") {
        app.handle_boolean_selection_click(event);
    } else if (tool == "subtract_tool") {
        app.handle_subtract_click(event);
    } else if (tool == "split_tool") {
        split_press(app, event);
    } else if ((tool == "select" || tool == "polygon") && app.current_points().empty() &&
               pick_drag_candidate(app, event)) {
        // The release or the first drag beyond the threshold decides what the press meant.
    } else if (tool == "select") {
        app.handle_single_selection_click(event);
    } else if (tool == "polygon") {
        polygon_press(app, event);
    } else if (tool == "perspective") {
        app._perspective_press(event);
    } else if (tool == "angle") {
        app._angle_press(event);
    } else {
        return EventResult::pass;  // the magic wand and the eraser act on release
    }
    return EventResult::claim;
}

EventResult DrawingEvents::on_draw_motion(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    const PointerEvent event = app.locate_pointer(window_event);
    if (!has_image(app)) return EventResult::pass;
    const std::string tool = app.current_tool();

    if (app.document_read_only()) {
        if (tool == "pan") app._pan_gesture(PointerPhase::drag, event);
        return EventResult::claim;
    }
    if (is_transform_tool(tool)) {
        app._ensure_controllers().transform.pointer_drag(event);
        return EventResult::claim;
    }
    if (tool == "three_point_curve" && app.three_point_stage() == 1) {
        const std::optional<cv::Point2d> point = app._event_image_point(event);
        PointList& points = app.current_points();
        if (point && !points.empty()) {
            app.set_current_points({points.front(), *point});
            app.draw_overlay();
        }
        return EventResult::claim;
    }
    if ((tool == "circle" || tool == "ellipse") && app.shape_center) {
        app._round_shape_gesture(PointerPhase::drag, event);
        return EventResult::claim;
    }
    if (tool == "rectangle" && app.rectangle_start() && app.rectangle_stage() == 0) {
        app._rectangle_gesture(PointerPhase::drag, event);
        return EventResult::claim;
    }
    if (tool == "pan") {
        app._pan_gesture(PointerPhase::drag, event);
        return EventResult::claim;
    }
    if (tool == "ruler") {
        app._ruler_gesture(PointerPhase::drag, event);
        return EventResult::claim;
    }

    if (live_drag_shape(app, app._start_drag_candidate) && app.mouse_down_xy &&
        (std::fabs(event.x - app.mouse_down_xy->x) > kDragStartPx ||
         std::fabs(event.y - app.mouse_down_xy->y) > kDragStartPx)) {
        app.dragging_vertex = app._start_drag_candidate;
        app._start_drag_candidate.reset();
    }
    if (ShapeRecord* shape = live_drag_shape(app, app.dragging_vertex)) {
        const cv::Point2d position = app._snap_point_to_grid(app._raw_event_image_point(event));
        move_vertex(app, *shape, app.dragging_vertex->second, position);
        app.draw_overlay();
        return EventResult::claim;
    }
    if (tool == "polygon" && app.drawing_freehand()) {
        const cv::Point2d position = app._raw_event_image_point(event);
        PointList& stroke = app.freehand_points();
        if (!stroke.empty() && stroke.back() != position) {
            stroke.push_back(position);
            app.draw_overlay();
        }
        return EventResult::claim;
    }
    return EventResult::pass;
}

EventResult DrawingEvents::on_draw_end(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    const PointerEvent event = app.locate_pointer(window_event);
    if (app.double_click_handled) {
        app.double_click_handled = false;
        return EventResult::claim;
    }
    if (!has_image(app)) return EventResult::pass;
    const std::string tool = app.current_tool();

    if (app.document_read_only()) {
        if (tool == "pan") app._pan_gesture(PointerPhase::release, event);
        return EventResult::claim;
    }
    if (is_transform_tool(tool)) {
        app._ensure_controllers().transform.pointer_up(&event);
    } else if (tool == "three_point_curve") {
        three_point_release(app, event);
    } else if (tool == "pan") {
        app._pan_gesture(PointerPhase::release, event);
    } else if ((tool == "circle" || tool == "ellipse") && app.shape_center) {
        app._round_shape_gesture(PointerPhase::release, event);
    } else if (tool == "rectangle") {
        app._rectangle_gesture(PointerPhase::release, event);
    } else if (tool == "ruler") {
        app._ruler_gesture(PointerPhase::release, event);
    } else if (tool == "magic_wand") {
        app.handle_magic_wand_click(event);
    } else if (tool == "eraser") {
        app.handle_eraser_click(event);
    } else if (tool == "merge_tool" || tool == "subtract_tool" || tool == "split_tool") {
        // These tools act on the press and the context click.
    } else if (app._start_drag_candidate) {
        release_drag_candidate(app);
    } else if (app.dragging_vertex) {
        release_dragged_vertex(app);
    } else if (tool == "polygon" && app.drawing_freehand()) {
        release_freehand_stroke(app, event);
    } else {
        return EventResult::pass;
    }
    return EventResult::claim;
}

}  // namespace quorrin
