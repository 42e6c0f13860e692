/*
 * Turns a shape record into pixels and into numbers: masks, pixel lists, hit tests, bounds, areas
 * and perimeters. On the raster side a record first becomes a plan of integer drawing calls with
 * clipped bounds, and that plan is then drawn into a small patch or into a view of a full-size
 * mask, so bounds can be had without drawing. On the measuring side open paths give a length and
 * no area, shapes with exact ellipse data use formulas, other closed shapes use their rings, and
 * some cut shapes are counted on their mask. Both sides share the same reading of ellipse data and
 * holes. The one state kept between calls is the bounds memo inside a shape record.
 */
#include "annotation_core/geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/scanline_fill.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// as_xy_tuples rejects a ring with any coordinate at or beyond this. What is left lies within 2^30
// - 1 after truncation, so even the difference of two coordinates fits an int.
constexpr double GEOMETRY_COORDINATE_LIMIT = 1073741824.0;  // 2^30, as for the accessors' rings

// --- measures --------------------------------------------------------------------------

bool is_open_type(std::string_view type) {
    // Types found in either list are drawn as a stroke along their points and have length but no
    // area. Drawing and measuring both ask here, so a new open type must be in one of the lists to
    // be treated alike by both.
    return type_in(OPEN_SHAPE_TYPES, type) || type_in(MEASUREMENT_SHAPE_TYPES, type);
}

// Exact cuts that are not wholly inside the shape: its area and perimeter come from the mask.
bool measured_on_mask(const Json& shape) {
    return !shape_analytic_cutters(shape, "analytic_subtractions").empty() &&
           shape_analytic_cutters(shape, "analytic_holes").empty();
}

// Sums the segments between neighbours and does not close the path; polygon_perimeter adds the
// closing side itself. With no point or a single one the loop never runs and the length is 0.
double open_path_length(const Ring& points) {
    double length = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    }
    return length;
}

// Ramanujan's second approximation.
double _ellipse_perimeter(double radius_x, double radius_y) {
    double a = radius_x;
    double b = radius_y;
    // Two zero radii would make h 0/0. For a circle h is 0 and the formula becomes exact: radii 5
    // and 5 give pi * 10, about 31.416.
    if (a + b == 0.0) return 0.0;
    double h = (a - b) * (a - b) / ((a + b) * (a + b));
    return M_PI * (a + b) * (1.0 + 3.0 * h / (10.0 + std::sqrt(4.0 - 3.0 * h)));
}

// --- raster plan -----------------------------------------------------------------------
// A shape is turned into integer drawing calls once; the same calls then draw either into a
// patch of their own or into the matching view of an image-size mask. Each side of the patch
// is either an image edge or lies beyond everything drawn, so OpenCV's clipping sees the same
// edges both ways and the pixels are identical.

constexpr int FILL_MARGIN = 1;
constexpr int ELLIPSE_MARGIN = 2;
constexpr int STROKE_MARGIN = 8;  // half of the 5-pixel stroke, its round caps and AA fringe
constexpr int STROKE_THICKNESS = 5;
// A drawn coordinate is cut or rounded by less than a pixel, an ellipse's axes by up to one.
static_assert(MASK_REACH_PX >= STROKE_MARGIN + 1 && MASK_REACH_PX >= ELLIPSE_MARGIN + 2 &&
              MASK_REACH_PX >= FILL_MARGIN + 1);

// An integer box with inclusive corners. It counts in long long because a centre and an axis near
// 2^30 add up to about 2^31, which no longer fits an int.
struct RingBox {
    long long x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0

