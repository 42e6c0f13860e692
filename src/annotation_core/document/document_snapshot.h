// The whole document as the undo journal keeps it with an entry, and the conversions between
// it, the document service's AnnotationState and the replacement that brings it back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// Equal in every way that storing could show: same kinds, same key order, reals equal bit for
// bit. JSON's own == calls 1 and 1.0, or 0.0 and -0.0, equal; sharing such a pair would hand
// back a value that is written differently from the one recorded.
bool identical_json(const Json& a, const Json& b);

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
    // The normalised live data each stored shape was made from, one per shape (empty when not
    // known): the next snapshot takes over the stored shapes whose live data did not change
    // instead of storing them again.
    std::vector<SharedJson> sources;
    // Per stored shape, beside `sources`: the stamp of the live record its source is (a live
    // record with that stamp holds exactly the source), and the stamp a shape restored from it
    // takes: the live record's own when its data was already the stored form, else a stamp of
    // the stored shape's own. Views then redraw only what a restore changed.
    std::vector<ShapeRevision> source_revisions;
    std::vector<ShapeRevision> restored_revisions;

    // Takes the state's fields over without copying them (the document service's snapshot()
    // is already detached from the live document).
    static DocumentSnapshot from_state(AnnotationState state,
                                       std::optional<long long> active_class_index);
    // What the journal records of the live document: its snapshot() (which normalises it
    // first) with its active class index. A shape whose live data is identical to a source of
    // `previous` (at its position, or near it when the shape is named) shares that snapshot's
    // stored shape, as long as the label classes are identical too.
    static DocumentSnapshot of_document(DocumentService& document,
                                        const DocumentSnapshot* previous = nullptr);

    // A fresh mapping: the seven AnnotationStateMapping keys in their order, then
    // active_class_index (null when there is none).
    Json to_mapping() const;

    // The replacement that brings this document back, with deep copies of the stored shapes.
    // A shape keeps the pixel list of the `recorded` live shape at its position when that
    // stores as the same value; the others have none, for the caller to rasterise.
    DocumentReplacement to_replacement(const std::vector<ShapeRecord>& recorded,
                                       bool dirty) const;
    // The same with the recorded shapes shared, as the journal keeps them (none null). With
    // `live`, a live record whose stamp is the one its shape is restored with hands over its
    // data (identical to the stored shape) instead of a copy being made; `taken` marks those
    // records, which are left without data: give_back() restores them if the replacement is
    // not applied after all.
    DocumentReplacement to_replacement(
        const std::vector<std::shared_ptr<const ShapeRecord>>& recorded, bool dirty,
        std::vector<ShapeRecord>* live = nullptr, std::vector<char>* taken = nullptr) const;
    // Copies the stored shapes back into the records to_replacement took the data of.
    void give_back(std::vector<ShapeRecord>& live, const std::vector<char>& taken) const;

private:
    template <class Recorded>
    DocumentReplacement replacement_of(const std::vector<Recorded>& recorded, bool dirty,
                                       std::vector<ShapeRecord>* live,
                                       std::vector<char>* taken) const;
};

}  // namespace quorrin
