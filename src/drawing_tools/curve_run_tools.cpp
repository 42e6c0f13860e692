/*
 * Handles the pointer input of the two curve tools and draws their unfinished state. Both keep
 * their points in the app's current points and start from the end of an open contour if there is
 * one. The B-spline tool collects control points until a right click commits them. The three-point
 * tool runs through stages kept in the app: 0 is idle, 1 is dragging the end, 2 is waiting for the
 * curve point. Finished input goes to the app, which samples the curve and adds it to the contour.
 */
#include "drawing_tools/curve_run_tools.h"

#include <optional>

#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {
namespace {

// A three-point curve's start-to-end line needs this length.
constexpr double SHORTEST_CURVE_CHORD = 2.0;
// Gives 73 points, as the sampler returns both ends of its steps.
constexpr int THREE_POINT_PREVIEW_SAMPLES = 72;
constexpr const char* CURVE_COLOR = "#00BFFF";
constexpr const char* GUIDE_COLOR = "#777777";

LineStyle curve_style() {
    return LineStyle{.color = CURVE_COLOR, .width = 2, .dash = {}, .cap = CapStyle::round,
                     .join = JoinStyle::round};
}

// Scales image pixels to canvas units: (12.5, 4) at zoom 2 becomes (25, 8).
std::vector<CanvasPoint> on_canvas(const PointList& points, double zoom) {
    std::vector<CanvasPoint> at;
    at.reserve(points.size());
    for (const cv::Point2d& point : points) at.push_back({point.x * zoom, point.y * zoom});
    return at;
}

}  // namespace

// --- B-spline ------------------------------------------------------------------------------

EventResult BsplineTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return EventResult::claim;
    PointList& points = app.current_points();
    // An open contour goes on from its end.
    if (points.empty() && app.contour_end()) points.push_back(*app.contour_end());
    // `points` refers to the app's own list, so this changes the shared input. On an open contour
    // the first press leaves two control points, the contour's end and the pressed one, which is
    // already enough for a right click to commit.
    points.push_back(*point);
    app.draw_overlay();
    return EventResult::claim;
}

EventResult BsplineTool::right_click(const PointerEvent&) {
    OstrealApp& app = this->app();
    if (app.current_points().size() >= 2) {
        app.finish_bspline();
    } else {
        app.prompts().show_info("B-Spline", "Add at least two control points first.");
    }
    return EventResult::claim;
}

void BsplineTool::draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const {
    const PointList curve = app()._sample_bspline(points);
    // The curve goes down first, then the dashed control polygon, then the handles, so that the
    // handles stay visible on top.
    if (curve.size() >= 2) canvas.create_line(on_canvas(curve, zoom), curve_style());
    const std::vector<CanvasPoint> at = input_on_canvas(points, zoom);
    if (at.size() >= 2) {
        canvas.create_line(at, LineStyle{.color = GUIDE_COLOR, .width = 1, .dash = {3, 3}});
    }
    draw_input_handles(canvas, at);
}

// --- three-point curve ---------------------------------------------------------------------

EventResult ThreePointCurveTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (app.three_point_stage() == 2) {
        // A press outside the image is claimed but leaves the stage at 2, so the user can try
        // again.
        if (const std::optional<cv::Point2d> point = app._event_image_point(event)) {
            app.finish_three_point_curve(*point);
        }
        return EventResult::claim;
    }
    // An open contour goes on from its end, wherever the press is.
    std::optional<cv::Point2d> start = app.contour_end();
    if (!start) start = app._event_image_point(event);
    if (!start) return EventResult::claim;
    app.set_three_point_stage(1);
    // The start is stored twice so that the list has both ends from the beginning; drag and
    // release then replace the second. A press without a drag keeps a length of zero and is
    // dropped on release.
    app.set_current_points({*start, *start});
    app.draw_overlay();
    return EventResult::claim;
}

EventResult ThreePointCurveTool::drag(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (app.three_point_stage() != 1) return EventResult::pass;
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    PointList& points = app.current_points();
    if (point && !points.empty()) {
        // The new list is built, with the start copied into it, before the list that `points`
        // refers to is replaced.
        app.set_current_points({points.front(), *point});
        app.draw_overlay();
    }
    return EventResult::claim;
}

EventResult ThreePointCurveTool::release(const PointerEvent& event) {
    OstrealApp& app = this->app();
    // The release after the press at the curve point also lands here and must change nothing.
    if (app.three_point_stage() != 1) return EventResult::claim;
    PointList& points = app.current_points();
    // When the pointer is let go outside the image, the last dragged end stays.
    if (const std::optional<cv::Point2d> point = app._event_image_point(event);
        point && !points.empty()) {
        if (points.size() >= 2) {
            points[1] = *point;
        } else {
            points.push_back(*point);
        }
    }
    // Ends at (10, 10) and (12, 10) are just far enough apart; (10, 10) and (11, 10) drop this
    // input and return to stage 0, while the runs already in the contour stay.
    if (points.size() == 2 && BaseApp::_calc_dist(points[0], points[1]) >= SHORTEST_CURVE_CHORD) {
        app.set_three_point_stage(2);
    } else {
        app.set_three_point_stage(0);
        app.set_current_points({});
    }
    app.draw_overlay();
    return EventResult::claim;
}

EventResult ThreePointCurveTool::right_click(const PointerEvent&) {
    // Drops the whole open contour too.
    app().cancel_current_polygon();
    return EventResult::claim;
}

void ThreePointCurveTool::hover(const Hover& hover) {
    OstrealApp& app = this->app();
    const PointList& ends = app.current_points();
    // Only stage 2 has two fixed ends, which leaves the pointer as the one free point of the
    // curve.
    if (app.three_point_stage() != 2 || !hover.inside || ends.size() != 2) return;
    const PointList curve =
        app._sample_three_point_curve(ends[0], ends[1], hover.pixel, THREE_POINT_PREVIEW_SAMPLES)
            .points;
    app.canvas->create_line(on_canvas(curve, hover.zoom), curve_style(), {HOVER_PREVIEW_TAG});
}

void ThreePointCurveTool::draw_input(CanvasSurface& canvas, const PointList& points,
                                     double zoom) const {
    // With any other number of points there is no start-to-end line, so the base class draws them.
    if (points.size() != 2) {
        ToolHandler::draw_input(canvas, points, zoom);
        return;
    }
    const std::vector<CanvasPoint> at = input_on_canvas(points, zoom);
    canvas.create_line(at, LineStyle{.color = GUIDE_COLOR, .width = 1, .dash = {4, 3}});
    draw_input_handles(canvas, at);
}

}  // namespace quorrin
