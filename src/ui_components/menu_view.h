// The main window's menu bar.
#pragma once

#include "app_facet.h"

namespace quorrin {

class MenuViewMixin : public AppFacet<MenuViewMixin> {
};

}  // namespace quorrin
