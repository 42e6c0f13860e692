/*
 * Holds the rules for the JSON form of shapes, label classes and calibration: filling defaults,
 * refusing bad values, keeping class references in step and reading geometry. Reads go through
 * member, which turns a missing key into a shared null, so the accessors above it need no presence
 * checks. A shape names its class both by position and by identifier; reconciling makes the two
 * agree, and the remap functions shift positions when a class is removed. Accessors answer
 * unusable values with nothing or a default, while the unreadable checks report which fields those
 * are, so that whole records can be dropped.
 */
#include "annotation_core/document/document_records.h"

#include <atomic>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

// fetch_add returns the value before the addition, so the first stamp is 1 and 0 is not handed out
// first. Relaxed order is enough: threads need distinct numbers, and no other data is published
// through the counter.
std::uint64_t next_shape_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}


namespace {

// One static null gives member something to return by reference when there is no entry, without a
// dangling temporary.
const Json& null_json() {
    static const Json null_value;
    return null_value;
}

// Text of a value the way messages and names show it; empty for null.
std::string text_or_empty(const Json& value) { return value.is_null() ? std::string() : str_of(value); }

}  // namespace

// Returns a reference into `mapping`, or the shared null when the key is absent or `mapping` is no
// object. An absent key and a stored null therefore look alike; use contains where the difference
// matters. The reference holds only while that entry stays in place, so copy the value before
// writing to the same object.
const Json& member(const Json& mapping, std::string_view key) {
    if (!mapping.is_object()) return null_json();
    auto it = mapping.find(key);
    return it == mapping.end() ? null_json() : *it;
}

// --- normalisers -----------------------------------------------------------------------

Json normalize_calibration(const Json& calibration) {
    // Null is accepted and yields the default calibration; a list, number or text is refused.
    if (!calibration.is_null() && !calibration.is_object()) {
        throw ValueError("Measurement calibration must be a mapping.");
    }
    // Starting from a copy leaves the caller's value alone when a later check raises, and carries
    // keys not handled here into the result.
    Json result = calibration.is_null() ? Json::object() : calibration;

    double ratio = DEFAULT_CALIBRATION_RATIO;
    // Only an absent ratio takes the default. A present one must convert to a finite number above
    // zero, so 0 and -2 raise.
    if (result.contains("ratio")) {
        auto converted = try_to_float(result["ratio"]);
        if (!converted || !std::isfinite(*converted) || *converted <= 0.0) {
            throw ValueError("Measurement calibration ratio must be a finite positive number.");
        }
        ratio = *converted;
    }

    // A unit made of blanks is stripped to nothing and so takes the default as well.
    std::string unit = strip(text_or_empty(member(result, "unit")));
    if (unit.empty()) unit = DEFAULT_CALIBRATION_UNIT;

    Json points = Json::array();
    // This refers into `result`, so the cleaned list is built apart and stored only after the loop
    // has finished reading.
    const Json& stored_points = member(result, "points");
    if (!stored_points.is_null()) {
        if (!stored_points.is_array()) {
            throw ValueError("Measurement calibration points must be a sequence.");
        }
        if (stored_points.size() != 0 && stored_points.size() != 2) {
            throw ValueError("Measurement calibration must contain zero or two points.");
        }
        for (const Json& point : stored_points) {
            std::optional<double> x, y;
            // Elements after the second are ignored: [3, 4, 9] is stored as [3.0, 4.0]. A shorter
            // or non-list point leaves x and y empty and raises below.
            if (point.is_array() && point.size() >= 2) {
                x = try_to_float(point[0]);
                y = try_to_float(point[1]);
            }
            if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) {
                throw ValueError("Measurement calibration points must be finite 2D coordinates.");
            }
            points.push_back(Json::array({*x, *y}));
        }
    }

    result["points"] = std::move(points);
    result["ratio"] = ratio;
    result["unit"] = unit;
    return result;
}

Json default_group_meta() { return Json::object({{"visible", true}, {"locked", false}}); }

Json default_document_calibration() {
    Json calibration = Json::object();
    calibration["points"] = Json::array();
    calibration["ratio"] = DEFAULT_CALIBRATION_RATIO;
    calibration["unit"] = std::string(DEFAULT_CALIBRATION_UNIT);
    return calibration;
}

