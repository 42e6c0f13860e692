#include "annotation_core/geometry/shape_transforms.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// The absolute tolerance under which a transformed semi-axis counts as round or axis-aligned.
constexpr double FORM_TOLERANCE = 1e-8;

// Keys this module writes; reads go through the record accessors.
constexpr const char* POINTS = "points";
constexpr const char* HOLES = "holes";
constexpr const char* CONTROL_POINTS = "control_points";
constexpr const char* BEZIER_CONTROL = "bezier_control";
constexpr const char* CENTER = "center";
constexpr const char* RADIUS = "radius";
constexpr const char* RADII = "radii";
constexpr const char* SHAPE_TYPE = "shape_type";
constexpr const char* ANGLE_VALUE = "angle_value";
constexpr std::string_view TRANSFORM_CUTTER_KEYS[] = {"analytic_holes", "analytic_subtractions"};

cv::Point2d transform_point(cv::Point2d p, const AffineMatrix& m) {
    return {round_ndigits(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), 6),
            round_ndigits(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2), 6)};
}

Json json_point(cv::Point2d p) { return Json::array({p.x, p.y}); }

Json json_ring(const Ring& ring) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(ring.size());
    for (const cv::Point2d& p : ring) out.push_back(json_point(p));
    return out;
}

// An unreadable stored ring already counts as empty everywhere; it is kept as it stands
// rather than rewritten, so that a transform never loses what the file held.
Json transformed_ring(const Json& stored, const AffineMatrix& m) {
    const Ring ring = read_ring(stored);
    if (ring.empty() && stored.is_array() && !stored.empty()) return stored;
    return json_ring(transform_xy(ring, m));
}

// Growing an ordered object copies its values; the old outline is about to be replaced, so it
// is dropped before the object makes room for the keys that may be added.
void make_room(Json& shape) {
    auto& object = shape.get_ref<Json::object_t&>();
    constexpr std::size_t ADDED_KEYS = 5;  // points, holes, radius, radii, angle_value
    if (object.capacity() >= object.size() + ADDED_KEYS) return;
    for (const char* key : {POINTS, HOLES}) {
        auto it = shape.find(key);
        if (it != shape.end()) *it = nullptr;
    }
    object.reserve(object.size() + ADDED_KEYS);
}

// Radii before the transform, as the record states them.
cv::Point2d stated_radii(const Json& shape, bool circle) {
    auto radii = shape_radii(shape);
    if (circle) {
        auto radius = shape_radius(shape);
        double r = radius && *radius != 0.0 ? *radius : radii ? radii->x : 0.0;
        return {r, r};
    }
    return radii ? *radii : cv::Point2d(0.0, 0.0);
}

// Keeps a circle or ellipse exact when the transformed semi-axes still describe one.
void transform_analytic(Json& shape, const AffineMatrix& m, cv::Point2d center) {
    const bool circle = shape_type(shape) == "circle";
    const cv::Point2d r = stated_radii(shape, circle);
    shape[CENTER] = json_point(transform_point(center, m));
    const cv::Point2d u(m(0, 0) * r.x, m(1, 0) * r.x);
    const cv::Point2d v(m(0, 1) * r.y, m(1, 1) * r.y);
    const double u_length = std::hypot(u.x, u.y);
    const double v_length = std::hypot(v.x, v.y);
    if (circle && std::fabs(u_length - v_length) < FORM_TOLERANCE &&
        std::fabs(u.dot(v)) < FORM_TOLERANCE) {
        shape[RADIUS] = u_length;
        shape[RADII] = Json::array({u_length, u_length});
        return;
    }
    const bool axis_aligned =
        (std::fabs(u.y) < FORM_TOLERANCE && std::fabs(v.x) < FORM_TOLERANCE) ||
        (std::fabs(u.x) < FORM_TOLERANCE && std::fabs(v.y) < FORM_TOLERANCE);
    if (axis_aligned) {
        const double rx = std::max(std::fabs(u.x), std::fabs(v.x));
        const double ry = std::max(std::fabs(u.y), std::fabs(v.y));
        shape[RADII] = Json::array({rx, ry});
        if (std::fabs(rx - ry) < FORM_TOLERANCE) {
            shape[SHAPE_TYPE] = "circle";
            shape[RADIUS] = rx;
        } else {
            shape[SHAPE_TYPE] = "ellipse";
            shape[RADIUS] = nullptr;
        }
        return;
    }
    shape[SHAPE_TYPE] = "polygon";
    for (const char* key : {CENTER, RADIUS, RADII}) shape.erase(key);
}

