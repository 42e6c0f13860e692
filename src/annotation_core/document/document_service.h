// The one open document. Its fields are public and read by reference; every change other
// than the dirty flag goes through the document command service, which writes the fields,
// calls normalize() and publishes through _emit(). A reference into the fields is valid until
// the next command, undo or load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/event_bus.h"

namespace quorrin {

// Arguments of DocumentService::replace, all optional: a default-built one gives the empty
// document. Shape records are taken over, not copied; everything else is copied and normalised.
struct DocumentReplacement {
    std::vector<ShapeRecord> shapes;
    Json visibility;          // list; missing entries are visible
    Json groups;              // mapping; null or empty gives the default groups
    std::vector<std::string> layer_order;  // empty: the group names in mapping order
    Json label_classes;       // null: none
    Json active_class_index;  // kept only when an integer index within the classes
    Json calibration;         // null: the default calibration
    Json extensions;          // null: none
    bool dirty = false;
    // The shapes are the undo journal's own records, whose stamps still tell their content:
    // kept, so that views redraw only the shapes the step changed. Any other records may have
    // been edited since they were copied and take fresh stamps.
    bool journal_revisions = false;
    // What normalize() left on a document of exactly these records (see take_replacement()): the
    // stamps by position and the class identifiers they were reconciled with. replace() then
    // walks only the shapes whose stamps no longer match instead of all of them.
    struct NormalMarks {
        std::vector<std::uint64_t> stamps;
        std::vector<Json> class_ids;
    };
    std::optional<NormalMarks> normal;

    // The replacement that makes `state` the document, its fields taken over. Each stored
    // shape becomes a live one (deserialize_shape with its position) without a pixel list:
    // the caller rasterises them on its image before replacing.
    static DocumentReplacement from_state(AnnotationState state, Json active_class_index = nullptr,
                                          bool dirty = false);
};

class DocumentService {
public:
    explicit DocumentService(Notifier notifier = {});

    // Empties the document; publishes document.reset.
    void reset();
    // Replaces the whole document; publishes document.replaced {shape_count, dirty}. Invalid
    // calibration or extensions raise ValueError before anything is changed, `replacement`
    // included, so that a caller can take back the records it handed over.
    void replace(DocumentReplacement&& replacement);
    // Moves the whole document out as the replacement that stores it exactly as it stands:
    // its records keep their stamps (journal_revisions) and carry the marks of the last
    // normalize(), so that replace() does not walk them again. A worker makes a large document
    // ready in a staging service and hands it over this way; the service is left for
    // dropping or reset(). Publishes nothing.
    DocumentReplacement take_replacement();
    // Moves the shapes out, leaving the document without shapes (and their visibility), and
    // publishes nothing: a caller about to reset a large document frees its records elsewhere.
    std::vector<ShapeRecord> take_shapes();
    // Restores the invariants (visibility per shape, trimmed unique groups with exactly
    // visible/locked, "Default" present and first in the layer order, classes reconciled).
    // Publishes nothing.
    void normalize();
    // normalize(), then normalized_detached_state().
    AnnotationState snapshot();
    // The document as it stands as an AnnotationState (whose construction normalises its own
    // copies; the service is neither changed nor normalised). No pixels, no active class, and
    // nothing shared with the service. Shapes whose entry in `skipped` is true are left null.
    AnnotationState detached_state(const std::vector<bool>* skipped = nullptr) const;
    // detached_state() of a document that normalize() has just run on, so that the copy of its
    // class list, already in stored form, is not walked again to check it.
    AnnotationState normalized_detached_state(const std::vector<bool>* skipped = nullptr) const;
    // What detached_state() copies besides the shapes.
    AnnotationState::Fields detached_fields(bool classes_normal = false) const;
    // Sets the dirty flag and publishes document.changed {dirty, shape_count}, also when the
    // flag did not change.
    void mark_dirty(bool value = true);

    // Hands a topic and its payload to the notifier, when there is one.
    void _emit(const std::string& topic, Json payload = Json::object()) const;
    // The index when it is an integer (not a boolean) within the class list, else nothing.
    std::optional<long long> _valid_class_index(const Json& index) const;

    // Code that edits a shape here in place renews its stamp (see ShapeRevision); the
    // application reaches the shapes read-only and edits through stamping accessors.
    std::vector<ShapeRecord> shapes;
    std::vector<bool> visibility;
    Json groups;
    std::vector<std::string> layer_order;
    Json label_classes;
    std::optional<long long> active_class_index;
    Json calibration;
    Json extensions;
    bool dirty = false;

private:
    AnnotationState detached(const std::vector<bool>* skipped, bool classes_normal) const;

    Notifier notifier_;
    // The stamps normalize() left, by position, and the class identifiers it reconciled the
    // shapes with: a shape still carrying its stamp is not normalised again.
    std::vector<std::uint64_t> normal_stamps_;
    std::vector<Json> normal_class_ids_;
};

// The flags a document of `count` shapes stores for a replacement's `visibility`: one per
// shape, truthy entries visible, missing entries visible.
std::vector<bool> shape_visibility_flags(const Json& visibility, std::size_t count);

// Fresh stamps for records whose content is not known to match their stamps.
void renew_revisions(std::vector<ShapeRecord>& shapes);

// A copy of the default groups, never a shared value: {"Default": {visible true, locked false}}.
Json default_document_groups();

}  // namespace quorrin
