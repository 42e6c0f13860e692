// The layers panel facet: it places the side panel and its restore strip in the main area and
// runs the panel's document operations (the visibility and lock toggles, rename, the drop);
// the panel widget owns the tree, the buttons and the drag. Drag and drop, the group
// operations and the step moves are LayerGroupsMixin's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>

#include "annotation_core/document/document_records.h"
#include "app/app_facet.h"
#include "ui_components/layers_panel.h"

class QTreeWidget;

namespace quorrin {

struct DocumentReplacement;
struct SideRowsAhead;

class LayersViewMixin : public AppFacet<LayersViewMixin> {
public:
    // --- panel ---------------------------------------------------------------------------
    // The side panel (notebook with "Layers" and "Classes") and its restore strip, once, each
    // in the main area; the strip starts hidden.
    void create_polygon_list_panel();
    void create_restore_handle();
    // Shows or hides the side panel, the restore strip taking its place.
    void toggle_list_panel();
    // The side panel, the layers tree and the restore strip; null without a window.
    LayersPanel* side_panel() const { return side_panel_; }
    QTreeWidget* polygon_tree() const;
    QWidget* restore_handle() const { return restore_handle_; }
    bool list_panel_visible() const { return list_panel_visible_; }
    // Rebuilds the tree's rows from the normalised document; does nothing before the tree
    // exists. The selected shape rows are the selection service's; selected group rows stay
    // while no shape is selected. With `ahead`, rows made anew (and the measurement table's)
    // take what it made for them when it still fits the document.
    void update_polygon_listbox(SideRowsAhead* ahead = nullptr);
    // Both side views' rows for `document` as it will be stored on an image of `image_size`,
    // for update_polygon_listbox(): made on the worker that prepares a large document.
    static std::shared_ptr<SideRowsAhead> side_rows_ahead(const DocumentReplacement& document,
                                                          std::optional<cv::Size> image_size);
    // The ids of the selected rows in tree order ("g::<group>", "p::<index>").
    std::vector<std::string> _selected_tree_rows();
    // The id of the first selected row in tree order.
    std::optional<std::string> _first_selected_tree_row();
    // Selects exactly these rows (those that exist), focuses and reveals the first, without
    // calling the selection handler; with none of them in the tree nothing changes.
    void select_tree_rows(const std::vector<std::string>& row_ids);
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

private:
    // Negates a group row's flag or a shape row's own visibility or lock through its command;
    // false, changing nothing, when editing is not allowed or the row does not exist.
    bool toggle_row_flag(const std::string& row_id, bool visibility_flag);

    QPointer<LayersPanel> side_panel_;
    QPointer<RestoreStrip> restore_handle_;
    bool list_panel_visible_ = true;
};

}  // namespace quorrin
