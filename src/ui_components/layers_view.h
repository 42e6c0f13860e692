// The layers panel of the side panel: groups and shapes in layer order.
#pragma once

#include "app_facet.h"

namespace quorrin {

class LayersViewMixin : public AppFacet<LayersViewMixin> {
};

}  // namespace quorrin
