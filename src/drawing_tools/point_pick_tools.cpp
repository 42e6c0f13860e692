/*
 * Collects image points press by press and hands them on once a tool has enough. The ruler writes
 * its line straight into the document's calibration while dragging, so it keeps a snapshot to put
 * back if the line is abandoned. The angle and perspective tools gather points in application
 * state, pass them on at the third and fourth press, and draw previews from the same lists.
 * Presses are claimed even when they fall outside the image and add nothing.
 */
#include "drawing_tools/point_pick_tools.h"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

// A ruler line this short (pixels) is a click, not a measurement.
constexpr double LONGEST_RULER_CLICK = 5.0;
// The fourth perspective corner is drawn before the image is flattened.
constexpr int PERSPECTIVE_WARP_DELAY_MS = 50;
constexpr std::size_t PICK_PERSPECTIVE_CORNERS = 4;
constexpr std::size_t PICK_ANGLE_POINTS = 3;
constexpr const char* ANGLE_LINE_COLOR = "orange";

Json pick_real_point(cv::Point2d point) { return Json::array({point.x, point.y}); }

// The calibration's points, when it holds a list of them.
const Json* calibration_points(const Json& calibration) {
    // The result points into `calibration` itself, so it must not be used once that calibration
    // has been replaced.
    if (!calibration.is_object() || !calibration.contains("points")) return nullptr;
    const Json& points = calibration["points"];
    return points.is_array() ? &points : nullptr;
}

// Works on a copy, so the other calibration entries carry over and the caller's object, often the
// document's current one, is not modified.
Json with_points(const Json& calibration, Json points) {
    Json updated = calibration;
    updated["points"] = std::move(points);
    return updated;
}

// The angle at the vertex between its second point and the pointer, at most 180 degrees.
double live_angle_degrees(cv::Point2d vertex, cv::Point2d second, cv::Point2d pointer) {
    // Uses the same folding as `calculate_and_save_angle`, so the live figure agrees with the
    // stored one: directions of 100 and -120 degrees differ by 220, shown as 140.
    const double first_direction = std::atan2(second.y - vertex.y, second.x - vertex.x);
    const double second_direction = std::atan2(pointer.y - vertex.y, pointer.x - vertex.x);
    double degrees = std::abs(first_direction - second_direction) * 180.0 / M_PI;
    if (degrees > 180.0) degrees = 360.0 - degrees;
    return degrees;
}

}  // namespace

// --- ruler ---------------------------------------------------------------------------------

EventResult RulerTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return EventResult::claim;
    const Json& calibration = app.measurement_calibration();
    // The snapshot must be taken before the next statement, which replaces the calibration this
    // reference reads.
    app._ruler_previous_calibration = calibration;
    // Both ends start on the pressed point, so a drag finds its fixed first point and a release
    // without a drag measures length 0, which counts as a click.
    app._ensure_document_commands().set_calibration(
        with_points(calibration, Json::array({pick_real_point(*point), pick_real_point(*point)})));
    app.draw_overlay();
    return EventResult::claim;
}

EventResult RulerTool::drag(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    const Json& calibration = app.measurement_calibration();
    const Json* points = calibration_points(calibration);
    // A drag whose press fell outside the image may find no points to extend; the line then stays
    // unstarted.
    if (!point || !points || points->empty()) return EventResult::claim;
    // Copied out because `points` refers into the calibration that is about to be replaced.
    const Json first = (*points)[0];
    app._ensure_document_commands().set_calibration(
        with_points(calibration, Json::array({first, pick_real_point(*point)})));
    app.draw_overlay();
    return EventResult::claim;
}

EventResult RulerTool::release(const PointerEvent&) {
    OstrealApp& app = this->app();
    const Json* points = calibration_points(app.measurement_calibration());
    // Needs exactly the two ends written by press and drag; other point lists are left as they
    // are.
    if (!points || points->size() != 2) return EventResult::claim;
    const std::optional<cv::Point2d> a = read_point((*points)[0]);
    const std::optional<cv::Point2d> b = read_point((*points)[1]);
    if (!a || !b) return EventResult::claim;
    const double length = BaseApp::_calc_dist(*a, *b);
    // The comparison is strict: a line of exactly 5.0 pixels is still a click and is undone, 5.1
    // opens the dialog. On this path the snapshot is not cleared here, so the earlier calibration
    // is still available afterwards.
    if (length > LONGEST_RULER_CLICK) {
        // The dialog turns the length into the ratio, or puts the saved calibration back.
        app._ensure_controllers().dialogs.calibration(length);
        return EventResult::claim;
    }
    if (app._ruler_previous_calibration) {
        app._ensure_document_commands().set_calibration(*app._ruler_previous_calibration);
    }
    // Cleared once restored, so a later `cancel` does not put an old calibration over a newer one.
    app._ruler_previous_calibration.reset();
    app.draw_overlay();
    return EventResult::claim;
}

