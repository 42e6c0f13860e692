// The per-tool pointer workflows of the main canvas. It keeps only the application object
// and works on its state, as a facet would.
#pragma once

#include "ports/pointer_event.h"

namespace quorrin {

class OstrealApp;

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

    // Left-button press, drag and release, by active tool (drawing_events.cpp).
    virtual EventResult on_draw_start(const PointerEvent& event);
    virtual EventResult on_draw_motion(const PointerEvent& event);
    virtual EventResult on_draw_end(const PointerEvent& event);

    // Right press, the second press of a double click, and every hover refresh; without an
    // event the hover reads the pointer's position from the screen (pointer_feedback.cpp).
    virtual EventResult handle_right_click_dispatch(const PointerEvent& event);
    virtual EventResult handle_double_click(const PointerEvent& event);
    virtual EventResult update_cursor_coordinates(const PointerEvent* event);

    static PointSegmentDistance _point_segment_distance(double px, double py, double x1, double y1,
                                                        double x2, double y2);

private:
    OstrealApp& app_;
};

}  // namespace quorrin