// Keeps the length and order of the input, because shapes refer to classes by position: an element
// that is no object becomes a class of defaults instead of being skipped. Anything but a list
// gives an empty list.
Json normalize_label_classes(const Json& classes) {
    Json result = Json::array();
    if (!classes.is_array()) return result;
    std::unordered_set<std::string> taken;
    long long index = 0;
    for (const Json& source : classes) {
        Json entry = source.is_object() ? source : Json::object();

        std::string name = text_or_empty(member(entry, "name"));
        if (name.empty()) name = fmt::format("Class {}", index + 1);

        std::string identifier = text_or_empty(member(entry, "id"));
        if (identifier.empty()) identifier = text_or_empty(member(entry, "uuid"));
        identifier = strip(identifier);
        // The first class to hold an identifier keeps it; a later duplicate or a blank one gets an
        // identifier derived from position and name. An unnamed second class hashes "1:Class 2",
        // so the same input gives the same identifier on each load, which a random one would not.
        if (identifier.empty() || taken.count(identifier)) {
            identifier = uuid5(CLASS_ID_NAMESPACE, fmt::format("{}:{}", index, name));
        }

        entry["id"] = identifier;
        // The value of "uuid" serves only as a fallback for an empty "id"; the key goes either
        // way, leaving a single identifier field.
        entry.erase("uuid");
        entry["name"] = name;
        if (!entry.contains("color")) entry["color"] = "#FF0000";
        if (!entry.contains("pattern")) entry["pattern"] = name + "_#";
        if (!entry.contains("locked")) entry["locked"] = false;

        taken.insert(identifier);
        result.push_back(std::move(entry));
        ++index;
    }
    return result;
}

namespace {

// The lookup by identifier is built only when a shape needs it: in a normalised list the
// identifiers are unique, so a shape whose class_uuid is the identifier of the class at its
// class_id needs no lookup, and a document of many classes is not indexed on every command.
// A list read from elsewhere may repeat identifiers (the first one wins): it is always looked up.
class ClassIndex {
public:
    // Keeps a reference to the list, so the list must outlive this object and stay unchanged while
    // it is used: the lookup is built once and not refreshed.
    ClassIndex(const Json& label_classes, bool unique_ids)
        : classes_(label_classes), unique_ids_(unique_ids) {}

    // Makes class_id and class_uuid agree, trusting the identifier before the position. With
    // classes a, b and a shape holding class_id 0 and class_uuid b, the position check fails, the
    // lookup finds b at 1 and class_id becomes 1. So shapes follow their class when the list is
    // reordered. Without a known identifier the position decides.
    void reconcile(Json& shape) {
        if (!shape.is_object()) return;
        const long long count = classes_.is_array() ? static_cast<long long>(classes_.size()) : 0;
        const Json& legacy = member(shape, "class_id");
        const Json& stable_value = member(shape, "class_uuid");
        if (unique_ids_ && stable_value.is_string() && legacy.is_number_integer()) {
            const std::optional<long long> value = try_to_int(legacy);
            if (value && *value >= 0 && *value < count) {
                const Json& id = member(classes_[static_cast<size_t>(*value)], "id");
                const std::string& stable_text = stable_value.get_ref<const std::string&>();
                if (!stable_text.empty() && id.is_string() &&
                    id.get_ref<const std::string&>() == stable_text) {
                    // Writes the same number back as a signed integer, so a value that was parsed
                    // as unsigned ends up in the same kind as one set by the other branches.
                    shape["class_id"] = *value;
                    return;
                }
            }
        }
        const std::string stable = text_or_empty(stable_value);
        if (!stable.empty()) {
            const auto& lookup = positions();
            if (auto found = lookup.find(stable); found != lookup.end()) {
                shape["class_id"] = found->second;
                return;
            }
        }
        // Reached when the shape has no identifier or one that matches no class. A position within
        // the list then wins, and the identifier is overwritten with that of the class there.
        if (legacy.is_number_integer()) {
            auto value = try_to_int(legacy);
            if (value && *value >= 0 && *value < count) {
                shape["class_uuid"] = member(classes_[static_cast<size_t>(*value)], "id");
                return;
            }
            // A position past the end is kept: with 3 classes, 7 stays 7. Negative values, and
            // those that do not convert, become -1, meaning no class.
            shape["class_id"] = (value && *value >= 0) ? *value : -1;
        } else {
            shape["class_id"] = -1;
        }
        // No class of the list belongs to this shape now, so an identifier left here would
        // contradict class_id.
        shape.erase("class_uuid");
    }

private:
    const std::unordered_map<std::string, long long>& positions() {
        if (!positions_) {
            positions_.emplace();
            if (classes_.is_array()) {
                for (size_t i = 0; i < classes_.size(); ++i) {
                    std::string id = text_or_empty(member(classes_[i], "id"));
                    // emplace leaves an existing entry alone, which is what makes the first of
                    // repeated identifiers win. Classes without an identifier share the empty key,
                    // which reconcile does not look up.
                    positions_->emplace(std::move(id), static_cast<long long>(i));
                }
            }
        }
        return *positions_;
    }

