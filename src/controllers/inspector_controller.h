// The one road by which features make a shape the focused one or clear the focus: selection,
// layers-tree row, inspector and redraw in one call.
#pragma once

#include <optional>

#include "annotation_core/document/selection_service.h"

namespace quorrin {

class OstrealApp;

class InspectorController {
public:
    explicit InspectorController(OstrealApp& application) : app_(application) {}
    InspectorController(const InspectorController&) = delete;
    InspectorController& operator=(const InspectorController&) = delete;

    // False, changing nothing, for an index outside the shape list; else the shape becomes the
    // primary, only selected and highlighted one (selection.changed) and the inspector shows it;
    // with `sync_tree` its layers-tree row alone is selected and revealed.
    bool focus(std::optional<ShapeIndex> index, bool sync_tree = false, bool redraw = false);
    // Clears primary, selected list and highlight (selection.changed) and blanks the inspector.
    void clear(bool redraw = false);
    // Follows the layers tree's selection: its first shape row is focused, a group row or no
    // row clears. Ends any outline editing. Returns the focused index.
    std::optional<ShapeIndex> handle_tree_selection();

private:
    OstrealApp& app_;
};

}  // namespace quorrin
