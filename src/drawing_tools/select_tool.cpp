#include "drawing_tools/select_tool.h"

#include "app/ostreal_app.h"
#include "drawing_tools/vertex_drag.h"

namespace quorrin {

EventResult SelectTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (app.current_points().empty() && vertex_drag_.pick(event)) return EventResult::claim;
    app.handle_single_selection_click(event);
    return EventResult::claim;
}

void SelectTool::vertex_clicked(ShapeIndex shape_index, cv::Point2d) {
    OstrealApp& app = this->app();
    // Set directly: the inspector and the redraw below show it.
    app.set_selected_polygon_indices({shape_index});
    app.set_selected_polygon_index(shape_index);
    app.set_highlight_only_index(shape_index);
    app._update_inspector_for_polygon(static_cast<long long>(shape_index));
    app.draw_overlay();
}

void SelectTool::read_only_press(const PointerEvent& event) {
    app().handle_single_selection_click(event);
}

}  // namespace quorrin
