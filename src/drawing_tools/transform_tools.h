// The Transform tool and the Node Editor on the canvas: their gestures go to the transform
// controller; the Node Editor's double click inserts a node instead of a vertex.
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class TransformTool : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult drag(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override;
};

class NodeEditorTool final : public TransformTool {
public:
    using TransformTool::TransformTool;

    EventResult double_click(const PointerEvent& event) override;
};

}  // namespace quorrin
