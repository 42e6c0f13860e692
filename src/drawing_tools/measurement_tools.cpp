#include "drawing_tools/measurement_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <opencv2/core.hpp>

#include "annotation_core/document_command_service.h"
#include "annotation_core/geometry.h"
#include "annotation_core/value_semantics.h"
#include "controllers/application_controllers.h"
#include "runtime/exception_hooks.h"
#include "app/ostreal_app.h"

namespace quorrin {
namespace {

// A rectangle, circle or ellipse side or radius below this is a slip of the hand.
constexpr double kSmallestShapeSide = 2.0;
// A rotated rectangle's base edge needs this much length before its depth is asked for.
constexpr double kSmallestBaseEdge = 2.0;
// A circle or ellipse needs more outline points than this to be stored.
constexpr std::size_t kFewestRoundShapePoints = 10;
// A ruler line this short (pixels) is a click, not a measurement.
constexpr double kLongestRulerClick = 5.0;
// The fourth perspective corner is drawn before the image is flattened.
constexpr int kPerspectiveWarpDelayMs = 50;
constexpr std::size_t kPerspectiveCorners = 4;
constexpr std::size_t kAnglePoints = 3;

Json real_point(cv::Point2d point) { return Json::array({point.x, point.y}); }

// Adds a finished drawing-tool shape with its pixel list, keeps the occupancy mask current and
// records the gesture.
void store_new_shape(OstrealApp& app, Json data, const std::string& description) {
    const cv::Size size = *app.image_size();
    const std::optional<MaskPatch> patch = polygon_mask_patch(data, size);
    ShapeRecord shape{std::move(data), std::make_shared<const PixelBuffer>(
                                           patch ? mask_patch_pixels(*patch) : PixelBuffer{})};
    app._ensure_document_commands().add_shape(std::move(shape));
    if (patch && app.used_mask.matches(size)) {
        app.used_mask.add(*patch);
    } else {
        app.rebuild_used_mask();
    }
    app.history.log_action(description, app.polygons());
    app.mark_unsaved();
}

// Name, colour, group, lock and class in the order every new shape lists them.
Json new_shape_data(OstrealApp& app, Json points) {
    return CurveToolsMixin::_new_shape_data(app._determine_new_polygon_attributes(),
                                            std::move(points));
}

// The axis-aligned rectangle with `start` and `corner` at opposite corners.
Ring axis_aligned_corners(cv::Point2d start, cv::Point2d corner) {
    return rectangle_corners(start, {corner.x, start.y}, corner);
}

// Whole-pixel outline of an axis-aligned ellipse: `count` points, each coordinate cut towards
// zero.
PointList round_outline(cv::Point center, double rx, double ry, long long count) {
    PointList outline;
    outline.reserve(static_cast<std::size_t>(std::max<long long>(count, 0)));
    for (long long i = 0; i < count; ++i) {
        const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count);
        outline.emplace_back(std::trunc(center.x + rx * std::cos(a)) + 0.0,
                             std::trunc(center.y + ry * std::sin(a)) + 0.0);
    }
    return outline;
}

}  // namespace

void MeasurementToolsMixin::_clear_rectangle_draft() {
    OstrealApp& app = self();
    app.set_rectangle_stage(0);
    app.set_rectangle_start(std::nullopt);
    app.set_rectangle_base_end(std::nullopt);
    app.set_rectangle_rotated(false);
    app.set_current_points({});
}

bool MeasurementToolsMixin::_commit_rectangle(const std::vector<cv::Point2d>& points) {
    OstrealApp& app = self();
    if (!app.image_size()) return false;
    const std::optional<RectangleDimensions> dimensions = rectangle_dimensions(points);
    if (!dimensions || std::min(dimensions->width, dimensions->height) < kSmallestShapeSide) {
        return false;
    }
    Json corners = Json::array();
    for (const cv::Point2d& point : points) {
        corners.push_back(Json::array({round_ndigits(point.x, 6), round_ndigits(point.y, 6)}));
    }
    Json data = new_shape_data(app, std::move(corners));
    data["shape_type"] = "rectangle";
    store_new_shape(app, std::move(data), "Added rectangle");
    _clear_rectangle_draft();
    app.update_polygon_listbox();
    app.draw_overlay();
    return true;
}

