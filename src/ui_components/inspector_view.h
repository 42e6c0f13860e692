// The shape inspector of the side panel.
#pragma once

#include "app_facet.h"

namespace quorrin {

class InspectorViewMixin : public AppFacet<InspectorViewMixin> {
public:
    // The inspector is not part of the window yet: nothing to show, enable or clear.
    void _update_inspector_for_polygon(long long index) {}
    void _enable_inspector(bool enable = true) {}
    void commit_inspector_changes() {}
    // No Classes tab exists yet to rebuild.
    void refresh_classes_list() {}
};

}  // namespace quorrin
