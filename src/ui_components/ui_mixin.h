// The main-window facet of the application object: the view facets, in lookup order.
#pragma once

#include "ui_components/access_view.h"
#include "ui_components/data_view.h"
#include "ui_components/inspector_view.h"
#include "ui_components/layers_view.h"
#include "ui_components/menu_commands.h"
#include "ui_components/menu_view.h"
#include "ui_components/shell_view.h"
#include "ui_components/side_panel_groups.h"

namespace quorrin {

class UIMixin : public LayersViewMixin,
                public LayerGroupsMixin,
                public InspectorViewMixin,
                public MenuViewMixin,
                public MenuCommandsMixin,
                public ShellViewMixin,
                public DataViewMixin,
                public AccessViewMixin {};

}  // namespace quorrin