void MeasurementToolsMixin::_rectangle_gesture(PointerPhase phase, const PointerEvent& event) {
    OstrealApp& app = self();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    const std::optional<cv::Point2d> start = app.rectangle_start();
    const bool rotated = app.rectangle_rotated();
    switch (phase) {
        case PointerPhase::press:
            if (!point) return;
            if (app.rectangle_stage() == 1 && start && app.rectangle_base_end()) {
                // A refusal keeps the base edge: the next press tries another depth.
                _commit_rectangle(rectangle_corners(*start, *app.rectangle_base_end(), *point));
                return;
            }
            app.set_rectangle_start(*point);
            app.set_rectangle_base_end(*point);
            app.set_rectangle_rotated(event.control());
            app.set_rectangle_stage(0);
            app.set_current_points({});
            return;
        case PointerPhase::drag:
            if (!start || app.rectangle_stage() != 0 || !point) return;
            app.set_rectangle_base_end(*point);
            app.set_current_points(rotated ? PointList{*start, *point}
                                           : axis_aligned_corners(*start, *point));
            app.draw_overlay();
            return;
        case PointerPhase::release:
            if (!start || app.rectangle_stage() != 0) return;
            if (point && rotated && BaseApp::_calc_dist(*start, *point) >= kSmallestBaseEdge) {
                app.set_rectangle_base_end(*point);
                app.set_rectangle_stage(1);
                app.set_current_points({*start, *point});
                app.draw_overlay();
                return;
            }
            if (point && !rotated && _commit_rectangle(axis_aligned_corners(*start, *point))) {
                return;
            }
            _clear_rectangle_draft();
            app.draw_overlay();
            return;
    }
}

void MeasurementToolsMixin::_round_shape_gesture(PointerPhase phase, const PointerEvent& event) {
    OstrealApp& app = self();
    const bool circle = app.current_tool() == "circle";
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    switch (phase) {
        case PointerPhase::press:
            if (!point) return;
            app.shape_center = cv::Point(static_cast<int>(point->x), static_cast<int>(point->y));
            app.set_current_points({});
            return;
        case PointerPhase::drag: {
            if (!app.shape_center || !point) return;
            const cv::Point center = *app.shape_center;
            const double dx = point->x - center.x;
            const double dy = point->y - center.y;
            const double rx = circle ? std::hypot(dx, dy) : std::fabs(dx);
            const double ry = circle ? rx : std::fabs(dy);
            app.set_current_points(round_outline(center, rx, ry, app.shape_point_count.get()));
            app.draw_overlay();
            return;
        }
        case PointerPhase::release:
            break;
    }
    if (!app.shape_center) return;
    const cv::Point center = *app.shape_center;
    const long long dx = point ? std::llabs(static_cast<long long>(point->x) - center.x) : 0;
    const long long dy = point ? std::llabs(static_cast<long long>(point->y) - center.y) : 0;
    const double radius = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    const double smaller_radius = circle ? radius : static_cast<double>(std::min(dx, dy));
    const PointList& outline = app.current_points();
    if (outline.size() > kFewestRoundShapePoints && smaller_radius >= kSmallestShapeSide &&
        app.image_size()) {
        Json points = Json::array();
        for (const cv::Point2d& p : outline) {
            points.push_back(
                Json::array({static_cast<long long>(p.x), static_cast<long long>(p.y)}));
        }
        Json data = new_shape_data(app, std::move(points));
        data["shape_type"] = circle ? "circle" : "ellipse";
        data["center"] = Json::array({center.x, center.y});
        if (circle) {
            data["radius"] = radius;
            data["radii"] = Json::array({radius, radius});
        } else {
            data["radius"] = nullptr;
            data["radii"] = Json::array({dx, dy});
        }
        store_new_shape(app, std::move(data), circle ? "Added circle" : "Added ellipse");
    }
    app.set_current_points({});
    app.shape_center.reset();
    app.update_polygon_listbox();
    app.draw_overlay();
}

