/*
 * Builds one handler object for each tool that all_tools() lists and finds it again by enum value
 * or by name. The constructor creates the vertex drag first, then fills the slots through
 * make_handler at each tool's tool_index. The polygon and select handlers are given that same
 * vertex drag by reference, so a drag either one starts lives in the table, where the pointer
 * router carries it on through vertex_drag().
 */
#include "drawing_tools/tool_table.h"

#include "drawing_tools/curve_run_tools.h"
#include "drawing_tools/pan_tool.h"
#include "drawing_tools/point_pick_tools.h"
#include "drawing_tools/polygon_tool.h"
#include "drawing_tools/region_tools.h"
#include "drawing_tools/select_tool.h"
#include "drawing_tools/shape_operation_tools.h"
#include "drawing_tools/shape_tools.h"
#include "drawing_tools/transform_tools.h"
#include "drawing_tools/vertex_drag.h"

namespace quorrin {
namespace {

// The one registration of each tool's handler; a tool added to the enum without a handler
// here does not compile without a warning.
std::unique_ptr<ToolHandler> make_handler(Tool tool, OstrealApp& app, VertexDrag& vertex_drag) {
    switch (tool) {
        case Tool::polygon: return std::make_unique<PolygonTool>(app, vertex_drag);
        case Tool::select: return std::make_unique<SelectTool>(app, vertex_drag);
        case Tool::magic_wand: return std::make_unique<MagicWandTool>(app);
        case Tool::eraser: return std::make_unique<EraserTool>(app);
        case Tool::pan: return std::make_unique<PanTool>(app);
        case Tool::ruler: return std::make_unique<RulerTool>(app);
        case Tool::angle: return std::make_unique<AngleTool>(app);
        case Tool::merge_tool: return std::make_unique<MergeTool>(app);
        case Tool::subtract_tool: return std::make_unique<SubtractTool>(app);
        case Tool::split_tool: return std::make_unique<SplitTool>(app);
        case Tool::circle: return std::make_unique<CircleTool>(app);
        case Tool::ellipse: return std::make_unique<EllipseTool>(app);
        case Tool::rectangle: return std::make_unique<RectangleTool>(app);
        case Tool::bspline: return std::make_unique<BsplineTool>(app);
        case Tool::three_point_curve: return std::make_unique<ThreePointCurveTool>(app);
        case Tool::transform: return std::make_unique<TransformTool>(app);
        case Tool::node_editor: return std::make_unique<NodeEditorTool>(app);
        case Tool::perspective: return std::make_unique<PerspectiveTool>(app);
    }
    // A null from here would sit in the tool's slot: find() hands it on as null, but handler()
    // dereferences it, so each tool in all_tools() needs a case above.
    return nullptr;
}

}  // namespace

ToolTable::ToolTable(OstrealApp& app) : vertex_drag_(std::make_unique<VertexDrag>(app)) {
    for (Tool tool : all_tools()) {
        handlers_[tool_index(tool)] = make_handler(tool, app, *vertex_drag_);
    }
}

// Defined here because the header only forward-declares ToolHandler and VertexDrag, and unique_ptr
// needs the complete types to delete them. Members go in reverse order of declaration, so the
// handlers are destroyed before the vertex drag they were given.
ToolTable::~ToolTable() = default;

// The table keeps ownership; the pointer is good only while the table lives.
ToolHandler* ToolTable::find(std::string_view tool_name) const {
    const std::optional<Tool> tool = tool_from_name(tool_name);
    return tool ? handlers_[tool_index(*tool)].get() : nullptr;
}

}  // namespace quorrin
