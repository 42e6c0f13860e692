/*
 * Turns finished tool input into document changes along two paths. Rectangles and angles are
 * validated first, then given new-shape attributes and stored with their pixel list, so a refused
 * one adds no shape. The perspective path uses up its four corners, resamples the image in a
 * background task and, on success, replaces the image and drops the shapes, selections and scale
 * that belonged to the old one. Each path records its history entry only after the document holds
 * the new state.
 */
#include "drawing_tools/measurement_tools.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/image_processing_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "drawing_tools/tool_handler.h"
#include "ports/prompts.h"

namespace quorrin {
namespace {

constexpr std::size_t ANGLE_POINTS = 3;
constexpr std::size_t PERSPECTIVE_CORNERS = 4;
constexpr const char* PERSPECTIVE_TASK_TITLE = "Perspective Warp";
constexpr const char* PERSPECTIVE_OUTDATED_TEXT =
    "The document changed while the image was being flattened, so the flattened image was not "
    "applied. Place the four corners again to flatten it.";
// An arm this short has no direction.
constexpr double SHORTEST_ARM = 1e-9;
// The grid's lines cross the sides at these fractions, not at exact thirds.
constexpr double GRID_FRACTIONS[] = {0.33, 0.66};

// Linear between the ends: t = 0 gives a, t = 1 gives b, and t = 0.33 from (0, 0) to (100, 0)
// gives (33, 0).
cv::Point2d interp(cv::Point2d a, cv::Point2d b, double t) { return a + (b - a) * t; }

// Angle points keep their full precision, unlike rectangle corners, which are rounded before
// storing.
Json real_point(cv::Point2d point) { return Json::array({point.x, point.y}); }

}  // namespace

void MeasurementToolsMixin::_store_drawn_shape(Json data, const std::string& description) {
    OstrealApp& app = self();
    // Dereferenced without a test, so callers must make sure an image is loaded.
    const cv::Size size = *app.image_size();
    // The patch has to be computed here because the next statement moves `data` into the record.
    // Without a patch the shape is stored with an empty pixel list.
    const std::optional<MaskPatch> patch = polygon_mask_patch(data, size);
    ShapeRecord shape{std::move(data), std::make_shared<const PixelBuffer>(
                                           patch ? mask_patch_pixels(*patch) : PixelBuffer{})};
    app._ensure_document_commands().add_shape(std::move(shape));
    // Adding just this patch avoids a full rebuild, but it only works on a mask of the image's
    // size. The shape is already in the document at this point, so the rebuild in the other branch
    // can take it in.
    if (patch && app.used_mask.matches(size)) {
        app.used_mask.add(*patch);
    } else {
        app.rebuild_used_mask();
    }
    // The list and the canvas are left alone here, so callers refresh them: both call
    // `update_polygon_listbox`, and the angle leaves the redraw to its own caller.
    app.finish_edit({.history = description, .tree = false, .redraw = false});
}

Json MeasurementToolsMixin::_new_drawn_shape_data(Json points) {
    return CurveToolsMixin::_new_shape_data(self()._determine_new_polygon_attributes(),
                                            std::move(points));
}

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
    // The shorter side decides: 40 x 1.5 is refused, 40 x 2.0 is accepted. On refusal the draft
    // stays as it was.
    if (!dimensions || std::min(dimensions->width, dimensions->height) < SMALLEST_SHAPE_SIDE) {
        return false;
    }
    Json corners = Json::array();
    for (const cv::Point2d& point : points) {
        corners.push_back(Json::array({round_ndigits(point.x, 6), round_ndigits(point.y, 6)}));
    }
    // Attributes are drawn only after the checks, because taking them moves the palette or counter
    // on; a refused rectangle must not use any up.
    Json data = _new_drawn_shape_data(std::move(corners));
    data["shape_type"] = "rectangle";
    _store_drawn_shape(std::move(data), "Added rectangle");
    _clear_rectangle_draft();
    app.update_polygon_listbox();
    app.draw_overlay();
    return true;
}

