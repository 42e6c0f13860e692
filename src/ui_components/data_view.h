// The session measurement table under the canvas.
#pragma once

#include "app/app_facet.h"

namespace quorrin {

class DataViewMixin : public AppFacet<DataViewMixin> {
public:
    // The measurement table's place: an empty lower pane until the table exists.
    void create_data_table();
    // Places the two sashes at 80 % of the window's height and width; errors are ignored.
    void _set_initial_metrology_layout();
};

}  // namespace quorrin