    bool empty() const { return x1 < x0 || y1 < y0; }
    // Only for boxes that hold something: growing the default empty box by 1 gives -1..0 on both
    // axes, which no longer counts as empty.
    RingBox grown(long long margin) const { return {x0 - margin, y0 - margin, x1 + margin, y1 + margin}; }
    // A box wholly outside comes out empty without a special case: x 120..130 in an image 100 wide
    // becomes 120..99. An image of zero width or height empties any box in the same way.
    RingBox clipped(cv::Size size) const {
        return {std::max(x0, 0LL), std::max(y0, 0LL), std::min(x1, size.width - 1LL),
                std::min(y1, size.height - 1LL)};
    }
    bool intersects(const RingBox& other) const {
        return !empty() && !other.empty() && x0 <= other.x1 && other.x0 <= x1 &&
               y0 <= other.y1 && other.y0 <= y1;
    }
    // An empty side is skipped rather than merged, since its corner values are no real position
    // and would drag the union towards them.
    RingBox united(const RingBox& other) const {
        if (empty()) return other;
        if (other.empty()) return *this;
        return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1),
                std::max(y1, other.y1)};
    }
    // Goes from inclusive corners to a size, so x 3..7 becomes x 3, width 5. The narrowing casts
    // rely on the box having been clipped to the image first, as a plan's bounds are.
    cv::Rect rect() const {
        if (empty()) return {};
        return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
                static_cast<int>(y1 - y0 + 1)};
    }
};

// Needs at least one point, as it starts from front(). The callers check the number of points
// first.
RingBox box_of(const std::vector<cv::Point>& points) {
    RingBox box{points.front().x, points.front().y, points.front().x, points.front().y};
    for (const cv::Point& p : points) {
        box.x0 = std::min<long long>(box.x0, p.x);
        box.x1 = std::max<long long>(box.x1, p.x);
        box.y0 = std::min<long long>(box.y0, p.y);
        box.y1 = std::max<long long>(box.y1, p.y);
    }
    return box;
}

// The integer arguments of one cv::ellipse call, in image coordinates; `axes` holds half-lengths,
// not full widths.
struct EllipseFill {
    cv::Point center;
    cv::Size axes;

    RingBox box() const {
        return RingBox{static_cast<long long>(center.x) - axes.width,
                   static_cast<long long>(center.y) - axes.height,
                   static_cast<long long>(center.x) + axes.width,
                   static_cast<long long>(center.y) + axes.height}
            .grown(ELLIPSE_MARGIN);
    }
};

// Centre rounded half to even, axes too and raised to at least one pixel. The geometry's
// values are below 2^30, so the casts are exact.
EllipseFill ellipse_fill(const EllipseGeometry& geometry) {
    // Radius 0.3 rounds to 0 and is raised to 1, 2.5 becomes 2 and 3.5 becomes 4. A tiny ellipse
    // therefore still marks some pixels, and a tiny cutter still clears some.
    auto axis = [](double radius) { return std::max(1, static_cast<int>(round_half_even(radius))); };
    return {cv::Point(static_cast<int>(round_half_even(geometry.center_x)),
                      static_cast<int>(round_half_even(geometry.center_y))),
            cv::Size(axis(geometry.radius_x), axis(geometry.radius_y))};
}

enum class OuterKind { none, stroke, ellipse, polygon };

// Coordinates here are the image's; draw_plan shifts them to the target. Whether there is anything
// to draw is told by `bounds`, not by `outer`: a shape lying wholly outside the image has its
// outer kind set and its bounds empty.
struct RasterPlan {
    OuterKind outer = OuterKind::none;
    std::vector<cv::Point> path;  // stroke path or polygon outline
    EllipseFill ellipse;
    std::vector<std::vector<cv::Point>> holes;
    std::vector<EllipseFill> cutters;
    RingBox bounds;  // clipped to the image; empty when nothing can be drawn inside it
};

// A zero size passes and leads to empty bounds; only negative sizes throw.
cv::Size checked_size(cv::Size size) {
    if (size.width < 0 || size.height < 0) {
        throw ValueError("Image size must not be negative.");
    }
    return size;
}

