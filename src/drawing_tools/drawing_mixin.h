// The drawing-tool facets of the application object, in lookup order, with the tools'
// unfinished input, the pointer gesture state and the handler of every drawing tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "drawing_tools/boolean_tools.h"
#include "drawing_tools/curve_tools.h"
#include "drawing_tools/detection_tools.h"
#include "drawing_tools/drawing_canvas_view.h"
#include "drawing_tools/measurement_tools.h"
#include "drawing_tools/tool_input.h"
#include "drawing_tools/tool_table.h"

namespace quorrin {

class EventBus;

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
                     public MeasurementToolsMixin,
                     public ToolInputMixin {
public:
    // Screen-pixel radius of vertex hit tests.
    static constexpr double VERTEX_HIT_RADIUS_PX = 7.0;

    // The handler of every drawing tool, which the pointer router dispatches through; built
    // on first use.
    ToolTable& tool_handlers();
    // Every tool handler drops the unfinished input it keeps outside the tool state service.
    void _cancel_tool_handlers();

    // Document commands, replacements and resets counted from the first call on. A gesture
    // that changes shapes without a command (in place, or by previews) keeps the count of its
    // press: a different count at a later step means the shape list under it is no longer the
    // one it started on (undo, a load, a workspace switch).
    std::uint64_t _shape_list_revision();
    // Replacements and resets of the whole document alone, counted the same way.
    std::uint64_t _document_replacement_count();

    PointerGesture gesture;

private:
    struct ShapeListWatch {
        EventBus* bus = nullptr;  // the application's, which outlives its facets' members
        int token = 0;
        std::uint64_t revision = 0;
        std::uint64_t replacements = 0;
        ShapeListWatch() = default;
        ShapeListWatch(const ShapeListWatch&) = delete;
        ShapeListWatch& operator=(const ShapeListWatch&) = delete;
        ~ShapeListWatch();
    };
    ShapeListWatch& watch_shape_list();

    std::unique_ptr<ToolTable> tool_handlers_;
    ShapeListWatch shape_list_watch_;
};

}  // namespace quorrin
