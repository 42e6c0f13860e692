/*
 * Turns loosely typed stored JSON into a consistent document state and back. from_mapping() picks
 * the stored keys into Fields, and the constructor normalises them in a fixed order: shapes before
 * visibility, which needs their count, label classes before they are reconciled with the shapes,
 * and groups before the layer order, which may list only known groups. to_mapping() writes the
 * members out under the same keys.
 */
#include "annotation_core/annotation_state.h"

#include <unordered_set>

#include "annotation_core/document_records.h"
#include "annotation_core/errors.h"
#include "annotation_core/value_semantics.h"

namespace quorrin {

// A value that truthy() rejects counts as no extensions, while any other non-mapping throws
// instead of being dropped; the constructor lets that error reach its caller.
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
            // Names are compared after stripping, so of "A" and " A " the one met first wins, and
            // blank names are dropped.
            if (name.empty() || groups.contains(name)) continue;
            Json entry = it.value().is_object() ? it.value() : Json::object();
            entry["visible"] = entry.contains("visible") ? truthy(entry["visible"]) : true;
            entry["locked"] = entry.contains("locked") ? truthy(entry["locked"]) : false;
            groups[name] = std::move(entry);
        }
    }
    if (!groups.contains(DEFAULT_GROUP)) {
        groups[std::string(DEFAULT_GROUP)] = {{"visible", true}, {"locked", false}};
    }
    return groups;
}

// Lists each known group once, with the default group first. Given groups A, B and C besides the
// default, a stored order of B, A, B, X yields default, B, A, C: the second B is a repeat, X is
// unknown, and C is appended because the stored order left it out.
std::vector<std::string> normalize_state_layer_order(const Json& stored, const Json& groups) {
    std::vector<std::string> order{std::string(DEFAULT_GROUP)};
    std::unordered_set<std::string> listed{std::string(DEFAULT_GROUP)};
    auto consider = [&](const std::string& raw) {
        std::string name = strip(raw);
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

AnnotationState::AnnotationState(Fields fields) {
    if (fields.shapes.is_array()) {
        shapes.reserve(fields.shapes.size());
        long long index = 0;
        for (const Json& shape : fields.shapes) shapes.push_back(deserialize_shape(shape, index++));
    }

    label_classes = normalize_label_classes(fields.label_classes);
    reconcile_shape_classes(shapes, label_classes);

    // Flags belong to shapes by position only, so a list of another length is discarded whole:
    // three flags for four shapes leave all four visible.
    if (fields.visibility.is_array() && fields.visibility.size() == shapes.size()) {
        visibility.reserve(shapes.size());
        for (const Json& entry : fields.visibility) visibility.push_back(truthy(entry));
    } else {
        visibility.assign(shapes.size(), true);
    }

    groups = normalize_state_groups(fields.groups);
    for (Json& shape : shapes) {
        // A missing, null or blank group falls back to the default, so each shape ends up naming a
        // group.
        std::string group = strip(member(shape, "group").is_null() ? "" : str_of(shape["group"]));
        shape["group"] = group.empty() ? std::string(DEFAULT_GROUP) : group;
    }
    layer_order = normalize_state_layer_order(fields.layer_order, groups);
    calibration = normalize_calibration(fields.calibration);
    extensions = normalize_extensions(fields.extensions);
}

AnnotationState AnnotationState::from_mapping(const Json& data) {
    Fields fields;
    fields.shapes = member(data, "polygons");
    fields.visibility = member(data, "polygon_visibility");
    fields.groups = member(data, "group_meta");
    fields.layer_order = member(data, "layer_order");
    fields.label_classes = member(data, "label_classes");
    fields.calibration = member(data, "measurement_calibration");
    fields.extensions = member(data, "extensions");
    return AnnotationState(std::move(fields));
}

Json AnnotationState::to_mapping() const {
    Json polygons = Json::array();
    polygons.get_ref<Json::array_t&>().reserve(shapes.size());
    long long index = 0;
    for (const Json& shape : shapes) polygons.push_back(serialize_shape(shape, index++));
    Json mapping = Json::object();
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
