// The pan tool: the press marks the window position, each drag scrolls the canvas by the
// pointer's travel since the mark, the release redraws. It pans read-only documents too.
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class PanTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult drag(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override;
    void read_only_press(const PointerEvent& event) override { press(event); }
    void read_only_drag(const PointerEvent& event) override { drag(event); }
    void read_only_release(const PointerEvent& event) override { release(event); }
};

}  // namespace quorrin
