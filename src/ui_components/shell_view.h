// The main window's panes, canvas, toolbar, status bar and key bindings.
#pragma once

#include "app_facet.h"

namespace quorrin {

class ShellViewMixin : public AppFacet<ShellViewMixin> {
};

}  // namespace quorrin
