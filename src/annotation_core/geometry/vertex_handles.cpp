/*
 * Works out which points of a shape can be grabbed and which one lies nearest the pointer.
 * nearest_editable_vertex walks the draw order, drops the shapes grabbable refuses, asks
 * editable_vertex_handles for the rest and keeps the smallest comparison key. A circle or ellipse
 * handle sits on a computed axis end but carries the index of a stored point, so a hit names the
 * point to move. Nothing is kept between calls.
 */
#include "annotation_core/geometry/vertex_handles.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

constexpr double HANDLE_MIN_ZOOM = 1e-9;

// A group flag as the document keeps it; a group without an entry is visible and unlocked.
bool group_flag(const Json& groups, const Json& shape, const char* flag, bool absent) {
    const Json& entry = member(groups, shape_group(shape));
    if (!entry.is_object() || !entry.contains(flag)) return absent;
    return truthy(entry[flag]);
}

bool grabbable(const VertexSearchScope& scope, std::size_t index) {
    const Json& shape = scope.shapes[index].data;
    if (type_in(OPEN_SHAPE_TYPES, shape_type(shape))) return false;
    if (index < scope.visibility.size() && !scope.visibility[index]) return false;
    if (!group_flag(scope.groups, shape, "visible", true)) return false;
    return !shape_locked(shape) && !group_flag(scope.groups, shape, "locked", false);
}

}  // namespace

std::vector<VertexHandle> editable_vertex_handles(const Json& shape) {
    const Ring points = shape_points(shape);
    std::vector<VertexHandle> handles;
    const std::optional<EllipseGeometry> geometry = analytic_ellipse_geometry(shape);
    if (!geometry) {
        handles.reserve(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            handles.push_back({i, points[i].x, points[i].y});
        }
        return handles;
    }
    if (points.empty()) return handles;

    const EllipseGeometry& g = *geometry;
    const std::array<cv::Point2d, 4> ends = {
        cv::Point2d(g.center_x - g.radius_x, g.center_y),
        cv::Point2d(g.center_x + g.radius_x, g.center_y),
        cv::Point2d(g.center_x, g.center_y - g.radius_y),
        cv::Point2d(g.center_x, g.center_y + g.radius_y)};
    for (const cv::Point2d& end : ends) {
        std::size_t nearest = 0;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < points.size(); ++i) {
            const cv::Point2d d = points[i] - end;
            const double distance = d.x * d.x + d.y * d.y;
            if (distance < best) {  // strict: the lowest index wins a tie
                best = distance;
                nearest = i;
            }
        }
        // Two ends can share a nearest point: a triangle has three points for four ends. A second
        // handle for it would move the same point.
        const bool taken = std::any_of(handles.begin(), handles.end(),
                                       [&](const VertexHandle& h) { return h.index == nearest; });
        if (!taken) handles.push_back({nearest, end.x, end.y});
    }
    return handles;
}

// At zoom 0 every scaled distance would be 0 and nearness could not rank the handles; the floor
// keeps them ordered.
double vertex_search_zoom(double zoom) { return std::max(zoom, HANDLE_MIN_ZOOM); }

std::optional<VertexHit> nearest_editable_vertex(const VertexSearchScope& scope,
                                                 cv::Point2d image_point, double zoom,
                                                 double radius_px) {
    const double z = vertex_search_zoom(zoom);
    const double limit = radius_px * radius_px;
    // (squared screen distance, selection rank, draw rank, shape index, point index)
    using Key = std::tuple<double, int, std::size_t, std::size_t, std::size_t>;
    std::optional<Key> best;
    std::size_t draw_rank = 0;
    // The reversed walk gives the top-most shape rank 0. Skipped shapes use up a rank, which
    // leaves the order of the others intact.
    for (auto it = scope.draw_order.rbegin(); it != scope.draw_order.rend(); ++it, ++draw_rank) {
        const std::size_t index = *it;
        // The range test comes first because grabbable indexes the shapes without a check.
        if (index >= scope.shapes.size() || !grabbable(scope, index)) continue;
        const int selection_rank =
            scope.primary && *scope.primary == static_cast<ShapeIndex>(index) ? 0 : 1;
        for (const VertexHandle& handle : editable_vertex_handles(scope.shapes[index].data)) {
            const double dx = (handle.x - image_point.x) * z;
            const double dy = (handle.y - image_point.y) * z;
            const double distance = dx * dx + dy * dy;
            // The negated form also skips a NaN distance, which would upset the key order. At
            // radius 7 and zoom 2, a handle 3 image pixels away gives 36, within the limit of 49.
            if (!(distance <= limit)) continue;
            const Key key{distance, selection_rank, draw_rank, index, handle.index};
            if (!best || key < *best) best = key;
        }
    }
    if (!best) return std::nullopt;
    return VertexHit{static_cast<ShapeIndex>(std::get<3>(*best)), std::get<4>(*best)};
}

}  // namespace quorrin
