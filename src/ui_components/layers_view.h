// The layers panel of the side panel: groups and shapes in layer order.
#pragma once

#include <optional>
#include <string>

#include "app_facet.h"

namespace quorrin {

class LayersViewMixin : public AppFacet<LayersViewMixin> {
public:
    // The layers tree is not part of the window yet: nothing to rebuild.
    void update_polygon_listbox() {}
    // The id of the first selected row ("g::<group>", "p::<index>"); nothing while the layers
    // tree is not part of the window.
    std::optional<std::string> _first_selected_tree_row() { return std::nullopt; }
    // The side panel and its restore strip: empty places until the layers panel exists.
    void create_polygon_list_panel();
    void create_restore_handle();
    // Shows or hides the side panel, the restore strip taking its place.
    void toggle_list_panel();
};

}  // namespace quorrin
