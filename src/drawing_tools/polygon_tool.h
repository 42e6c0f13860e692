// The polygon tool: clicked points (grid snap, vertex snap, auto-close), freehand strokes
// while the grid is shown, straight runs of an open contour, vertices grabbed while no point
// is clicked; the right click commits, the hover shows the rubber band and live distance.
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class VertexDrag;

class PolygonTool final : public ToolHandler {
public:
    PolygonTool(OstrealApp& application, VertexDrag& vertex_drag)
        : ToolHandler(application), vertex_drag_(vertex_drag) {}

    EventResult press(const PointerEvent& event) override;
    EventResult stroke_drag(const PointerEvent& event) override;
    EventResult stroke_release(const PointerEvent& event) override;
    void vertex_clicked(ShapeIndex shape_index, cv::Point2d stored_point) override;
    EventResult right_click(const PointerEvent& event) override;
    void hover(const Hover& hover) override;

private:
    VertexDrag& vertex_drag_;
};

}  // namespace quorrin
