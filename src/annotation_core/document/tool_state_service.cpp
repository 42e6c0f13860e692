/*
 * Holds the active tool's identifier together with the half-finished input of the drawing tools,
 * and tells the notifier when the tool changes or is cancelled. The clearing is layered:
 * activation drops the per-tool input and perhaps the contour, while a full reset drops these and
 * the freehand and editing state as well.
 */
#include "annotation_core/document/tool_state_service.h"

#include <algorithm>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

bool is_contour_tool(Tool tool) {
    return std::find(CONTOUR_TOOLS.begin(), CONTOUR_TOOLS.end(), tool) != CONTOUR_TOOLS.end();
}

// An identifier no tool has is no contour tool, so a switch to or from it never keeps the contour.
bool is_contour_tool(std::string_view tool) {
    const std::optional<Tool> known = tool_from_name(tool);
    return known && is_contour_tool(*known);
}

ToolStateService::ToolStateService(std::string default_tool, Notifier notifier)
    : active_tool(std::move(default_tool)), notifier_(std::move(notifier)) {
    reset_transient();
}

// Without a notifier each publication is silently dropped; the state changes happen all the same.
void ToolStateService::emit(const std::string& topic, Json payload) const {
    if (notifier_) notifier_(topic, std::move(payload));
}

// Leaves the freehand points, the overlay points and the two flags alone; these survive an
// activation.
void ToolStateService::clear_tool_input() {
    points.clear();
    perspective_points.clear();
    angle_points.clear();
    three_point_stage = 0;
    rectangle_stage = 0;
    rectangle_start.reset();
    rectangle_base_end.reset();
    rectangle_rotated = false;
}

void ToolStateService::clear_contour() {
    contour_segments.clear();
    contour_start.reset();
    contour_end.reset();
}

void ToolStateService::reset_transient() {
    clear_tool_input();
    clear_contour();
    freehand_points.clear();
    edit_overlay_points.clear();
    drawing_freehand = false;
    editing_shape = false;
}

// The identifier is stored unchecked; with an unknown one tool() returns nothing.
std::string ToolStateService::activate(const std::string& tool_name, bool preserve_contour) {
    std::string previous = active_tool;
    active_tool = tool_name;
    clear_tool_input();
    if (!preserve_contour) clear_contour();
    emit("tool.changed",
         {{"tool", active_tool}, {"previous", previous}, {"preserve_contour", preserve_contour}});
    return previous;
}

void ToolStateService::cancel() {
    reset_transient();
    emit("tool.cancelled", {{"tool", active_tool}});
}

cv::Point2d ToolStateService::add_point(const Json& point) {
    if (!point.is_array() || point.size() < 2) {
        throw ValueError("A point needs an x and a y coordinate.");
    }
    // Both coordinates are converted before the append, so a failed conversion leaves the points
    // as they were.
    cv::Point2d added(to_float(point[0]), to_float(point[1]));
    points.push_back(added);
    return added;
}

// Ask this before activate(), since it compares the tool still active with the next one.
bool ToolStateService::can_preserve_contour(const std::string& next_tool) const {
    const bool started = !contour_segments.empty() || contour_start.has_value();
    return started && is_contour_tool(active_tool) && is_contour_tool(next_tool);
}

}  // namespace quorrin
