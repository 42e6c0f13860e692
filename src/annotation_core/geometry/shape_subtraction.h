// The exact subtraction of one circle or ellipse from another: the base keeps its centre and
// radii and records the cutter, so its area and perimeter stay exact.
#pragma once

#include <opencv2/core.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// Whether subtracting `cutter` from `base` keeps the base exact: both have analytic ellipse
// geometry, neither has polygon holes, and neither carries an exact cut already (masks and
// measures hold one cut at most, so such shapes take the raster path, which keeps the cut).
bool exact_subtraction_applies(const Json& base, const Json& cutter);

// The AnalyticCutterRecord of a cutter: its shape_type, center, radius, radii and points, the
// keys it has, in that order.
Json analytic_cutter_record(const Json& cutter);

// A copy of the whole base with the cutter recorded in analytic_subtractions. A cutter wholly
// inside the base also becomes a hole (its outline in holes, its record in analytic_holes);
// otherwise the outline becomes the largest outer contour of base minus cutter, simplified at
// 0.5 pixel, and holes and analytic_holes are emptied (the outline stays when nothing of the
// base is left). The masks are 0/255 CV_8UC1 of one size, pixel (0, 0) being image pixel
// `origin`; they must hold every pixel of both shapes.
Json exact_subtraction(const Json& base, const Json& cutter, const cv::Mat& base_mask,
                       const cv::Mat& cutter_mask, cv::Point origin);

}  // namespace quorrin
