// Point placement, snapping and the curve runs of the open contour.
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

#include "app_facet.h"

namespace quorrin {

using PointList = std::vector<cv::Point2d>;

class CurveToolsMixin : public AppFacet<CurveToolsMixin> {
public:
    // Turns the polygon tool's clicked points into the open contour when a curve tool takes
    // over. The contour gestures are not part of the program yet, so there are no points.
    void _adopt_polygon_points_as_contour() {}
    // The B-spline through the control points; the sampler is not part of the program yet,
    // so the redraw shows no curve preview.
    PointList _sample_bspline(const PointList& control_points) const { return {}; }
};

}  // namespace quorrin
