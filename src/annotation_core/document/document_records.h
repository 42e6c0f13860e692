// annotation_core/document: the document and the services behind the application object: the
// stored records and their normalisation, the portable state, label classes, layer order,
// shape names, schema migration, the open document with its commands and snapshots, the
// selection, the drawing tools' state, the access mode and the event bus. It includes base
// and json only.
//
// Stored forms of shapes, label classes, groups, calibration and extensions, the functions
// that normalise them on the way in, and the accessors through which code reads them.
// Nothing here publishes events or touches the disk; every function returns fresh values
// except reconcile_shape_classes, which edits the shapes it is given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// The keys a stored shape may carry, in the order in which files list them.
inline constexpr std::array<std::string_view, 18> PERSISTED_SHAPE_KEYS = {
    "points",         "holes",        "color",         "name",
    "group",          "locked",       "class_id",      "class_uuid",
    "shape_type",     "center",       "radius",        "radii",
    "analytic_holes", "analytic_subtractions", "angle_value", "control_points",
    "bezier_control", "engineering_constraints"};

inline constexpr std::string_view DEFAULT_GROUP = "Default";

// A shape's position in the document's shape list.
using ShapeIndex = long long;

// The calibration of a document that has none: no reference line, one image pixel per "px".
inline constexpr double DEFAULT_CALIBRATION_RATIO = 1.0;
inline constexpr std::string_view DEFAULT_CALIBRATION_UNIT = "px";

// One image pixel inside a shape.
struct PixelCoord {
    std::int32_t row = 0;
    std::int32_t column = 0;
    friend bool operator==(const PixelCoord&, const PixelCoord&) = default;
};
using PixelBuffer = std::vector<PixelCoord>;
// Shared and immutable, so history entries and copies of a shape never duplicate it.
using PixelList = std::shared_ptr<const PixelBuffer>;

// A fresh stamp, unique in the process (thread-safe).
std::uint64_t next_shape_revision();

// The stamp of a shape's content. Two records with equal stamps hold identical data, so views
// of the document compare stamps instead of whole shapes. A record built anew gets a fresh
// stamp and a copy keeps its source's (the same content); an assignment takes a fresh one,
// because what is assigned may be a copy edited since. Code that edits `data` in place calls
// renew() (the document's editing accessors do it for their callers).
class ShapeRevision {
public:
    ShapeRevision() : value_(next_shape_revision()) {}
    ShapeRevision(const ShapeRevision&) = default;
    ShapeRevision(ShapeRevision&&) = default;
    ShapeRevision& operator=(const ShapeRevision&) {
        renew();
        return *this;
    }
    ShapeRevision& operator=(ShapeRevision&&) {
        renew();
        return *this;
    }
    ~ShapeRevision() = default;

    void renew() { value_ = next_shape_revision(); }
    // Takes `other`'s stamp: only for a record known to hold exactly `other`'s content (the
    // undo journal's own, immutable records).
    void adopt(const ShapeRevision& other) { value_ = other.value_; }
    std::uint64_t value() const { return value_; }
    friend bool operator==(const ShapeRevision&, const ShapeRevision&) = default;

private:
    std::uint64_t value_;
};

// The mask bounds last found for a record, valid while its stamp and the image size are the
// ones they were found for (stamps start at 1, so a default memo is never valid).
struct ShapeBoundsMemo {
    std::uint64_t revision = 0;
    cv::Size image_size;
    cv::Rect bounds;
};

// A live shape: its mapping (persisted keys plus any run-time keys) and its pixel list,
// which storing drops. A null pixel list means the shape holds none.
struct ShapeRecord {
    Json data = Json::object();
    PixelList pixels;
    ShapeRevision revision{};
    // Run-time only: filled by polygon_mask_bounds(const ShapeRecord&, ...), which the fills
    // and the occupancy call for every shape on each partial update.
    mutable ShapeBoundsMemo bounds_memo{};
};

// --- normalisers -----------------------------------------------------------------------

// A fresh, validated calibration {points: [] or two [x, y] reals, ratio > 0, unit} from a
// mapping or null; other keys are kept. Raises ValueError with the user's sentence.
Json normalize_calibration(const Json& calibration);
// A fresh copy of the default calibration {points [], ratio 1.0, unit "px"}.
Json default_document_calibration();
// A fresh group entry with the defaults {visible true, locked false}.
Json default_group_meta();

// A fresh class list with names, colours, patterns and unique identifiers (identifiers that
// are missing or repeated are derived as UUID v5 of "index:name"). Null gives an empty list.
Json normalize_label_classes(const Json& classes);

// Makes each shape's class_uuid and class_id agree with the normalised class list, in place.
void reconcile_shape_classes(std::vector<Json*> shapes, const Json& label_classes);
void reconcile_shape_classes(std::vector<Json>& shapes, const Json& label_classes);
// Shapes whose entry in `settled` is true are known to agree already and are left alone.
void reconcile_shape_classes(std::vector<ShapeRecord>& shapes, const Json& label_classes,
                             const std::vector<bool>* settled = nullptr);

