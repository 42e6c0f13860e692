// The shared shape operations of the state core: the palette new shapes take in turn, naming
// from a pattern with "#" as the number's place, pixel measures in calibrated units, the draw
// order, and the geometry engine at the working image's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/document/shape_naming.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"

namespace quorrin {

class ShapeOperations : public AppFacet<ShapeOperations> {
public:
    // Pixel measures in calibrated units (ratio = image pixels per unit); no rounding.
    double get_real_distance(double pixels);
    double get_real_area(double pixel_area);
    static double _calc_dist(cv::Point2d p1, cv::Point2d p2);
    static HashSpec _extract_hash_spec(std::string_view pattern) { return extract_hash_spec(pattern); }
    long long _next_counter_from_existing(std::string_view pattern,
                                          const std::vector<std::string>& names,
                                          long long fallback_start = 1);
    // After a load: the global counter from the shapes' names, the palette at the shape count.
    // From the open document's names; from `ahead` instead where it was worked out for the
    // pattern in use.
    void _reseed_naming_and_colors(const NamingAhead* ahead = nullptr);
    static std::string apply_naming_pattern(std::string_view pattern, long long number) {
        return quorrin::apply_naming_pattern(pattern, number);
    }
    std::vector<std::size_t> _iter_polygon_indices_in_draw_order();
    // Takes a draw order worked out ahead (on the worker that prepared the document) as the
    // one to start from; the next call above uses it only if it fits the document then live.
    void adopt_draw_order(DrawOrder ahead);
    // The shapes whose extent comes within `reach` image pixels of `point` along each axis,
    // bottom to top as drawn: all that a pointer test there with that reach can hit, found
    // through the shape bounds grid instead of a walk over every shape.
    std::vector<std::size_t> _polygon_indices_near_in_draw_order(cv::Point2d point, double reach);
    static RgbaColor hex_with_alpha(std::string_view colorvalue, int alpha) {
        return quorrin::hex_with_alpha(colorvalue, alpha);
    }
    static std::vector<cv::Point> _as_xy_tuples(const Json& pts) { return as_xy_tuples(pts); }
    static double _polygon_area(const Ring& points) { return polygon_area(points); }
    static double _polygon_perimeter(const Ring& points) { return polygon_perimeter(points); }
    double _shape_area(const Json& poly) const;
    double _shape_perimeter(const Json& poly) const;
    static std::optional<EllipseGeometry> _analytic_ellipse_geometry(const Json& poly) {
        return analytic_ellipse_geometry(poly);
    }
    std::optional<cv::Mat> _polygon_mask(const Json& poly) const;
    static std::optional<cv::Mat> _polygon_mask(const Json& poly, std::optional<cv::Size> size) {
        return polygon_mask(poly, size);
    }
    bool _point_in_polygon(const Json& poly, cv::Point2d point) const;
    // The shape's fully covered pixels at the image size (none without an image), in place.
    void _refresh_polygon_pixels(ShapeRecord& poly) const;

    // The number the next automatic name takes, and the palette with the next colour's place.
    long long polygon_counter = 1;
    std::vector<std::string> available_colors;
    long long color_index = 0;

private:
    // The last draw order with the stamps, layer order and groups it came from: an edit that
    // keeps every shape's group costs a pass over the stamps, not one over each shape's data.
    std::optional<DrawOrder> draw_order_cache_;
};

}  // namespace quorrin
