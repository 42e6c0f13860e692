// The main canvas: its redraw, zoom, scrolling and the left part of the status bar.
#pragma once

#include "app_facet.h"

namespace quorrin {

class DrawingCanvasViewMixin : public AppFacet<DrawingCanvasViewMixin> {
public:
    // The canvas is not part of the window yet: there is nothing to draw or to write.
    void draw_overlay() {}
    void redraw() { draw_overlay(); }
    void update_status_bar() {}
};

}  // namespace quorrin
