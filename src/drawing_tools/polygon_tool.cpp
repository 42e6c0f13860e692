/*
 * Builds an outline from clicks or a freehand stroke and hands it to the application to close. A
 * press is tried in a fixed order: extend an open contour, grab a vertex if no point is placed
 * yet, then start a stroke or add a point. The `drawing_freehand` flag set by the press decides
 * whether later drag and release events belong to this tool or are passed on.
 */
#include "drawing_tools/polygon_tool.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/ostreal_app.h"
#include "drawing_tools/vertex_drag.h"

namespace quorrin {
namespace {

// A freehand stroke of fewer positions is a click.
constexpr std::size_t SHORTEST_STROKE = 3;
// Below this calibrated length the live distance says nothing.
constexpr double SMALLEST_LIVE_DISTANCE = 0.1;

}  // namespace

EventResult PolygonTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (!app.contour_segments().empty()) {
        const std::optional<cv::Point2d> point = app._event_image_point(event);
        if (point && app.contour_end()) app._commit_contour_segment({*app.contour_end(), *point});
        return EventResult::claim;
    }
    // The release or the first drag beyond the threshold decides what a press on a vertex meant.
    if (app.current_points().empty() && vertex_drag_.pick(event)) return EventResult::claim;
    if (app.show_grid.get()) {
        app.set_drawing_freehand(true);
        // The stroke starts from the raw position and is seeded with one point, which
        // `stroke_drag` needs before it will append more.
        app.set_freehand_points({app._raw_event_image_point(event)});
    } else {
        app.add_point(event);
    }
    return EventResult::claim;
}

EventResult PolygonTool::stroke_drag(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (!app.drawing_freehand()) return EventResult::pass;
    const cv::Point2d position = app._raw_event_image_point(event);
    PointList& stroke = app.freehand_points();
    // A pointer that has not moved adds no point, so the stroke has no repeated neighbours and no
    // needless redraw.
    if (!stroke.empty() && stroke.back() != position) {
        stroke.push_back(position);
        app.draw_overlay();
    }
    return EventResult::claim;
}

EventResult PolygonTool::stroke_release(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (!app.drawing_freehand()) return EventResult::pass;
    app.set_drawing_freehand(false);
    PointList stroke = std::move(app.freehand_points());
    // The list was just moved from, which leaves its content unspecified; this makes it reliably
    // empty.
    app.set_freehand_points({});
    // A stroke of one or two positions becomes a normal click at the release position; from three
    // on it is closed as an outline.
    if (stroke.size() < SHORTEST_STROKE) {
        app.add_point(event);
        return EventResult::claim;
    }
    // Points clicked before the stroke are not part of the outline.
    app.set_current_points(std::move(stroke));
    app.close_polygon();
    return EventResult::claim;
}

void PolygonTool::vertex_clicked(ShapeIndex, cv::Point2d stored_point) {
    // The new outline starts on the vertex as stored: no snapping and no auto-close.
    app().current_points().push_back(stored_point);
    app().draw_overlay();
}

EventResult PolygonTool::right_click(const PointerEvent&) {
    OstrealApp& app = this->app();
    if (!app.contour_segments().empty()) {
        app._close_active_contour_with_line();
    } else if (!app.current_points().empty()) {
        app.close_polygon();
    } else {
        // With nothing to commit the click is passed on, so it stays available to other handling.
        return EventResult::pass;
    }
    return EventResult::claim;
}

void PolygonTool::hover(const Hover& hover) {
    OstrealApp& app = this->app();
    if (app.current_points().empty()) return;
    const cv::Point2d last = app.current_points().back();
    app.canvas->create_line({hover.on_canvas(last), hover.pointer},
                            LineStyle{.color = "red", .width = 2, .dash = {}}, {HOVER_PREVIEW_TAG});
    if (!hover.inside || !app.show_live_measure.get()) return;
    // Measured between image pixels and then calibrated; the rubber band above uses canvas
    // positions, whose distances depend on the view.
    const double distance = app.get_real_distance(BaseApp::_calc_dist(last, hover.pixel));
    // Written as a negated comparison so that a NaN distance is also left undrawn.
    if (!(distance > SMALLEST_LIVE_DISTANCE)) return;
    app._draw_stroked_text(hover.pointer.x + 15, hover.pointer.y - 15,
                           fmt::format("{:.1f} {}", distance, calibration_unit(app)),
                           CANVAS_TEXT_FONT, app.measure_text_color.get(), "black",
                           {LIVE_MEASURE_TAG});
}

}  // namespace quorrin
