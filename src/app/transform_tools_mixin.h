// Runtime state and overlay of the Transform tool and the Node Editor.
#pragma once

#include "app/app_facet.h"

namespace quorrin {

class TransformToolsMixin : public AppFacet<TransformToolsMixin> {
public:
    // Creates the Transform tool's and Node Editor's runtime state once: an empty node
    // selection, no drags, no panels.
    void _ensure_transform_runtime();
    // The transform box or the node squares over the canvas; neither tool can be active
    // yet, so there is nothing to draw.
    void draw_transform_overlay() {}
};

}  // namespace quorrin