// The angle at the middle point, degrees; nothing when an arm has zero length.
std::optional<double> vertex_angle(const Ring& points) {
    const cv::Point2d a = points[0] - points[1];
    const cv::Point2d b = points[2] - points[1];
    const double a_length = std::hypot(a.x, a.y);
    const double b_length = std::hypot(b.x, b.y);
    if (a_length == 0.0 || b_length == 0.0) return std::nullopt;
    const double cosine = std::clamp(a.dot(b) / (a_length * b_length), -1.0, 1.0);
    return std::acos(cosine) * (180.0 / M_PI);
}

}  // namespace

AffineMatrix affine_matrix(const AffineParameters& parameters) {
    const double theta = parameters.angle * (M_PI / 180.0);
    const double cosine = std::cos(theta);
    const double sine = std::sin(theta);
    const double a = cosine * parameters.scale_x;
    const double b = -sine * parameters.scale_y;
    const double c = sine * parameters.scale_x;
    const double d = cosine * parameters.scale_y;
    const double px = parameters.pivot.x;
    const double py = parameters.pivot.y;
    const double tx = parameters.dx + px - a * px - b * py;
    const double ty = parameters.dy + py - c * px - d * py;
    return AffineMatrix(a, b, tx, c, d, ty);
}

Ring transform_xy(const Ring& points, const AffineMatrix& matrix) {
    Ring out;
    out.reserve(points.size());
    for (const cv::Point2d& p : points) out.push_back(transform_point(p, matrix));
    return out;
}

namespace {

// Everything of a transform after the outline: `points` and `holes` (already transformed) go
// in, then control points, cutters and the form of circles, ellipses, rectangles and angles.
void finish_transform(Json& shape, Json points, Json holes, const AffineMatrix& matrix) {
    shape[POINTS] = std::move(points);
    shape[HOLES] = std::move(holes);

    if (Ring control = shape_control_points(shape); !control.empty()) {
        shape[CONTROL_POINTS] = json_ring(transform_xy(control, matrix));
    }
    if (auto bezier = shape_bezier_control(shape)) {
        shape[BEZIER_CONTROL] = json_point(transform_point(*bezier, matrix));
    }
    for (std::string_view key : TRANSFORM_CUTTER_KEYS) {
        auto it = shape.find(key);
        if (it == shape.end() || !it->is_array()) continue;
        for (Json& cutter : *it) transform_shape(cutter, matrix);
    }

    const std::string type = shape_type(shape);
    if (type_in(ANALYTIC_SHAPE_TYPES, type)) {
        if (auto center = shape_center(shape)) transform_analytic(shape, matrix, *center);
    } else if (type == "rectangle") {
        if (!rectangle_dimensions(shape_points(shape))) shape[SHAPE_TYPE] = "polygon";
    } else if (type == "angle") {
        const Ring outline = shape_points(shape);
        if (outline.size() != 3) return;
        if (auto angle = vertex_angle(outline)) shape[ANGLE_VALUE] = *angle;
    }
}

Json transformed_holes(const Json& shape, const AffineMatrix& matrix) {
    Json holes = Json::array();
    if (const Json& stored = shape_holes_value(shape); stored.is_array()) {
        holes.get_ref<Json::array_t&>().reserve(stored.size());
        for (const Json& ring : stored) holes.push_back(transformed_ring(ring, matrix));
    }
    return holes;
}

}  // namespace

