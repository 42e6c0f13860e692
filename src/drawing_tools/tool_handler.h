// One drawing tool's part in the canvas pointer handling. The pointer router (DrawingEvents)
// keeps the order of rules that every tool shares and calls the active tool's handler at its
// places in it; a step the tool does not use passes, so the rules after it run. Events reach a
// handler located by the canvas (canvas and image positions on the event). Unfinished input
// lives in the tool state service and in the application members named for it; a handler
// reads it through those names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "ports/canvas_surface.h"
#include "ports/pointer_event.h"

namespace quorrin {

class OstrealApp;

// Canvas tags of the hover feedback (live distance and angle texts; every other preview).
// Each hover update deletes the items of both before drawing anew.
inline constexpr const char* LIVE_MEASURE_TAG = "live_measure_text";
inline constexpr const char* HOVER_PREVIEW_TAG = "rubber_band_line";

// Where one hover update stands.
struct Hover {
    CanvasPoint pointer;  // canvas pixels, scroll offset included
    cv::Point2d pixel;    // whole image pixel, possibly outside the image
    bool inside = false;  // the pixel lies in the image
    double zoom = 1.0;    // canvas pixels per image pixel

    CanvasPoint on_canvas(cv::Point2d image_point) const {
        return {image_point.x * zoom, image_point.y * zoom};
    }
};

class ToolHandler {
public:
    explicit ToolHandler(OstrealApp& application) : app_(application) {}
    virtual ~ToolHandler() = default;
    ToolHandler(const ToolHandler&) = delete;
    ToolHandler& operator=(const ToolHandler&) = delete;

    // Left press, drag and release on an editable document with an image.
    virtual EventResult press(const PointerEvent& event) { return EventResult::pass; }
    virtual EventResult drag(const PointerEvent& event) { return EventResult::pass; }
    virtual EventResult release(const PointerEvent& event) { return EventResult::pass; }
    // A freehand stroke: its drag and release steps come after those of a vertex drag.
    virtual EventResult stroke_drag(const PointerEvent& event) { return EventResult::pass; }
    virtual EventResult stroke_release(const PointerEvent& event) { return EventResult::pass; }
    // A press and release on a vertex that never became a drag; the vertex's shape is still
    // the one pressed on.
    virtual void vertex_clicked(ShapeIndex shape_index, cv::Point2d stored_point) {}
    // On a read-only document only these act; the router claims the event either way.
    virtual void read_only_press(const PointerEvent& event) {}
    virtual void read_only_drag(const PointerEvent& event) {}
    virtual void read_only_release(const PointerEvent& event) {}

    // Double click on an editable document: claiming takes it over from the vertex insertion
    // the other tools share.
    virtual EventResult double_click(const PointerEvent& event) { return EventResult::pass; }
    // Right press on an editable document with an image.
    virtual EventResult right_click(const PointerEvent& event) { return EventResult::pass; }

    // Hover feedback of an image, after the status line: the cursor and guides beneath the
    // crosshair, then the previews above it.
    virtual void hover_guides(const Hover& hover) {}
    virtual void hover(const Hover& hover) {}

    // Another tool is chosen, or Escape: drops the unfinished input the tool keeps outside the
    // tool state service (which the tool controller resets itself).
    virtual void cancel() {}

    // The clicked points (current_points, not empty) as the canvas redraw shows them; by
    // default a red line through them with a handle on each.
    virtual void draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const;

    // Points at `zoom` on the canvas, each coordinate cut to its whole part.
    static std::vector<CanvasPoint> input_on_canvas(const PointList& points, double zoom);
    // A line in `color` through the points at `zoom` and a handle on each.
    static void draw_input_line(CanvasSurface& canvas, const PointList& points, double zoom,
                                const std::string& color);
    // The untagged white markers of unfinished input, centred on the canvas points.
    static void draw_input_handles(CanvasSurface& canvas, const std::vector<CanvasPoint>& centers);

protected:
    OstrealApp& app() const { return app_; }

private:
    OstrealApp& app_;
};

// The unit of the document's calibration; "px" without one.
std::string calibration_unit(OstrealApp& app);

// The shapes editing may touch (visible, unlocked, in visible and unlocked groups) whose
// extent comes within `reach` image pixels of `point` along each axis, top-most first: the
// reverse of the draw order.
std::vector<std::size_t> editable_shapes_top_down(OstrealApp& app, cv::Point2d point,
                                                  double reach);

}  // namespace quorrin
