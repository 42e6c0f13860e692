// The session measurement table under the canvas.
#pragma once

#include "app_facet.h"

namespace quorrin {

class DataViewMixin : public AppFacet<DataViewMixin> {
};

}  // namespace quorrin
