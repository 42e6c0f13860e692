// Affine moves, scales, rotations and mirrors of shape records with one 2 x 3 matrix, keeping
// circles, ellipses, rectangles and angles exact where the result still has that meaning and
// demoting the shape to a plain polygon where it does not. Angles are degrees; with y down a
// positive angle turns clockwise on screen. Produced coordinates are rounded to 6 decimals.
#pragma once

#include <opencv2/core.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// [[a, b, tx], [c, d, ty]]: (x, y) maps to (a x + b y + tx, c x + d y + ty).
using AffineMatrix = cv::Matx23d;

struct AffineParameters {
    double dx = 0.0;
    double dy = 0.0;
    double scale_x = 1.0;  // negative values mirror
    double scale_y = 1.0;
    double angle = 0.0;  // degrees
    cv::Point2d pivot{0.0, 0.0};
};

// Scale each axis about the pivot, then rotate by the angle about the pivot, then translate
// by (dx, dy). affine_matrix() is the identity.
AffineMatrix affine_matrix(const AffineParameters& parameters = {});

// The points mapped by the matrix, each coordinate rounded to 6 decimals; empty for empty.
Ring transform_xy(const Ring& points, const AffineMatrix& matrix);

// Transforms the shape mapping in place and returns it: outline and holes (always written),
// control points, the curve point, analytic cutters (recursively), then centre and radii of
// circles and ellipses, which stay, change kind or become polygons by the result's form; a
// rectangle that is no longer one becomes a polygon; an angle gets its angle_value anew.
// Other keys, pixel lists included, are left as they were. Never throws for stored values.
Json& transform_shape(Json& shape, const AffineMatrix& matrix);
// The same transform of a copy, made without copying the outline it replaces: equal, key order
// included, to transform_shape of a copy of `shape`.
Json transformed_shape(const Json& shape, const AffineMatrix& matrix);
// Makes `out`, a transform of `shape` by another matrix (from transformed_shape or from this),
// equal to transformed_shape(shape, matrix) by writing the new coordinates into its outline,
// allocating nothing; for a drag that transforms the same shapes at every pointer motion.
// Only plain polygons qualify (their transform changes no other key), and only when `out`
// has the keys, values and ring sizes the result has. False when it does not qualify; `out`
// may then be partly written and is to be made anew.
bool retransform_shape(Json& out, const Json& shape, const AffineMatrix& matrix);

}  // namespace quorrin
