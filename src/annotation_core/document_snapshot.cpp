/*
 * Converts a document between its live form, the shared immutable form the undo journal keeps, a
 * plain JSON mapping and a replacement for the document service. Going in, fields are moved and
 * each shape gets its own shared allocation; coming out, shapes are copied in parallel, because
 * the journal may still hold the originals. Visibility, groups, layers and classes travel
 * unchanged beside the shapes.
 */
#include "annotation_core/document_snapshot.h"

#include <utility>

#include "annotation_core/parallel.h"

namespace quorrin {

namespace {

// Copying a large shape list is mostly allocation, which spreads well over cores.
constexpr std::size_t SHAPES_PER_CHUNK = 128;
// Restoring also stores each recorded live shape again to compare it: smaller chunks.
constexpr std::size_t RESTORED_SHAPES_PER_CHUNK = 16;

}  // namespace

// Takes the state by value and empties it field by field, so a caller that passes it with
// std::move pays for no deep copy.
DocumentSnapshot DocumentSnapshot::from_state(AnnotationState state,
                                              std::optional<long long> active_class_index) {
    DocumentSnapshot snapshot;
    snapshot.polygons.reserve(state.shapes.size());
    for (Json& shape : state.shapes) {
        snapshot.polygons.push_back(std::make_shared<const Json>(std::move(shape)));
    }
    snapshot.polygon_visibility = std::move(state.visibility);
    snapshot.group_meta = std::move(state.groups);
    snapshot.layer_order = std::move(state.layer_order);
    snapshot.label_classes = std::move(state.label_classes);
    snapshot.measurement_calibration = std::move(state.calibration);
    snapshot.extensions = std::move(state.extensions);
    snapshot.active_class_index = active_class_index;
    return snapshot;
}

// The state is taken before the index is read, because snapshot() normalises the document first.
DocumentSnapshot DocumentSnapshot::of_document(DocumentService& document) {
    AnnotationState state = document.snapshot();
    return from_state(std::move(state), document.active_class_index);
}

Json DocumentSnapshot::to_mapping() const {
    Json stored = Json::array();
    // The array gets its full size before the loop, so the workers assign to separate slots and
    // nothing reallocates under them.
    auto& list = stored.get_ref<Json::array_t&>();
    list.resize(polygons.size());
    parallel_for(list.size(), SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (polygons[i]) list[i] = *polygons[i];
        }
    });
    // Room for the seven state keys and the active class index.
    Json mapping = reserved_object(8);
    mapping["polygons"] = std::move(stored);
    mapping["polygon_visibility"] = Json(polygon_visibility);
    mapping["group_meta"] = group_meta;
    mapping["layer_order"] = Json(layer_order);
    mapping["label_classes"] = label_classes;
    mapping["measurement_calibration"] = measurement_calibration;
    mapping["extensions"] = extensions;
    mapping["active_class_index"] = active_class_index ? Json(*active_class_index) : Json();
    return mapping;
}

DocumentReplacement DocumentSnapshot::to_replacement(const std::vector<ShapeRecord>& recorded,
                                                     bool dirty) const {
    DocumentReplacement replacement;
    std::vector<ShapeRecord>& shapes = replacement.shapes;
    shapes.resize(polygons.size());
    parallel_for(shapes.size(), RESTORED_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            shapes[i].data = *polygons[i];
            // The cheap tests come first, as storing the live shape again is the costly one. With
            // 3 recorded shapes and 5 in the snapshot, positions 3 and 4 get no pixels. The
            // comparison is by position, so a shape that has moved is compared with whichever
            // shape now stands at its old place.
            if (i < recorded.size() && recorded[i].pixels &&
                serialize_shape(recorded[i], static_cast<long long>(i)) == shapes[i].data) {
                shapes[i].pixels = recorded[i].pixels;
            }
        }
    });
    replacement.visibility = Json(polygon_visibility);
    replacement.groups = group_meta;
    replacement.layer_order = layer_order;
    replacement.label_classes = label_classes;
    replacement.active_class_index = active_class_index ? Json(*active_class_index) : Json();
    replacement.calibration = measurement_calibration;
    replacement.extensions = extensions;
    replacement.dirty = dirty;
    return replacement;
}

}  // namespace quorrin
