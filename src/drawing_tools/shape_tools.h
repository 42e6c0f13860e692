// The rectangle, circle and ellipse tools: shapes of their own type with exact geometry,
// dragged on the canvas and stored on release (a rotated rectangle on the press that sets its
// depth). The pending rectangle lives in the tool state service, the centre of a circle or
// ellipse in the application's `shape_center`.
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

// Dragged diagonal, or with Ctrl at the press the base edge and then a press at the depth.
class RectangleTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult drag(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override;
    // Forgets the pending rectangle only.
    EventResult right_click(const PointerEvent& event) override;
    // At the depth step: the rectangle through the pointer with its calibrated size.
    void hover(const Hover& hover) override;
    // Four corners as an outline.
    void draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const override;
};

// A circle or an axis-aligned ellipse dragged from its centre.
class RoundShapeTool : public ToolHandler {
public:
    RoundShapeTool(OstrealApp& application, bool circle)
        : ToolHandler(application), circle_(circle) {}

    EventResult press(const PointerEvent& event) override;
    EventResult drag(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override;
    // The sampled outline as an oval with a handle at each axis end.
    void draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const override;

private:
    bool circle_;
};

class CircleTool final : public RoundShapeTool {
public:
    explicit CircleTool(OstrealApp& application) : RoundShapeTool(application, true) {}
};

class EllipseTool final : public RoundShapeTool {
public:
    explicit EllipseTool(OstrealApp& application) : RoundShapeTool(application, false) {}
};

}  // namespace quorrin
