// The drawing-tool facets of the application object.
#pragma once

#include "drawing_tools/drawing_canvas_view.h"

namespace quorrin {

class DrawingMixin : public DrawingCanvasViewMixin {};

}  // namespace quorrin