// Decides once what is drawn and where. The early returns leave `bounds` empty, which the callers
// take as nothing to draw, so a record with too few or unreadable points gives a blank mask
// instead of an error.
RasterPlan raster_plan(const Json& shape, cv::Size image_size) {
    RasterPlan plan;
    RingBox outer;
    if (is_open_type(shape_type(shape))) {
        plan.path = as_xy_tuples(shape_points_value(shape));
        if (plan.path.size() < 2) return plan;
        plan.outer = OuterKind::stroke;
        plan.bounds = box_of(plan.path).grown(STROKE_MARGIN).clipped(image_size);
        return plan;  // holes and cutters of open paths are ignored
    }
    // A circle or ellipse without usable centre or radii gives no geometry here and is drawn from
    // its stored points like a polygon.
    if (auto geometry = analytic_ellipse_geometry(shape)) {
        plan.outer = OuterKind::ellipse;
        plan.ellipse = ellipse_fill(*geometry);
        outer = plan.ellipse.box();
    } else {
        plan.path = as_xy_tuples(shape_points_value(shape));
        if (plan.path.size() < 3) return plan;
        plan.outer = OuterKind::polygon;
        outer = box_of(plan.path).grown(FILL_MARGIN);
    }
    // Cuts are tested against the part inside the image, so a hole that meets the shape only
    // beyond the image edge is dropped too.
    const RingBox drawn = outer.clipped(image_size);
    if (drawn.empty()) return plan;

    // Cuts only clear pixels, so a cut away from the outer shape's box changes nothing; the
    // others widen the patch so that none of them is clipped at a patch side.
    RingBox bounds = drawn;
    const Json& holes = shape_holes_value(shape);
    if (holes.is_array()) {
        for (const Json& stored : holes) {
            // An unreadable hole comes back empty and is skipped by the size test below; the other
            // holes still cut.
            std::vector<cv::Point> ring = as_xy_tuples(stored);
            if (ring.size() < 3) continue;
            RingBox box = box_of(ring).grown(FILL_MARGIN);
            if (!box.intersects(drawn)) continue;
            // With the outer box at x 10..50 and a hole box at 40..60 in an image 100 wide, the
            // patch spans 10..60. Bounds can thus be wider than what ends up painted.
            bounds = bounds.united(box.clipped(image_size));
            plan.holes.push_back(std::move(ring));
        }
    }
    // Both lists clear pixels in the same way here; only the measures tell them apart.
    for (std::string_view key : {"analytic_holes", "analytic_subtractions"}) {
        for (const Json* cutter : shape_analytic_cutters(shape, key)) {
            auto geometry = analytic_ellipse_geometry(*cutter);
            if (!geometry) continue;
            EllipseFill fill = ellipse_fill(*geometry);
            RingBox box = fill.box();
            if (!box.intersects(drawn)) continue;
            bounds = bounds.united(box.clipped(image_size));
            plan.cutters.push_back(fill);
        }
    }
    plan.bounds = bounds;
    return plan;
}

void fill_ring(cv::Mat& target, const std::vector<cv::Point>& ring, double value,
               cv::Point origin) {
    // The origin is passed negated, as the offset that takes image coordinates into the target's
    // own.
    fill_ring_scanline(target, ring, static_cast<std::uint8_t>(value), -origin);
}

void fill_ellipse(cv::Mat& target, const EllipseFill& fill, double value, cv::Point origin) {
    // LINE_8 draws without anti-aliasing, so closed shapes and their cuts leave only 0 and 255 in
    // the mask. Only strokes produce values in between.
    cv::ellipse(target, fill.center - origin, fill.axes, 0.0, 0.0, 360.0, cv::Scalar(value),
                cv::FILLED, cv::LINE_8);
}

// Draws the plan into a zeroed CV_8UC1 target whose pixel (0, 0) is image pixel `origin`.
void draw_plan(const RasterPlan& plan, cv::Mat& target, cv::Point origin) {
    // The outer shape must come first and the cuts after it, since a cut works by writing 0 over
    // pixels already set.
    switch (plan.outer) {
        case OuterKind::none:
            return;
        case OuterKind::stroke: {
            // The path is shifted in a copy because the plan is const and stays in image
            // coordinates, so it can be drawn again at another origin.
            std::vector<cv::Point> path(plan.path.size());
            std::transform(plan.path.begin(), plan.path.end(), path.begin(),
                           [origin](cv::Point p) { return p - origin; });
            const cv::Point* points = path.data();
            const int count = static_cast<int>(path.size());
            cv::polylines(target, &points, &count, 1, false, cv::Scalar(255), STROKE_THICKNESS,
                          cv::LINE_AA);
            return;
        }
        case OuterKind::ellipse:
            fill_ellipse(target, plan.ellipse, 255, origin);
            break;
        case OuterKind::polygon:
            fill_ring(target, plan.path, 255, origin);
            break;
    }
    // One call per hole: filled together, overlapping holes would fill back in.
    for (const auto& ring : plan.holes) fill_ring(target, ring, 0, origin);
    for (const EllipseFill& cutter : plan.cutters) fill_ellipse(target, cutter, 0, origin);
}