std::optional<bool> MeasurementToolsMixin::calculate_and_save_angle() {
    OstrealApp& app = self();
    const PointList points = app.angle_pts();
    // Too few points is not an error: the empty result tells the caller that nothing was tried,
    // while false means the points were refused.
    if (points.size() < ANGLE_POINTS) return std::nullopt;
    const cv::Point2d vertex = points[0];
    const cv::Point2d first_arm = points[1];
    const cv::Point2d second_arm = points[2];
    // Both arms are taken as vectors from the vertex, which is the first point picked.
    const cv::Point2d u = first_arm - vertex;
    const cv::Point2d w = second_arm - vertex;
    if (std::hypot(u.x, u.y) <= SHORTEST_ARM || std::hypot(w.x, w.y) <= SHORTEST_ARM) {
        app.prompts().show_warning("Invalid Angle", "Each angle arm must have a non-zero length.");
        return false;
    }
    // Each direction lies between -180 and 180 degrees, so the difference can reach 360. Arms at
    // 170 and -170 degrees differ by 340, which the next line folds to the 20 degrees between
    // them.
    double degrees = std::abs((std::atan2(w.y, w.x) - std::atan2(u.y, u.x)) * 180.0 / M_PI);
    if (degrees > 180.0) degrees = 360.0 - degrees;

    // The vertex moves to the middle, so the stored points trace the drawn angle from one arm end
    // to the other.
    Json data = _new_drawn_shape_data(
        Json::array({real_point(first_arm), real_point(vertex), real_point(second_arm)}));
    data["shape_type"] = "angle";
    data["angle_value"] = degrees;
    _store_drawn_shape(std::move(data), fmt::format("Measured Angle: {:.1f}°", degrees));
    app.update_polygon_listbox();
    return true;
}

std::optional<BackgroundTaskHandle> MeasurementToolsMixin::apply_perspective_warp() {
    OstrealApp& app = self();
    if (app.perspective_pts().size() < PERSPECTIVE_CORNERS) return std::nullopt;
    // Must be a copy: `perspective_pts()` gives access to the live list, which the next line
    // empties.
    const PointList corners = app.perspective_pts();
    app.set_perspective_pts({});
    if (app.cv_image.empty()) return std::nullopt;
    PerspectivePlan plan;
    try {
        plan = ImageProcessingService::plan_perspective_warp(corners, 5);
    } catch (const ValueError&) {
        // Every refusal (not convex, too small, too large) asks for four new corners.
        app.prompts().show_warning("Invalid Area", "The selected area is too small. Please try again.");
        app.draw_overlay();
        return std::nullopt;
    }
    // The working image is replaced, never written in place while another holder shares it,
    // so the worker reads it without a copy.
    BackgroundWorker worker = [source = app.cv_image, plan](const CancellationToken& token,
                                                            const ReportProgress&) {
        cv::Mat flattened = ImageProcessingService::warp_perspective(source, plan);
        // The warp itself is not interrupted; a cancellation that arrives while it runs takes
        // effect here and discards the result.
        token.raise_if_cancelled();
        // The success handler receives a const `std::any`. Holding the matrix through a shared
        // pointer lets the handler move it out without copying pixels.
        return std::any(std::make_shared<cv::Mat>(std::move(flattened)));
    };
    // The progress window is modal, so the user cannot edit meanwhile; what still changes the
    // document (a timer, another task's result) makes the result stale instead of lost.
    struct Watch {
        EventBus& bus;
        int token = 0;
        bool document_changed = false;
        explicit Watch(EventBus& events) : bus(events) {
            // The handler captures `this`, so a Watch must stay at one address; it is therefore
            // created with `make_shared` and never copied. The bus must outlive it, since the
            // destructor unsubscribes.
            token = bus.subscribe("*", [this](const DomainEvent& event) {
                if (event.name.starts_with("document.")) document_changed = true;
            });
        }
        ~Watch() { bus.unsubscribe(token); }
    };
    // Subscribed before the task starts, so no change made during the run is missed. The success
    // handler shares ownership, which keeps the subscription alive after this method returns.
    auto watch = std::make_shared<Watch>(app._ensure_event_bus());
    // The token exists only once `start` has returned, but the success handler must be built
    // before that. This shared slot bridges the gap: empty at first, filled right after the start.
    auto cancel = std::make_shared<std::optional<CancellationToken>>();
    BackgroundTaskOptions options;
    options.on_success = [&app, watch, cancel, generation = app.image_generation](const std::any& result) {
        // Catches a cancellation that came after the worker's last check but before the result was
        // delivered.
        if (*cancel && (*cancel)->cancelled()) {
            app.draw_overlay();
            return;
        }
        if (watch->document_changed || app.image_generation != generation) {
            // Dropped, not lost in silence: the user placed the corners for another document.
            app.prompts().show_warning(PERSPECTIVE_TASK_TITLE, PERSPECTIVE_OUTDATED_TEXT);
            app.draw_overlay();
            return;
        }
        // The cast must name exactly the type the worker stored, otherwise it throws. The pointer
        // is const but the matrix is not, so it can be moved from.
        app._apply_flattened_image(std::move(*std::any_cast<const std::shared_ptr<cv::Mat>&>(result)));
    };
    // Failures are not handled here; the exception goes on to whoever runs this callback.
    options.on_error = [](const std::exception_ptr& error) { std::rethrow_exception(error); };
    options.on_cancelled = [&app] { app.draw_overlay(); };
    const BackgroundTaskHandle handle = app._ensure_controllers().tasks.start(
        PERSPECTIVE_TASK_TITLE, std::move(worker), std::move(options));
    *cancel = handle.token;
    return handle;
}

