// annotation_core/geometry: geometry over the stored shapes: areas, masks and scanline fills,
// the mask and image operations of the tools, occupancy, transforms and their gestures,
// vertex handles, and the canvas picture (scene, palette, fill composite, loupe, measurement
// table). It includes base, json and document only.
//
// Shape geometry: areas, perimeters, raster masks, pixel lists and point tests of shape
// records, and the building and recognition of rectangles. Pure functions over shape mappings;
// only convert_primitive_to_polygon changes its argument. Points are [x, y] image pixels, x to
// the right and y down; an image size is a cv::Size (width, height) and masks are CV_8UC1.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// Open paths: no area, perimeter = path length, mask = 5-pixel anti-aliased line.
inline constexpr std::array<std::string_view, 2> OPEN_SHAPE_TYPES = {"bspline",
                                                                     "three_point_curve"};
// Measured exactly like open paths.
inline constexpr std::array<std::string_view, 1> MEASUREMENT_SHAPE_TYPES = {"angle"};
// Exact centre and radii take precedence over the sampled outline.
inline constexpr std::array<std::string_view, 2> ANALYTIC_SHAPE_TYPES = {"circle", "ellipse"};
// Primitives that turn into plain polygons when their nodes are edited freely.
inline constexpr std::array<std::string_view, 3> EDITABLE_PRIMITIVE_SHAPE_TYPES = {
    "circle", "ellipse", "rectangle"};

// Whether a shape_type value belongs to one of the sets above.
template <std::size_t N>
constexpr bool type_in(const std::array<std::string_view, N>& types, std::string_view type) {
    for (std::string_view member : types) {
        if (member == type) return true;
    }
    return false;
}

struct RectangleDimensions {
    double width = 0.0;   // length of the first edge, pixels
    double height = 0.0;  // length of the second edge, pixels
    double angle = 0.0;   // direction of the first edge, degrees in (-180, 180], clockwise
};

struct EllipseGeometry {
    double center_x = 0.0;
    double center_y = 0.0;
    double radius_x = 0.0;
    double radius_y = 0.0;
};

// A shape's mask confined to `bounds`, an image rectangle (possibly empty) outside which the
// image-size mask is all zero. `mask` is CV_8UC1 of bounds' size; pixel (r, c) of it is image
// pixel (bounds.y + r, bounds.x + c).
struct MaskPatch {
    cv::Mat mask;
    cv::Rect bounds;
};

// Integer (x, y) points of a table of exactly two numeric columns and at least one row, each
// coordinate truncated toward zero. Anything else (other column counts, no rows, non-numbers,
// a non-finite value or one of magnitude >= 2^30) gives an empty list; never throws.
std::vector<cv::Point> as_xy_tuples(const Json& points);

// Absolute shoelace area of a ring of [x, y] pixels (closing edge implied), in pixels², with
// untruncated coordinates; 0.0 below three points. A self-crossing ring's lobes cancel.
double polygon_area(const Ring& points);
// Length in pixels of the closed ring, closing edge included; 0.0 below two points, twice the
// distance for two.
double polygon_perimeter(const Ring& points);

// The four corners of the rectangle on the depth point's side of the base: start, end,
// end + normal * height, start + normal * height, each coordinate rounded to 6 decimals.
// Empty when the base is at most 1e-9 long or any input is not finite.
Ring rectangle_corners(cv::Point2d base_start, cv::Point2d base_end, cv::Point2d depth_point);

// Width, height and angle of four points that form a rectangle within the relative
// tolerances of 1e-7 (edge lengths and right angles); nothing for anything else. This is the
// one test by which a shape counts as a rectangle.
std::optional<RectangleDimensions> rectangle_dimensions(const Ring& points);

// Turns a "circle", "ellipse" or "rectangle" into a "polygon", removing center, radius and
// radii; outlines, holes and analytic cutters stay. Other shapes are untouched. In place.
Json& convert_primitive_to_polygon(Json& shape);

// Exact centre and radii of a circle or ellipse (or an analytic cutter record): the circle's
// radius, else radii, else half the extent of the integer outline around the centre; each
// radius must be > 0. Nothing for other types, a missing or unreadable centre, or no radii.
std::optional<EllipseGeometry> analytic_ellipse_geometry(const Json& shape);