// The patch covers just the plan's bounds. Empty bounds give an empty mask and no drawing call.
MaskPatch draw_patch(const RasterPlan& plan) {
    MaskPatch patch;
    patch.bounds = plan.bounds.rect();
    patch.mask = cv::Mat::zeros(patch.bounds.size(), CV_8UC1);
    if (!patch.bounds.empty()) draw_plan(plan, patch.mask, patch.bounds.tl());
    return patch;
}

}  // namespace

// --- points and rings ------------------------------------------------------------------

std::vector<cv::Point> as_xy_tuples(const Json& points) {
    // All or nothing: one malformed point empties the whole result, so an outline is never drawn
    // with a corner missing. Callers see the same empty list for a missing, an empty and a bad
    // ring.
    std::vector<cv::Point> result;
    if (!points.is_array() || points.empty()) return result;
    result.reserve(points.size());
    for (const Json& point : points) {
        if (!point.is_array() || point.size() != 2) return {};
        int xy[2];
        for (int i = 0; i < 2; ++i) {
            const Json& value = point[static_cast<std::size_t>(i)];
            if (!value.is_number()) return {};
            double v = value.get<double>();
            // Must stand before the cast, because converting NaN, infinity or a value beyond the
            // int range to int is undefined. Truncation then takes 3.9 to 3 and -0.7 to 0.
            if (!std::isfinite(v) || std::fabs(v) >= GEOMETRY_COORDINATE_LIMIT) return {};
            xy[i] = static_cast<int>(v);  // truncation toward zero
        }
        result.emplace_back(xy[0], xy[1]);
    }
    return result;
}

// The shoelace sum, with the modulo joining the last point to the first. For (0,0), (4,0), (4,3),
// (0,3) the terms are 0, 12, 12, 0 and the area is 12. The absolute value makes the winding
// direction irrelevant.
double polygon_area(const Ring& points) {
    const std::size_t n = points.size();
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Point2d& p = points[i];
        const cv::Point2d& q = points[(i + 1) % n];
        sum += p.x * q.y - p.y * q.x;
    }
    return 0.5 * std::fabs(sum);
}

// Two points count as a path there and back: (0,0) and (3,4) give 10.
double polygon_perimeter(const Ring& points) {
    if (points.size() < 2) return 0.0;
    const cv::Point2d& last = points.back();
    const cv::Point2d& first = points.front();
    return open_path_length(points) + std::hypot(first.x - last.x, first.y - last.y);
}

// Builds the rectangle on the base edge, using only the depth point's distance from the base line.
// Base (0,0) to (4,0) with depth point (1,3) has normal (0,1) and height 3, giving (0,0), (4,0),
// (4,3), (0,3).
Ring rectangle_corners(cv::Point2d base_start, cv::Point2d base_end, cv::Point2d depth_point) {
    for (const cv::Point2d& p : {base_start, base_end, depth_point}) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    }
    const double bx = base_end.x - base_start.x;
    const double by = base_end.y - base_start.y;
    const double length = std::hypot(bx, by);
    // A base of no length has no direction and would divide by zero below; the caller gets an
    // empty ring.
    if (!(length > 1e-9)) return {};
    const double nx = -by / length;
    const double ny = bx / length;
    // The height is signed: a depth point on the other side of the base makes it negative, which
    // puts the far corners on that side.
    const double height = (depth_point.x - base_start.x) * nx + (depth_point.y - base_start.y) * ny;
    auto corner = [](double x, double y) {
        return cv::Point2d(round_ndigits(x, 6), round_ndigits(y, 6));
    };
    return {corner(base_start.x, base_start.y), corner(base_end.x, base_end.y),
            corner(base_end.x + nx * height, base_end.y + ny * height),
            corner(base_start.x + nx * height, base_start.y + ny * height)};
}

