#include "drawing_tools/measurement_tools.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "annotation_core/document_command_service.h"
#include "annotation_core/geometry.h"
#include "annotation_core/value_semantics.h"
#include "app/ostreal_app.h"

namespace quorrin {

void MeasurementToolsMixin::_store_drawn_shape(Json data, const std::string& description) {
    OstrealApp& app = self();
    const cv::Size size = *app.image_size();
    const std::optional<MaskPatch> patch = polygon_mask_patch(data, size);
    ShapeRecord shape{std::move(data), std::make_shared<const PixelBuffer>(
                                           patch ? mask_patch_pixels(*patch) : PixelBuffer{})};
    app._ensure_document_commands().add_shape(std::move(shape));
    if (patch && app.used_mask.matches(size)) {
        app.used_mask.add(*patch);
    } else {
        app.rebuild_used_mask();
    }
    app.history.log_action(description, app.polygons());
    app.mark_unsaved();
}

Json MeasurementToolsMixin::_new_drawn_shape_data(Json points) {
    return CurveToolsMixin::_new_shape_data(self()._determine_new_polygon_attributes(),
                                            std::move(points));
}

void MeasurementToolsMixin::_clear_rectangle_draft() {
    OstrealApp& app = self();
    app.set_rectangle_stage(0);
    app.set_rectangle_start(std::nullopt);
    app.set_rectangle_base_end(std::nullopt);
    app.set_rectangle_rotated(false);
    app.set_current_points({});
}

bool MeasurementToolsMixin::_commit_rectangle(const std::vector<cv::Point2d>& points) {
    OstrealApp& app = self();
    if (!app.image_size()) return false;
    const std::optional<RectangleDimensions> dimensions = rectangle_dimensions(points);
    if (!dimensions || std::min(dimensions->width, dimensions->height) < SMALLEST_SHAPE_SIDE) {
        return false;
    }
    Json corners = Json::array();
    for (const cv::Point2d& point : points) {
        corners.push_back(Json::array({round_ndigits(point.x, 6), round_ndigits(point.y, 6)}));
    }
    Json data = _new_drawn_shape_data(std::move(corners));
    data["shape_type"] = "rectangle";
    _store_drawn_shape(std::move(data), "Added rectangle");
    _clear_rectangle_draft();
    app.update_polygon_listbox();
    app.draw_overlay();
    return true;
}

}  // namespace quorrin
