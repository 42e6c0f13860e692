// The pointer router of the main canvas: each event is located once by the canvas and goes
// through the rules every tool shares (an image, a read-only document, a double click's
// release, the vertex drag) to the active tool's handler, at its place in the order of rules.
// It keeps only the application object and works on its state, as a facet would.
#pragma once

#include <memory>

#include "annotation_core/geometry/geometry.h"
#include "ports/pointer_event.h"
#include "ports/ports.h"

namespace quorrin {

class OstrealApp;
class ToolHandler;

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

// The drawing interaction port over the drawing events it owns.
class DrawingEventsPort final : public DrawingInteractionPort {
public:
    DrawingEventsPort(OstrealApp& application, std::unique_ptr<DrawingEvents> events)
        : DrawingInteractionPort(application), events_(std::move(events)) {}
    DrawingEvents& events() const { return *events_; }

    EventResult update_cursor(const PointerEvent* event) override {
        return events_->update_cursor_coordinates(event);
    }
    EventResult pointer_down(const PointerEvent& event) override {
        return events_->on_draw_start(event);
    }
    EventResult pointer_drag(const PointerEvent& event) override {
        return events_->on_draw_motion(event);
    }
    EventResult pointer_up(const PointerEvent& event) override {
        return events_->on_draw_end(event);
    }
    EventResult double_click(const PointerEvent& event) override {
        return events_->handle_double_click(event);
    }
    EventResult context_action(const PointerEvent& event) override {
        return events_->handle_right_click_dispatch(event);
    }

private:
    std::unique_ptr<DrawingEvents> events_;
};

}  // namespace quorrin
