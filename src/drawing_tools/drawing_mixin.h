// The drawing-tool facets of the application object, in lookup order.
#pragma once

#include "drawing_tools/boolean_tools.h"
#include "drawing_tools/curve_tools.h"
#include "drawing_tools/detection_tools.h"
#include "drawing_tools/drawing_canvas_view.h"
#include "drawing_tools/measurement_tools.h"

namespace quorrin {

class DrawingMixin : public BooleanToolsMixin,
                     public DetectionToolsMixin,
                     public CurveToolsMixin,
                     public DrawingCanvasViewMixin,
                     public MeasurementToolsMixin {
public:
    // Screen-pixel radius of vertex hit tests.
    static constexpr double VERTEX_HIT_RADIUS_PX = 7.0;
};

}  // namespace quorrin