void RulerTool::cancel() {
    OstrealApp& app = this->app();
    // An empty snapshot means no line is pending, which makes repeated cancels harmless.
    if (!app._ruler_previous_calibration) return;
    app._ensure_document_commands().set_calibration(*app._ruler_previous_calibration);
    app._ruler_previous_calibration.reset();
}

// --- angle ---------------------------------------------------------------------------------

EventResult AngleTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return EventResult::claim;
    // The order of the presses carries meaning: vertex first, then the two arm ends, as
    // `calculate_and_save_angle` reads them.
    app.angle_pts().push_back(*point);
    if (app.angle_pts().size() >= PICK_ANGLE_POINTS) {
        app.calculate_and_save_angle();
        // Stored or refused, the next press starts a new angle.
        app.set_angle_pts({});
    }
    // Also needed after the third press, because storing the angle does not redraw the canvas.
    app.draw_overlay();
    return EventResult::claim;
}

void AngleTool::hover(const Hover& hover) {
    OstrealApp& app = this->app();
    const PointList& points = app.angle_pts();
    if (points.empty()) return;
    const CanvasPoint vertex = hover.on_canvas(points[0]);
    const CanvasTags lines{HOVER_PREVIEW_TAG};
    const LineStyle dashed{.color = ANGLE_LINE_COLOR, .width = 2, .dash = {4, 2}};
    // The dashed line follows the pointer in both stages: as the first arm after one press, as the
    // second arm after two.
    app.canvas->create_line({vertex, hover.pointer}, dashed, lines);
    // With only the vertex there is no second direction, so no angle can be shown yet.
    if (points.size() < 2) return;
    const LineStyle solid{.color = ANGLE_LINE_COLOR, .width = 2, .dash = {}};
    app.canvas->create_line({vertex, hover.on_canvas(points[1])}, solid, lines);
    // The pixel counts even outside the image.
    const double degrees = live_angle_degrees(points[0], points[1], hover.pixel);
    app._draw_stroked_text(vertex.x + 15, vertex.y + 15, fmt::format("{:.1f}°", degrees),
                           CANVAS_TEXT_FONT, "yellow", "black", {LIVE_MEASURE_TAG});
}

// --- perspective ---------------------------------------------------------------------------

EventResult PerspectiveTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    PointList& corners = app.perspective_pts();
    // The four corners stay listed until the delayed warp takes them. Extra presses in that time
    // are swallowed, so a fifth corner cannot appear and no second warp is scheduled.
    if (corners.size() >= PICK_PERSPECTIVE_CORNERS) return EventResult::claim;
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    // Only a repeat of the latest corner is ignored, as a double click would produce; returning to
    // an earlier corner is left for the warp's own checks.
    if (!point || (!corners.empty() && corners.back() == *point)) return EventResult::claim;
    corners.push_back(*point);
    if (corners.size() == PICK_PERSPECTIVE_CORNERS) {
        app.scheduler().after(PERSPECTIVE_WARP_DELAY_MS,
                              guarded([&app] { app.apply_perspective_warp(); }));
    }
    app.draw_overlay();
    return EventResult::claim;
}

void PerspectiveTool::hover_guides(const Hover& hover) {
    OstrealApp& app = this->app();
    const PointList& corners = app.perspective_pts();
    if (corners.empty()) return;
    CanvasSurface& canvas = *app.canvas;
    const std::string color = app.perspective_guide_color.get();
    const CanvasTags tags{HOVER_PREVIEW_TAG};
    std::vector<CanvasPoint> at;
    // Corners are kept in image coordinates and converted on each hover, while the pointer is
    // already a canvas position.
    for (const cv::Point2d& corner : corners) at.push_back(hover.on_canvas(corner));
    if (at.size() == 1) {
        const LineStyle style{.color = color, .width = 2, .dash = {4, 2}};
        canvas.create_line({at[0], hover.pointer}, style, tags);
    } else if (at.size() == 2) {
        const AreaStyle style{.outline = color, .width = 1, .dash = {2, 2}, .fill = ""};
        canvas.create_polygon({at[0], at[1], hover.pointer}, style, tags);
    } else if (at.size() == 3) {
        const AreaStyle style{.outline = color, .width = 2, .dash = {}, .fill = ""};
        // The pointer stands in for the missing fourth corner, so the outline and grid preview the
        // area a press here would select. With all four corners placed, no branch applies and
        // nothing is drawn.
        canvas.create_polygon({at[0], at[1], at[2], hover.pointer}, style, tags);
        auto point = [](CanvasPoint p) { return cv::Point2d(p.x, p.y); };
        app._draw_perspective_grid(point(at[0]), point(at[1]), point(at[2]),
                                   point(hover.pointer), color);
    }
}

}  // namespace quorrin
