#include "controllers/inspector_controller.h"

#include "ostreal_app.h"

namespace quorrin {

bool InspectorController::focus(ShapeIndex index, bool sync_tree, bool redraw) {
    if (index < 0 || index >= static_cast<ShapeIndex>(app_.polygons().size())) return false;
    app_._ensure_selection_service().focus(index);
    (void)sync_tree;  // the layers tree is not part of the window yet
    app_._update_inspector_for_polygon(index);
    if (redraw) app_.redraw();
    return true;
}

void InspectorController::clear(bool redraw) {
    app_._ensure_selection_service().clear();
    app_._enable_inspector(false);
    if (redraw) app_.redraw();
}

}  // namespace quorrin