void MeasurementToolsMixin::_ruler_gesture(PointerPhase phase, const PointerEvent& event) {
    OstrealApp& app = self();
    DocumentCommandService& commands = app._ensure_document_commands();
    const Json& calibration = app.measurement_calibration();
    const Json* points = calibration.is_object() && calibration.contains("points") &&
                                 calibration["points"].is_array()
                             ? &calibration["points"]
                             : nullptr;
    auto with_points = [&calibration](Json new_points) {
        Json updated = calibration;
        updated["points"] = std::move(new_points);
        return updated;
    };
    if (phase == PointerPhase::press) {
        const std::optional<cv::Point2d> point = app._event_image_point(event);
        if (!point) return;
        app._ruler_previous_calibration = calibration;
        commands.set_calibration(with_points(Json::array({real_point(*point), real_point(*point)})));
        app.draw_overlay();
        return;
    }
    if (phase == PointerPhase::drag) {
        const std::optional<cv::Point2d> point = app._event_image_point(event);
        if (!point || !points || points->empty()) return;
        const Json first = (*points)[0];
        commands.set_calibration(with_points(Json::array({first, real_point(*point)})));
        app.draw_overlay();
        return;
    }
    if (!points || points->size() != 2) return;
    const std::optional<cv::Point2d> a = read_point((*points)[0]);
    const std::optional<cv::Point2d> b = read_point((*points)[1]);
    if (!a || !b) return;
    const double length = BaseApp::_calc_dist(*a, *b);
    if (length > kLongestRulerClick) {
        // The dialog turns the length into the ratio, or puts the saved calibration back.
        app._ensure_controllers().dialogs.calibration(length);
        return;
    }
    if (app._ruler_previous_calibration) {
        commands.set_calibration(*app._ruler_previous_calibration);
    }
    app._ruler_previous_calibration.reset();
    app.draw_overlay();
}

void MeasurementToolsMixin::_pan_gesture(PointerPhase phase, const PointerEvent& event) {
    OstrealApp& app = self();
    const CanvasPoint window{event.x, event.y};
    switch (phase) {
        case PointerPhase::press:
            if (app.canvas) app.canvas->scan_mark(window);
            return;
        case PointerPhase::drag:
            if (app.canvas) app.canvas->scan_dragto(window, 1.0);
            app._ensure_controllers().drawing.refresh_cursor(nullptr);
            return;
        case PointerPhase::release:
            // The image tile must cover the area scrolled into view.
            app.draw_overlay();
            return;
    }
}

void MeasurementToolsMixin::_angle_press(const PointerEvent& event) {
    OstrealApp& app = self();
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point) return;
    app.angle_pts().push_back(*point);
    if (app.angle_pts().size() >= kAnglePoints) {
        app.calculate_and_save_angle();
        // Stored or refused, the next press starts a new angle.
        app.set_angle_pts({});
    }
    app.draw_overlay();
}

void MeasurementToolsMixin::_perspective_press(const PointerEvent& event) {
    OstrealApp& app = self();
    PointList& corners = app.perspective_pts();
    if (corners.size() >= kPerspectiveCorners) return;
    const std::optional<cv::Point2d> point = app._event_image_point(event);
    if (!point || (!corners.empty() && corners.back() == *point)) return;
    corners.push_back(*point);
    if (corners.size() == kPerspectiveCorners) {
        app.scheduler().after(kPerspectiveWarpDelayMs,
                              guarded([&app] { app.apply_perspective_warp(); }));
    }
    app.draw_overlay();
}

}  // namespace quorrin
