// The two tools that add curve runs to the open contour: the B-spline tool (clicked control
// points, committed by a right click) and the three-point curve tool (press at the start,
// drag to the end, then press at the curve point).
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class BsplineTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult right_click(const PointerEvent& event) override;
    // The sampled curve, the dashed control polygon and the control points.
    void draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const override;
};

class ThreePointCurveTool final : public ToolHandler {
public:
    using ToolHandler::ToolHandler;

    EventResult press(const PointerEvent& event) override;
    EventResult drag(const PointerEvent& event) override;
    EventResult release(const PointerEvent& event) override;
    EventResult right_click(const PointerEvent& event) override;
    // Awaiting the curve point: the curve through the pointer.
    void hover(const Hover& hover) override;
    // The start-to-end line dashed once both ends are set.
    void draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const override;
};

}  // namespace quorrin
