// Every rule that does not depend on the tool is here; the tool's own rules are its handler's,
// called at their place: press, then drag and release before and after the vertex drag.
#include "interactions/drawing_events.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "drawing_tools/tool_handler.h"
#include "drawing_tools/vertex_drag.h"
#include "interactions/pointer_feedback.h"

namespace quorrin {
namespace {

// Both images must be there; the right click, double click and hover test only app.image.
bool has_image(const OstrealApp& app) { return !app.image.empty() && !app.cv_image.empty(); }

}  // namespace

// Looked up by name at each event, so after a tool change in mid-gesture the next event goes to
// the new tool's handler. The callers test for null.
ToolHandler* DrawingEvents::active_tool() const {
    return app_.tool_handlers().find(app_.current_tool());
}

EventResult DrawingEvents::on_draw_start(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    // Runs before the image check, so pending inspector changes are committed by any press, even
    // one that is then passed on.
    app.commit_inspector_changes();
    if (!has_image(app)) return EventResult::pass;
    const PointerEvent event = app.locate_pointer(window_event);
    // The vertex drag measures its start distance from this point, so it has to be set before the
    // tool's press can pick a vertex.
    app.gesture.mouse_down_xy = cv::Point2d(event.x, event.y);
    ToolHandler* tool = active_tool();
    if (app.document_read_only()) {
        if (tool) tool->read_only_press(event);
        // Claimed even without a tool, and the normal press is never reached, so a read-only
        // document gets only the read_only_ handlers.
        return EventResult::claim;
    }
    // The magic wand and the eraser act on release.
    return tool ? tool->press(event) : EventResult::pass;
}

// The first claim ends the chain: the tool's drag, then the vertex drag, then the tool's
// stroke_drag, which therefore sees only motions that move no vertex.
EventResult DrawingEvents::on_draw_motion(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    if (!has_image(app)) return EventResult::pass;
    const PointerEvent event = app.locate_pointer(window_event);
    ToolHandler* tool = active_tool();
    if (app.document_read_only()) {
        if (tool) tool->read_only_drag(event);
        return EventResult::claim;
    }
    if (tool && tool->drag(event) == EventResult::claim) return EventResult::claim;
    // A vertex pressed on keeps being dragged whatever the tool.
    if (app.tool_handlers().vertex_drag().drag(event) == EventResult::claim) {
        return EventResult::claim;
    }
    return tool ? tool->stroke_drag(event) : EventResult::pass;
}

EventResult DrawingEvents::on_draw_end(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    // The release that follows a handled double click is swallowed once. The flag is cleared
    // before the image check, so it cannot linger and eat the release of a later press.
    if (app.gesture.double_click_handled) {
        app.gesture.double_click_handled = false;
        return EventResult::claim;
    }
    if (!has_image(app)) return EventResult::pass;
    const PointerEvent event = app.locate_pointer(window_event);
    ToolHandler* tool = active_tool();
    if (app.document_read_only()) {
        if (tool) tool->read_only_release(event);
        return EventResult::claim;
    }
    if (tool && tool->release(event) == EventResult::claim) return EventResult::claim;
    // The tool is passed along because a press that never became a drag ends as that tool's
    // vertex_clicked.
    if (app.tool_handlers().vertex_drag().release(tool) == EventResult::claim) {
        return EventResult::claim;
    }
    return tool ? tool->stroke_release(event) : EventResult::pass;
}

EventResult DrawingEvents::handle_right_click_dispatch(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    if (app.image.empty() || app.document_read_only()) return EventResult::pass;
    ToolHandler* tool = active_tool();
    return tool ? tool->right_click(app.locate_pointer(window_event)) : EventResult::pass;
}

EventResult DrawingEvents::handle_double_click(const PointerEvent& window_event) {
    OstrealApp& app = app_;
    if (app.image.empty() || app.document_read_only()) return EventResult::pass;
    const PointerEvent event = app.locate_pointer(window_event);
    ToolHandler* tool = active_tool();
    // The tool comes first; a vertex is inserted on the edge only when there is no tool or it did
    // not claim the click. The flag below is set only after one of the two acted, so an unhandled
    // double click still gets its normal release.
    if ((tool && tool->double_click(event) == EventResult::claim) ||
        insert_vertex_on_edge(app, event)) {
        app.gesture.double_click_handled = true;
        return EventResult::claim;
    }
    return EventResult::pass;
}

EventResult DrawingEvents::update_cursor_coordinates(const PointerEvent* event) {
    OstrealApp& app = app_;
    if (app.canvas) {
        // Old hover items go before any early return, so none stay behind when the image is closed
        // or the pointer cannot be located.
        for (const char* tag : HOVER_TAGS) app.canvas->delete_tag(tag);
    }
    if (app.image.empty()) {
        app._last_hover_xy.reset();
        app.update_status_bar();
        return EventResult::pass;
    }
    if (!app.canvas) return EventResult::pass;
    std::optional<CanvasPoint> window;
    if (event != nullptr) {
        window = CanvasPoint{event->x, event->y};
    } else {
        window = screen_pointer_position(app);
    }
    // Leaves the last hover position and the status bar as they were.
    if (!window || !std::isfinite(window->x) || !std::isfinite(window->y))
        return EventResult::pass;

    const PointerEvent located = app.locate_pointer(PointerEvent{window->x, window->y});
    Hover hover;
    hover.zoom = app.canvas_zoom();
    hover.pointer = CanvasPoint{located.canvas_position().x, located.canvas_position().y};
    hover.pixel = located.image_pixel();
    if (!std::isfinite(hover.pixel.x) || !std::isfinite(hover.pixel.y)) return EventResult::pass;
    // The upper bounds are exclusive: in an image 640 pixels wide, x 639 is inside and x 640 is
    // outside.
    hover.inside = hover.pixel.x >= 0 && hover.pixel.x < app.image.cols && hover.pixel.y >= 0 &&
                   hover.pixel.y < app.image.rows;
    if (hover.inside) {
        app._last_hover_xy = hover.pixel;
    } else {
        app._last_hover_xy.reset();
    }
    // Comes after _last_hover_xy is set or cleared above, so that a status bar reading it shows
    // this event's position.
    app.update_status_bar();

    ToolHandler* tool = active_tool();
    if (tool) tool->hover_guides(hover);
    if (app.show_crosshair.get()) draw_crosshair(app, hover);
    if (tool) tool->hover(hover);
    // The loupe is updated only for pixels inside the image; outside, it gets no call.
    if (app.loupe_window && hover.inside)
        app._ensure_controllers().loupe.update(static_cast<int>(hover.pixel.x),
                                               static_cast<int>(hover.pixel.y));
    // Hover is never claimed, whatever was drawn.
    return EventResult::pass;
}

PointSegmentDistance DrawingEvents::_point_segment_distance(double px, double py, double x1,
                                                            double y1, double x2, double y2) {
    return point_segment_distance(px, py, x1, y1, x2, y2);
}

}  // namespace quorrin
