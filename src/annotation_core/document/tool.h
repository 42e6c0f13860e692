// The drawing tools, and the one conversion between a tool and the identifier it is stored
// under (settings, the tool state, domain events and the toolbar keep the identifiers).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorrin {

enum class Tool {
    polygon,
    select,
    magic_wand,
    eraser,
    pan,
    ruler,
    angle,
    merge_tool,
    subtract_tool,
    split_tool,
    circle,
    ellipse,
    rectangle,
    bspline,
    three_point_curve,
    transform,
    node_editor,
    perspective,
};

inline constexpr std::size_t TOOL_COUNT = 18;

// Every tool, in declaration order.
const std::array<Tool, TOOL_COUNT>& all_tools();
// The position of `tool` in all_tools(), for tables indexed by tool.
constexpr std::size_t tool_index(Tool tool) { return static_cast<std::size_t>(tool); }

// The stored identifier of `tool`: its enumerator's name ("polygon", "merge_tool", ...).
std::string_view tool_name(Tool tool);
// The tool stored as `name` (exact, case-sensitive); nothing for a name no tool has.
std::optional<Tool> tool_from_name(std::string_view name);

}  // namespace quorrin
