// The per-tool pointer workflows of the main canvas. It keeps only the application object
// and works on its state, as a facet would.
#pragma once

#include "interactions/pointer_event.h"

namespace quorrin {

class OstrealApp;

class DrawingEvents {
public:
    explicit DrawingEvents(OstrealApp& application) : app_(application) {}
    virtual ~DrawingEvents() = default;
    DrawingEvents(const DrawingEvents&) = delete;
    DrawingEvents& operator=(const DrawingEvents&) = delete;

    OstrealApp& app() const { return app_; }

    // The gestures are not part of the program yet: each handler passes the event on.
    virtual EventResult update_cursor_coordinates(const PointerEvent* event) { return EventResult::pass; }
    virtual EventResult on_draw_start(const PointerEvent& event) { return EventResult::pass; }
    virtual EventResult on_draw_motion(const PointerEvent& event) { return EventResult::pass; }
    virtual EventResult on_draw_end(const PointerEvent& event) { return EventResult::pass; }
    virtual EventResult handle_double_click(const PointerEvent& event) { return EventResult::pass; }
    virtual EventResult handle_right_click_dispatch(const PointerEvent& event) {
        return EventResult::pass;
    }

private:
    OstrealApp& app_;
};

}  // namespace quorrin
