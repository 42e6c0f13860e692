// The magic wand and the eraser: both act on the release, and their hover says what a release
// would do (the wand's outline preview, the eraser's cursor).
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class MagicWandTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult release(const PointerEvent& event) override;
    void hover(const Hover& hover) override;
};

class EraserTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult release(const PointerEvent& event) override;
    // Inside the image: "dot" over a vertex, "X_cursor" over a shape, "arrow" elsewhere.
    void hover_guides(const Hover& hover) override;
};

}  // namespace quorrin
