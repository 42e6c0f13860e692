/*
 * Feeds the mouse input of one widget to the drawing port. bind_canvas installs an event filter on
 * the widget; the filter turns mouse events into PointerEvents and calls the controller's
 * handlers, which pass them on to the port. The filter keeps a plain reference to the controller,
 * so the controller owns the filter and takes it off the canvas before going away.
 */
#include "controllers/drawing_interaction_controller.h"

#include <QEvent>
#include <QMouseEvent>

#include "runtime/exception_hooks.h"
#include "ports/qt_modifiers.h"

namespace quorrin {

namespace {

PointerEvent pointer_event(const QMouseEvent& event) {
    PointerEvent pointer;
    pointer.x = event.position().x();
    pointer.y = event.position().y();
    pointer.state = modifier_state(event.modifiers());
    return pointer;
}

// Turns the canvas widget's mouse events into the six bindings. A double click arrives as
// press, release, double click, release, so the second press reaches only the double-click
// handler.
class PointerBindings : public QObject {
public:
    explicit PointerBindings(DrawingInteractionController& controller) : controller_(controller) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // Other event types must leave here, because the cast below is valid only for mouse
        // events.
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress &&
            type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
            return false;
        }
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        const PointerEvent pointer = pointer_event(mouse);
        bool handled = false;
        guarded([&] {
            if (type == QEvent::MouseMove) {
                // buttons() is the set held during the move, while button() further down is the
                // one that changed. A move with only the right button held matches neither branch.
                // Moves stay unhandled, so the widget still gets them.
                if (mouse.buttons() & Qt::LeftButton) {
                    controller_.on_pointer_drag(pointer);
                } else if (mouse.buttons() == Qt::NoButton) {
                    controller_.on_pointer_motion(pointer);
                }
            } else if (mouse.button() == Qt::LeftButton) {
                // Set here, so the handler's EventResult has no say in whether the event is
                // consumed.
                handled = true;
                if (type == QEvent::MouseButtonPress) controller_.on_pointer_down(pointer);
                if (type == QEvent::MouseButtonRelease) controller_.on_pointer_up(pointer);
                if (type == QEvent::MouseButtonDblClick) controller_.on_double_click(pointer);
            } else if (mouse.button() == Qt::RightButton && type == QEvent::MouseButtonPress) {
                handled = true;
                controller_.on_context_action(pointer);
            }
        })();
        return handled;
    }

private:
    DrawingInteractionController& controller_;
};

}  // namespace

DrawingInteractionController::DrawingInteractionController(
    std::unique_ptr<DrawingInteractionPort> port)
    : port_(std::move(port)) {}

DrawingInteractionController::~DrawingInteractionController() {
    // canvas_ is a QPointer and reads as null if the widget was destroyed first.
    if (canvas_ && filter_) canvas_->removeEventFilter(filter_.get());
}

bool DrawingInteractionController::bind_canvas(QWidget* canvas) {
    if (canvas == nullptr || canvas == canvas_) return false;
    // Without this the previous canvas would go on sending its events to the same filter.
    if (canvas_ && filter_) canvas_->removeEventFilter(filter_.get());
    if (!filter_) filter_ = std::make_unique<PointerBindings>(*this);
    canvas_ = canvas;
    canvas->setMouseTracking(true);  // motion without a button held
    canvas->installEventFilter(filter_.get());
    return true;
}

}  // namespace quorrin
