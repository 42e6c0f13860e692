/*
 * Passes the application's access state on to the toolbar, the side panel with its inspector, and
 * the menus, in that order. The toolbar and the panel are skipped while they do not exist.
 */
#include "ui_components/access_view.h"

#include <optional>

#include "annotation_core/document/access_mode.h"
#include "annotation_core/document/tool.h"
#include "app/ostreal_app.h"
#include "ui_components/layers_panel.h"
#include "ui_components/toolbar.h"

namespace quorrin {

// The side panel's controls edit the document.
constexpr AccessRule SIDE_PANEL_ACCESS = AccessRule::editing;

void AccessViewMixin::_apply_document_access_mode() {
    OstrealApp& app = self();
    const AccessState state = app.access_state();
    if (ToolbarFrame* toolbar = app.toolbar()) {
        toolbar->apply_access(state, tool_from_name(app.current_tool()));
    }

    // The panel is switched before the inspector is filled, so the inspector calls have the last
    // word on its state.
    const bool panel_editing = access_allows(SIDE_PANEL_ACCESS, state);
    toggle_side_panel_state(panel_editing);
    if (panel_editing && app.side_panel()) {
        const std::optional<ShapeIndex>& selected = app.selected_polygon_index();
        // The stored index may not fit the current shapes: with 3 shapes, index 3 counts as no
        // selection and disables the inspector.
        if (selected && *selected >= 0 && *selected < static_cast<ShapeIndex>(app.polygons().size())) {
            app._update_inspector_for_polygon(*selected);
        } else {
            app._enable_inspector(false);
        }
    }

    app._apply_menu_access();
}

void AccessViewMixin::toggle_side_panel_state(bool enabled) {
    if (LayersPanel* panel = self().side_panel()) panel->set_controls_enabled(enabled);
}

}  // namespace quorrin
