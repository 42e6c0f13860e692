// The select tool: a press selects the shape under it (also on a read-only document), or
// grabs a vertex whose release without a drag selects that vertex's shape.
#pragma once

#include "drawing_tools/tool_handler.h"

namespace quorrin {

class VertexDrag;

class SelectTool final : public ToolHandler {
public:
    SelectTool(OstrealApp& application, VertexDrag& vertex_drag)
        : ToolHandler(application), vertex_drag_(vertex_drag) {}

    EventResult press(const PointerEvent& event) override;
    void vertex_clicked(ShapeIndex shape_index, cv::Point2d stored_point) override;
    void read_only_press(const PointerEvent& event) override;

private:
    VertexDrag& vertex_drag_;
};

}  // namespace quorrin