    const Json& classes_;
    const bool unique_ids_;
    std::optional<std::unordered_map<std::string, long long>> positions_;
};

}  // namespace

void reconcile_shape_classes(std::vector<Json>& shapes, const Json& label_classes) {
    ClassIndex index(label_classes, true);
    for (Json& shape : shapes) index.reconcile(shape);
}

// Shapes flagged in `settled` are skipped. A null list, or one shorter than the shapes, leaves the
// remaining shapes to be reconciled.
void reconcile_shape_classes(std::vector<ShapeRecord>& shapes, const Json& label_classes,
                             const std::vector<bool>* settled) {
    ClassIndex index(label_classes, true);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (settled && i < settled->size() && (*settled)[i]) continue;
        ShapeRecord& shape = shapes[i];
        // Every command passes here: the stamp changes only with the class fields.
        const Json class_id = member(shape.data, "class_id");
        // Copies, not references: reconcile writes to these same entries, and a reference would
        // compare the new value with itself.
        const Json class_uuid = member(shape.data, "class_uuid");
        // Presence is recorded separately because member gives null both for a missing key and for
        // a stored null; erasing a null class_uuid would otherwise pass as no change.
        const bool had_uuid = shape.data.is_object() && shape.data.contains("class_uuid");
        index.reconcile(shape.data);
        const bool has_uuid = shape.data.is_object() && shape.data.contains("class_uuid");
        // Reconciling writes integers and text, so kind and == tell every change.
        const auto same = [](const Json& a, const Json& b) { return a.type() == b.type() && a == b; };
        if (had_uuid != has_uuid || !same(class_id, member(shape.data, "class_id")) ||
            !same(class_uuid, member(shape.data, "class_uuid")))
            shape.revision.renew();
    }
}

// Changes the pointed-to shapes in place; the vector itself is only a list of pointers, in which
// null ones are skipped.
void reconcile_shape_classes(std::vector<Json*> shapes, const Json& label_classes) {
    ClassIndex index(label_classes, false);  // a workspace catalogue as stored
    for (Json* shape : shapes) {
        if (shape) index.reconcile(*shape);
    }
}

namespace {

// With class 2 removed, 2 becomes -1, 5 becomes 4, and 1 or -1 stay. Values that are not integers
// are returned as they are.
Json remap_scalar(const Json& value, long long removed_index) {
    if (!value.is_number_integer()) return value;
    auto index = try_to_int(value);
    if (!index) return value;
    if (*index == removed_index) return -1;
    if (*index > removed_index) return *index - 1;
    return value;
}

// Treats each integer leaf of the nested objects as a class position, whatever its key. A list
// inside is returned unchanged, as remap_scalar accepts integers only.
Json remap_overrides(const Json& value, long long removed_index) {
    if (!value.is_object()) return remap_scalar(value, removed_index);
    Json result = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        result[it.key()] = remap_overrides(it.value(), removed_index);
    }
    return result;
}

}  // namespace

