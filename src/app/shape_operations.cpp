/*
 * Binds the geometry, naming and draw-order functions to the open document: the methods fetch the
 * live shapes, calibration or image size from the application object and pass them on. Results are
 * worked out on each call except the draw order, which is kept and reused while it still fits the
 * shapes and the layer order.
 */
#include "app/shape_operations.h"

#include <cmath>
#include <memory>
#include <utility>

#include "annotation_core/geometry/hit_candidates.h"
#include "annotation_core/geometry/occupancy.h"
#include "app/ostreal_app.h"

namespace quorrin {

namespace {
double calibration_ratio(const Json& calibration) {
    // The document's normalisation keeps the ratio finite and positive.
    return calibration.at("ratio").get<double>();
}
}  // namespace

// With a ratio of 4 pixels per unit, 10 pixels give 2.5 units.
double ShapeOperations::get_real_distance(double pixels) {
    return pixels / calibration_ratio(self().measurement_calibration());
}

// An area scales with the square of the ratio: at 4 pixels per unit, 32 square pixels are 2 square
// units.
double ShapeOperations::get_real_area(double pixel_area) {
    const double ratio = calibration_ratio(self().measurement_calibration());
    return pixel_area / (ratio * ratio);
}

double ShapeOperations::_calc_dist(cv::Point2d p1, cv::Point2d p2) {
    return std::hypot(p1.x - p2.x, p1.y - p2.y);
}

long long ShapeOperations::_next_counter_from_existing(std::string_view pattern,
                                                       const std::vector<std::string>& names,
                                                       long long fallback_start) {
    return next_counter_from_existing(pattern, names, self().polygons().size(), fallback_start);
}

void ShapeOperations::_reseed_naming_and_colors(const NamingAhead* ahead) {
    OstrealApp& app = self();
    const std::string pattern = app.naming_pattern.get();
    // A counter worked out ahead counts only for the pattern in use now; otherwise the names of
    // the live shapes are searched again.
    polygon_counter = ahead && ahead->pattern == pattern ? ahead->next_counter
                                                         : next_counter_for_shapes(pattern, app.polygons());
    color_index = static_cast<long long>(app.polygons().size());
}

std::vector<std::size_t> ShapeOperations::_iter_polygon_indices_in_draw_order() {
    OstrealApp& app = self();
    const std::vector<std::string>& layer_order = app.layer_order();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    // The kept order is tested on each call, so edits need not clear it. Callers get a copy, which
    // a later rebuild does not touch.
    if (draw_order_cache_ && draw_order_fits(*draw_order_cache_, shapes, layer_order)) {
        return draw_order_cache_->order;
    }
    draw_order_cache_ = make_draw_order(shapes, layer_order);
    return draw_order_cache_->order;
}

void ShapeOperations::adopt_draw_order(DrawOrder ahead) {
    // Checked against the live shapes and layer order each time the order is asked for.
    draw_order_cache_ = std::move(ahead);
}

std::vector<std::size_t> ShapeOperations::_polygon_indices_near_in_draw_order(cv::Point2d point,
                                                                              double reach) {
    OstrealApp& app = self();
    return hit_candidates(app.shape_bounds(), app.polygons(), app.layer_order(), point, reach);
}

double ShapeOperations::_shape_area(const Json& poly) const {
    return shape_area(poly, self().image_size());
}

double ShapeOperations::_shape_perimeter(const Json& poly) const {
    return shape_perimeter(poly, self().image_size());
}

std::optional<cv::Mat> ShapeOperations::_polygon_mask(const Json& poly) const {
    return polygon_mask(poly, self().image_size());
}

bool ShapeOperations::_point_in_polygon(const Json& poly, cv::Point2d point) const {
    return point_in_shape(poly, point, self().image_size());
}

// A new buffer replaces the old one instead of being written into, so copies of the record that
// share the old buffer keep their pixels.
void ShapeOperations::_refresh_polygon_pixels(ShapeRecord& poly) const {
    poly.pixels = std::make_shared<const PixelBuffer>(polygon_pixels(poly.data, self().image_size()));
}

}  // namespace quorrin
