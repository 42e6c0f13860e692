// Rectangle, circle, ellipse, ruler, angle and perspective gestures.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core/types.hpp>

#include "app_facet.h"

namespace quorrin {

class MeasurementToolsMixin : public AppFacet<MeasurementToolsMixin> {
public:
    // Forgets the pending rectangle: stage 0, no start, no base end, not rotated, no clicked
    // points.
    void _clear_rectangle_draft();

    // Angle measurement and perspective flattening are not part of the program yet: three angle
    // points store nothing, four corners flatten nothing and no guide grid is drawn.
    std::optional<bool> calculate_and_save_angle() { return std::nullopt; }
    void apply_perspective_warp() {}
    void _draw_perspective_grid(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3, cv::Point2d p4,
                                const std::string& color) {}
};

}  // namespace quorrin