// Rebuilds the value and decides by key name which numbers are class positions; numbers under
// other keys are left alone. `removed_index` is the position the class had before its removal, so
// running this twice for one removal would shift the references twice.
Json remap_removed_class_references(const Json& value, long long removed_index) {
    if (value.is_array()) {
        Json result = Json::array();
        for (const Json& element : value) {
            result.push_back(remap_removed_class_references(element, removed_index));
        }
        return result;
    }
    if (!value.is_object()) return value;

    Json result = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const Json& entry = it.value();
        if (key == "class_id" || key == "active_class_index" || key == "suggested_class_id") {
            // Just the integer under these keys is remapped; a list or object stored there is
            // copied without being searched.
            result[key] = remap_scalar(entry, removed_index);
        } else if ((key == "class_counts" || key == "class_thresholds") && entry.is_object()) {
            // Here the keys are class positions written as text. Removing class 1 turns {"0": 4,
            // "1": 7, "2": 9} into {"0": 4, "1": 9}: the removed class's entry is dropped, not
            // added to another. Building a new object keeps the shifted "2" from meeting the old
            // "1".
            Json counts = Json::object();
            for (auto inner = entry.begin(); inner != entry.end(); ++inner) {
                Json remapped = remap_removed_class_references(inner.value(), removed_index);
                auto old_index = parse_int_text(inner.key());
                // A key that is not an integer names no position and is kept, though its value is
                // still searched.
                if (!old_index) {
                    counts[inner.key()] = std::move(remapped);
                } else if (*old_index == removed_index) {
                    continue;
                } else {
                    long long new_index = *old_index > removed_index ? *old_index - 1 : *old_index;
                    // An entry that does not move keeps its key exactly as spelled instead of
                    // being rewritten from the number.
                    std::string new_key =
                        new_index == *old_index ? inner.key() : std::to_string(new_index);
                    counts[new_key] = std::move(remapped);
                }
            }
            result[key] = std::move(counts);
        } else if (key == "class_overrides" && entry.is_object()) {
            result[key] = remap_overrides(entry, removed_index);
        } else {
            result[key] = remap_removed_class_references(entry, removed_index);
        }
    }
    return result;
}

// Returns whether the shape was changed. It must see positions from before the removal. A match by
// position or by identifier clears the class, and higher positions move down by one: with class 2
// removed, 5 becomes 4.
bool remap_shape_for_removed_class(Json& shape, long long removed_index, const Json& removed_id) {
    const Json& class_id = member(shape, "class_id");
    const auto legacy = class_id.is_number_integer() ? try_to_int(class_id) : std::nullopt;
    // The null test matters: a shape without class_uuid reads as null, and comparing that with a
    // null `removed_id` would clear the class of each such shape.
    if ((legacy && *legacy == removed_index) ||
        (!removed_id.is_null() && member(shape, "class_uuid") == removed_id)) {
        shape["class_id"] = -1;
        shape.erase("class_uuid");
        return true;
    }
    if (legacy && *legacy > removed_index) {
        shape["class_id"] = *legacy - 1;
        return true;
    }
    return false;
}

Json json_value(const Json& value) { return value; }

// Copies only the keys in PERSISTED_SHAPE_KEYS, so anything else on the shape is left out. A null
// value counts as missing and may get a default below. `index` serves only the default name: 0
// gives "Poly1".
Json serialize_shape(const Json& shape, long long index) {
    Json stored = reserved_object(PERSISTED_SHAPE_KEYS.size());
    for (std::string_view key : PERSISTED_SHAPE_KEYS) {
        const Json& value = member(shape, key);
        if (!value.is_null()) stored[std::string(key)] = json_value(value);
    }
    if (!stored.contains("points")) stored["points"] = Json::array();
    if (!stored.contains("color")) stored["color"] = "red";
    if (!stored.contains("name")) stored["name"] = fmt::format("Poly{}", index + 1);
    if (!stored.contains("group")) stored["group"] = std::string(DEFAULT_GROUP);
    if (!stored.contains("locked")) stored["locked"] = false;
    return stored;
}

Json serialize_shape(const ShapeRecord& shape, long long index) {
    return serialize_shape(shape.data, index);
}

// Goes through the same key filter and defaults as writing, so a loaded shape has the same form as
// a saved one. Only "locked" is then forced to a real boolean.
Json deserialize_shape(const Json& data, long long index) {
    Json shape = serialize_shape(data, index);
    shape["locked"] = truthy(shape["locked"]);
    return shape;
}

// --- accessors -------------------------------------------------------------------------

