// Owns the six pointer bindings of the main canvas; each event goes through the port to one
// handler of the drawing events.
#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "ports/ports.h"
#include "ports/pointer_event.h"

class QObject;

namespace quorrin {

class DrawingInteractionController {
public:
    explicit DrawingInteractionController(std::unique_ptr<DrawingInteractionPort> port);
    ~DrawingInteractionController();
    DrawingInteractionController(const DrawingInteractionController&) = delete;
    DrawingInteractionController& operator=(const DrawingInteractionController&) = delete;

    DrawingInteractionPort& port() const { return *port_; }
    // Binds the pointer events of `canvas` (the widget receiving them: the view's viewport)
    // and remembers it; false, binding nothing, for the canvas already bound.
    bool bind_canvas(QWidget* canvas);
    QWidget* bound_canvas() const { return canvas_; }

    EventResult on_pointer_motion(const PointerEvent& event) { return port_->update_cursor(&event); }
    EventResult on_pointer_down(const PointerEvent& event) { return port_->pointer_down(event); }
    EventResult on_pointer_drag(const PointerEvent& event) { return port_->pointer_drag(event); }
    EventResult on_pointer_up(const PointerEvent& event) { return port_->pointer_up(event); }
    EventResult on_double_click(const PointerEvent& event) { return port_->double_click(event); }
    EventResult on_context_action(const PointerEvent& event) { return port_->context_action(event); }
    // Without an event the hover handler reads the pointer position itself.
    EventResult refresh_cursor(const PointerEvent* event = nullptr) {
        return port_->update_cursor(event);
    }

private:
    std::unique_ptr<DrawingInteractionPort> port_;
    QPointer<QWidget> canvas_;
    std::unique_ptr<QObject> filter_;
};

}  // namespace quorrin
