// The Transform tool and the Node Editor, through its port.
#pragma once

#include <memory>

#include "ports/ports.h"

namespace quorrin {

struct PointerEvent;

class TransformController {
public:
    explicit TransformController(std::unique_ptr<TransformPort> port) : port_(std::move(port)) {}
    TransformController(const TransformController&) = delete;
    TransformController& operator=(const TransformController&) = delete;

    TransformPort& port() const { return *port_; }
    // Neither tool can be active yet: nothing activates and no gesture is handled.
    void activate_transform() {}
    void activate_node_editor() {}
    bool pointer_down(const PointerEvent& event) { return false; }
    bool pointer_drag(const PointerEvent& event) { return false; }
    bool pointer_up(const PointerEvent* event = nullptr) { return false; }
    bool insert_node(const PointerEvent& event) { return false; }
    bool delete_nodes(const PointerEvent* event = nullptr) { return false; }
    bool select_all_nodes() { return false; }
    bool nudge_nodes(double dx, double dy) { return false; }

private:
    std::unique_ptr<TransformPort> port_;
};

}  // namespace quorrin