std::optional<RectangleDimensions> rectangle_dimensions(const Ring& points) {
    if (points.size() != 4) return std::nullopt;
    cv::Point2d edges[4];
    double lengths[4];
    for (int i = 0; i < 4; ++i) {
        edges[i] = points[static_cast<std::size_t>((i + 1) % 4)] - points[static_cast<std::size_t>(i)];
        lengths[i] = std::hypot(edges[i].x, edges[i].y);
    }
    const double shortest = *std::min_element(lengths, lengths + 4);
    const double longest = *std::max_element(lengths, lengths + 4);
    // Written so that a NaN fails every test.
    if (!(shortest > 1e-9)) return std::nullopt;
    // A dot product grows with the square of the lengths, so the tolerance does too: a longest
    // side of 100 allows 0.001. The fixed floor serves small rectangles.
    const double right_angle_tolerance = std::max(1e-7, longest * longest * 1e-7);
    for (int i = 0; i < 4; ++i) {
        if (!(std::fabs(edges[i].dot(edges[(i + 1) % 4])) <= right_angle_tolerance)) {
            return std::nullopt;
        }
    }
    if (!(std::fabs(lengths[0] - lengths[2]) <= std::max(1e-7, lengths[0] * 1e-7)) ||
        !(std::fabs(lengths[1] - lengths[3]) <= std::max(1e-7, lengths[1] * 1e-7))) {
        return std::nullopt;
    }
    // The direction of the first edge in degrees, above -180 and up to 180. Starting the same
    // rectangle at the next corner turns the angle by 90 degrees and swaps the two lengths.
    double angle = std::atan2(edges[0].y, edges[0].x) * (180.0 / M_PI);
    if (angle == -180.0) angle = 180.0;  // atan2 of a -0.0 rise
    return RectangleDimensions{lengths[0], lengths[1], angle};
}

// --- shape records ---------------------------------------------------------------------

Json& convert_primitive_to_polygon(Json& shape) {
    // Changes the record in place and returns the same reference. Anything that is not an object
    // of an editable primitive type comes back untouched.
    if (!shape.is_object() || !type_in(EDITABLE_PRIMITIVE_SHAPE_TYPES, shape_type(shape))) {
        return shape;
    }
    shape["shape_type"] = "polygon";
    // Only the exact centre and radius data go; the points, holes and analytic cut lists stay as
    // stored.
    for (const char* key : {"center", "radius", "radii"}) shape.erase(key);
    return shape;
}

// Tries the sources in order: a circle's radius, then the radii, then half the extent of the
// points. A radius that is missing or not positive falls through to the next source, but without a
// centre there is no geometry at all.
std::optional<EllipseGeometry> analytic_ellipse_geometry(const Json& shape) {
    const std::string type = shape_type(shape);
    if (!type_in(ANALYTIC_SHAPE_TYPES, type)) return std::nullopt;
    auto center = shape_center(shape);
    if (!center) return std::nullopt;
    if (type == "circle") {
        auto radius = shape_radius(shape);
        if (radius && *radius > 0.0) return EllipseGeometry{center->x, center->y, *radius, *radius};
    }
    auto radii = shape_radii(shape);
    if (radii && radii->x > 0.0 && radii->y > 0.0) {
        return EllipseGeometry{center->x, center->y, radii->x, radii->y};
    }
    std::vector<cv::Point> outline = as_xy_tuples(shape_points_value(shape));
    if (outline.empty()) return std::nullopt;
    // This uses truncated points, so x from 10.6 to 31.2 counts as 10..31 and gives a half width
    // of 10.5. The centre stays the stored one, even if the box lies elsewhere.
    RingBox box = box_of(outline);
    const double half_width = static_cast<double>(box.x1 - box.x0) / 2.0;
    const double half_height = static_cast<double>(box.y1 - box.y0) / 2.0;
    if (half_width > 0.0 && half_height > 0.0) {
        return EllipseGeometry{center->x, center->y, half_width, half_height};
    }
    return std::nullopt;
}

