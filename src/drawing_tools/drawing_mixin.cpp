/*
 * Creates the tool table on first use and keeps two counters, fed by one event bus subscription,
 * by which a gesture can tell that the shape list changed under it.
 */
#include "drawing_tools/drawing_mixin.h"

#include "annotation_core/document/event_bus.h"
#include "app/ostreal_app.h"
#include "drawing_tools/tool_handler.h"

namespace quorrin {

ToolTable& DrawingMixin::tool_handlers() {
    if (!tool_handlers_) {
        tool_handlers_ = std::make_unique<ToolTable>(static_cast<OstrealApp&>(*this));
    }
    return *tool_handlers_;
}

void DrawingMixin::_cancel_tool_handlers() {
    const ToolTable& table = tool_handlers();
    for (Tool tool : all_tools()) table.handler(tool).cancel();
}

DrawingMixin::ShapeListWatch::~ShapeListWatch() {
    // The bus is null when no count was ever asked for, so there is nothing to unsubscribe.
    if (bus) bus->unsubscribe(token);
}

DrawingMixin::ShapeListWatch& DrawingMixin::watch_shape_list() {
    ShapeListWatch& watch = shape_list_watch_;
    if (watch.bus) return watch;
    watch.bus = &static_cast<OstrealApp&>(*this)._ensure_event_bus();
    // The callback holds the watch by reference, so the watch must stay in place until its
    // destructor unsubscribes. A replacement or reset raises both counters, a command only the
    // revision.
    watch.token = watch.bus->subscribe("*", [&watch](const DomainEvent& event) {
        const bool replaced = event.name == "document.replaced" || event.name == "document.reset";
        if (replaced || event.name == "document.command") ++watch.revision;
        if (replaced) ++watch.replacements;
    });
    return watch;
}

std::uint64_t DrawingMixin::_shape_list_revision() { return watch_shape_list().revision; }

std::uint64_t DrawingMixin::_document_replacement_count() {
    return watch_shape_list().replacements;
}

}  // namespace quorrin
