// Binds the canvas's pointer events to the drawing handlers, through its port.
#pragma once

#include <memory>

#include "controllers/ports.h"

namespace quorrin {

class DrawingInteractionController {
public:
    explicit DrawingInteractionController(std::unique_ptr<DrawingInteractionPort> port)
        : port_(std::move(port)) {}
    DrawingInteractionController(const DrawingInteractionController&) = delete;
    DrawingInteractionController& operator=(const DrawingInteractionController&) = delete;

    DrawingInteractionPort& port() const { return *port_; }
    // No canvas exists yet to bind to or to set a cursor on.
    void bind_canvas() {}
    void refresh_cursor() {}

private:
    std::unique_ptr<DrawingInteractionPort> port_;
};

}  // namespace quorrin
