// The drawing-tool facets of the application object, in lookup order, with the pointer
// gesture state and the handler of every drawing tool.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <opencv2/core/types.hpp>

#include "annotation_core/document_records.h"
#include "drawing_tools/boolean_tools.h"
#include "drawing_tools/curve_tools.h"
#include "drawing_tools/detection_tools.h"
#include "drawing_tools/drawing_canvas_view.h"
#include "drawing_tools/measurement_tools.h"
#include "drawing_tools/tool_table.h"

namespace quorrin {

// A vertex of the shape list: (shape index, point index).
using VertexRef = std::pair<ShapeIndex, std::size_t>;

// The pointer gesture between a left press and its release.
struct PointerGesture {
    std::optional<cv::Point2d> mouse_down_xy;  // window pixels of the last left press
    std::optional<VertexRef> _start_drag_candidate;  // a vertex pressed on, not yet dragged
    std::optional<VertexRef> dragging_vertex;
    bool double_click_handled = false;  // makes the next release do nothing
};

class DrawingMixin : public BooleanToolsMixin,
                     public DetectionToolsMixin,
                     public CurveToolsMixin,
                     public DrawingCanvasViewMixin,
                     public MeasurementToolsMixin {
public:
    // Screen-pixel radius of vertex hit tests.
    static constexpr double VERTEX_HIT_RADIUS_PX = 7.0;

    // The handler of every drawing tool, which the pointer router dispatches through; built
    // on first use.
    ToolTable& tool_handlers();
    // Every tool handler drops the unfinished input it keeps outside the tool state service.
    void _cancel_tool_handlers();

    PointerGesture gesture;

private:
    std::unique_ptr<ToolTable> tool_handlers_;
};

}  // namespace quorrin
