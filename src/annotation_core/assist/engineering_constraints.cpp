/*
 * Moves, scales or turns a copy of one JSON shape until it stands in a named relation to another.
 * build_constraint_plan calls solve_constraint, which checks the name, finds both centres and
 * hands over to translated, equal_radius or rotation. These copy the target and rewrite the points
 * stored in the copy through a PointMap. The plan then appends a record to the result and keeps
 * copies of both inputs.
 */
#include "annotation_core/assist/engineering_constraints.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/geometry/shape_transforms.h"

namespace quorrin::constraints {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr std::string_view CUTTER_KEYS[] = {"analytic_holes", "analytic_subtractions"};

using PointMap = std::function<cv::Point2d(cv::Point2d)>;

// Maps a stored [x, y, ...] point in place; a value that is no readable point is left as it
// stands, and coordinates after the first two are carried unchanged.
void map_point(Json& value, const PointMap& map) {
    const std::optional<cv::Point2d> point = read_point(value);
    if (!point) return;
    // Both new coordinates are computed before either is written, because a rotation needs the old
    // x and the old y for each of them.
    const cv::Point2d moved = map(*point);
    value[0] = moved.x;
    value[1] = moved.y;
}

void map_ring(Json& ring, const PointMap& map) {
    if (!ring.is_array()) return;
    for (Json& point : ring) map_point(point, map);
}

void map_member_ring(Json& shape, std::string_view key, const PointMap& map) {
    // find is used because operator[] would add a null member to a shape that lacks the key.
    auto it = shape.find(key);
    if (it != shape.end()) map_ring(*it, map);
}

// Holes are a list of rings, one level deeper than `points`, so each ring is mapped on its own.
void map_holes(Json& shape, const PointMap& map) {
    auto it = shape.find("holes");
    if (it == shape.end() || !it->is_array()) return;
    for (Json& ring : *it) map_ring(ring, map);
}

void map_member_point(Json& shape, std::string_view key, const PointMap& map) {
    auto it = shape.find(key);
    if (it != shape.end()) map_point(*it, map);
}

Json translated(const Json& target, cv::Point2d delta) {
    Json moved = target;
    // A value that is no object has no members to move and is returned as an unchanged copy.
    if (!moved.is_object()) return moved;
    const PointMap shift = [delta](cv::Point2d p) { return p + delta; };
    map_member_ring(moved, "points", shift);
    map_member_ring(moved, "control_points", shift);
    map_holes(moved, shift);
    map_member_point(moved, "bezier_control", shift);
    map_member_point(moved, "center", shift);
    // Cutters store their own coordinates, so they need the same shift as the outline; otherwise
    // the cut-outs would stay behind.
    for (std::string_view key : CUTTER_KEYS) {
        auto it = moved.find(key);
        if (it == moved.end() || !it->is_array()) continue;
        for (Json& cutter : *it) {
            if (!cutter.is_object()) continue;
            map_member_point(cutter, "center", shift);
            map_member_ring(cutter, "points", shift);
        }
    }
    return moved;
}

// The radius a circle states: `radius`, else the first of `radii`.
double circle_radius(const Json& shape) {
    if (shape_type(shape) != "circle") {
        throw ValueError("Equal radius requires two recognized circles.");
    }
    if (std::optional<double> radius = shape_radius(shape)) return *radius;
    if (std::optional<cv::Point2d> radii = shape_radii(shape)) return radii->x;
    throw ValueError("The circle does not contain a parametric radius.");
}

// Scales the outline about the target's centre, which stays where it is. With a target radius of
// 20 and a reference radius of 30 the factor is 1.5: a point 20 pixels right of the centre lands
// 30 pixels right of it, and radius_change is 10.
std::pair<Json, ConstraintDetails> equal_radius(const Json& reference, const Json& target,
                                                cv::Point2d center) {
    const double old_radius = circle_radius(target);
    const double new_radius = circle_radius(reference);
    // The negated comparisons refuse NaN as well as zero and negative radii, and keep the division
    // below from having a zero divisor.
    if (!(old_radius > 0.0) || !(new_radius > 0.0)) {
        throw ValueError("Circle radii must be positive.");
    }
    const double factor = new_radius / old_radius;
    Json scaled = target;
    map_member_ring(scaled, "points",
                    [center, factor](cv::Point2d p) { return center + (p - center) * factor; });
    // Both members are written even if the target had only one of them, so readers of either see
    // the same radius.
    scaled["radius"] = new_radius;
    scaled["radii"] = Json::array({new_radius, new_radius});
    ConstraintDetails details;
    details.radius_change = new_radius - old_radius;
    return {std::move(scaled), details};
}

std::pair<Json, ConstraintDetails> rotation(const Json& reference, const Json& target,
                                            cv::Point2d center, bool perpendicular) {
    if (shape_type(reference) != "rectangle" || shape_type(target) != "rectangle") {
        throw ValueError(
            "Parallel and perpendicular constraints require two recognized rectangles.");
    }
    const double desired = shape_orientation_degrees(reference) + (perpendicular ? 90.0 : 0.0);
    // An edge line has the same direction after half a turn, so the loops below shift the
    // difference by 180 into (-90, 90] and the target takes the shorter turn. A reference at 10
    // and a target at 170 give -160, which becomes 20: the target ends at 190, parallel to 10.
    double degrees = desired - shape_orientation_degrees(target);
    while (degrees > 90.0) degrees -= 180.0;
    while (degrees <= -90.0) degrees += 180.0;
    const double theta = degrees * PI / 180.0;
    const double cosine = std::cos(theta);
    const double sine = std::sin(theta);
    // Turns the offset from the centre and adds the centre back, so the centre is the fixed point.
    // A stored, readable `center` on the target is that very point and therefore needs no mapping.
    const PointMap turn = [center, cosine, sine](cv::Point2d p) {
        const cv::Point2d d = p - center;
        return cv::Point2d(center.x + d.x * cosine - d.y * sine,
                           center.y + d.x * sine + d.y * cosine);
    };
    Json turned = target;
    map_member_ring(turned, "points", turn);
    map_member_ring(turned, "control_points", turn);
    map_holes(turned, turn);
    // A cutter turns with its shape, or the cut-out would land beside the turned outline.
    AffineParameters parameters;
    parameters.angle = degrees;
    // The pivot is the centre of the whole shape and not the cutter's own, so that outline and
    // cutter turn as one body.
    parameters.pivot = center;
    const AffineMatrix matrix = affine_matrix(parameters);
    for (std::string_view key : CUTTER_KEYS) {
        auto it = turned.find(key);
        if (it == turned.end() || !it->is_array()) continue;
        for (Json& cutter : *it) transform_shape(cutter, matrix);
    }
    ConstraintDetails details;
    details.rotation_degrees = degrees;
    return {std::move(turned), details};
}

std::string display_name(const Json& shape, long long index) {
    std::string name = shape_name(shape);
    // Indices count from 0 but the shown number counts from 1: a nameless shape at index 0 is
    // "Shape 1".
    return name.empty() ? "Shape " + std::to_string(index + 1) : name;
}

}  // namespace

