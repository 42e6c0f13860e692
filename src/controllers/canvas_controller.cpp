#include "controllers/canvas_controller.h"

#include <string>

#include "annotation_core/document/document_records.h"
#include "annotation_core/document/event_bus.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"

namespace quorrin {

const std::array<std::pair<std::string_view, CanvasController::RefreshKind>, 10>
    CanvasController::TOPICS = {{
        {"tool.changed", RefreshKind::tool},
        {"tool.cancelled", RefreshKind::tool},
        {"selection.changed", RefreshKind::selection},
        {"document.changed", RefreshKind::document},
        {"document.replaced", RefreshKind::document},
        {"document.shapes_removed", RefreshKind::document},
        {"workspace.opened", RefreshKind::workspace},
        {"workspace.closed", RefreshKind::workspace},
        {"workspace.item_changed", RefreshKind::workspace},
        {"workspace.metadata_changed", RefreshKind::workspace},
    }};

namespace {

// Choosing the active class changes nothing the layers tree, the panels or the canvas show;
// only the title follows, should the choice have marked the document unsaved.
bool class_choice(const DomainEvent& event) {
    if (event.name != "document.changed") return false;
    const Json& action = member(event.payload, "action");
    return action.is_string() && action.get_ref<const std::string&>() == "set_active_class";
}

}  // namespace

CanvasController::~CanvasController() { unbind(); }

std::vector<int> CanvasController::bind_domain_events() {
    if (!_tokens.empty()) return _tokens;
    bus_ = &app._ensure_event_bus();
    for (const auto& [topic, kind] : TOPICS) {
        const RefreshKind refresh = kind;
        _tokens.push_back(bus_->subscribe(std::string(topic), [this, refresh](const DomainEvent& event) {
            if (class_choice(event)) {
                app.update_window_title();
            } else {
                schedule(refresh);
            }
        }));
    }
    return _tokens;
}

void CanvasController::schedule(RefreshKind kind) {
    _pending.insert(kind);
    if (!_after_id) _after_id = app.scheduler().after_idle([this] { flush(); });
}

void CanvasController::flush() {
    // Emptied first: events the refreshes publish schedule a new flush instead of being lost.
    const std::set<RefreshKind> kinds = std::move(_pending);
    _pending.clear();
    _after_id.reset();
    const auto has = [&kinds](RefreshKind kind) { return kinds.count(kind) > 0; };
    if (has(RefreshKind::tool)) app.update_tool_buttons();
    if (has(RefreshKind::document)) {
        app._apply_document_access_mode();
        app.update_polygon_listbox();
        app.update_window_title();
    }
    if (has(RefreshKind::workspace)) app._update_workspace_ui();
    // The node summary counts nodes of the primary shape, which loads, undo and selection
    // changes replace without a node gesture.
    if (has(RefreshKind::document) || has(RefreshKind::selection)) {
        app._ensure_controllers().transform.refresh_node_panel();
    }
    if (has(RefreshKind::tool) || has(RefreshKind::document) || has(RefreshKind::selection)) {
        app.draw_overlay();
    }
}

void CanvasController::unbind() {
    if (bus_) {
        for (int token : _tokens) bus_->unsubscribe(token);
    }
    _tokens.clear();
}

void CanvasController::shutdown() {
    unbind();
    if (_after_id) {
        app.scheduler().cancel(*_after_id);  // false when it already ran: nothing to undo
        _after_id.reset();
    }
    _pending.clear();
}

}  // namespace quorrin
