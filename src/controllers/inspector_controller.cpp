#include "controllers/inspector_controller.h"

#include "annotation_core/document/layer_ordering.h"
#include "app/ostreal_app.h"

namespace quorrin {

bool InspectorController::focus(std::optional<ShapeIndex> index, bool sync_tree, bool redraw) {
    if (!index || *index < 0 || *index >= static_cast<ShapeIndex>(app_.polygons().size())) {
        return false;
    }
    app_._ensure_selection_service().focus(*index);
    // Selecting the row is not the user's choice: no selection handler runs.
    if (sync_tree) app_.select_tree_rows({shape_row_id(*index)});
    app_._update_inspector_for_polygon(*index);
    if (redraw) app_.draw_overlay();
    return true;
}

void InspectorController::clear(bool redraw) {
    app_._ensure_selection_service().clear();
    app_._enable_inspector(false);
    if (redraw) app_.draw_overlay();
}

std::optional<ShapeIndex> InspectorController::handle_tree_selection() {
    app_.set_is_editing_polygon(false);
    app_.set_edit_overlay_points({});
    const std::vector<std::string> row_ids = app_._selected_tree_rows();
    if (row_ids.empty()) {
        clear(false);
        return std::nullopt;
    }
    const std::optional<TreeRowId> row = parse_tree_row(row_ids.front());
    if (!row || row->is_group) {
        clear(true);
        return std::nullopt;
    }
    // A stale row (focus refused) leaves the selection as it was.
    if (!focus(row->index, false, false)) return std::nullopt;
    // The other selected shape rows join the selection, so that a rebuild, which selects the
    // service's shapes, keeps them on their shapes.
    std::vector<ShapeIndex> indices;
    const auto count = static_cast<ShapeIndex>(app_.polygons().size());
    for (const std::string& id : row_ids) {
        const std::optional<TreeRowId> other = parse_tree_row(id);
        if (other && !other->is_group && other->index >= 0 && other->index < count) {
            indices.push_back(other->index);
        }
    }
    if (indices.size() > 1) {
        SelectionService& selection = app_._ensure_selection_service();
        selection.selected = std::move(indices);
        selection._publish();
    }
    app_.draw_overlay();
    return row->index;
}

}  // namespace quorrin