// A copy of any stored value with the class references of a removed class index remapped:
// the removed index becomes -1, higher ones drop by one.
Json remap_removed_class_references(const Json& value, long long removed_index);
// A stored shape's class after the class at `removed_index` (whose `id` is `removed_id`, null
// when it has none) is removed: a shape of that class, by index or by id, becomes
// unclassified (class_id -1, no class_uuid), a higher index drops by one. Changes `shape` in
// place; true when it changed.
bool remap_shape_for_removed_class(Json& shape, long long removed_index, const Json& removed_id);

// A copy made only of JSON values.
Json json_value(const Json& value);

// The stored form of a shape: persisted keys in their order (null values left out), then the
// defaults points [], color "red", name "Poly<index + 1>", group "Default", locked false where
// missing. Values are not checked or coerced. Deterministic: equal records give equal results.
Json serialize_shape(const Json& shape, long long index = 0);
Json serialize_shape(const ShapeRecord& shape, long long index = 0);

// serialize_shape, then `locked` as a boolean. Geometry is not coerced.
Json deserialize_shape(const Json& data, long long index = 0);

// --- accessors -------------------------------------------------------------------------
// Stored values come from files: a value of the wrong kind reads as absent or empty and never
// raises. Rings are [x, y] lists of numbers; a ring holding any malformed, non-finite or
// out-of-range (|v| >= 2^30) coordinate reads as empty.

using Ring = std::vector<cv::Point2d>;
// Image points in the order they were placed: the drawing tools' unfinished input.
using PointList = std::vector<cv::Point2d>;

Ring read_ring(const Json& value);
// The stored form of a ring of whole pixels: [x, y] lists of integers, in order.
Json int_ring(const std::vector<cv::Point>& ring);
std::optional<cv::Point2d> read_point(const Json& value);
std::optional<double> read_number(const Json& value);
// Text of a value that must be text; nothing for other kinds.
std::optional<std::string> read_text(const Json& value);

// The value under `key` in a mapping, or null when the mapping lacks it or is no mapping.
const Json& member(const Json& mapping, std::string_view key);

Ring shape_points(const Json& shape);
std::vector<Ring> shape_holes(const Json& shape);
// The stored `points` and `holes` values as they stand (null when absent), for code that reads
// them by stricter rules of its own (the raster geometry takes only exact two-column tables).
const Json& shape_points_value(const Json& shape);
const Json& shape_holes_value(const Json& shape);
std::string shape_name(const Json& shape);
std::string shape_color(const Json& shape);
// The group a shape is in, by the rule the document's normalisation stores: the value's text,
// trimmed; absent, null or blank is "Default". The one rule for "the group of a shape".
std::string shape_group(const Json& shape);
// shape_group() without a copy where the stored name is its own stripped form (most are);
// otherwise computed into `scratch`, which the view then reads.
std::string_view shape_group_view(const Json& shape, std::string& scratch);
bool shape_locked(const Json& shape);
// The stored shape type, "polygon" when absent or not text.
std::string shape_type(const Json& shape);
// class_id as an integer, -1 when absent or not an integer.
long long shape_class_id(const Json& shape);
std::string shape_class_uuid(const Json& shape);
std::optional<cv::Point2d> shape_center(const Json& shape);
std::optional<double> shape_radius(const Json& shape);
std::optional<cv::Point2d> shape_radii(const Json& shape);
std::optional<double> shape_angle_value(const Json& shape);
Ring shape_control_points(const Json& shape);
std::optional<cv::Point2d> shape_bezier_control(const Json& shape);
// Elements of analytic_holes / analytic_subtractions that are mappings.
std::vector<const Json*> shape_analytic_cutters(const Json& shape, std::string_view key);

// --- stored values of the wrong kind ---------------------------------------------------
// A document field of the wrong kind reads as its default, and a shape that cannot be read is
// left out of the opened document, so a save would replace what the file held: the payload
// readers name these values and open the file read-only. Null counts as absent everywhere.

// The keys of a stored document mapping whose value is of the wrong kind: `polygons`,
// `polygon_visibility`, `layer_order` or `label_classes` that is not a list, `group_meta` that
// is not a mapping. Sorted.
std::vector<std::string> unreadable_document_fields(const Json& mapping);

// The geometry keys of a stored shape mapping whose values cannot be read by the accessors
// above: `points`, `holes`, `control_points` (rings), `center`, `radii`, `bezier_control`
// (points), `radius` (a number), `analytic_holes`, `analytic_subtractions` (lists of cutter
// mappings of readable geometry). Sorted; empty for a readable shape.
std::vector<std::string> unreadable_shape_fields(const Json& shape);
// A stored shape that is a mapping without unreadable geometry.
bool is_readable_shape(const Json& shape);

// Leaves the unreadable shapes out of a stored document mapping, with their entries of a
// `polygon_visibility` of the same length (a visibility list of another length becomes null,
// which reads as all visible, as it would have). The other shapes keep their order.
void drop_unreadable_shapes(Json& mapping);

}  // namespace quorrin
