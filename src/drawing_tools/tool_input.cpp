/*
 * Gives the tools access to their unfinished input by forwarding the accessors to the
 * ToolStateService, keeping no copy here. Lists and optional points come back as references that
 * callers can change in place; stages and flags come back by value and change through their
 * setters. The setters store the value and trigger no redraw, so a tool calls draw_overlay itself
 * when the canvas should follow.
 */
#include "drawing_tools/tool_input.h"

#include <utility>

#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"

namespace quorrin {

namespace {
// int(value), with nothing giving 0.
int stage_of(const Json& value) {
    // Null is caught first, so clearing a stage with it gives 0 rather than reaching to_int.
    return value.is_null() ? 0 : static_cast<int>(to_int(value));
}
}  // namespace

// Asked for anew on each access rather than cached in this class.
ToolStateService& ToolInputMixin::tool_state() { return self()._ensure_tool_state_service(); }

PointList& ToolInputMixin::current_points() { return tool_state().points; }
// The list is taken by value and moved in, so a temporary is not copied. The same list object is
// assigned to, so a reference obtained from current_points() shows the new contents.
void ToolInputMixin::set_current_points(PointList value) { tool_state().points = std::move(value); }

PointList& ToolInputMixin::freehand_points() { return tool_state().freehand_points; }
void ToolInputMixin::set_freehand_points(PointList value) {
    tool_state().freehand_points = std::move(value);
}

std::vector<PointList>& ToolInputMixin::contour_segments() { return tool_state().contour_segments; }
void ToolInputMixin::set_contour_segments(std::vector<PointList> value) {
    tool_state().contour_segments = std::move(value);
}

std::optional<cv::Point2d>& ToolInputMixin::contour_start() { return tool_state().contour_start; }
void ToolInputMixin::set_contour_start(std::optional<cv::Point2d> value) {
    tool_state().contour_start = value;
}

std::optional<cv::Point2d>& ToolInputMixin::contour_end() { return tool_state().contour_end; }
void ToolInputMixin::set_contour_end(std::optional<cv::Point2d> value) {
    tool_state().contour_end = value;
}

PointList& ToolInputMixin::perspective_pts() { return tool_state().perspective_points; }
void ToolInputMixin::set_perspective_pts(PointList value) {
    tool_state().perspective_points = std::move(value);
}

PointList& ToolInputMixin::angle_pts() { return tool_state().angle_points; }
void ToolInputMixin::set_angle_pts(PointList value) { tool_state().angle_points = std::move(value); }

int ToolInputMixin::three_point_stage() { return tool_state().three_point_stage; }
void ToolInputMixin::set_three_point_stage(const Json& value) {
    tool_state().three_point_stage = stage_of(value);
}

int ToolInputMixin::rectangle_stage() { return tool_state().rectangle_stage; }
void ToolInputMixin::set_rectangle_stage(const Json& value) {
    tool_state().rectangle_stage = stage_of(value);
}

std::optional<cv::Point2d>& ToolInputMixin::rectangle_start() { return tool_state().rectangle_start; }
// Storing nullopt forgets the start; RectangleTool::drag then passes until a press sets a new one.
void ToolInputMixin::set_rectangle_start(std::optional<cv::Point2d> value) {
    tool_state().rectangle_start = value;
}

std::optional<cv::Point2d>& ToolInputMixin::rectangle_base_end() {
    return tool_state().rectangle_base_end;
}
void ToolInputMixin::set_rectangle_base_end(std::optional<cv::Point2d> value) {
    tool_state().rectangle_base_end = value;
}

bool ToolInputMixin::rectangle_rotated() { return tool_state().rectangle_rotated; }
// Json lets callers pass a plain flag such as event.control(); truthy reduces other kinds of value
// to one.
void ToolInputMixin::set_rectangle_rotated(const Json& value) {
    tool_state().rectangle_rotated = truthy(value);
}

bool ToolInputMixin::drawing_freehand() { return tool_state().drawing_freehand; }
void ToolInputMixin::set_drawing_freehand(const Json& value) {
    tool_state().drawing_freehand = truthy(value);
}

}  // namespace quorrin
