// Runtime state and overlay of the Transform tool and the Node Editor.
#pragma once

#include "app_facet.h"

namespace quorrin {

class TransformToolsMixin : public AppFacet<TransformToolsMixin> {
};

}  // namespace quorrin
