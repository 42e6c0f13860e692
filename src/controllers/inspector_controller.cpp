#include "controllers/inspector_controller.h"

#include <QSignalBlocker>
#include <QTreeWidget>

#include "app/ostreal_app.h"
#include "ui_components/side_panel_ordering.h"
#include "ui_components/side_panel_widgets.h"

namespace quorrin {

bool InspectorController::focus(std::optional<ShapeIndex> index, bool sync_tree, bool redraw) {
    if (!index || *index < 0 || *index >= static_cast<ShapeIndex>(app_.polygons().size())) {
        return false;
    }
    app_._ensure_selection_service().focus(*index);
    if (sync_tree && app_.polygon_tree) {
        QTreeWidget* tree = app_.polygon_tree;
        const std::string wanted = shape_row_id(*index);
        for (QTreeWidgetItem* row : tree_rows_in_order(tree)) {
            if (tree_row_id(row) != wanted) continue;
            // Selecting here is not the user's choice: no selection handler runs.
            const QSignalBlocker blocker(tree);
            tree->clearSelection();
            row->setSelected(true);
            tree->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
            tree->scrollToItem(row);
            break;
        }
    }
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
    const std::optional<std::string> row_id = app_._first_selected_tree_row();
    if (!row_id) {
        clear(false);
        return std::nullopt;
    }
    const std::optional<TreeRowId> row = parse_tree_row(*row_id);
    if (row && !row->is_group) {
        // A stale row (focus refused) leaves the selection as it was.
        return focus(row->index, false, true) ? std::optional<ShapeIndex>(row->index)
                                              : std::nullopt;
    }
    clear(true);
    return std::nullopt;
}

}  // namespace quorrin