Json ConstraintRecord::to_mapping() const {
    // The argument equals the number of members written below; adding a member changes both.
    Json mapping = reserved_object(7);
    mapping["id"] = id;
    mapping["type"] = type;
    mapping["reference_index"] = reference_index;
    mapping["reference_name"] = reference_name;
    mapping["target_index"] = target_index;
    mapping["target_name"] = target_name;
    mapping["created_at"] = created_at;
    return mapping;
}

cv::Point2d shape_center(const Json& shape) {
    // The qualification is essential: unqualified, the name would resolve to this very function
    // and recurse without end.
    if (std::optional<cv::Point2d> center = quorrin::shape_center(shape)) return *center;
    const Ring points = shape_points(shape);
    if (points.empty()) {
        throw ValueError("The shape has no geometry from which to derive a center.");
    }
    // The middle of the extremes does not depend on how densely the outline is sampled: x values
    // of 0, 1 and 10 give 5, where their mean would be about 3.7.
    cv::Point2d low = points.front(), high = points.front();
    for (const cv::Point2d& p : points) {
        low.x = std::min(low.x, p.x);
        low.y = std::min(low.y, p.y);
        high.x = std::max(high.x, p.x);
        high.y = std::max(high.y, p.y);
    }
    return {(low.x + high.x) / 2.0, (low.y + high.y) / 2.0};
}

