// Right click, double click and hover feedback of the canvas.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QCursor>
#include <QGraphicsView>
#include <QPoint>
#include <fmt/format.h>

#include "annotation_core/document_records.h"
#include "annotation_core/geometry.h"
#include "annotation_core/selection_service.h"
#include "controllers/application_controllers.h"
#include "ports/prompts.h"
#include "interactions/drawing_events.h"
#include "app/ostreal_app.h"

namespace quorrin {

namespace {

// A double click reaches an edge within this many screen pixels, away from its ends.
constexpr double kEdgeReachPx = 5.0;
constexpr double kEdgeFirstT = 0.05;
constexpr double kEdgeLastT = 0.95;
// Below this calibrated length the live distance says nothing.
constexpr double kSmallestLiveDistance = 0.1;
constexpr int kThreePointPreviewSamples = 72;

const char* const kLiveMeasureTag = "live_measure_text";
const char* const kCrosshairTag = "cursor_crosshair";
const char* const kWandPreviewTag = "wand_preview";
const char* const kRubberBandTag = "rubber_band_line";

const char* const kPreviewColor = "#00BFFF";
const char* const kAngleLineColor = "orange";

CanvasPoint to_canvas(cv::Point2d image_point, double zoom) {
    return {image_point.x * zoom, image_point.y * zoom};
}

std::string calibration_unit(OstrealApp& app) {
    return read_text(member(app.measurement_calibration(), "unit")).value_or("px");
}

// The pointer in the canvas widget's pixels, read from the screen; nothing while there is no
// canvas view to measure against.
std::optional<CanvasPoint> screen_pointer_position(const OstrealApp& app) {
    if (!app.canvas_view) return std::nullopt;
    const QWidget* viewport = app.canvas_view->viewport();
    if (viewport == nullptr) return std::nullopt;
    const QPoint pointer = QCursor::pos();
    const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
    return CanvasPoint{static_cast<double>(pointer.x() - origin.x()),
                       static_cast<double>(pointer.y() - origin.y())};
}

// Where one hover update stands: the pointer on the canvas and the image pixel under it.
struct Hover {
    CanvasPoint pointer;  // canvas pixels, scroll offset included
    cv::Point2d pixel;    // whole image pixel, possibly outside the image
    bool inside = false;
    double zoom = 1.0;
};

// Top-most first: the reverse of the draw order, over the shapes that editing may touch.
std::vector<std::size_t> editable_shapes_top_down(OstrealApp& app) {
    std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
    std::reverse(order.begin(), order.end());
    const std::vector<ShapeRecord>& shapes = app.polygons();
    std::erase_if(order, [&](std::size_t index) {
        return !SelectionService::is_selectable(static_cast<ShapeIndex>(index), shapes,
                                                app.polygon_visibility(), app.group_meta());
    });
    return order;
}

// The eraser's cursor says what a release would erase: a vertex, a whole shape or nothing.
void update_eraser_cursor(OstrealApp& app, const Hover& hover) {
    const double reach = static_cast<double>(app.snap_threshold.get());
    std::string cursor = "arrow";
    for (std::size_t index : editable_shapes_top_down(app)) {
        const Json& shape = app.polygons()[index].data;
        const Ring points = shape_points(shape);
        const bool on_vertex = std::any_of(points.begin(), points.end(), [&](cv::Point2d p) {
            return std::abs(p.x - hover.pixel.x) <= reach && std::abs(p.y - hover.pixel.y) <= reach;
        });
        if (on_vertex) {
            cursor = "dot";
            break;
        }
        if (app._point_in_polygon(shape, hover.pixel)) {
            cursor = "X_cursor";
            break;
        }
    }
    app.canvas->set_cursor(cursor);
}

void draw_perspective_guides(OstrealApp& app, const Hover& hover) {
    const PointList& corners = app.perspective_pts();
    if (corners.empty()) return;
    CanvasSurface& canvas = *app.canvas;
    const std::string color = app.perspective_guide_color.get();
    const CanvasTags tags{kRubberBandTag};
    std::vector<CanvasPoint> at;
    for (const cv::Point2d& corner : corners) at.push_back(to_canvas(corner, hover.zoom));
    if (at.size() == 1) {
        const LineStyle style{.color = color, .width = 2, .dash = {4, 2}};
        canvas.create_line({at[0], hover.pointer}, style, tags);
    } else if (at.size() == 2) {
        const AreaStyle style{.outline = color, .width = 1, .dash = {2, 2}, .fill = ""};
        canvas.create_polygon({at[0], at[1], hover.pointer}, style, tags);
    } else if (at.size() == 3) {
        const AreaStyle style{.outline = color, .width = 2, .dash = {}, .fill = ""};
        canvas.create_polygon({at[0], at[1], at[2], hover.pointer}, style, tags);
        auto point = [](CanvasPoint p) { return cv::Point2d(p.x, p.y); };
        app._draw_perspective_grid(point(at[0]), point(at[1]), point(at[2]),
                                   point(hover.pointer), color);
    }
}

void draw_crosshair(OstrealApp& app, const Hover& hover) {
    const LineStyle style{.color = "#999999", .width = 1, .dash = {4, 4}};
    const CanvasTags tags{kCrosshairTag};
    const double height = app.image.rows * hover.zoom;
    const double width = app.image.cols * hover.zoom;
    app.canvas->create_line({{hover.pointer.x, 0}, {hover.pointer.x, height}}, style, tags);
    app.canvas->create_line({{0, hover.pointer.y}, {width, hover.pointer.y}}, style, tags);
}

void draw_three_point_preview(OstrealApp& app, const Hover& hover) {
    const PointList& ends = app.current_points();
    if (ends.size() != 2) return;
    const PointList curve =
        app._sample_three_point_curve(ends[0], ends[1], hover.pixel, kThreePointPreviewSamples)
            .points;
    std::vector<CanvasPoint> at;
    at.reserve(curve.size());
    for (const cv::Point2d& point : curve) at.push_back(to_canvas(point, hover.zoom));
    const LineStyle style{.color = kPreviewColor, .width = 2, .dash = {}, .cap = CapStyle::round,
                          .join = JoinStyle::round};
    app.canvas->create_line(at, style, {kRubberBandTag});
}

// The rotated rectangle through the pointer, with its calibrated size and base angle.
void draw_rotated_rectangle_preview(OstrealApp& app, const Hover& hover) {
    if (!app.rectangle_start() || !app.rectangle_base_end()) return;
    const Ring corners =
        rectangle_corners(*app.rectangle_start(), *app.rectangle_base_end(), hover.pixel);
    const std::optional<RectangleDimensions> dimensions = rectangle_dimensions(corners);
    if (!dimensions) return;
    const CanvasTags tags{kRubberBandTag};
    std::vector<CanvasPoint> at;
    for (const cv::Point2d& corner : corners) at.push_back(to_canvas(corner, hover.zoom));
    const AreaStyle outline{.outline = kPreviewColor, .width = 2, .dash = {4, 2}, .fill = ""};
    app.canvas->create_polygon(at, outline, tags);
    if (!app.show_live_measure.get()) return;
    const std::string text = fmt::format(
        "{:.1f} × {:.1f} {}  |  {:.1f}°", app.get_real_distance(dimensions->width),
        app.get_real_distance(dimensions->height), calibration_unit(app), dimensions->angle);
    TextStyle style;
    style.color = app.measure_text_color.get();
    style.font = CANVAS_TEXT_FONT;
    style.anchor = Anchor::nw;
    app.canvas->create_text({hover.pointer.x + 12, hover.pointer.y + 12}, text, style, tags);
}

void draw_polygon_rubber_band(OstrealApp& app, const Hover& hover) {
    const cv::Point2d last = app.current_points().back();
    const LineStyle style{.color = "red", .width = 2, .dash = {}};
    app.canvas->create_line({to_canvas(last, hover.zoom), hover.pointer}, style, {kRubberBandTag});
}

void draw_live_distance(OstrealApp& app, const Hover& hover) {
    const double distance =
        app.get_real_distance(BaseApp::_calc_dist(app.current_points().back(), hover.pixel));
    if (!(distance > kSmallestLiveDistance)) return;
    app._draw_stroked_text(hover.pointer.x + 15, hover.pointer.y - 15,
                           fmt::format("{:.1f} {}", distance, calibration_unit(app)),
                           CANVAS_TEXT_FONT, app.measure_text_color.get(), "black",
                           {kLiveMeasureTag});
}

// The angle at the vertex between its second point and the pointer, at most 180 degrees.
double live_angle_degrees(cv::Point2d vertex, cv::Point2d second, cv::Point2d pointer) {
    const double first_direction = std::atan2(second.y - vertex.y, second.x - vertex.x);
    const double second_direction = std::atan2(pointer.y - vertex.y, pointer.x - vertex.x);
    double degrees = std::abs(first_direction - second_direction) * 180.0 / M_PI;
    if (degrees > 180.0) degrees = 360.0 - degrees;
    return degrees;
}

void draw_angle_preview(OstrealApp& app, const Hover& hover) {
    const PointList& points = app.angle_pts();
    const CanvasPoint vertex = to_canvas(points[0], hover.zoom);
    const CanvasTags lines{kRubberBandTag};
    const LineStyle dashed{.color = kAngleLineColor, .width = 2, .dash = {4, 2}};
    app.canvas->create_line({vertex, hover.pointer}, dashed, lines);
    if (points.size() < 2) return;
    const LineStyle solid{.color = kAngleLineColor, .width = 2, .dash = {}};
    app.canvas->create_line({vertex, to_canvas(points[1], hover.zoom)}, solid, lines);
    const double degrees = live_angle_degrees(points[0], points[1], hover.pixel);
    app._draw_stroked_text(vertex.x + 15, vertex.y + 15, fmt::format("{:.1f}°", degrees),
                           CANVAS_TEXT_FONT, "yellow", "black", {kLiveMeasureTag});
}

// The edge of one shape that a double click at `position` reaches: the closest qualifying
// edge, the first of equal ones. Angles take no vertices (they are exactly three points) and
// open curves have no closing edge, since it is never drawn.
struct EdgeHit {
    std::size_t after = 0;  // the new vertex goes after this point
    PointSegmentDistance closest;
};

std::optional<EdgeHit> reached_edge(const Json& shape, cv::Point2d position, double tolerance) {
    const std::string type = shape_type(shape);
    if (type_in(MEASUREMENT_SHAPE_TYPES, type)) return std::nullopt;
    const Ring points = shape_points(shape);
    const std::size_t n = points.size();
    if (n < 2) return std::nullopt;
    const std::size_t edges = type_in(OPEN_SHAPE_TYPES, type) ? n - 1 : n;
    std::optional<EdgeHit> best;
    for (std::size_t j = 0; j < edges; ++j) {
        const cv::Point2d a = points[j];
        const cv::Point2d b = points[(j + 1) % n];
        const PointSegmentDistance d =
            DrawingEvents::_point_segment_distance(position.x, position.y, a.x, a.y, b.x, b.y);
        if (!(d.distance < tolerance) || !(d.t > kEdgeFirstT && d.t < kEdgeLastT))
            continue;
        if (!best || d.distance < best->closest.distance) best = EdgeHit{j, d};
    }
    return best;
}

}  // namespace

EventResult DrawingEvents::handle_right_click_dispatch(const PointerEvent&) {
    OstrealApp& app = app_;
    if (app.image.empty() || app.document_read_only()) return EventResult::pass;
    const std::string tool = app.current_tool();
    if (tool == "polygon") {
        if (!app.contour_segments().empty()) {
            app._close_active_contour_with_line();
        } else if (!app.current_points().empty()) {
            app.close_polygon();
        } else {
            return EventResult::pass;
        }
    } else if (tool == "merge_tool") {
        if (app.boolean_selection().size() >= 2) {
            app.execute_merge_operation();
        } else {
            app.prompts().show_info("Merge", "Select at least 2 polygons first.");
        }
    } else if (tool == "subtract_tool") {
        if (app.selected_polygon_index() && app.current_points().size() >= 3) {
            app.execute_subtract_operation();
        } else if (app.boolean_selection().size() >= 2) {
            app.execute_selected_polygon_subtract();
        } else {
            app.prompts().show_info(
                "Subtract",
                "Select the Base polygon first. Then either select an overlapping Cutter polygon "
                "or draw a cutter shape, and right-click to finish.");
        }
    } else if (tool == "bspline") {
        if (app.current_points().size() >= 2) {
            app.finish_bspline();
        } else {
            app.prompts().show_info("B-Spline", "Add at least two control points first.");
        }
    } else if (tool == "three_point_curve") {
        app.cancel_current_polygon();
    } else if (tool == "rectangle") {
        app._clear_rectangle_draft();
        app.draw_overlay();
    } else if (tool == "split_tool") {
        if (app.selected_polygon_index() && app.current_points().size() >= 2) {
            app.execute_split_operation();
        } else {
            app.prompts().show_info("Split", "Select a polygon, then draw a line across it.");
        }
    } else {
        return EventResult::pass;
    }
    return EventResult::claim;
}

EventResult DrawingEvents::handle_double_click(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    if (app.image.empty() || app.document_read_only()) return EventResult::pass;
    const PointerEvent event = app.locate_pointer(window_event);
    if (app.current_tool() == "node_editor") {
        app._ensure_controllers().transform.insert_node(event);
        app.double_click_handled = true;
        return EventResult::claim;
    }
    const cv::Point2d position = event.image_position();
    const double tolerance = kEdgeReachPx / app.canvas_zoom();

    for (std::size_t index : editable_shapes_top_down(app)) {
        const std::optional<EdgeHit> hit =
            reached_edge(app.polygons()[index].data, position, tolerance);
        if (!hit) continue;
        app.set_current_points({});
        app.set_selected_polygon_index(std::nullopt);
        ShapeRecord& shape = app.polygons()[index];
        convert_primitive_to_polygon(shape.data);
        Json& points = shape.data["points"];
        const Json vertex = Json::array({static_cast<long long>(std::trunc(hit->closest.x)),
                                         static_cast<long long>(std::trunc(hit->closest.y))});
        points.insert(points.begin() + static_cast<std::ptrdiff_t>(hit->after + 1), vertex);
        app._refresh_polygon_pixels(shape);
        app.rebuild_used_mask();
        app.history.log_action("Added vertex to " + shape_name(shape.data), app.polygons());
        app.mark_unsaved();
        app.double_click_handled = true;
        app.draw_overlay();
        return EventResult::claim;
    }
    return EventResult::pass;
}

EventResult DrawingEvents::update_cursor_coordinates(const PointerEvent* event) {
    OstrealApp& app = app_;
    if (app.canvas) {
        for (const char* tag : {kLiveMeasureTag, kCrosshairTag, kWandPreviewTag, kRubberBandTag})
            app.canvas->delete_tag(tag);
    }
    if (app.image.empty()) {
        app._last_hover_xy.reset();
        app.update_status_bar();
        return EventResult::pass;
    }
    if (!app.canvas) return EventResult::pass;
    std::optional<CanvasPoint> window;
    if (event != nullptr) {
        window = CanvasPoint{event->x, event->y};
    } else {
        window = screen_pointer_position(app);
    }
    if (!window || !std::isfinite(window->x) || !std::isfinite(window->y))
        return EventResult::pass;

    const PointerEvent located = app.locate_pointer(PointerEvent{window->x, window->y});
    Hover hover;
    hover.zoom = app.canvas_zoom();
    hover.pointer = CanvasPoint{located.canvas_position().x, located.canvas_position().y};
    hover.pixel = located.image_pixel();
    if (!std::isfinite(hover.pixel.x) || !std::isfinite(hover.pixel.y)) return EventResult::pass;
    hover.inside = hover.pixel.x >= 0 && hover.pixel.x < app.image.cols && hover.pixel.y >= 0 &&
                   hover.pixel.y < app.image.rows;
    if (hover.inside) {
        app._last_hover_xy = hover.pixel;
    } else {
        app._last_hover_xy.reset();
    }
    app.update_status_bar();

    const std::string tool = app.current_tool();
    const bool clicked = !app.current_points().empty();
    if (tool == "eraser" && hover.inside) update_eraser_cursor(app, hover);
    if (tool == "perspective") draw_perspective_guides(app, hover);
    if (app.show_crosshair.get()) draw_crosshair(app, hover);
    if (tool == "magic_wand" && hover.inside)
        app._draw_wand_preview(static_cast<int>(hover.pixel.x), static_cast<int>(hover.pixel.y));
    if (tool == "three_point_curve" && app.three_point_stage() == 2 && hover.inside)
        draw_three_point_preview(app, hover);
    if (tool == "rectangle" && app.rectangle_stage() == 1 && hover.inside)
        draw_rotated_rectangle_preview(app, hover);
    if (tool == "polygon" && clicked) draw_polygon_rubber_band(app, hover);
    if (app.loupe_window && hover.inside)
        app._ensure_controllers().loupe.update(hover.pixel.x, hover.pixel.y);
    if (tool == "polygon" && clicked && hover.inside && app.show_live_measure.get())
        draw_live_distance(app, hover);
    if (tool == "angle" && !app.angle_pts().empty()) draw_angle_preview(app, hover);
    return EventResult::pass;
}

PointSegmentDistance DrawingEvents::_point_segment_distance(double px, double py, double x1,
                                                            double y1, double x2, double y2) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double length_squared = dx * dx + dy * dy;
    double t = 0.0;
    if (length_squared > 0.0) {
        t = std::clamp(((px - x1) * dx + (py - y1) * dy) / length_squared, 0.0, 1.0);
    }
    // The ends themselves, not start + t * delta, so a clamped point is exact.
    double x = x1;
    double y = y1;
    if (t >= 1.0) {
        x = x2;
        y = y2;
    } else if (t > 0.0) {
        x = x1 + t * dx;
        y = y1 + t * dy;
    }
    return {std::hypot(px - x, py - y), x, y, t};
}

}  // namespace quorrin