// --- raster ----------------------------------------------------------------------------

std::optional<MaskPatch> polygon_mask_patch(const Json& shape, std::optional<cv::Size> image_size) {
    // No image size gives no patch at all, which differs from the empty patch of a shape that
    // draws nothing.
    if (!image_size) return std::nullopt;
    return draw_patch(raster_plan(shape, checked_size(*image_size)));
}

cv::Rect polygon_mask_bounds(const Json& shape, cv::Size image_size) {
    return raster_plan(shape, checked_size(image_size)).bounds.rect();
}

cv::Rect polygon_mask_bounds(const ShapeRecord& shape, cv::Size image_size) {
    // The memo is written through a const record and holds one result, so asking for two sizes in
    // turn recomputes each time. It is keyed by the revision, not the data: an edit that keeps the
    // old revision would get the old bounds back.
    ShapeBoundsMemo& memo = shape.bounds_memo;
    if (memo.revision == shape.revision.value() && memo.image_size == image_size) return memo.bounds;
    const cv::Rect bounds = polygon_mask_bounds(shape.data, image_size);  // a throw keeps nothing
    memo = {shape.revision.value(), image_size, bounds};
    return bounds;
}

std::optional<cv::Mat> polygon_mask(const Json& shape, std::optional<cv::Size> image_size) {
    if (!image_size) return std::nullopt;
    const cv::Size size = checked_size(*image_size);
    RasterPlan plan = raster_plan(shape, size);
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    const cv::Rect bounds = plan.bounds.rect();
    if (!bounds.empty()) {
        // The view shares the mask's pixels, so drawing into it fills the full-size mask while
        // touching only the bounds.
        cv::Mat view = mask(bounds);
        draw_plan(plan, view, bounds.tl());
    }
    return mask;
}

// Works in two passes, because the common crop is known only once each shape's bounds are. The
// masks come back in the order of `shapes`, with a blank one for a shape that draws nothing.
CroppedMasks polygon_masks_in_crop(const std::vector<const Json*>& shapes, cv::Size image_size,
                                   int margin) {
    const cv::Size size = checked_size(image_size);
    std::vector<MaskPatch> patches;
    patches.reserve(shapes.size());
    cv::Rect box;
    for (const Json* shape : shapes) {
        patches.push_back(draw_patch(raster_plan(*shape, size)));
        const cv::Rect& bounds = patches.back().bounds;
        if (bounds.empty()) continue;
        box = box.empty() ? bounds : (box | bounds);
    }
    const cv::Rect image(cv::Point(), size);
    CroppedMasks crop;
    // With nothing drawn the crop is the corner pixel, or empty for an empty image. Otherwise a
    // box at x 10, width 20 with margin 5 becomes x 5, width 30, cut at the image edges.
    crop.area = box.empty() ? (cv::Rect(0, 0, 1, 1) & image)
                            : (cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin,
                                        box.height + 2 * margin) &
                               image);
    crop.masks.reserve(patches.size());
    for (const MaskPatch& patch : patches) {
        cv::Mat mask = cv::Mat::zeros(crop.area.size(), CV_8UC1);
        // The patch fits because the crop contains the union of the bounds; that needs a margin of
        // zero or more.
        if (!patch.bounds.empty()) patch.mask.copyTo(mask(patch.bounds - crop.area.tl()));
        crop.masks.push_back(std::move(mask));
    }
    return crop;
}

