/*
 * Pairs each tool with its stored identifier in one constant table and answers both directions of
 * the conversion from it. Tool to name is an index into the table and name to tool a linear
 * search, so the table must follow the enumeration's order, which a compile-time check enforces.
 * The list of all tools is derived from the same table.
 */
#include "annotation_core/document/tool.h"

#include <algorithm>

namespace quorrin {
namespace {

struct ToolEntry {
    Tool tool;
    std::string_view name;
};

// In declaration order, so a tool's entry sits at its index.
constexpr std::array<ToolEntry, TOOL_COUNT> TOOLS = {{
    {Tool::polygon, "polygon"},
    {Tool::select, "select"},
    {Tool::magic_wand, "magic_wand"},
    {Tool::eraser, "eraser"},
    {Tool::pan, "pan"},
    {Tool::ruler, "ruler"},
    {Tool::angle, "angle"},
    {Tool::merge_tool, "merge_tool"},
    {Tool::subtract_tool, "subtract_tool"},
    {Tool::split_tool, "split_tool"},
    {Tool::circle, "circle"},
    {Tool::ellipse, "ellipse"},
    {Tool::rectangle, "rectangle"},
    {Tool::bspline, "bspline"},
    {Tool::three_point_curve, "three_point_curve"},
    {Tool::transform, "transform"},
    {Tool::node_editor, "node_editor"},
    {Tool::perspective, "perspective"},
}};

// Compares each entry's enumerator value with its position. A forgotten entry leaves a zero-valued
// tool at the end, whose index 0 differs from its position, so that stops the build too.
constexpr bool entries_in_order() {
    for (std::size_t i = 0; i < TOOLS.size(); ++i) {
        if (tool_index(TOOLS[i].tool) != i) return false;
    }
    return true;
}
static_assert(entries_in_order(), "the tool table lists the tools in declaration order");

constexpr std::array<Tool, TOOL_COUNT> ALL_TOOLS = [] {
    std::array<Tool, TOOL_COUNT> tools{};
    for (std::size_t i = 0; i < TOOLS.size(); ++i) tools[i] = TOOLS[i].tool;
    return tools;
}();

}  // namespace

const std::array<Tool, TOOL_COUNT>& all_tools() { return ALL_TOOLS; }

std::string_view tool_name(Tool tool) { return TOOLS[tool_index(tool)].name; }

std::optional<Tool> tool_from_name(std::string_view name) {
    const auto entry = std::find_if(TOOLS.begin(), TOOLS.end(),
                                    [name](const ToolEntry& e) { return e.name == name; });
    if (entry == TOOLS.end()) return std::nullopt;
    return entry->tool;
}

}  // namespace quorrin
