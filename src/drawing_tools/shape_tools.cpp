/*
 * Turns pointer gestures into rectangles, circles and ellipses. A press records where the shape
 * starts, drags refill current_points with a preview that draw_input shows, and a release either
 * stores the shape or drops the draft. A rotated rectangle takes a longer path: its release moves
 * rectangle_stage from 0 to 1, hover then previews the depth, and the next press commits. The
 * handlers share their state through the application, so the order of press, drag and release
 * matters: a round shape is stored from the outline that the last drag left behind.
 */
#include "drawing_tools/shape_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "annotation_core/geometry/geometry.h"
#include "app/ostreal_app.h"

namespace quorrin {
namespace {

// A rotated rectangle's base edge needs this much length before its depth is asked for.
constexpr double SMALLEST_BASE_EDGE = 2.0;
// A circle or ellipse needs more outline points than this to be stored.
constexpr std::size_t FEWEST_ROUND_SHAPE_POINTS = 10;
constexpr const char* PREVIEW_COLOR = "#00BFFF";

// The axis-aligned rectangle with `start` and `corner` at opposite corners.
Ring axis_aligned_corners(cv::Point2d start, cv::Point2d corner) {
    // The base edge runs level from `start`, and `corner` sets the depth: (10, 20) and (50, 40)
    // give a base from (10, 20) to (50, 20).
    return rectangle_corners(start, {corner.x, start.y}, corner);
}

// Whole-pixel outline of an axis-aligned ellipse: `count` points, each coordinate cut towards
// zero.
PointList round_outline(cv::Point center, double rx, double ry, long long count) {
    PointList outline;
    // A negative count would turn into a huge size in the cast; it gives an empty outline instead.
    outline.reserve(static_cast<std::size_t>(std::max<long long>(count, 0)));
    for (long long i = 0; i < count; ++i) {
        // The angle stops one step short of a full turn, so the first point is not repeated: a
        // count of 4 gives 0, 90, 180 and 270 degrees.
        const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count);
        outline.emplace_back(std::trunc(center.x + rx * std::cos(a)) + 0.0,
                             std::trunc(center.y + ry * std::sin(a)) + 0.0);
    }
    return outline;
}

}  // namespace

// --- rectangle -----------------------------------------------------------------------------

EventResult RectangleTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return EventResult::claim;
    const std::optional<cv::Point2d> start = app.rectangle_start();
    if (app.rectangle_stage() == 1 && start && app.rectangle_base_end()) {
        // A refusal keeps the base edge: the next press tries another depth.
        app._commit_rectangle(rectangle_corners(*start, *app.rectangle_base_end(), *point));
        return EventResult::claim;
    }
    // Start and end coincide until a drag moves the end. Going back to stage 0 also replaces a
    // draft left from earlier.
    app.set_rectangle_start(*point);
    app.set_rectangle_base_end(*point);
    // Ctrl counts at the press alone; letting go of it during the drag does not change the kind of
    // rectangle.
    app.set_rectangle_rotated(event.control());
    app.set_rectangle_stage(0);
    app.set_current_points({});
    return EventResult::claim;
}

EventResult RectangleTool::drag(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> start = app.rectangle_start();
    if (!start || app.rectangle_stage() != 0) return EventResult::pass;
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return EventResult::claim;
    app.set_rectangle_base_end(*point);
    // Two points draw as the base line, four as a closed outline; draw_input tells them apart by
    // their number.
    app.set_current_points(app.rectangle_rotated() ? PointList{*start, *point}
                                                   : axis_aligned_corners(*start, *point));
    app.draw_overlay();
    return EventResult::claim;
}

EventResult RectangleTool::release(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> start = app.rectangle_start();
    // The release after a refused depth press arrives at stage 1 and has to leave the base edge in
    // place.
    if (!start || app.rectangle_stage() != 0) return EventResult::claim;
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    const bool rotated = app.rectangle_rotated();
    // An edge of exactly 2.0 passes, such as (10, 10) to (12, 10). The draft then survives the
    // release and waits for the depth.
    if (point && rotated && BaseApp::_calc_dist(*start, *point) >= SMALLEST_BASE_EDGE) {
        app.set_rectangle_base_end(*point);
        app.set_rectangle_stage(1);
        app.set_current_points({*start, *point});
        app.draw_overlay();
        return EventResult::claim;
    }
    // A rotated draft is not committed here: with too short an edge it falls through to the
    // clearing below, as does a refused rectangle or a release without an image point.
    if (point && !rotated && app._commit_rectangle(axis_aligned_corners(*start, *point))) {
        return EventResult::claim;
    }
    app._clear_rectangle_draft();
    app.draw_overlay();
    return EventResult::claim;
}

EventResult RectangleTool::right_click(const PointerEvent&) {
    app()._clear_rectangle_draft();
    app().draw_overlay();
    return EventResult::claim;
}

