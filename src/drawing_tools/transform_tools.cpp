/*
 * Hands the pointer gestures of both tools to the transform controller and claims each one, so the
 * router's later steps, such as the vertex drag, do not run for them. NodeEditorTool inherits
 * press, drag and release and adds the double click.
 */
#include "drawing_tools/transform_tools.h"

#include "app/application_controllers.h"
#include "app/ostreal_app.h"

namespace quorrin {

EventResult TransformTool::press(const PointerEvent& event) {
    app()._ensure_controllers().transform.pointer_down(event);
    return EventResult::claim;
}

EventResult TransformTool::drag(const PointerEvent& event) {
    app()._ensure_controllers().transform.pointer_drag(event);
    return EventResult::claim;
}

EventResult TransformTool::release(const PointerEvent& event) {
    app()._ensure_controllers().transform.pointer_up(&event);
    return EventResult::claim;
}

// The claim, given whatever insert_node did, keeps handle_double_click from going on to
// insert_vertex_on_edge.
EventResult NodeEditorTool::double_click(const PointerEvent& event) {
    app()._ensure_controllers().transform.insert_node(event);
    return EventResult::claim;
}

}  // namespace quorrin
