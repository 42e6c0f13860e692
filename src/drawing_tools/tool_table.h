// The one table of drawing-tool handlers: a handler for every tool, and the vertex drag the
// select and polygon tools start and every tool carries on.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "annotation_core/document/tool.h"

namespace quorrin {

class OstrealApp;
class ToolHandler;
class VertexDrag;

class ToolTable {
public:
    explicit ToolTable(OstrealApp& app);
    ~ToolTable();
    ToolTable(const ToolTable&) = delete;
    ToolTable& operator=(const ToolTable&) = delete;

    ToolHandler& handler(Tool tool) const { return *handlers_[tool_index(tool)]; }
    // The handler of the tool stored as `tool_name`; null for a name no tool has.
    ToolHandler* find(std::string_view tool_name) const;
    VertexDrag& vertex_drag() const { return *vertex_drag_; }

private:
    std::unique_ptr<VertexDrag> vertex_drag_;
    std::array<std::unique_ptr<ToolHandler>, TOOL_COUNT> handlers_;
};

}  // namespace quorrin