void RectangleTool::hover(const Hover& hover) {
    OstrealApp& app = this->app();
    if (app.rectangle_stage() != 1 || !hover.inside) return;
    if (!app.rectangle_start() || !app.rectangle_base_end()) return;
    const Ring corners =
        rectangle_corners(*app.rectangle_start(), *app.rectangle_base_end(), hover.pixel);
    const std::optional<RectangleDimensions> dimensions = rectangle_dimensions(corners);
    if (!dimensions) return;
    const CanvasTags tags{HOVER_PREVIEW_TAG};
    std::vector<CanvasPoint> at;
    for (const cv::Point2d& corner : corners) at.push_back(hover.on_canvas(corner));
    const AreaStyle outline{.outline = PREVIEW_COLOR, .width = 2, .dash = {4, 2}, .fill = ""};
    app.canvas->create_polygon(at, outline, tags);
    // The outline is shown regardless of this setting, which governs the text alone.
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

void RectangleTool::draw_input(CanvasSurface& canvas, const PointList& points,
                               double zoom) const {
    if (points.size() != 4) {
        ToolHandler::draw_input(canvas, points, zoom);
        return;
    }
    const std::vector<CanvasPoint> at = input_on_canvas(points, zoom);
    canvas.create_polygon(at, AreaStyle{.outline = "red", .width = 2, .dash = {}, .fill = ""});
    draw_input_handles(canvas, at);
}

// --- circle and ellipse --------------------------------------------------------------------

EventResult RoundShapeTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return EventResult::claim;
    // The centre is cut to a whole pixel, 100.9 to 100, and both the preview and the stored radii
    // are measured from there.
    app.shape_center = cv::Point(static_cast<int>(point->x), static_cast<int>(point->y));
    app.set_current_points({});
    return EventResult::claim;
}

EventResult RoundShapeTool::drag(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (!app.shape_center) return EventResult::pass;
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return EventResult::claim;
    const cv::Point center = *app.shape_center;
    const double dx = point->x - center.x;
    const double dy = point->y - center.y;
    // For an offset of 3 by 4 a circle gets radius 5, an ellipse the radii 3 and 4.
    const double rx = circle_ ? std::hypot(dx, dy) : std::fabs(dx);
    const double ry = circle_ ? rx : std::fabs(dy);
    app.set_current_points(round_outline(center, rx, ry, app.shape_point_count.get()));
    app.draw_overlay();
    return EventResult::claim;
}

EventResult RoundShapeTool::release(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (!app.shape_center) return EventResult::pass;
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    const cv::Point center = *app.shape_center;
    // The release point is cut to whole pixels before measuring: with the centre at (100, 100), a
    // release at (103.7, 104.2) gives 3 and 4, so radius 5. Without an image point both distances
    // count as 0.
    const long long dx = point ? std::llabs(static_cast<long long>(point->x) - center.x) : 0;
    const long long dy = point ? std::llabs(static_cast<long long>(point->y) - center.y) : 0;
    const double radius = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    // An ellipse is judged by its shorter radius, so a long flat one can still be refused.
    const double smaller_radius = circle_ ? radius : static_cast<double>(std::min(dx, dy));
    // A reference into the tool state, so the points must be copied out before current_points is
    // cleared below. After a press without a drag it is empty and nothing is stored.
    const PointList& outline = app.current_points();
    if (outline.size() > FEWEST_ROUND_SHAPE_POINTS &&
        smaller_radius >= MeasurementToolsMixin::SMALLEST_SHAPE_SIDE && app.image_size()) {
        Json points = Json::array();
        for (const cv::Point2d& p : outline) {
            points.push_back(
                Json::array({static_cast<long long>(p.x), static_cast<long long>(p.y)}));
        }
        Json data = app._new_drawn_shape_data(std::move(points));
        data["shape_type"] = circle_ ? "circle" : "ellipse";
        data["center"] = Json::array({center.x, center.y});
        if (circle_) {
            data["radius"] = radius;
            data["radii"] = Json::array({radius, radius});
        } else {
            data["radius"] = nullptr;
            data["radii"] = Json::array({dx, dy});
        }
        app._store_drawn_shape(std::move(data), circle_ ? "Added circle" : "Added ellipse");
    }
    // Cleanup runs whether or not a shape was stored; resetting the centre makes later drags pass
    // until the next press.
    app.set_current_points({});
    app.shape_center.reset();
    app.update_polygon_listbox();
    app.draw_overlay();
    return EventResult::claim;
}

void RoundShapeTool::draw_input(CanvasSurface& canvas, const PointList& points,
                                double zoom) const {
    if (points.size() <= 3) {
        ToolHandler::draw_input(canvas, points, zoom);
        return;
    }
    const std::vector<CanvasPoint> at = input_on_canvas(points, zoom);
    // More than three points are certain here, so the iterators point at real elements. The box
    // spans the sampled points, not the ideal radii: five points reach the full radius on the
    // right but about 0.81 of it on the left.
    const auto [min_x, max_x] = std::minmax_element(
        at.begin(), at.end(), [](CanvasPoint a, CanvasPoint b) { return a.x < b.x; });
    const auto [min_y, max_y] = std::minmax_element(
        at.begin(), at.end(), [](CanvasPoint a, CanvasPoint b) { return a.y < b.y; });
    const double left = min_x->x, right = max_x->x, top = min_y->y, bottom = max_y->y;
    canvas.create_oval({left, top}, {right, bottom},
                       AreaStyle{.outline = "red", .width = 2, .dash = {}, .fill = ""});
    const double middle_x = (left + right) / 2.0, middle_y = (top + bottom) / 2.0;
    draw_input_handles(canvas,
                       {{left, middle_y}, {right, middle_y}, {middle_x, top}, {middle_x, bottom}});
}

}  // namespace quorrin