std::optional<double> read_number(const Json& value) {
    // Only a JSON number counts: the text "3" and the value true give nothing.
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<std::string> read_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

namespace {

constexpr double COORDINATE_LIMIT = 1073741824.0;  // 2^30: beyond it raster casts overflow

// The limit itself is excluded, and the finite test also refuses NaN and infinity.
bool usable_coordinate(double v) { return std::isfinite(v) && std::fabs(v) < COORDINATE_LIMIT; }

}  // namespace

// Elements after the second are ignored. A coordinate that is no number, not finite or too large
// refuses the whole point.
std::optional<cv::Point2d> read_point(const Json& value) {
    if (!value.is_array() || value.size() < 2) return std::nullopt;
    auto x = read_number(value[0]);
    auto y = read_number(value[1]);
    if (!x || !y || !usable_coordinate(*x) || !usable_coordinate(*y)) return std::nullopt;
    return cv::Point2d(*x, *y);
}

// One unreadable point empties the whole ring, since skipping it would silently change the
// outline. The result does not tell this from a ring stored empty; readable_ring does.
Ring read_ring(const Json& value) {
    Ring ring;
    if (!value.is_array()) return ring;
    ring.reserve(value.size());
    for (const Json& element : value) {
        auto point = read_point(element);
        if (!point) return {};
        ring.push_back(*point);
    }
    return ring;
}

Json int_ring(const std::vector<cv::Point>& ring) {
    Json table = Json::array();
    // Working on the underlying array allows the space to be reserved once for a long ring.
    auto& stored = table.get_ref<Json::array_t&>();
    stored.reserve(ring.size());
    for (const cv::Point& point : ring) stored.push_back(Json::array({point.x, point.y}));
    return table;
}

const Json& shape_points_value(const Json& shape) { return member(shape, "points"); }

const Json& shape_holes_value(const Json& shape) { return member(shape, "holes"); }

Ring shape_points(const Json& shape) { return read_ring(shape_points_value(shape)); }

// An unreadable hole stays in the result as an empty ring, so position k here is still hole k of
// the stored list.
std::vector<Ring> shape_holes(const Json& shape) {
    std::vector<Ring> holes;
    const Json& stored = shape_holes_value(shape);
    if (!stored.is_array()) return holes;
    holes.reserve(stored.size());
    for (const Json& ring : stored) holes.push_back(read_ring(ring));
    return holes;
}

std::string shape_name(const Json& shape) { return read_text(member(shape, "name")).value_or(""); }

std::string shape_color(const Json& shape) {
    return read_text(member(shape, "color")).value_or("red");
}

// A group that is not text is used in its text form; a missing, null or blank one gives the
// default group.
std::string shape_group(const Json& shape) {
    const Json& group = member(shape, "group");
    std::string name = group.is_null() ? std::string() : strip(str_of(group));
    return name.empty() ? std::string(DEFAULT_GROUP) : name;
}

// Gives the same name as shape_group but avoids a copy in the common case. The view points either
// into `shape` or into `scratch`, so both must stay alive and unchanged while it is used; reusing
// one scratch for a second shape can invalidate the first view.
std::string_view shape_group_view(const Json& shape, std::string& scratch) {
    // A name that starts and ends with a visible ASCII character has nothing to strip.
    const auto plain_ascii = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
    if (const auto* text = member(shape, "group").get_ptr<const std::string*>();
        text && !text->empty() && plain_ascii(text->front()) && plain_ascii(text->back())) {
        return *text;
    }
    scratch = shape_group(shape);
    return scratch;
}

bool shape_locked(const Json& shape) { return truthy(member(shape, "locked")); }

std::string shape_type(const Json& shape) {
    return read_text(member(shape, "shape_type")).value_or("polygon");
}

// Gives -1 for a missing, non-integer or unconvertible value. The result is not checked against
// the class list, so test the range before indexing with it.
long long shape_class_id(const Json& shape) {
    const Json& value = member(shape, "class_id");
    if (!value.is_number_integer()) return -1;
    return try_to_int(value).value_or(-1);
}

std::string shape_class_uuid(const Json& shape) {
    return read_text(member(shape, "class_uuid")).value_or("");
}

std::optional<cv::Point2d> shape_center(const Json& shape) {
    return read_point(member(shape, "center"));
}

// Drops values that are not finite or too large, but lets zero and negative radii through.
std::optional<double> shape_radius(const Json& shape) {
    auto radius = read_number(member(shape, "radius"));
    if (radius && !usable_coordinate(*radius)) return std::nullopt;
    return radius;
}

std::optional<cv::Point2d> shape_radii(const Json& shape) { return read_point(member(shape, "radii")); }

std::optional<double> shape_angle_value(const Json& shape) {
    return read_number(member(shape, "angle_value"));
}

Ring shape_control_points(const Json& shape) { return read_ring(member(shape, "control_points")); }

std::optional<cv::Point2d> shape_bezier_control(const Json& shape) {
    return read_point(member(shape, "bezier_control"));
}

// The pointers lead into `shape` and last only while it is unchanged. Entries that are no objects
// are skipped, so a position here may differ from the stored one.
std::vector<const Json*> shape_analytic_cutters(const Json& shape, std::string_view key) {
    std::vector<const Json*> cutters;
    const Json& stored = member(shape, key);
    if (!stored.is_array()) return cutters;
    for (const Json& cutter : stored) {
        if (cutter.is_object()) cutters.push_back(&cutter);
    }
    return cutters;
}

// --- stored values of the wrong kind ---------------------------------------------------

std::vector<std::string> unreadable_document_fields(const Json& mapping) {
    std::vector<std::string> fields;
    auto check = [&](std::string_view key, bool mapping_kind) {
        const Json& value = member(mapping, key);
        // A missing or null field is not reported; only a present value of the wrong kind is. The
        // contents are not looked at.
        if (!value.is_null() && (mapping_kind ? !value.is_object() : !value.is_array())) {
            fields.emplace_back(key);
        }
    };
    check("group_meta", true);
    for (std::string_view key : {"label_classes", "layer_order", "polygon_visibility", "polygons"}) {
        check(key, false);
    }
    return fields;
}

namespace {

// A stored ring reads whole or not at all (read_ring gives an empty ring for the latter).
bool readable_ring(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& element : value) {
        if (!read_point(element)) return false;
    }
    return true;
}

bool readable_rings(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& ring : value) {
        if (!readable_ring(ring)) return false;
    }
    return true;
}

