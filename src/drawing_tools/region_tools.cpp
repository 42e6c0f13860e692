#include "drawing_tools/region_tools.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "annotation_core/document/document_records.h"
#include "app/ostreal_app.h"

namespace quorrin {

EventResult MagicWandTool::release(const PointerEvent& event) {
    app().handle_magic_wand_click(event);
    return EventResult::claim;
}

void MagicWandTool::hover(const Hover& hover) {
    if (!hover.inside) return;
    app()._draw_wand_preview(static_cast<int>(hover.pixel.x), static_cast<int>(hover.pixel.y));
}

EventResult EraserTool::release(const PointerEvent& event) {
    app().handle_eraser_click(event);
    return EventResult::claim;
}

void EraserTool::hover_guides(const Hover& hover) {
    OstrealApp& app = this->app();
    if (!hover.inside) return;  // outside the image the cursor stays as it is
    // The same tests as the release: the first shape from the top with either decides.
    const double reach = static_cast<double>(app.snap_threshold.get());
    std::string cursor = "arrow";
    for (std::size_t index : editable_shapes_top_down(app)) {
        const Json& shape = app.polygons()[index].data;
        const Ring points = shape_points(shape);
        const bool on_vertex = std::any_of(points.begin(), points.end(), [&](cv::Point2d p) {
            return std::abs(p.x - hover.pixel.x) <= reach && std::abs(p.y - hover.pixel.y) <= reach;
        });
        if (on_vertex) {
            cursor = "dot";
            break;
        }
        if (app._point_in_polygon(shape, hover.pixel)) {
            cursor = "X_cursor";
            break;
        }
    }
    app.canvas->set_cursor(cursor);
}

}  // namespace quorrin
