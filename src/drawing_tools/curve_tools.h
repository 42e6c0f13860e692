// Point placement, snapping and the curve runs of the open contour.
#pragma once

#include "app_facet.h"

namespace quorrin {

class CurveToolsMixin : public AppFacet<CurveToolsMixin> {
public:
    // Turns the polygon tool's clicked points into the open contour when a curve tool takes
    // over. The contour gestures are not part of the program yet, so there are no points.
    void _adopt_polygon_points_as_contour() {}
};

}  // namespace quorrin
