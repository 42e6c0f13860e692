// The one road by which features make a shape the focused one or clear the focus: selection,
// layers-tree row, inspector and redraw in one call.
#pragma once

#include <optional>

#include "annotation_core/selection_service.h"

namespace quorrin {

class OstrealApp;

class InspectorController {
public:
    explicit InspectorController(OstrealApp& application) : app_(application) {}
    InspectorController(const InspectorController&) = delete;
    InspectorController& operator=(const InspectorController&) = delete;

    // False, changing nothing, for an index outside the shape list; else the shape becomes the
    // primary, only selected and highlighted one (selection.changed) and the inspector shows it.
    bool focus(ShapeIndex index, bool sync_tree = false, bool redraw = false);
    // Clears primary, selected list and highlight (selection.changed) and the inspector.
    void clear(bool redraw = false);

private:
    OstrealApp& app_;
};

}  // namespace quorrin