PixelBuffer mask_patch_pixels(const MaskPatch& patch) {
    PixelBuffer pixels;
    if (patch.mask.empty()) return pixels;
    // An upper bound: the count includes the partly covered pixels of a stroke, which the loop
    // leaves out.
    pixels.reserve(static_cast<std::size_t>(cv::countNonZero(patch.mask)));
    for (int r = 0; r < patch.mask.rows; ++r) {
        const uchar* row = patch.mask.ptr<uchar>(r);
        for (int c = 0; c < patch.mask.cols; ++c) {
            // Only full coverage counts, and pixels are stored row first, in image coordinates.
            if (row[c] == 255) pixels.push_back({patch.bounds.y + r, patch.bounds.x + c});
        }
    }
    return pixels;
}

PixelBuffer polygon_pixels(const Json& shape, std::optional<cv::Size> image_size) {
    auto patch = polygon_mask_patch(shape, image_size);
    return patch ? mask_patch_pixels(*patch) : PixelBuffer{};
}

bool point_in_shape(const Json& shape, cv::Point2d point, std::optional<cv::Size> image_size) {
    if (!image_size) return false;
    const cv::Size size = checked_size(*image_size);
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    // Checked before the cast: truncation would otherwise take -0.5 to pixel 0. The far edges are
    // excluded, so x 100 is outside an image 100 wide.
    if (!(point.x >= 0.0 && point.x < size.width && point.y >= 0.0 && point.y < size.height)) {
        return false;
    }
    const cv::Point pixel(static_cast<int>(point.x), static_cast<int>(point.y));
    RasterPlan plan = raster_plan(shape, size);
    const cv::Rect bounds = plan.bounds.rect();
    // Spares the drawing for a point outside the bounds, and keeps the pixel access below within
    // the patch.
    if (!bounds.contains(pixel)) return false;
    MaskPatch patch = draw_patch(plan);
    // Any coverage counts as a hit, so the soft edge of a stroke can be hit although
    // mask_patch_pixels does not list it.
    return patch.mask.at<uchar>(pixel - bounds.tl()) != 0;
}

// --- measures --------------------------------------------------------------------------
// Area and perimeter share their steps, so a caller wanting both reads the outline, the holes
// and the mask once.

