// The whole document as the undo journal keeps it with an entry, and the conversions between
// it, the document service's AnnotationState and the replacement that brings it back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/base/shared_chunks.h"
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
using SharedRecord = std::shared_ptr<const ShapeRecord>;
// The journal's per-shape lists: consecutive entries share the chunks a gesture left alone.
using SharedJsonList = SharedChunks<SharedJson>;
using SharedRecordList = SharedChunks<SharedRecord>;
using RevisionList = SharedChunks<ShapeRevision>;

// The live records a restore in place took out of the document: what the occupancy compares
// with, and what puts the document back when the restore is refused.
struct ReplacedShapes {
    std::size_t former_size = 0;         // how many live records there were
    std::vector<std::size_t> positions;  // ascending; from the restored count on, removed
    std::vector<ShapeRecord> records;    // the records that stood there, stamps and all
};

// The AnnotationStateMapping fields plus the active class index. Stored shapes are shared and
// immutable, and the per-shape lists are shared chunks, so copying a snapshot copies a pointer
// per chunk, not per shape.
struct DocumentSnapshot {
    SharedJsonList polygons;  // stored shapes (persisted keys only), never null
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
    SharedJsonList sources;
    // Per stored shape, beside `sources`: the stamp of the live record its source is (a live
    // record with that stamp holds exactly the source), and the stamp a shape restored from it
    // takes: the live record's own when its data was already the stored form, else a stamp of
    // the stored shape's own. Views then redraw only what a restore changed.
    RevisionList source_revisions;
    RevisionList restored_revisions;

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
    // The same with the recorded shapes shared, as the journal keeps them (none null).
    DocumentReplacement to_replacement(const SharedRecordList& recorded, bool dirty) const;
    // The same replacement made of the `live` records themselves, which it takes over (`live`
    // is left empty): a record whose stamp is the one its stored shape is restored with
    // already holds exactly that shape and stays as it stands, pixel list included, so the
    // live pixel lists must have been made on an image of the size this state's shapes were
    // rasterised on. The others are moved into `replaced` and their places take copies of the
    // stored shapes. An undo that changed one shape then touches one record, not every one.
    // put_back() undoes it when the replacement is refused.
    DocumentReplacement restore_in_place(const SharedRecordList& recorded, bool dirty,
                                         std::vector<ShapeRecord>& live,
                                         ReplacedShapes& replaced) const;
    // Makes `shapes`, the records restore_in_place() handed out, the live records it took over
    // again, from what `replaced` kept of them (which it empties).
    static void put_back(std::vector<ShapeRecord>& shapes, ReplacedShapes& replaced);

private:
    // The replacement with everything but the shapes.
    DocumentReplacement replacement_fields(bool dirty) const;
    bool stamped() const;
    template <class Recorded>
    DocumentReplacement replacement_of(const Recorded& recorded, bool dirty) const;
    // Makes `shape` the shape at `i` as restored: the stored data, the journal's stamp, and the
    // recorded pixel list when that record stores as this shape.
    template <class Recorded>
    void restore_shape(std::size_t i, const Recorded& recorded, ShapeRecord& shape) const;
};

}  // namespace quorrin
