#include "drawing_tools/drawing_mixin.h"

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

}  // namespace quorrin
