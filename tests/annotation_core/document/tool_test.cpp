// The conversion between tools and their stored identifiers.
#include "annotation_core/document/tool.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "annotation_core/document/tool_state_service.h"

namespace quorrin {
namespace {

// Two tools sharing an identifier would fail here, because the name can lead back to only one of
// them. The comparison with the full set also means that a tool added to all_tools must be added
// to this list.
TEST(ToolNames, EveryToolRoundTripsThroughItsOwnIdentifier) {
    std::set<std::string> names;
    for (Tool tool : all_tools()) {
        const std::string name(tool_name(tool));
        SCOPED_TRACE(name);
        EXPECT_EQ(tool_from_name(name), tool);
        names.insert(name);
    }
    // The eighteen identifiers settings, events and the toolbar store.
    EXPECT_EQ(names, (std::set<std::string>{"polygon", "select", "magic_wand", "eraser", "pan",
                                            "ruler", "angle", "merge_tool", "subtract_tool",
                                            "split_tool", "circle", "ellipse", "rectangle",
                                            "bspline", "three_point_curve", "transform",
                                            "node_editor", "perspective"}));
}

TEST(ToolNames, UnknownIdentifiersNameNoTool) {
    // Names must match exactly: a capital letter, a trailing space or a shortened form such as
    // "merge" for "merge_tool" finds no tool. The contour check by name answers false for them and
    // does not throw.
    for (const char* name : {"", "Polygon", "polygon ", "merge", "wand", "none"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(tool_from_name(name).has_value());
        EXPECT_FALSE(is_contour_tool(std::string_view(name)));
    }
}

TEST(ToolNames, ContourToolsByTool) {
    for (Tool tool : all_tools()) {
        SCOPED_TRACE(std::string(tool_name(tool)));
        // The expected answer is spelled out from three tools, and the overloads taking a tool and
        // taking its name must both agree with it.
        const bool contour =
            tool == Tool::polygon || tool == Tool::bspline || tool == Tool::three_point_curve;
        EXPECT_EQ(is_contour_tool(tool), contour);
        EXPECT_EQ(is_contour_tool(tool_name(tool)), contour);
    }
}

}  // namespace
}  // namespace quorrin
