#include "drawing_tools/detection_tools.h"

#include "annotation_core/image_processing_service.h"
#include "app/ostreal_app.h"

namespace quorrin {

std::vector<VertexHandle> DetectionToolsMixin::_editable_vertex_handles(const Json& poly) const {
    return editable_vertex_handles(poly);
}

std::optional<VertexHit> DetectionToolsMixin::_nearest_editable_vertex(double image_x,
                                                                       double image_y,
                                                                       double radius_px) {
    OstrealApp& app = self();
    const std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
    const VertexSearchScope scope{app.polygons(), app.polygon_visibility(), app.group_meta(),
                                  order, app.selected_polygon_index()};
    const double radius = radius_px != 0.0 ? radius_px : DrawingMixin::VERTEX_HIT_RADIUS_PX;
    return nearest_editable_vertex(scope, {image_x, image_y}, app.zoom, radius);
}

void DetectionToolsMixin::apply_image_adjustments() {
    OstrealApp& app = self();
    if (app.cv_image_raw.empty()) return;
    // Always from the raw image, so slider moves never compound. The previous step's pixels
    // are written over only while the working and the displayed image are all that hold them
    // (a fresh 40-megapixel buffer costs as much in page faults as the arithmetic); the raw
    // image, a history entry, the adjustment window's copies or a worker's input keep theirs.
    cv::Mat working;
    const int holders = 1 + (app.image.u == app.cv_image.u ? 1 : 0);
    if (app.cv_image.u != nullptr && app.cv_image.u != app.cv_image_raw.u &&
        app.cv_image.u->refcount == holders) {
        working = std::move(app.cv_image);
        app.image.release();
    }
    ImageProcessingService::adjust_into(app.cv_image_raw, app.img_contrast.get(),
                                        app.img_brightness.get(), working);
    app.cv_image = working;
    app.set_display_image(std::move(working));
    app.draw_overlay();
}

}  // namespace quorrin
