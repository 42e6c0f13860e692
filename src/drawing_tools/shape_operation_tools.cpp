/*
 * Gathers input with left presses and carries out the shape operation on the right click. Presses
 * hand the work to the application, which holds the Boolean selection and the clicked points; the
 * right clicks read that state back, run the matching operation when enough has been gathered and
 * otherwise show a hint. The event is claimed in both cases.
 */
#include "drawing_tools/shape_operation_tools.h"

#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {

EventResult MergeTool::press(const PointerEvent& event) {
    app().handle_boolean_selection_click(event);
    return EventResult::claim;
}

EventResult MergeTool::right_click(const PointerEvent&) {
    OstrealApp& app = this->app();
    if (app.boolean_selection().size() >= 2) {
        app.execute_merge_operation();
    } else {
        app.prompts().show_info("Merge", "Select at least 2 polygons first.");
    }
    return EventResult::claim;
}

EventResult SubtractTool::press(const PointerEvent& event) {
    app().handle_subtract_click(event);
    return EventResult::claim;
}

EventResult SubtractTool::right_click(const PointerEvent&) {
    OstrealApp& app = this->app();
    // A base the layers tree made primary but the user could not select (locked, hidden) is
    // not cut: as without one.
    if (app._subtract_base_primary() && app.current_points().size() >= 3) {
        // Drawn points take precedence: three or more, enough for an area, are used even when two
        // polygons are also selected.
        app.execute_subtract_operation();
    } else if (app.boolean_selection().size() >= 2) {
        app.execute_selected_polygon_subtract();
    } else {
        app.prompts().show_info(
            "Subtract",
            "Select the Base polygon first. Then either select an overlapping Cutter polygon "
            "or draw a cutter shape, and right-click to finish.");
    }
    return EventResult::claim;
}

EventResult SplitTool::press(const PointerEvent& event) {
    OstrealApp& app = this->app();
    if (!app._split_primary()) {
        app.handle_single_selection_click(event);
        // The press that selects the shape ends here, so it does not also become the first point
        // of the line. A press that selects nothing goes on to add_point, so the line may begin
        // outside the shape.
        if (app._split_primary()) return EventResult::claim;
    }
    app.add_point(event);
    return EventResult::claim;
}

EventResult SplitTool::right_click(const PointerEvent&) {
    OstrealApp& app = this->app();
    if (app._split_primary() && app.current_points().size() >= 2) {
        app.execute_split_operation();
    } else {
        app.prompts().show_info("Split", "Select a polygon, then draw a line across it.");
    }
    return EventResult::claim;
}

void SplitTool::draw_input(CanvasSurface& canvas, const PointList& points, double zoom) const {
    draw_input_line(canvas, points, zoom, "blue");
}

}  // namespace quorrin
