// The translucent shape fills of the main canvas, composited once at the image's own
// resolution and reused until something they depend on changes: the displayed image (by its
// generation number), the draw order, the visibility lists, the groups' flags and the geometry
// and colour of every shape. Names, classes, the selection, the zoom and the scroll position do
// not enter, so changing them never recomposites. Toolkit-free; images are RGB CV_8UC3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// The shape keys the fills read.
inline constexpr std::array<std::string_view, 10> FILL_SHAPE_KEYS = {
    "color",  "group", "points",         "holes",          "shape_type",
    "center", "radius", "radii", "analytic_holes", "analytic_subtractions"};

// What a composite is built from; every member is a view of the caller's live state.
struct FillInputs {
    std::uint64_t image_generation = 0;
    const std::vector<ShapeRecord>& shapes;
    const std::vector<bool>& visibility;  // per shape; entries past its end count as visible
    const Json& groups;                   // group name -> {visible, locked}; absent: visible
    const std::vector<std::size_t>& draw_order;  // bottom to top
    // For a recomposition of part of the image: every shape whose fill may reach that part
    // (more do no harm), so that the others are not even looked at; null for all shapes.
    const std::vector<std::size_t>* near_area = nullptr;
};

// One shape a composite painted, as it was then.
struct FilledShape {
    std::size_t index = 0;  // its position in the shape list
    ShapeRevision revision;
    // Its FILL_SHAPE_KEYS values, null where absent.
    std::array<Json, FILL_SHAPE_KEYS.size()> fields;
};

// The inputs of one composite, copied and compared by value (1 and 1.0 are equal).
struct FillSignature {
    std::uint64_t image_generation = 0;
    std::vector<std::size_t> draw_order;
    std::vector<bool> visibility;
    // (name, visible, locked) of every group, sorted by name; true and false where absent.
    std::vector<std::tuple<std::string, Json, Json>> groups;
    // The stamp of every shape in index order: a shape whose stamp is unchanged is not read
    // again.
    std::vector<ShapeRevision> revisions;
    // The shapes that painted, bottom to top, and per shape index its position among them
    // (NOT_FILLED for a shape that painted nothing).
    std::vector<FilledShape> filled;
    std::vector<std::size_t> filled_position;

    static constexpr std::size_t NOT_FILLED = static_cast<std::size_t>(-1);
};

// Whether the shape at `index` paints: its group and its own visibility on, at least two
// points, not an open curve.
bool shape_fills(const FillInputs& inputs, std::size_t index);
// (name, visible, locked) of every group of a group mapping, sorted by name.
std::vector<std::tuple<std::string, Json, Json>> fill_group_flags(const Json& groups);

// Whether `shape` holds the fill keys `filled` was painted from, compared by value.
bool fill_fields_equal(const FilledShape& filled, const Json& shape);
// The image rectangle outside which the shape paints nothing: its raster bounds, or the whole
// image when its outline cannot be read. `image_size` is (width, height).
cv::Rect shape_fill_bounds(const ShapeRecord& shape, cv::Size image_size);

FillSignature fill_signature(const FillInputs& inputs);
// Whether `signature` was taken from inputs equal to these (shapes that paint nothing either
// way aside); copies nothing of the shapes.
bool fill_signature_matches(const FillSignature& signature, const FillInputs& inputs);

// `rgb` with the fills: along the draw order each shown shape (group and own visibility on,
// at least two points, not an open curve) paints its colour at alpha 100 of 255 where no
// earlier shape lies, its mask values acting as coverage (an angle's anti-aliased arms blend);
// then the fills go over the image (source over). Overlaps keep the earlier shape's colour and
// never darken. A shape whose mask cannot be built is left out. `result` becomes an RGB image
// of rgb's size (grey and RGBA inputs are converted first); its memory is kept when it has that
// size already, so a composite rebuilt in place costs no fresh pages. It must not share pixels
// with `rgb` or with anything that still reads them.
void compose_polygon_fills(const cv::Mat& rgb, const FillInputs& inputs, cv::Mat& result);

}  // namespace quorrin
