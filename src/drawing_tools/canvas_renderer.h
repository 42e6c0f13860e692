// Draws an annotation scene on the canvas: one canvas item per command, nine for a label,
// added on top of what the canvas already holds, in the scene's order. Consecutive vertex
// handles of one look reach the canvas in one create_handles call, a label's nine texts in
// one create_stroked_text call.
#pragma once

#include <string>
#include <string_view>

#include "annotation_core/geometry/rendering.h"
#include "ports/canvas_surface.h"

namespace quorrin {

class TkCanvasRenderer {
public:
    explicit TkCanvasRenderer(CanvasSurface& canvas) : canvas(canvas) {}

    // Every command in list order; a path of fewer than two points draws nothing unless closed.
    void render(const RenderScene& scene) const;
    // Eight copies in the command's stroke colour at the one-pixel offsets, then the text.
    void _draw_stroked_text(const TextCommand& command) const;

    CanvasSurface& canvas;  // the canvas drawn on, for as long as the renderer lives
};

// Outlined text at a canvas point: eight copies in `stroke_color` at the one-pixel offsets
// around it, then the text in `text_color`; all nine with the font, anchor and tags (nine
// items, or one where the canvas batches them). Text on the canvas reads on light and dark
// images alike through it.
void draw_stroked_text(CanvasSurface& canvas, CanvasPoint at, const std::string& text,
                       const CanvasFont& font, const std::string& text_color,
                       const std::string& stroke_color, Anchor anchor = Anchor::w,
                       const CanvasTags& tags = {});

// The canvas font of a scene font ("bold" weight is bold, anything else normal).
CanvasFont canvas_font(const SceneFont& font);
// The anchor named by the canvas's anchor text ("nw", "n", ..., "center"); unknown names
// give "center", the canvas's default.
Anchor anchor_from_name(std::string_view name);

}  // namespace quorrin
