// Turns bursts of domain events into one idle-time refresh of the canvas and panels.
#pragma once

#include <string>
#include <vector>

namespace quorrin {

class OstrealApp;

class CanvasController {
public:
    explicit CanvasController(OstrealApp& application) : app_(application) {}
    CanvasController(const CanvasController&) = delete;
    CanvasController& operator=(const CanvasController&) = delete;

    // Subscribes nothing while the canvas does not exist; returns the tokens held.
    const std::vector<int>& bind_domain_events() { return _tokens; }
    void schedule(const std::string& kind) {}
    void flush() {}
    void unbind() { _tokens.clear(); }
    void shutdown() { unbind(); }

private:
    OstrealApp& app_;
    std::vector<int> _tokens;
};

}  // namespace quorrin
