/*
 * Supplies what the drawing tools have in common: the default look of unfinished points and the
 * lookup of shapes open to editing. draw_input passes through draw_input_line, which scales the
 * points once and uses the result for both the line and its handles; tools with their own look
 * call the same helpers.
 */
#include "drawing_tools/tool_handler.h"

#include <algorithm>
#include <cmath>

#include "annotation_core/document/document_records.h"
#include "annotation_core/document/selection_service.h"
#include "app/ostreal_app.h"

namespace quorrin {
namespace {

constexpr double HANDLE_RADIUS = 3;

}  // namespace

void ToolHandler::draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const {
    draw_input_line(canvas, points, zoom, "red");
}

std::vector<CanvasPoint> ToolHandler::input_on_canvas(const PointList& points, double zoom) {
    std::vector<CanvasPoint> at;
    at.reserve(points.size());
    // + 0.0 turns a -0 into 0.
    for (const cv::Point2d& point : points) {
        // Image to canvas: at zoom 1.5 a coordinate of 10.7 lands on 16, cut from 16.05.
        at.push_back({std::trunc(point.x * zoom) + 0.0, std::trunc(point.y * zoom) + 0.0});
    }
    return at;
}

void ToolHandler::draw_input_line(CanvasSurface& canvas, const PointList& points, double zoom,
                                  const std::string& color) {
    const std::vector<CanvasPoint> at = input_on_canvas(points, zoom);
    // A single point has no line yet and shows as a handle alone.
    if (at.size() > 1) canvas.create_line(at, LineStyle{.color = color, .width = 2, .dash = {}});
    draw_input_handles(canvas, at);
}

void ToolHandler::draw_input_handles(CanvasSurface& canvas,
                                     const std::vector<CanvasPoint>& centers) {
    const AreaStyle style{.outline = "#333333", .width = 1, .dash = {}, .fill = "white"};
    for (const CanvasPoint& center : centers) {
        canvas.create_oval({center.x - HANDLE_RADIUS, center.y - HANDLE_RADIUS},
                           {center.x + HANDLE_RADIUS, center.y + HANDLE_RADIUS}, style);
    }
}

std::string calibration_unit(OstrealApp& app) {
    // Falls back to the default whenever no text can be read for the unit.
    return read_text(member(app.measurement_calibration(), "unit")).value_or(std::string(DEFAULT_CALIBRATION_UNIT));
}

std::vector<std::size_t> editable_shapes_top_down(OstrealApp& app, cv::Point2d point,
                                                  double reach) {
    std::vector<std::size_t> order = app._polygon_indices_near_in_draw_order(point, reach);
    std::reverse(order.begin(), order.end());
    const std::vector<ShapeRecord>& shapes = app.polygons();
    // Erasing keeps the remaining order, so the first index left is the top-most editable shape.
    std::erase_if(order, [&](std::size_t index) {
        return !SelectionService::is_selectable(static_cast<ShapeIndex>(index), shapes,
                                                app.polygon_visibility(), app.group_meta());
    });
    return order;
}

}  // namespace quorrin
