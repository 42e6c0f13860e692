/*
 * Turns pointer events into canvas scrolling; a drag depends on the mark left by the press before
 * it, and every handler claims its event even without a canvas.
 */
#include "drawing_tools/pan_tool.h"

#include "app/application_controllers.h"
#include "app/ostreal_app.h"

namespace quorrin {

EventResult PanTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (app.canvas) app.canvas->scan_mark({event.x, event.y});
    return EventResult::claim;
}

EventResult PanTool::drag(const PointerEvent& event) {
    OstrealApp& app = this->app();
    // A gain of 1.0 keeps the image under the pointer: 30 pixels of travel scroll 30.
    if (app.canvas) app.canvas->scan_dragto({event.x, event.y}, 1.0);
    app._ensure_controllers().drawing.refresh_cursor(nullptr);
    return EventResult::claim;
}

EventResult PanTool::release(const PointerEvent&) {
    // The image tile must cover the area scrolled into view.
    app().draw_overlay();
    return EventResult::claim;
}

}  // namespace quorrin
