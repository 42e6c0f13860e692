// The arithmetic of the transform gestures, without application state: the selection box and
// its nine handles, which handle a press takes, and the offset, angle and scale factors a drag
// gives. Positions are image pixels (x right, y down); screen lengths are divided by the zoom.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// Hit radius of a handle and the rotate handle's height above the top edge, screen pixels.
inline constexpr double TRANSFORM_HANDLE_RADIUS_PX = 7.0;
inline constexpr double ROTATE_HANDLE_OFFSET_PX = 28.0;
// A dragged scale factor never comes closer to zero than this.
inline constexpr double MIN_DRAG_SCALE = 1e-9;

struct SelectionBounds {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    cv::Point2d center() const { return {(x0 + x1) / 2.0, (y0 + y1) / 2.0}; }
    friend bool operator==(const SelectionBounds&, const SelectionBounds&) = default;
};

// Extent of the outer rings and holes of the shapes (control points, Bezier controls and
// analytic cutters do not count); nothing when they hold no points at all.
std::optional<SelectionBounds> selection_bounds(const std::vector<const Json*>& shapes);

struct TransformHandle {
    std::string_view name;  // "nw", "n", "ne", "e", "se", "s", "sw", "w" or "rotate"
    cv::Point2d position;
    cv::Point2d pivot;  // the opposite point a scale keeps, the centre for "rotate"
};

// The nine handles in drawing order: the eight scale handles clockwise from the top-left
// corner, then the rotate handle above the top edge's centre.
std::array<TransformHandle, 9> transform_handles(const SelectionBounds& bounds, double zoom);
// The handle within TRANSFORM_HANDLE_RADIUS_PX of the point at `zoom`: the nearest, equal
// distances going to the name that sorts first.
std::optional<TransformHandle> hit_transform_handle(const SelectionBounds& bounds,
                                                    cv::Point2d point, double zoom);

// An offset to the nearest multiple of max(1, grid_density), an exact half going to the even
// multiple.
double snap_offset(double offset, long long grid_density);
// Degrees from the press direction to the pointer direction about `center`, not normalised;
// with `snap` the nearest multiple of 15, an exact half going to the even multiple.
double drag_rotation_angle(cv::Point2d center, cv::Point2d press, cv::Point2d pointer, bool snap);
// Scale factors of a drag of the scale handle `handle` to `pointer` (both from the press-time
// bounds): each axis the handle moves is (pointer - pivot) / (handle - pivot), a zero divisor
// counting as 1; with `keep_aspect` the factor further from 1 (x on a tie) serves both axes as
// the handle allows; magnitudes below MIN_DRAG_SCALE become +MIN_DRAG_SCALE.
cv::Point2d drag_scale_factors(const TransformHandle& handle, cv::Point2d pointer,
                               bool keep_aspect);

}  // namespace quorrin
