// Image adjustment preview and automatic polygon detection; the vertex handles of shapes and
// the vertex under the pointer.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "annotation_core/json_types.h"
#include "annotation_core/vertex_handles.h"
#include "app/app_facet.h"
#include "ports/pointer_event.h"
#include "runtime/variable.h"

namespace quorrin {

class DetectionToolsMixin : public AppFacet<DetectionToolsMixin> {
public:
    // --- vertex handles and hit-testing ---
    // The handles of one shape mapping: every outline point, or for circles and ellipses the
    // four axis ends tied to their nearest points; none without points.
    std::vector<VertexHandle> _editable_vertex_handles(const Json& poly) const;
    // The handle nearest to the image position (fractions allowed) within `radius_px` screen
    // pixels (VERTEX_HIT_RADIUS_PX when 0) at the current zoom, among the visible, unlocked
    // closed shapes; ties go to the primary selection, then the top-most shape.
    std::optional<VertexHit> _nearest_editable_vertex(double image_x, double image_y,
                                                      double radius_px = 0.0);

    // The brightness and contrast preview: the working image recomputed from the raw image
    // with img_contrast and img_brightness (into a new buffer: the raw and working images may
    // share pixels), shown, and the canvas redrawn. Nothing without a raw image.
    void apply_image_adjustments();

    // The magic wand and the eraser are not part of the program yet: their releases and the
    // wand's hover preview do nothing.
    void handle_magic_wand_click(const PointerEvent&) {}
    void handle_eraser_click(const PointerEvent&) {}
    void _draw_wand_preview(int x, int y) {}

    // --- image adjustment preview ---
    // The preview's brightness and contrast, which the Image Adjustments window binds to, that
    // window while it is open (null when closed) and its Cancel action.
    Variable<double> img_brightness{0.0};
    Variable<double> img_contrast{1.0};
    QPointer<QWidget> adjustment_window;
    std::function<void()> _cancel_adjustment_preview;
    // The state reset: no brightness change, contrast 1.
    void _reset_image_adjustment() {
        img_brightness.set(0.0);
        img_contrast.set(1.0);
    }
};

}  // namespace quorrin
