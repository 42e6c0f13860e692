// The document's access mode over the main window: menu entries, toolbar buttons and the side
// panel follow the access rules of the core.
#pragma once

#include "app/app_facet.h"

namespace quorrin {

class AccessViewMixin : public AppFacet<AccessViewMixin> {
public:
    // Enables exactly the commands the current document and workspace allow, and shows the
    // selected shape in the inspector of an editable document.
    void _apply_document_access_mode();
    // Enables or disables the side panel's widgets; nothing while it does not exist.
    void toggle_side_panel_state(bool enabled = true);
};

}  // namespace quorrin
