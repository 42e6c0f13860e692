#include "drawing_tools/drawing_mixin.h"

#include "app/ostreal_app.h"

namespace quorrin {

ToolTable& DrawingMixin::tool_handlers() {
    if (!tool_handlers_) tool_handlers_ = std::make_unique<ToolTable>(static_cast<OstrealApp&>(*this));
    return *tool_handlers_;
}

}  // namespace quorrin
