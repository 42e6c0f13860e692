// The pointer router of the main canvas: each event is located once by the canvas and goes
// through the rules every tool shares (an image, a read-only document, a double click's
// release, the vertex drag) to the active tool's handler, at its place in the order of rules.
// It keeps only the application object and works on its state, as a facet would.
#pragma once

#include "ports/pointer_event.h"

namespace quorrin {

class OstrealApp;
class ToolHandler;

// The closest point of a segment to a point, and where it lies along the segment.
struct PointSegmentDistance {
    double distance = 0.0;
    double x = 0.0;
    double y = 0.0;
    double t = 0.0;  // 0 at the segment's start, 1 at its end
};

class DrawingEvents {
public:
    explicit DrawingEvents(OstrealApp& application) : app_(application) {}
    virtual ~DrawingEvents() = default;
    DrawingEvents(const DrawingEvents&) = delete;
    DrawingEvents& operator=(const DrawingEvents&) = delete;

    OstrealApp& app() const { return app_; }

    // Left-button press, drag and release, in window pixels.
    virtual EventResult on_draw_start(const PointerEvent& event);
    virtual EventResult on_draw_motion(const PointerEvent& event);
    virtual EventResult on_draw_end(const PointerEvent& event);

    // Right press, the second press of a double click, and every hover refresh; without an
    // event the hover reads the pointer's position from the screen.
    virtual EventResult handle_right_click_dispatch(const PointerEvent& event);
    virtual EventResult handle_double_click(const PointerEvent& event);
    virtual EventResult update_cursor_coordinates(const PointerEvent* event);

    static PointSegmentDistance _point_segment_distance(double px, double py, double x1, double y1,
                                                        double x2, double y2);

private:
    // The active tool's handler; null while the active tool's identifier names no tool.
    ToolHandler* active_tool() const;

    OstrealApp& app_;
};

}  // namespace quorrin
