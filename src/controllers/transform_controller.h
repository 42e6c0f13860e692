// The Transform tool and the Node Editor, through their port: activation opens the tool's
// panel, and the canvas's pointer gestures go to the active one of the two tools.
#pragma once

#include <memory>
#include <string>

#include "annotation_core/document/tool.h"
#include "ports/ports.h"

class QWidget;

namespace quorrin {

struct PointerEvent;

class TransformController {
public:
    explicit TransformController(std::unique_ptr<TransformPort> port) : port_(std::move(port)) {}
    TransformController(const TransformController&) = delete;
    TransformController& operator=(const TransformController&) = delete;

    TransformPort& port() const { return *port_; }

    // The tool becomes active and its panel is opened or raised; nothing (null) unless the
    // document may be edited.
    QWidget* activate_transform() { return activate(Tool::transform, false); }
    QWidget* activate_node_editor() { return activate(Tool::node_editor, true); }

    // The gesture of whichever of the two tools is active; false for any other tool.
    bool pointer_down(const PointerEvent& event) {
        if (is(Tool::transform)) return port_->transform_down(event);
        if (is(Tool::node_editor)) return port_->node_down(event);
        return false;
    }
    bool pointer_drag(const PointerEvent& event) {
        if (is(Tool::transform)) return port_->transform_drag(event);
        if (is(Tool::node_editor)) return port_->node_drag(event);
        return false;
    }
    bool pointer_up(const PointerEvent* event = nullptr) {
        if (is(Tool::transform)) return port_->transform_up(event);
        if (is(Tool::node_editor)) return port_->node_up(event);
        return false;
    }

    bool delete_nodes(const PointerEvent* event = nullptr) { return port_->delete_nodes(event); }
    bool select_all_nodes() { return port_->select_all_nodes(); }
    bool nudge_nodes(double dx, double dy) { return port_->nudge_nodes(dx, dy); }
    bool insert_node(const PointerEvent& event) { return port_->insert_node(event); }
    void refresh_node_panel() { port_->refresh_nodes(); }

private:
    bool is(Tool tool) const { return tool_from_name(port_->current_tool()) == tool; }
    QWidget* activate(Tool tool, bool nodes) {
        if (!port_->can_edit_document()) return nullptr;
        port_->set_tool(std::string(tool_name(tool)));
        return nodes ? port_->show_nodes() : port_->show_transform();
    }

    std::unique_ptr<TransformPort> port_;
};

}  // namespace quorrin
