// Runtime state and overlay of the Transform tool and the Node Editor.
#pragma once

#include <set>
#include <tuple>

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

    // The Node Editor's selected nodes: (shape index, ring with -1 the outer ring, node index).
    // Tool activation empties it when switching to the Transform tool.
    std::set<std::tuple<long long, long long, long long>> _node_selection;

private:
    bool _transform_runtime_ready = false;
};

}  // namespace quorrin
