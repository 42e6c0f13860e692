/*
 * Builds the normalised document from loose Json values and writes it back as a mapping. Every way
 * in, from stored data or from live shapes, first turns the shapes into stored form in parallel
 * chunks and then meets in one private constructor. That constructor settles the other fields in a
 * fixed order, because classes are reconciled with the shapes and the layer order is read against
 * the finished groups. to_mapping serialises the shapes in parallel as well and copies the
 * remaining fields unchanged.
 */
#include "annotation_core/document/annotation_state.h"

#include <unordered_set>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/label_class_normalization.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

Json normalize_extensions(const Json& extensions) {
    if (!truthy(extensions)) return Json::object();
    if (!extensions.is_object()) throw ValueError("Document extensions must be a mapping.");
    return extensions;
}

namespace {

// Group entries keep their unknown keys here; `visible` and `locked` become booleans.
Json normalize_state_groups(const Json& stored) {
    Json groups = Json::object();
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            std::string name = strip(it.key());
            // Names are compared after stripping, so of "A" and " A " the one met first wins and
            // the other is dropped, as is a name that strips to nothing.
            if (name.empty() || groups.contains(name)) continue;
            Json entry = it.value().is_object() ? it.value() : Json::object();
            entry["visible"] = entry.contains("visible") ? truthy(entry["visible"]) : true;
            entry["locked"] = entry.contains("locked") ? truthy(entry["locked"]) : false;
            groups[name] = std::move(entry);
        }
    }
    if (!groups.contains(DEFAULT_GROUP)) {
        groups[std::string(DEFAULT_GROUP)] = default_group_meta();
    }
    return groups;
}

// Starts from the default group, takes the stored names that exist in `groups`, then adds the
// groups not yet listed, so each group appears exactly once. With groups Default, A, B and C, a
// stored ["B", "X", "A", "B"] gives Default, B, A, C.
std::vector<std::string> normalize_state_layer_order(const Json& stored, const Json& groups) {
    std::vector<std::string> order{std::string(DEFAULT_GROUP)};
    std::unordered_set<std::string> listed{std::string(DEFAULT_GROUP)};
    auto consider = [&](const std::string& raw) {
        std::string name = strip(raw);
        // The order of the tests matters: a name goes into `listed` only once it is known to be a
        // group, and insert reports whether it is new.
        if (groups.contains(name) && listed.insert(name).second) order.push_back(name);
    };
    if (stored.is_array()) {
        for (const Json& name : stored) consider(str_of(name));
    }
    for (auto it = groups.begin(); it != groups.end(); ++it) consider(it.key());
    return order;
}

}  // namespace

AnnotationState::AnnotationState() : AnnotationState(Fields{}) {}

namespace {

// Copying a large document's shapes is mostly allocation, which spreads well over cores.
constexpr std::size_t SHAPES_PER_CHUNK = 128;

std::vector<Json> deserialize_shapes(const Json& stored_shapes) {
    if (!stored_shapes.is_array()) return {};
    // Sized before the parallel loop, so each chunk writes only its own slots and the vector never
    // reallocates under the workers. The position is passed along with each shape.
    std::vector<Json> shapes(stored_shapes.size());
    parallel_for(shapes.size(), SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            shapes[i] = deserialize_shape(stored_shapes[i], static_cast<long long>(i));
        }
    });
    return shapes;
}

}  // namespace

// Binding `fields` to the reference moves nothing: the shapes are read before the classes are
// taken over.
AnnotationState::AnnotationState(Fields fields)
    : AnnotationState(std::move(fields), deserialize_shapes(fields.shapes)) {}