Json& transform_shape(Json& shape, const AffineMatrix& matrix) {
    if (!shape.is_object()) return shape;
    Json points = transformed_ring(shape_points_value(shape), matrix);
    Json holes = transformed_holes(shape, matrix);
    make_room(shape);
    finish_transform(shape, std::move(points), std::move(holes), matrix);
    return shape;
}

Json transformed_shape(const Json& shape, const AffineMatrix& matrix) {
    if (!shape.is_object()) return shape;
    constexpr std::size_t ADDED_KEYS = 5;  // points, holes, radius, radii, angle_value
    Json out = Json::object();
    auto& object = out.get_ref<Json::object_t&>();
    object.reserve(shape.size() + ADDED_KEYS);
    // The outline is not copied only to be replaced; its keys keep their places.
    for (auto it = shape.begin(); it != shape.end(); ++it) {
        const bool outline = it.key() == POINTS || it.key() == HOLES;
        object.emplace_back(it.key(), outline ? Json() : *it);
    }
    finish_transform(out, transformed_ring(shape_points_value(shape), matrix),
                     transformed_holes(shape, matrix), matrix);
    return out;
}

namespace {

// transformed_ring(stored, m) written into `target`, which has its form: as many [x, y] pairs.
bool rewrite_ring(Json& target, const Json& stored, const AffineMatrix& m) {
    if (!target.is_array()) return false;
    if (!stored.is_array()) return target.empty();
    if (target.size() != stored.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // An unreadable point keeps the whole stored ring as it stands: not this form.
        const std::optional<cv::Point2d> point = read_point(stored[i]);
        Json& pair = target[i];
        if (!point || !pair.is_array() || pair.size() != 2) return false;
        const cv::Point2d moved = transform_point(*point, m);
        pair[0] = moved.x;
        pair[1] = moved.y;
    }
    return true;
}

// Whether `out` holds the keys of `shape` in its order, `holes` appended when `shape` has
// none, with the same values except for the outline: what transformed_shape makes of it.
bool same_form(const Json& out, const Json& shape) {
    auto o = out.begin();
    bool holes = false;
    for (auto it = shape.begin(); it != shape.end(); ++it, ++o) {
        if (o == out.end() || o.key() != it.key()) return false;
        if (it.key() == POINTS || it.key() == HOLES) {
            holes = holes || it.key() == HOLES;
            continue;
        }
        if (o->type() != it->type() || *o != *it) return false;
    }
    if (!holes) {
        if (o == out.end() || o.key() != HOLES) return false;
        ++o;
    }
    return o == out.end();
}

}  // namespace

bool retransform_shape(Json& out, const Json& shape, const AffineMatrix& matrix) {
    if (!shape.is_object() || !out.is_object() || !shape.contains(POINTS)) return false;
    if (shape_type(shape) != "polygon") return false;
    for (std::string_view key : {std::string_view(CONTROL_POINTS), std::string_view(BEZIER_CONTROL),
                                 TRANSFORM_CUTTER_KEYS[0], TRANSFORM_CUTTER_KEYS[1]}) {
        if (shape.contains(key)) return false;
    }
    if (!same_form(out, shape)) return false;
    if (!rewrite_ring(out[POINTS], shape_points_value(shape), matrix)) return false;
    Json& holes = out[HOLES];
    const Json& stored = shape_holes_value(shape);
    if (!holes.is_array()) return false;
    if (!stored.is_array()) return holes.empty();
    if (holes.size() != stored.size()) return false;
    for (std::size_t h = 0; h < stored.size(); ++h) {
        if (!rewrite_ring(holes[h], stored[h], matrix)) return false;
    }
    return true;
}

}  // namespace quorrin
