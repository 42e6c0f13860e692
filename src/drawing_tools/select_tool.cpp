/*
 * Lets a left press grab a vertex when one can be picked and otherwise selects a shape; either way
 * the press is claimed.
 */
#include "drawing_tools/select_tool.h"

#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "drawing_tools/vertex_drag.h"

namespace quorrin {

EventResult SelectTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    // Pending points rule out a vertex drag: the pick is not tried and the press goes to
    // selection.
    if (app.current_points().empty() && vertex_drag_.pick(event)) return EventResult::claim;
    app.handle_single_selection_click(event);
    return EventResult::claim;
}

void SelectTool::vertex_clicked(ShapeIndex shape_index, cv::Point2d) {
    // With its layers-tree row, like a click inside the shape.
    app()._ensure_controllers().inspector.focus(shape_index, true, true);
}

void SelectTool::read_only_press(const PointerEvent& event) {
    app().handle_single_selection_click(event);
}

}  // namespace quorrin
