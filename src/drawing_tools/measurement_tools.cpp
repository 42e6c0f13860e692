#include "drawing_tools/measurement_tools.h"

#include "ostreal_app.h"

namespace quorrin {

void MeasurementToolsMixin::_clear_rectangle_draft() {
    OstrealApp& app = self();
    app.set_rectangle_stage(0);
    app.set_rectangle_start(std::nullopt);
    app.set_rectangle_base_end(std::nullopt);
    app.set_rectangle_rotated(false);
    app.set_current_points({});
}

}  // namespace quorrin
