// The layers panel's structure edits: drag-and-drop ordering, the group dialogs, deletion and
// the step moves. Each completed change is one document command sequence and one undo entry;
// every operation refuses, returning false, without an image or on a read-only document.
#pragma once

#include <string>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "app/app_facet.h"
#include "ui_components/layers_panel.h"

namespace quorrin {

class LayerGroupsMixin : public AppFacet<LayerGroupsMixin> {
public:
    // --- drag and drop ---------------------------------------------------------------------
    void _on_drag_motion(const TreePointer& pointer);
    // Applies the drop the drag ended in, then rebuilds the tree and redraws.
    void _on_drag_release(const TreePointer& pointer);
    // A shape dropped on a group row: after the group's first run of members, in the group.
    bool _move_poly_in_list(ShapeIndex index, const std::string& group);
    // A shape moved before or after another in document order, taking `group`.
    bool _reorder_polygons_list(ShapeIndex source, ShapeIndex target, DropPosition position,
                                const std::string& group);
    // A shape moved to the end of the shape list and into an existing group.
    bool _move_poly_to_group(ShapeIndex index, const std::string& group);

    // --- groups ----------------------------------------------------------------------------
    bool create_group_dialog();
    bool _rename_group_logic(const std::string& old_name, const std::string& new_name);
    bool rename_selected_group();
    // The first selected row: a group goes to delete_selected_group, a shape is removed.
    bool delete_selected_group_or_poly();
    bool delete_selected_group();
    bool move_selected_polygons_to_group();

    // --- step moves ------------------------------------------------------------------------
    bool bump_group(int delta);
    bool bump_selection(int delta);
    bool _bump_groups_multi(const std::vector<std::string>& names, int step);
    bool _bump_polygons_within_groups(const std::vector<ShapeIndex>& indices, int step);

private:
    // The document change a drop asks for; true when the document changed.
    bool apply_drop(const TreeDrop& drop);
    // Stores a visual (top-first) group order; false, changing nothing, when the document's
    // order would stay as it is once "Default" is back at the bottom.
    bool store_visual_group_order(const std::vector<std::string>& visual);
};

}  // namespace quorrin
