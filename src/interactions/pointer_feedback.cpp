#include "interactions/pointer_feedback.h"

#include <cmath>
#include <cstddef>
#include <string>

#include <QCursor>
#include <QGraphicsView>
#include <QPoint>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/geometry.h"
#include "interactions/drawing_events.h"
#include "app/ostreal_app.h"

namespace quorrin {
namespace {

// A double click reaches an edge within this many screen pixels, away from its ends.
constexpr double EDGE_REACH_PX = 5.0;
constexpr double EDGE_FIRST_T = 0.05;
constexpr double EDGE_LAST_T = 0.95;

// The edge of one shape that a double click at `position` reaches, its shape index unset.
// An angle's arms and an open curve's closing edge take a vertex like a polygon's edges.
std::optional<EdgeHit> reached_edge(const Json& shape, cv::Point2d position, double tolerance) {
    const Ring points = shape_points(shape);
    const std::size_t n = points.size();
    if (n < 2) return std::nullopt;
    std::optional<EdgeHit> best;
    for (std::size_t j = 0; j < n; ++j) {
        const cv::Point2d a = points[j];
        const cv::Point2d b = points[(j + 1) % n];
        const PointSegmentDistance d =
            DrawingEvents::_point_segment_distance(position.x, position.y, a.x, a.y, b.x, b.y);
        if (!(d.distance < tolerance) || !(d.t > EDGE_FIRST_T && d.t < EDGE_LAST_T))
            continue;
        if (!best || d.distance < best->closest.distance)
            best = EdgeHit{.after = j, .closest = d};
    }
    return best;
}

}  // namespace

std::optional<EdgeHit> edge_under_pointer(OstrealApp& app, cv::Point2d position) {
    const double tolerance = EDGE_REACH_PX / app.canvas_zoom();
    // An edge within the tolerance lies in its shape's extent, so that shape's extent is near.
    for (std::size_t index : editable_shapes_top_down(app, position, tolerance + 1.0)) {
        std::optional<EdgeHit> hit = reached_edge(app.polygons()[index].data, position, tolerance);
        if (!hit) continue;
        hit->shape_index = index;
        return hit;
    }
    return std::nullopt;
}

bool insert_vertex_on_edge(OstrealApp& app, const PointerEvent& event) {
    const std::optional<cv::Size> image_size = app.image_size();
    if (!image_size) return false;
    const std::optional<EdgeHit> hit = edge_under_pointer(app, event.image_position());
    if (!hit) return false;
    app.set_current_points({});
    app.set_selected_polygon_index(std::nullopt);
    const cv::Size size = *image_size;
    // The occupancy changes only where the shape was and where it is now.
    const cv::Rect before = polygon_mask_bounds(app.polygons()[hit->shape_index], size);
    ShapeRecord& shape = app.edit_polygon(hit->shape_index);
    convert_primitive_to_polygon(shape.data);
    Json& points = shape.data["points"];
    const Json vertex = Json::array({static_cast<long long>(std::trunc(hit->closest.x)),
                                     static_cast<long long>(std::trunc(hit->closest.y))});
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(hit->after + 1), vertex);
    app._refresh_polygon_pixels(shape);
    app._rebuild_used_mask_within(before | polygon_mask_bounds(shape, size));
    app.finish_edit({.history = "Added vertex to " + shape_name(shape.data), .tree = false});
    return true;
}

std::optional<CanvasPoint> screen_pointer_position(const OstrealApp& app) {
    if (!app.canvas_view()) return std::nullopt;
    const QWidget* viewport = app.canvas_view()->viewport();
    if (viewport == nullptr) return std::nullopt;
    const QPoint pointer = QCursor::pos();
    const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
    return CanvasPoint{static_cast<double>(pointer.x() - origin.x()),
                       static_cast<double>(pointer.y() - origin.y())};
}

void draw_crosshair(OstrealApp& app, const Hover& hover) {
    const LineStyle style{.color = "#999999", .width = 1, .dash = {4, 4}};
    const CanvasTags tags{CROSSHAIR_TAG};
    const double height = app.image.rows * hover.zoom;
    const double width = app.image.cols * hover.zoom;
    app.canvas->create_line({{hover.pointer.x, 0}, {hover.pointer.x, height}}, style, tags);
    app.canvas->create_line({{0, hover.pointer.y}, {width, hover.pointer.y}}, style, tags);
}

}  // namespace quorrin
