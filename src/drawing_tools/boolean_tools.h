// The Boolean merge, subtract and split tools, and the selection click of the canvas.
#pragma once

#include "app/app_facet.h"
#include "ports/pointer_event.h"

namespace quorrin {

class BooleanToolsMixin : public AppFacet<BooleanToolsMixin> {
public:
    // The selection click and the Boolean tools are not part of the program yet: the canvas
    // routes its clicks here and nothing happens.
    void handle_single_selection_click(const PointerEvent&) {}
    void handle_boolean_selection_click(const PointerEvent&) {}
    void handle_subtract_click(const PointerEvent&) {}
    void execute_merge_operation() {}
    void execute_subtract_operation() {}
    void execute_selected_polygon_subtract() {}
    void execute_split_operation() {}
};

}  // namespace quorrin
