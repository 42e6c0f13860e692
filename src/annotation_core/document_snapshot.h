// The whole document as the undo journal keeps it with an entry, and the conversions between
// it, the document service's AnnotationState and the replacement that brings it back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/annotation_state.h"
#include "annotation_core/document_records.h"
#include "annotation_core/document_service.h"
#include "annotation_core/json_types.h"

namespace quorrin {

using SharedJson = std::shared_ptr<const Json>;

// The AnnotationStateMapping fields plus the active class index. Stored shapes are shared and
// immutable, so copying a snapshot copies pointers, not geometry.
struct DocumentSnapshot {
    std::vector<SharedJson> polygons;  // stored shapes (persisted keys only), never null
    std::vector<bool> polygon_visibility;
    Json group_meta = Json::object();
    std::vector<std::string> layer_order;
    Json label_classes = Json::array();
    Json measurement_calibration = Json::object();
    Json extensions = Json::object();
    std::optional<long long> active_class_index;

    // Takes the state's fields over without copying them (the document service's snapshot()
    // is already detached from the live document).
    static DocumentSnapshot from_state(AnnotationState state,
                                       std::optional<long long> active_class_index);
    // What the journal records of the live document: its snapshot() (which normalises it
    // first) with its active class index.
    static DocumentSnapshot of_document(DocumentService& document);

    // A fresh mapping: the seven AnnotationStateMapping keys in their order, then
    // active_class_index (null when there is none).
    Json to_mapping() const;

    // The replacement that brings this document back, with deep copies of the stored shapes.
    // A shape keeps the pixel list of the `recorded` live shape at its position when that
    // stores as the same value; the others have none, for the caller to rasterise.
    DocumentReplacement to_replacement(const std::vector<ShapeRecord>& recorded,
                                       bool dirty) const;
};

}  // namespace quorrin
