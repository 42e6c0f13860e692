// The layers panel of the side panel: groups and shapes in layer order, with visibility and
// lock toggles, in-place rename, drag-and-drop ordering and the group operations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QImage>

#include "annotation_core/document_records.h"
#include "app/app_facet.h"

namespace quorrin {

// A pointer position in the layers tree's viewport pixels.
struct TreePointer {
    int x = 0;
    int y = 0;
};

class LayersViewMixin : public AppFacet<LayersViewMixin> {
public:
    // --- panel ---------------------------------------------------------------------------
    // The side panel (notebook with "Layers" and "Classes") and its restore strip, once.
    void create_polygon_list_panel();
    void create_restore_handle();
    // Shows or hides the side panel, the restore strip taking its place.
    void toggle_list_panel();
    // Rebuilds every row from the normalised document; does nothing before the tree exists.
    // The selected shape rows are the selection service's; selected group rows stay while no
    // shape is selected.
    void update_polygon_listbox();
    // The ids of the selected rows in tree order ("g::<group>", "p::<index>").
    std::vector<std::string> _selected_tree_rows();
    // The id of the first selected row in tree order.
    std::optional<std::string> _first_selected_tree_row();
    // The group of the first selected row (a shape row's shape's group), or nothing.
    std::optional<std::string> _selected_group_name();
    // An image is loaded and the document is writable.
    bool _layer_editing_allowed();
    void _record_layer_history(const std::string& description);
    // The swatch of a colour; the icons of the current rows are kept per colour.
    QImage _make_swatch_image(const std::string& color);

    // --- toggles and rename ----------------------------------------------------------------
    bool toggle_all_visibility();
    void toggle_expand_collapse_all();
    bool _toggle_layer_visibility(const std::string& row_id);
    bool _toggle_layer_lock(const std::string& row_id);
    bool _rename_polygon_logic(ShapeIndex index, const std::string& new_name);

    // --- tree handlers ---------------------------------------------------------------------
    // True when the press is swallowed (a toggle cell, or nothing under the pointer).
    bool _on_tree_press(const TreePointer& pointer);
    void _on_tree_selection_change();
    void _on_tree_double_click(const TreePointer& pointer);
    void _on_drag_motion(const TreePointer& pointer);
    void _on_drag_release(const TreePointer& pointer);

    // --- group operations and ordering ---------------------------------------------------
    bool create_group_dialog();
    bool delete_selected_group_or_poly();
    bool delete_selected_group();
    bool _rename_group_logic(const std::string& old_name, const std::string& new_name);
    bool rename_selected_group();
    bool move_selected_polygons_to_group();
    bool bump_group(int delta);
    bool bump_selection(int delta);
    bool _bump_groups_multi(const std::vector<std::string>& names, int step);
    bool _bump_polygons_within_groups(const std::vector<ShapeIndex>& indices, int step);
    bool _move_poly_to_group(ShapeIndex index, const std::string& group);
    bool _move_poly_in_list(ShapeIndex index, const std::string& group);
    // `position` is "before" or "after" in document order.
    bool _reorder_polygons_list(ShapeIndex source, ShapeIndex target, const std::string& position,
                                const std::string& group);

private:
    // Negates a group row's flag or a shape row's own visibility or lock through its command;
    // false, changing nothing, when editing is not allowed or the row does not exist.
    bool toggle_row_flag(const std::string& row_id, bool visibility_flag);
    // Selects exactly these rows (those that exist), focuses and reveals the first, without
    // calling the selection handler.
    void select_tree_rows(const std::vector<std::string>& row_ids);
    // Stores a visual (top-first) group order; false, changing nothing, when the document's
    // order would stay as it is once "Default" is back at the bottom.
    bool store_visual_group_order(const std::vector<std::string>& visual);
};

}  // namespace quorrin