namespace {

double mask_area(const std::optional<MaskPatch>& patch) {
    if (!patch || patch->mask.empty()) return 0.0;
    return static_cast<double>(cv::countNonZero(patch->mask));
}

double mask_perimeter(const std::optional<MaskPatch>& patch) {
    if (!patch || patch->mask.empty()) return 0.0;
    std::vector<std::vector<cv::Point>> contours;
    // RETR_LIST returns the borders of holes as well, so they add to the length. Contours run
    // through pixel centres: a filled square of 10 by 10 pixels measures 36, not 40.
    cv::findContours(patch->mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    double length = 0.0;
    for (const auto& contour : contours) length += cv::arcLength(contour, true);
    return length;
}

// A circle's or ellipse's exact measure with its analytic holes; the first rings of `holes`
// outline those holes again and are skipped.
double analytic_area(const EllipseGeometry& geometry,
                     const std::vector<const Json*>& analytic_holes,
                     const std::vector<Ring>& holes) {
    // A circle of radius 10 with an analytic hole of radius 5 gives 314.16 - 78.54, about 235.62.
    double area = M_PI * geometry.radius_x * geometry.radius_y;
    for (const Json* cutter : analytic_holes) {
        if (auto hole = analytic_ellipse_geometry(*cutter)) {
            area -= M_PI * hole->radius_x * hole->radius_y;
        }
    }
    // Relies on the order of `holes`: one ring per analytic hole first, the plain holes after
    // them. Otherwise a hole would be taken off twice or missed.
    for (std::size_t i = analytic_holes.size(); i < holes.size(); ++i) {
        area -= polygon_area(holes[i]);
    }
    return std::max(area, 0.0);
}

double analytic_perimeter(const EllipseGeometry& geometry,
                          const std::vector<const Json*>& analytic_holes,
                          const std::vector<Ring>& holes) {
    // Holes add to the perimeter where they reduce the area, and the same leading rings are
    // skipped.
    double length = _ellipse_perimeter(geometry.radius_x, geometry.radius_y);
    for (const Json* cutter : analytic_holes) {
        if (auto hole = analytic_ellipse_geometry(*cutter)) {
            length += _ellipse_perimeter(hole->radius_x, hole->radius_y);
        }
    }
    for (std::size_t i = analytic_holes.size(); i < holes.size(); ++i) {
        length += polygon_perimeter(holes[i]);
    }
    return length;
}

double ring_area(const Ring& points, const std::vector<Ring>& holes) {
    double area = polygon_area(points);
    for (const Ring& hole : holes) area -= polygon_area(hole);
    // Holes are subtracted whole, even where they overlap or reach outside, so the difference can
    // fall below zero.
    return std::max(area, 0.0);
}

double ring_perimeter(const Ring& points, const std::vector<Ring>& holes) {
    double length = polygon_perimeter(points);
    for (const Ring& hole : holes) length += polygon_perimeter(hole);
    return length;
}

}  // namespace

// The order of the tests matters: cuts measured on the mask must be caught before the ellipse
// formula, which does not know them. The image size matters only for that case, and without one
// the area is 0.
double shape_area(const Json& shape, std::optional<cv::Size> image_size) {
    if (is_open_type(shape_type(shape))) return 0.0;
    if (measured_on_mask(shape)) return mask_area(polygon_mask_patch(shape, image_size));
    const std::vector<Ring> holes = shape_holes(shape);
    if (auto geometry = analytic_ellipse_geometry(shape)) {
        return analytic_area(*geometry, shape_analytic_cutters(shape, "analytic_holes"), holes);
    }
    return ring_area(shape_points(shape), holes);
}

double shape_perimeter(const Json& shape, std::optional<cv::Size> image_size) {
    if (is_open_type(shape_type(shape))) return open_path_length(shape_points(shape));
    if (measured_on_mask(shape)) return mask_perimeter(polygon_mask_patch(shape, image_size));
    const std::vector<Ring> holes = shape_holes(shape);
    if (auto geometry = analytic_ellipse_geometry(shape)) {
        return analytic_perimeter(*geometry, shape_analytic_cutters(shape, "analytic_holes"),
                                  holes);
    }
    return ring_perimeter(shape_points(shape), holes);
}

// Gives both measures in one go from `points`, which the caller has read already and which must be
// the shape's own. The branches mirror shape_area and shape_perimeter and have to change together
// with them.
ShapeMeasures shape_measures(const Json& shape, const Ring& points,
                             std::optional<cv::Size> image_size) {
    if (is_open_type(shape_type(shape))) return {0.0, open_path_length(points)};
    if (measured_on_mask(shape)) {
        const std::optional<MaskPatch> patch = polygon_mask_patch(shape, image_size);
        return {mask_area(patch), mask_perimeter(patch)};
    }
    const std::vector<Ring> holes = shape_holes(shape);
    if (auto geometry = analytic_ellipse_geometry(shape)) {
        const std::vector<const Json*> analytic_holes =
            shape_analytic_cutters(shape, "analytic_holes");
        return {analytic_area(*geometry, analytic_holes, holes),
                analytic_perimeter(*geometry, analytic_holes, holes)};
    }
    return {ring_area(points, holes), ring_perimeter(points, holes)};
}

PointSegmentDistance point_segment_distance(double px, double py, double x1, double y1, double x2,
                                            double y2) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double length_squared = dx * dx + dy * dy;
    double t = 0.0;
    // A segment of no length keeps t at 0, so the distance is the one to its start and nothing is
    // divided by zero.
    if (length_squared > 0.0) {
        // The projection onto the line, clamped to the segment. From (3,4) to the segment
        // (0,0)-(10,0), t is 30/100 = 0.3, the nearest point is (3,0) and the distance 4.
        t = std::clamp(((px - x1) * dx + (py - y1) * dy) / length_squared, 0.0, 1.0);
    }
    // The ends themselves, not start + t * delta, so a clamped point is exact.
    double x = x1;
    double y = y1;
    if (t >= 1.0) {
        x = x2;
        y = y2;
    } else if (t > 0.0) {
        x = x1 + t * dx;
        y = y1 + t * dy;
    }
    return {std::hypot(px - x, py - y), x, y, t};
}

}  // namespace quorrin
