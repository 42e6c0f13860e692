// Exact geometric relations between two shapes: a fixed reference and a target that one exact
// translation, radius change or rotation adjusts. Pure: every function returns fresh values
// and never changes its arguments; a refusal is a ValueError with the user's sentence.
// Coordinates are image pixels with y growing downwards, so positive angles turn clockwise on
// screen.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

// The document records already read a shape's stored `center`; the solver's centre falls back
// on the outline and raises, so it lives in a namespace of its own.
namespace quorrin::constraints {

inline constexpr std::array<std::string_view, 6> CONSTRAINT_TYPES = {
    "concentric", "horizontal_center", "vertical_center",
    "equal_radius", "parallel", "perpendicular"};

// One applied constraint, kept in the target's `engineering_constraints` list.
struct ConstraintRecord {
    std::string id;  // a random version-4 UUID, hyphenated
    std::string type;
    long long reference_index = 0;
    std::string reference_name;
    long long target_index = 0;
    std::string target_name;
    std::string created_at;  // local time to the second, without offset

    // id, type, reference_index, reference_name, target_index, target_name, created_at.
    Json to_mapping() const;
};

// The adjustment of the target; each part is 0 when its constraint does not use it.
struct ConstraintDetails {
    cv::Point2d translation{0.0, 0.0};  // pixels
    double rotation_degrees = 0.0;
    double radius_change = 0.0;  // pixels
};

struct ConstraintPlan {
    ConstraintRecord record;
    Json result_shape;  // the adjusted target with the record appended
    ConstraintDetails details;
    Json reference_snapshot;  // both shapes as they were analysed
    Json target_snapshot;
};

// The stored `center` when it is a readable point, else the centre of the outline's bounding
// box. Raises ValueError for a shape with neither.
cv::Point2d shape_center(const Json& shape);
// The direction of the edge from the first to the second point, in (-180, 180] degrees.
// Raises ValueError for fewer than two points or coinciding ones.
double shape_orientation_degrees(const Json& shape);

// The adjusted copy of the target and the adjustment; the reference is never changed.
std::pair<Json, ConstraintDetails> solve_constraint(const Json& reference, const Json& target,
                                                    std::string_view constraint_type);

// The solved target with a new record (names "Shape N" for nameless shapes) appended to its
// `engineering_constraints`, and copies of both inputs. Equal indices are refused.
ConstraintPlan build_constraint_plan(long long reference_index, long long target_index,
                                     const Json& reference, const Json& target,
                                     std::string_view constraint_type);

}  // namespace quorrin::constraints
