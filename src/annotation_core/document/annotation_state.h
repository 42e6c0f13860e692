// The portable document: shapes, visibility, groups, layer order, label classes, calibration
// and extensions, normalised on construction. Project and drawing files, workspace states,
// history entries and exports are built from it.
#pragma once

#include <string>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

class AnnotationState {
public:
    // The seven inputs by name; null or a missing value takes the default. Stored values of
    // the wrong kind are repaired (groups, layer order, visibility) or refused (calibration,
    // extensions) with a ValueError.
    struct Fields {
        Json shapes = nullptr;         // list of shape mappings
        Json visibility = nullptr;     // list of booleans, one per shape
        Json groups = nullptr;         // mapping group name -> {visible, locked, ...}
        Json layer_order = nullptr;    // list of group names, bottom to top
        Json label_classes = nullptr;  // list of class mappings
        Json calibration = nullptr;    // calibration mapping
        Json extensions = nullptr;     // extensions mapping
        // The caller knows label_classes is in stored form (normalize_label_classes would leave
        // it as it is): it is taken without walking it again.
        bool label_classes_normal = false;
    };

    AnnotationState();
    explicit AnnotationState(Fields fields);

    // Builds a state from an AnnotationStateMapping; other keys of `data` are ignored.
    static AnnotationState from_mapping(const Json& data);
    // polygons, polygon_visibility, group_meta, layer_order, label_classes,
    // measurement_calibration, extensions, in that order.
    Json to_mapping() const;
    AnnotationState clone() const { return *this; }

    std::vector<Json> shapes;       // stored shapes (persisted keys only)
    std::vector<bool> visibility;   // one per shape
    Json groups;                    // object; "Default" always present
    std::vector<std::string> layer_order;  // "Default" first, every group once
    Json label_classes;             // array of normalised classes
    Json calibration;               // normalised calibration
    Json extensions;                // object

    // A state over the live document's shapes (their persisted keys only); `fields.shapes` is
    // ignored. Shapes whose entry in `skipped` is true are left null, for a caller that already
    // holds their stored form.
    // A class list already in stored form is taken over from `fields`, not copied.
    static AnnotationState from_live_shapes(Fields fields,
                                            const std::vector<ShapeRecord>& live_shapes,
                                            const std::vector<bool>* skipped = nullptr);
    // The same over live shapes' data held elsewhere (immutable copies): one pointer per shape.
    static AnnotationState from_live_shapes(Fields fields, const std::vector<const Json*>& live_data);

private:
    AnnotationState(Fields&& fields, std::vector<Json> deserialized_shapes);
};

// The extensions value checked for storing: null or another empty value gives {}, any other
// value that is not a mapping raises "Document extensions must be a mapping.".
Json normalize_extensions(const Json& extensions);

}  // namespace quorrin
