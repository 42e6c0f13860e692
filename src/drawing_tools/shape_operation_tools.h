// The Boolean merge and subtract tools and the split tool: they act on their presses and on
// the right click, and their releases do nothing.
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class MergeTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override { return EventResult::claim; }
    EventResult right_click(const PointerEvent& event) override;
};

class SubtractTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override { return EventResult::claim; }
    EventResult right_click(const PointerEvent& event) override;
};

// Selects the shape to cut first, then places the points of the cutting line (blue).
class SplitTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override { return EventResult::claim; }
    EventResult right_click(const PointerEvent& event) override;
    void draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const override;
};

}  // namespace quorrin