AnnotationState AnnotationState::from_live_shapes(Fields fields,
                                                  const std::vector<ShapeRecord>& live_shapes,
                                                  const std::vector<bool>* skipped) {
    std::vector<Json> shapes(live_shapes.size());
    parallel_for(shapes.size(), SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // A `skipped` list shorter than the shapes is allowed; shapes beyond its end are
            // converted.
            if (skipped && i < skipped->size() && (*skipped)[i]) continue;
            shapes[i] = deserialize_shape(live_shapes[i].data, static_cast<long long>(i));
        }
    });
    return AnnotationState(std::move(fields), std::move(shapes));
}

// The pointers are dereferenced without a null test and from several threads, so each must point
// to a Json that stays alive and unchanged until this returns.
AnnotationState AnnotationState::from_live_shapes(Fields fields,
                                                  const std::vector<const Json*>& live_data) {
    std::vector<Json> shapes(live_data.size());
    parallel_for(shapes.size(), SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            shapes[i] = deserialize_shape(*live_data[i], static_cast<long long>(i));
    });
    return AnnotationState(std::move(fields), std::move(shapes));
}

AnnotationState::AnnotationState(Fields&& fields, std::vector<Json> deserialized_shapes)
    : shapes(std::move(deserialized_shapes)) {

    // A list already in stored form (the live document's) is kept, not normalised again.
    label_classes = fields.label_classes_normal || label_classes_are_normal(fields.label_classes)
                        ? std::move(fields.label_classes)
                        : normalize_label_classes(fields.label_classes);
    // Needs the final class list, so it must stay after the normalisation above.
    reconcile_shape_classes(shapes, label_classes);

    // Flags belong to shapes by position, so a list of another length is dropped whole instead of
    // matched in part: two flags for three shapes make all three visible.
    if (fields.visibility.is_array() && fields.visibility.size() == shapes.size()) {
        visibility.reserve(shapes.size());
        for (const Json& entry : fields.visibility) visibility.push_back(truthy(entry));
    } else {
        visibility.assign(shapes.size(), true);
    }

    groups = normalize_state_groups(fields.groups);
    // Null only where from_live_shapes skipped a shape: deserialising always gives a mapping.
    for (Json& shape : shapes) {
        if (!shape.is_null()) shape["group"] = shape_group(shape);
    }
    // Reads the normalised groups, whose names are already stripped and include the default; with
    // the raw mapping, the lookup of a stripped name could miss.
    layer_order = normalize_state_layer_order(fields.layer_order, groups);
    calibration = normalize_calibration(fields.calibration);
    extensions = normalize_extensions(fields.extensions);
}

AnnotationState AnnotationState::from_mapping(const Json& data) {
    // The stored shapes are read in place: deserialising copies them once.
    Fields fields;
    fields.visibility = member(data, "polygon_visibility");
    fields.groups = member(data, "group_meta");
    fields.layer_order = member(data, "layer_order");
    fields.label_classes = member(data, "label_classes");
    fields.calibration = member(data, "measurement_calibration");
    fields.extensions = member(data, "extensions");
    // fields.shapes stays null here; the shapes go straight to the private constructor as a
    // finished list.
    return AnnotationState(std::move(fields), deserialize_shapes(member(data, "polygons")));
}

Json AnnotationState::to_mapping() const {
    Json polygons = Json::array();
    // Workers write through the underlying array, resized beforehand, so no chunk changes the Json
    // value's structure. The array is moved into the mapping only after parallel_for is done.
    auto& stored = polygons.get_ref<Json::array_t&>();
    stored.resize(shapes.size());
    parallel_for(shapes.size(), SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            stored[i] = serialize_shape(shapes[i], static_cast<long long>(i));
        }
    });
    Json mapping = reserved_object(7);
    mapping["polygons"] = std::move(polygons);
    mapping["polygon_visibility"] = Json(visibility);
    mapping["group_meta"] = groups;
    mapping["layer_order"] = Json(layer_order);
    mapping["label_classes"] = label_classes;
    mapping["measurement_calibration"] = calibration;
    mapping["extensions"] = extensions;
    return mapping;
}

}  // namespace quorrin