void MeasurementToolsMixin::_apply_flattened_image(cv::Mat flattened) {
    OstrealApp& app = self();
    // The preview adjustment in effect is now part of the image.
    app.set_working_image(std::move(flattened));
    DocumentCommandService& commands = app._ensure_document_commands();
    commands.set_shapes({}, std::vector<bool>{}, true);
    // These indices refer to the shape list just emptied, so none may survive it.
    app.set_selected_polygon_index(std::nullopt);
    app.set_selected_polygon_indices({});
    app.set_highlight_only_index(std::nullopt);
    app.set_boolean_selection({});
    app.set_current_points({});
    // Runs after both the image and the shapes have changed, so the mask is built for the new
    // image and without the old shapes.
    app.rebuild_used_mask();
    // The old scale does not hold for the new image.
    commands.set_calibration(default_document_calibration(), true);
    // The working image is never written in place, so the entry can share its pixels.
    app.history.log_action("Applied Perspective Warp", app.polygons(),
                           std::make_shared<const cv::Mat>(app.cv_image),
                           app.measurement_calibration());
    app.update_polygon_listbox();
    app.set_tool("select");
    app.draw_overlay();
    app.prompts().show_info("Success", "Image flattened.");
}

void MeasurementToolsMixin::_draw_perspective_grid(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3,
                                                   cv::Point2d p4, const std::string& color) {
    OstrealApp& app = self();
    if (!app.canvas) return;
    const LineStyle style{.color = color,
                          .width = static_cast<double>(app.perspective_grid_thickness.get()),
                          .dash = {1, 1}};
    const CanvasTags tags{HOVER_PREVIEW_TAG};
    auto at = [](cv::Point2d p) { return CanvasPoint{p.x, p.y}; };
    for (double t : GRID_FRACTIONS) {
        // The corners run around the outline, so the opposite side is walked from p4 to p3 to keep
        // both ends on the same fraction. In a 100-pixel square, t = 0.33 joins (33, 0) to (33,
        // 100); walking from p3 to p4 would slant the line to (67, 100).
        app.canvas->create_line({at(interp(p1, p2, t)), at(interp(p4, p3, t))}, style, tags);
        app.canvas->create_line({at(interp(p1, p4, t)), at(interp(p2, p3, t))}, style, tags);
    }
}

}  // namespace quorrin
