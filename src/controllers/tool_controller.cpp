/*
 * Changes the active tool while keeping the rest of the editing state consistent with it. A switch
 * first checks image and access, then rescues or drops unfinished input, and finally adjusts
 * selection and cursor. The tool state and the selections live in services of the application, so
 * the order of these steps matters.
 */
#include "controllers/tool_controller.h"

#include <optional>

#include "annotation_core/document/access_mode.h"
#include "annotation_core/document/tool.h"
#include "annotation_core/document/tool_state_service.h"
#include "ports/prompts.h"
#include "app/ostreal_app.h"

namespace quorrin {

const std::map<std::string, std::string> ToolController::CURSORS = {
    {"magic_wand", "crosshair"}, {"pan", "fleur"},         {"eraser", "arrow"},
    {"ruler", "crosshair"},      {"select", "arrow"},      {"transform", "fleur"},
    {"node_editor", "crosshair"}, {"rectangle", "crosshair"},
};

std::string ToolController::activate(const std::string& tool_name) {
    const std::string previous = app_.current_tool();
    if (app_.image.empty() || app_.cv_image.empty()) return previous;
    const std::optional<Tool> next = tool_from_name(tool_name);
    // An identifier no tool has is refused with the editing tools.
    if (!app_.allows(next ? tool_access(*next) : AccessRule::editing)) {
        app_.prompts().show_warning(
            "Read-Only Document",
            "Editing tools are disabled because this file contains unsupported fields.");
        return previous;
    }
    ToolStateService& tools = app_._ensure_tool_state_service();
    const bool to_curve_run = next == Tool::bspline || next == Tool::three_point_curve;
    // Points placed with the polygon tool can continue as a curve, but only while no contour
    // segments exist yet. They are converted before the next line asks whether the contour can be
    // kept.
    if (tools.tool() == Tool::polygon && to_curve_run && !tools.points.empty() &&
        tools.contour_segments.empty()) {
        app_._adopt_polygon_points_as_contour();
    }
    // Asked before the handlers are cancelled and the tool changes, because the answer depends on
    // the state the previous tool left.
    const bool preserve = tools.can_preserve_contour(tool_name);
    app_._cancel_tool_handlers();
    tools.activate(tool_name, preserve);
    SelectionService& selection = app_._ensure_selection_service();
    selection.boolean_order.clear();
    // Transform and the node editor work on what is already selected, so they keep it; Transform
    // drops just the selected nodes.
    if (next != Tool::transform && next != Tool::node_editor) {
        selection.clear();
    } else {
        app_._ensure_transform_runtime();
        if (next == Tool::transform) app_.clear_node_selection();
    }
    if (app_.canvas) {
        const auto cursor = CURSORS.find(tool_name);
        app_.canvas->set_cursor(cursor != CURSORS.end() ? cursor->second : "arrow");
    }
    return previous;
}

void ToolController::cancel() {
    // Handlers go first, while the tool state they belong to is still there.
    app_._cancel_tool_handlers();
    app_._ensure_tool_state_service().cancel();
    app_._ensure_selection_service().clear_all();
    app_._destroy_toggle_window();
    app_.draw_overlay();
}

}  // namespace quorrin
