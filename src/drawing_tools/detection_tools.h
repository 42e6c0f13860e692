// Image adjustment preview, automatic polygon detection, the magic wand and the eraser; the
// vertex handles of shapes and the vertex under the pointer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "annotation_core/geometry/image_processing_service.h"
#include "annotation_core/geometry/vertex_handles.h"
#include "annotation_core/json/json_types.h"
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

    // --- automatic polygon detection ---
    // Tools > "Auto Detect Polygons (for Charts/Diagrams)": with an image on a writable
    // document and the user's yes, opens "Refine Detection Parameters".
    void auto_detect_polygons();
    // "Auto-Detect Preview", or the first of "Auto-Detect Preview (2)", "(3)"... that no group
    // has.
    std::string _preview_group_name();
    // Removes the preview group's shapes (one remove_shapes call, no dirty change) and the
    // group, then the occupancy, layers tree and canvas follow.
    void _clear_preview_group(const std::string& preview_group);
    // Adds the detections to `preview_group` as "Preview_0", "Preview_1"... in palette colours
    // from `color_start`, in one command without the dirty flag; the occupancy, layers tree
    // and canvas follow when any was added. Returns how many were added.
    std::size_t _add_detection_preview(const std::string& preview_group,
                                       std::vector<DetectedPolygon> detections,
                                       long long color_start);
    // Moves the preview's shapes to "Auto Detected" under the naming pattern and the running
    // counter, as one history entry; the palette resumes after the last kept shape when
    // `color_start` is given. Returns the number kept.
    std::size_t _move_preview_to_permanent(const std::string& preview_group,
                                           std::optional<long long> color_start = std::nullopt);

    // --- magic wand and eraser (left release; never on a read-only document) ---
    // Adds the similar-colour region under the pointer, less the occupied pixels, as shapes.
    void handle_magic_wand_click(const PointerEvent& event);
    // Removes the vertex under the pointer from the top-most erasable shape, or that whole
    // shape when it keeps fewer than three points or the pointer is inside it.
    void handle_eraser_click(const PointerEvent& event);
    // What the eraser takes at image pixel `pixel`: the top-most erasable shape with a vertex
    // within `snap_threshold` on both axes (the first such vertex) or, failing that, with the
    // pixel inside it; nothing when no shape gives either. The release and the hover cursor
    // share it.
    struct EraserTarget {
        std::size_t shape_index = 0;
        std::optional<std::size_t> vertex;  // nothing: the pixel is inside the shape
    };
    std::optional<EraserTarget> _eraser_target(cv::Point2d pixel);
    // The wand region's outline for image pixel (x, y), tagged "wand_preview"; nothing when
    // there is none. The caller removes the previous one.
    void _draw_wand_preview(int x, int y);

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
