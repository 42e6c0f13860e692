#include "drawing_tools/region_tools.h"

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
    const auto target = app._eraser_target(hover.pixel);
    app.canvas->set_cursor(!target ? "arrow" : target->vertex ? "dot" : "X_cursor");
}

}  // namespace quorrin
