/*
 * Turns pointer positions over a selection's frame into move offsets, rotation angles and scale
 * factors. The bounds of the selected shapes place the handles, the hit test returns one of them,
 * and scaling measures the pointer against that handle's stored position and pivot. Nothing is
 * kept between calls, so factors are relative to the frame the handle was built from, not to the
 * previous pointer motion.
 */
#include "annotation_core/geometry/transform_gestures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

// Empty bounds mean no point seen yet: the first point seeds both corners, so a selection without
// points yields nothing rather than a box at the origin.
void extend(std::optional<SelectionBounds>& bounds, const Ring& ring) {
    for (const cv::Point2d& p : ring) {
        if (!bounds) {
            bounds = SelectionBounds{p.x, p.y, p.x, p.y};
            continue;
        }
        bounds->x0 = std::min(bounds->x0, p.x);
        bounds->y0 = std::min(bounds->y0, p.y);
        bounds->x1 = std::max(bounds->x1, p.x);
        bounds->y1 = std::max(bounds->y1, p.y);
    }
}

bool is_corner(std::string_view name) {
    return name == "nw" || name == "ne" || name == "se" || name == "sw";
}

}  // namespace

std::optional<SelectionBounds> selection_bounds(const std::vector<const Json*>& shapes) {
    std::optional<SelectionBounds> bounds;
    for (const Json* shape : shapes) {
        extend(bounds, shape_points(*shape));
        for (const Ring& hole : shape_holes(*shape)) extend(bounds, hole);
    }
    return bounds;
}

std::array<TransformHandle, 9> transform_handles(const SelectionBounds& b, double zoom) {
    const cv::Point2d c = b.center();
    // Dividing by zoom keeps the distance constant on screen; the floor avoids division by zero.
    const double lift = ROTATE_HANDLE_OFFSET_PX / std::max(zoom, 1e-9);
    // Each scale handle pivots on the opposite corner or side, which therefore stays put during
    // the drag; rotation pivots on the centre.
    return {{
        {"nw", {b.x0, b.y0}, {b.x1, b.y1}},
        {"n", {c.x, b.y0}, {c.x, b.y1}},
        {"ne", {b.x1, b.y0}, {b.x0, b.y1}},
        {"e", {b.x1, c.y}, {b.x0, c.y}},
        {"se", {b.x1, b.y1}, {b.x0, b.y0}},
        {"s", {c.x, b.y1}, {c.x, b.y0}},
        {"sw", {b.x0, b.y1}, {b.x1, b.y0}},
        {"w", {b.x0, c.y}, {b.x1, c.y}},
        {"rotate", {c.x, b.y0 - lift}, c},
    }};
}

std::optional<TransformHandle> hit_transform_handle(const SelectionBounds& bounds,
                                                    cv::Point2d point, double zoom) {
    std::array<TransformHandle, 9> handles = transform_handles(bounds, zoom);
    // Name order settles ties, since the strict comparison below keeps the first of equally near
    // handles: when the frame is a single point, "e" wins over the others there.
    std::sort(handles.begin(), handles.end(),
              [](const TransformHandle& a, const TransformHandle& b) { return a.name < b.name; });
    const double radius = TRANSFORM_HANDLE_RADIUS_PX / std::max(zoom, 1e-9);
    std::optional<TransformHandle> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const TransformHandle& handle : handles) {
        const double distance = std::hypot(point.x - handle.position.x, point.y - handle.position.y);
        if (distance <= radius && distance < best_distance) {
            best = handle;
            best_distance = distance;
        }
    }
    return best;
}

double snap_offset(double offset, long long grid_density) {
    const double step = static_cast<double>(std::max(1LL, grid_density));
    // Density below 1 counts as 1. With step 10, 26 gives 30, but 25 gives 20 because halves round
    // to even. Adding 0.0 turns negative zero into plain zero.
    return round_half_even(offset / step) * step + 0.0;
}

double drag_rotation_angle(cv::Point2d center, cv::Point2d press, cv::Point2d pointer, bool snap) {
    // The difference is not wrapped: a press at 170 degrees and a pointer at -170 give -340, the
    // same rotation as 20.
    const double radians = std::atan2(pointer.y - center.y, pointer.x - center.x) -
                           std::atan2(press.y - center.y, press.x - center.x);
    const double degrees = radians * 180.0 / std::numbers::pi;
    return snap ? round_half_even(degrees / 15.0) * 15.0 + 0.0 : degrees;
}

cv::Point2d drag_scale_factors(const TransformHandle& handle, cv::Point2d pointer,
                               bool keep_aspect) {
    const std::string_view name = handle.name;
    const cv::Point2d o = handle.pivot;
    const cv::Point2d h = handle.position;
    const auto factor = [](double travelled, double span) {
        // A frame with no extent along an axis has no span to divide by, so the distance travelled
        // serves as the factor.
        return span == 0.0 ? travelled / 1.0 : travelled / span;
    };
    // With pivot 100 and handle 200, a pointer at 250 gives 1.5 and one at 50 gives -0.5, which
    // mirrors. Side handles leave the other axis at 1.
    double sx = name == "n" || name == "s" ? 1.0 : factor(pointer.x - o.x, h.x - o.x);
    double sy = name == "e" || name == "w" ? 1.0 : factor(pointer.y - o.y, h.y - o.y);
    if (keep_aspect) {
        // The factor further from 1 leads: 1.2 and 0.5 give 0.5. For a side handle that is the
        // dragged axis.
        const double u = std::fabs(sy - 1.0) > std::fabs(sx - 1.0) ? sy : sx;
        if (is_corner(name)) {
            sx = u;
            sy = u;
        } else if (name == "n" || name == "s") {
            // The undragged axis follows in size only, so pulling a side past its pivot mirrors
            // one axis, not both.
            sx = std::fabs(u);
            sy = u;
        } else {
            sx = u;
            sy = std::fabs(u);
        }
    }
    // Applied last so it also covers factors set by keep_aspect; a tiny factor of either sign
    // becomes the positive minimum, which keeps the shape from collapsing to a line.
    if (std::fabs(sx) < MIN_DRAG_SCALE) sx = MIN_DRAG_SCALE;
    if (std::fabs(sy) < MIN_DRAG_SCALE) sy = MIN_DRAG_SCALE;
    return {sx, sy};
}

}  // namespace quorrin