double shape_orientation_degrees(const Json& shape) {
    const Ring points = shape_points(shape);
    if (points.size() < 2) throw ValueError("The shape has no edge direction.");
    const double dx = points[1].x - points[0].x;
    const double dy = points[1].y - points[0].y;
    // Needed because atan2(0, 0) returns an angle instead of failing, which would pass off
    // coinciding points as an edge with a direction.
    if (std::abs(dx) + std::abs(dy) <= 1e-12) {
        throw ValueError("The shape edge direction is degenerate.");
    }
    const double degrees = std::atan2(dy, dx) * 180.0 / PI;
    // atan2 gives -180 for an edge pointing left along a negative zero; it is the same direction.
    return degrees <= -180.0 ? degrees + 360.0 : degrees;
}

std::pair<Json, ConstraintDetails> solve_constraint(const Json& reference, const Json& target,
                                                    std::string_view constraint_type) {
    // Checked first, so an unknown name is refused before any geometry is read. The final return
    // relies on this: whatever reaches it is either parallel or perpendicular.
    if (std::find(CONSTRAINT_TYPES.begin(), CONSTRAINT_TYPES.end(), constraint_type) ==
        CONSTRAINT_TYPES.end()) {
        throw ValueError("Unsupported engineering constraint: " + std::string(constraint_type));
    }
    // Both centres are computed for every type, so a reference without usable geometry is refused
    // even where only its angle or radius matters.
    const cv::Point2d reference_center = shape_center(reference);
    const cv::Point2d target_center = shape_center(target);
    const cv::Point2d delta = reference_center - target_center;
    if (constraint_type == "concentric" || constraint_type == "horizontal_center" ||
        constraint_type == "vertical_center") {
        ConstraintDetails details;
        // delta leads from the target to the reference: centres (50, 40) and (20, 10) give (30,
        // 30). horizontal_center uses only the y part and puts both centres on one horizontal
        // line; vertical_center uses only the x part.
        if (constraint_type == "concentric") details.translation = delta;
        else if (constraint_type == "horizontal_center") details.translation = {0.0, delta.y};
        else details.translation = {delta.x, 0.0};
        return {translated(target, details.translation), details};
    }
    if (constraint_type == "equal_radius") return equal_radius(reference, target, target_center);
    return rotation(reference, target, target_center, constraint_type == "perpendicular");
}

ConstraintPlan build_constraint_plan(long long reference_index, long long target_index,
                                     const Json& reference, const Json& target,
                                     std::string_view constraint_type) {
    if (reference_index == target_index) {
        throw ValueError("Reference and target must be different shapes.");
    }
    // Solving comes before the record is filled, so a refused constraint throws before an id is
    // drawn.
    auto [result, details] = solve_constraint(reference, target, constraint_type);
    ConstraintPlan plan;
    plan.record.id = uuid4();
    plan.record.type = std::string(constraint_type);
    plan.record.reference_index = reference_index;
    plan.record.reference_name = display_name(reference, reference_index);
    plan.record.target_index = target_index;
    plan.record.target_name = display_name(target, target_index);
    plan.record.created_at = iso_local_seconds();
    if (result.is_object()) {
        // operator[] adds a null member when the key is absent, and the test below turns that into
        // an empty list.
        Json& records = result["engineering_constraints"];
        // A stored value that is no list cannot hold records; earlier records are kept.
        if (!records.is_array()) records = Json::array();
        records.push_back(plan.record.to_mapping());
    }
    // Moved only after the record is appended, since `records` refers into `result`. The snapshots
    // below come from the arguments and so lack the new record.
    plan.result_shape = std::move(result);
    plan.details = details;
    plan.reference_snapshot = reference;
    plan.target_snapshot = target;
    return plan;
}

}  // namespace quorrin::constraints