bool readable_point(const Json& value) { return read_point(value).has_value(); }

bool readable_radius(const Json& value) {
    const std::optional<double> radius = read_number(value);
    return radius && usable_coordinate(*radius);
}

// Checks each cutter with the rules for a shape, which call this function again for cutters nested
// inside it.
bool readable_cutters(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& cutter : value) {
        if (!cutter.is_object() || !unreadable_shape_fields(cutter).empty()) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> unreadable_shape_fields(const Json& shape) {
    using Check = bool (*)(const Json&);
    // Pairs each geometry key with its check. A new geometry field needs a row here, or a bad
    // value in it goes unreported and its shape is kept. Names are reported in table order.
    static constexpr std::array<std::pair<std::string_view, Check>, 9> GEOMETRY = {{
        {"analytic_holes", readable_cutters},
        {"analytic_subtractions", readable_cutters},
        {"bezier_control", readable_point},
        {"center", readable_point},
        {"control_points", readable_ring},
        {"holes", readable_rings},
        {"points", readable_ring},
        {"radii", readable_point},
        {"radius", readable_radius},
    }};
    std::vector<std::string> fields;
    for (const auto& [key, readable] : GEOMETRY) {
        const Json& value = member(shape, key);
        if (!value.is_null() && !readable(value)) fields.emplace_back(key);
    }
    return fields;
}

// The object test is needed on its own: member reads null from anything else, so a number or a
// list would show no unreadable fields.
bool is_readable_shape(const Json& shape) {
    return shape.is_object() && unreadable_shape_fields(shape).empty();
}

// Removes unreadable entries of "polygons" in place, keeping the order of the rest and moving
// their visibility flags along with them.
void drop_unreadable_shapes(Json& mapping) {
    if (!mapping.is_object()) return;
    auto polygons = mapping.find("polygons");
    if (polygons == mapping.end() || !polygons->is_array()) return;
    auto& shapes = polygons->get_ref<Json::array_t&>();
    std::vector<bool> keep(shapes.size());
    bool all_kept = true;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        keep[i] = is_readable_shape(shapes[i]);
        all_kept = all_kept && keep[i];
    }
    // With nothing to drop, the mapping is left entirely as it was, even where the visibility list
    // has a different length.
    if (all_kept) return;

    auto visibility = mapping.find("polygon_visibility");
    Json::array_t* entries = nullptr;
    if (visibility != mapping.end() && visibility->is_array()) {
        // Flags can follow their shapes only when there is one for each. With any other length the
        // pairing is unknown, so the list becomes null instead of lending flags to the wrong
        // shapes.
        if (visibility->size() == shapes.size()) {
            entries = &visibility->get_ref<Json::array_t&>();
        } else {
            *visibility = nullptr;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (!keep[i]) continue;
        // `kept` never passes `i`, so a record moves only into a slot that was already handled.
        // With shape 1 of 0, 1, 2 dropped, shape 2 moves to slot 1 and `kept` ends at 2.
        if (kept != i) {
            shapes[kept] = std::move(shapes[i]);
            if (entries) (*entries)[kept] = std::move((*entries)[i]);
        }
        ++kept;
    }
    // Cuts off the tail, which holds only moved-from or dropped entries; the flags are cut to the
    // same length so that the two lists still match.
    shapes.resize(kept);
    if (entries) entries->resize(kept);
}

}  // namespace quorrin
