// Tools that pick points on the image for a measurement or a correction: the ruler (the two
// calibration points, then the calibration dialog), the angle (vertex and two arm ends) and
// the perspective correction (four corners). Their points live in the document's
// calibration, the tool state service's angle and perspective points, and the application's
// `_ruler_previous_calibration`.
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class RulerTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult drag(const PointerEvent& event) override;
    // Beyond 5 pixels the calibration dialog takes the length; a shorter line puts the earlier
    // calibration back.
    EventResult release(const PointerEvent& event) override;
    // A ruler line whose length no calibration was made from is unfinished input: the
    // calibration from before its press comes back, and the line goes with the next redraw.
    void cancel() override;
};

class AngleTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    // The arms drawn so far, the one to the pointer dashed, with the live angle.
    void hover(const Hover& hover) override;
};

class PerspectiveTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    // From the corners picked so far to the pointer, beneath the crosshair.
    void hover_guides(const Hover& hover) override;
};

}  // namespace quorrin