// The shape's mask inside its bounding rectangle clipped to the image: 255 inside (open paths
// and angles: a 5-pixel anti-aliased line with intermediate edge values), holes and analytic
// cutters cleared. Exactly the pixels of the image-size mask. Nothing without an image size;
// throws ValueError for a negative size.
std::optional<MaskPatch> polygon_mask_patch(const Json& shape, std::optional<cv::Size> image_size);

// The image rectangle polygon_mask_patch covers for the shape (possibly empty), without
// drawing anything. Throws ValueError for a negative size.
cv::Rect polygon_mask_bounds(const Json& shape, cv::Size image_size);
// The same for a live record, remembered in the record until its stamp changes. A record is
// read by one thread at a time, as every parallel loop over shapes hands each to one thread.
cv::Rect polygon_mask_bounds(const ShapeRecord& shape, cv::Size image_size);

// The image-size CV_8UC1 mask of the shape (see polygon_mask_patch); nothing without an image
// size; throws ValueError for a negative size.
std::optional<cv::Mat> polygon_mask(const Json& shape, std::optional<cv::Size> image_size);

// The masks of several shapes on one shared crop of the image, for operations that combine
// them: `area` is the union of their raster bounds grown by `margin` pixels and clipped to
// the image (the 1 x 1 corner when no shape has a pixel on it); each mask is CV_8UC1 of the
// area's size and holds every pixel of its shape's image-size mask. Needs a non-empty image.
struct CroppedMasks {
    cv::Rect area;
    std::vector<cv::Mat> masks;
};
CroppedMasks polygon_masks_in_crop(const std::vector<const Json*>& shapes, cv::Size image_size,
                                   int margin = 2);

// (row, column) image positions of a patch's pixels equal to 255, in row-major order: the
// fully covered pixels, without a stroke's anti-aliased edge. Empty for an empty patch.
PixelBuffer mask_patch_pixels(const MaskPatch& patch);

// The shape's pixel list: its mask pixels equal to 255 in row-major order, computed inside the
// shape's bounds; empty without an image size. Throws ValueError for a negative size.
PixelBuffer polygon_pixels(const Json& shape, std::optional<cv::Size> image_size);

// Area in pixels²: 0 for open paths and angles; circles and ellipses analytically minus their
// analytic holes and extra polygon holes; shapes with only partial exact cuts counted on the
// mask (0.0 without an image size); other shapes by the shoelace formula minus their holes.
double shape_area(const Json& shape, std::optional<cv::Size> image_size = std::nullopt);

// Total boundary length in pixels: open path length for open paths and angles; ellipse
// perimeters plus extra polygon holes for analytic shapes; traced mask contours for shapes
// with only partial exact cuts (0.0 without an image size); ring perimeters otherwise.
double shape_perimeter(const Json& shape, std::optional<cv::Size> image_size = std::nullopt);

struct ShapeMeasures {
    double area = 0.0;       // as shape_area
    double perimeter = 0.0;  // as shape_perimeter
};

// shape_area and shape_perimeter together, with `points` the shape's shape_points and each of
// its holes and its mask made once.
ShapeMeasures shape_measures(const Json& shape, const Ring& points,
                             std::optional<cv::Size> image_size = std::nullopt);

// Whether the image point hits the shape's mask (any non-zero value, so a line's fringe
// counts), the point truncated to its pixel. False without an image size, for a non-finite
// point and outside 0 <= x < width, 0 <= y < height. Throws ValueError for a negative size.
bool point_in_shape(const Json& shape, cv::Point2d point, std::optional<cv::Size> image_size);
// How far, in image pixels along either axis, a pixel of a shape's mask can lie outside the
// shape's extent (shape_extent): the 5-pixel line of an open path and the cutting of drawn
// coordinates to whole pixels. A point test need try only the shapes whose extent is this close.
inline constexpr double MASK_REACH_PX = 10.0;

// The closest point of a segment to a point, and where it lies along the segment.
struct PointSegmentDistance {
    double distance = 0.0;
    double x = 0.0;
    double y = 0.0;
    double t = 0.0;  // 0 at the segment's start, 1 at its end
};
PointSegmentDistance point_segment_distance(double px, double py, double x1, double y1, double x2,
                                            double y2);

}  // namespace quorrin
