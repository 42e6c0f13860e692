/*
 * Forwards the tool, transform and node operations of TransformPort to the application that
 * PortBase refers to, and hands its answer back unchanged. These functions are pure virtual in the
 * class, so it stays abstract: a subclass has to override them and reaches these bodies by a
 * qualified call such as TransformPort::set_tool(tool). The port holds only a reference, so the
 * application must outlive it.
 */
#include "ports/ports.h"

#include "app/ostreal_app.h"

namespace quorrin {

std::string TransformPort::current_tool() const { return application().current_tool(); }

bool TransformPort::can_edit_document() const {
    // The one editing rule of the side panels and dialogs.
    return application()._layer_editing_allowed();
}

std::string TransformPort::set_tool(const std::string& tool) { return application().set_tool(tool); }

bool TransformPort::transform_down(const PointerEvent& event) {
    return application()._transform_on_start(event);
}
bool TransformPort::transform_drag(const PointerEvent& event) {
    return application()._transform_on_motion(event);
}
// The event may be null, the header's default; the pointer goes on unchecked.
bool TransformPort::transform_up(const PointerEvent* event) {
    return application()._transform_on_end(event);
}
bool TransformPort::node_down(const PointerEvent& event) { return application()._node_on_start(event); }
bool TransformPort::node_drag(const PointerEvent& event) { return application()._node_on_motion(event); }
bool TransformPort::node_up(const PointerEvent* event) { return application()._node_on_end(event); }
bool TransformPort::delete_nodes(const PointerEvent* event) {
    return application().delete_selected_nodes(event);
}
bool TransformPort::select_all_nodes() { return application().select_all_nodes(); }
bool TransformPort::nudge_nodes(double dx, double dy) {
    return application().nudge_selected_nodes(dx, dy);
}
bool TransformPort::insert_node(const PointerEvent& event) {
    return application().insert_node_at_event(event);
}

}  // namespace quorrin
