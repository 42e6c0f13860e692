// Turns domain events into one idle-time refresh of the tool buttons, panels, title, workspace
// controls and canvas, however many commands a gesture issues.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/ui_scheduler.h"

namespace quorrin {

class EventBus;
class OstrealApp;

class CanvasController {
public:
    enum class RefreshKind { tool, selection, document, workspace };
    // The topics that cause a refresh, in subscription order, with their kind.
    static const std::array<std::pair<std::string_view, RefreshKind>, 10> TOPICS;

    explicit CanvasController(OstrealApp& application) : app(application) {}
    ~CanvasController();
    CanvasController(const CanvasController&) = delete;
    CanvasController& operator=(const CanvasController&) = delete;

    // Subscribes one handler per topic once; later calls return the same tokens.
    std::vector<int> bind_domain_events();
    void schedule(RefreshKind kind);
    void flush();
    void unbind();
    // Unbinds, cancels a pending flush and forgets what was pending; safe to call twice.
    void shutdown();

    bool flush_pending() const { return _after_id.has_value(); }

    OstrealApp& app;

private:
    std::vector<int> _tokens;
    EventBus* bus_ = nullptr;
    std::set<RefreshKind> _pending;
    std::optional<CallbackId> _after_id;
};

}  // namespace quorrin
