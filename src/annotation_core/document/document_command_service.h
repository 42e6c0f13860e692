// The one mutation interface of the live document. A command changes the document's fields,
// restores its invariants, sets the dirty flag only when given `dirty`, keeps the selection's
// indices in step and publishes document.command then document.changed. Commands record no
// history and do not check read-only state: callers do both. Every check comes before the
// first change, so a refused command changes nothing and publishes nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/document/selection_service.h"

namespace quorrin {

using Dirty = std::optional<bool>;
using ShapeMutator = std::function<void(ShapeRecord&)>;
using IndexedShapeMutator = std::function<void(ShapeRecord&, ShapeIndex)>;

class DocumentCommandService {
public:
    explicit DocumentCommandService(DocumentService& document, SelectionService* selection = nullptr);

    // --- whole document ----------------------------------------------------------------
    // document.reset, then the selection's clear_all.
    void reset();
    // document.replaced, then the selection normalised to the new shape count and the
    // document normalised again. Raises the calibration and extensions errors of the document,
    // leaving `state` as it was.
    void replace_document(DocumentReplacement&& state);

    // --- shapes and visibility ---------------------------------------------------------
    // Records passed in are stored as they are (moved in). Index errors carry the index.
    const std::vector<ShapeRecord>& set_shapes(std::vector<ShapeRecord> shapes,
                                         std::optional<std::vector<bool>> visibility = {},
                                         Dirty dirty = {});
    // set_shapes for the undo journal's own records, whose stamps are kept (see
    // DocumentReplacement::journal_revisions); the visibility list is padded as it stands.
    const std::vector<ShapeRecord>& restore_journal_shapes(std::vector<ShapeRecord> shapes,
                                                     Dirty dirty = {});
    // Inserts at `index` clamped to 0 .. count (append when absent); returns the position.
    ShapeIndex add_shape(ShapeRecord shape, bool visible = true,
                         std::optional<ShapeIndex> index = {}, Dirty dirty = {});
    std::vector<ShapeIndex> add_shapes(std::vector<ShapeRecord> shapes,
                                       const std::vector<bool>& visibility = {}, Dirty dirty = {});
    const ShapeRecord& replace_shape(ShapeIndex index, ShapeRecord shape, Dirty dirty = {});
    // The same replacement without normalisation, dirty change or event (drags in progress).
    const ShapeRecord& preview_replace_shape(ShapeIndex index, ShapeRecord shape);
    // Changes a copy (updates merged, then the mutator) and stores it; publishes as
    // "replace_shape". A mutator that raises leaves the document unchanged.
    const ShapeRecord& update_shape(ShapeIndex index, const Json& updates = nullptr,
                              const ShapeMutator& mutator = {}, Dirty dirty = {});
    // Copies of the valid, distinct indices in ascending order; all or nothing: a mutator that
    // raises stores nothing and publishes nothing. Returns the changed indices.
    std::vector<ShapeIndex> update_shapes(std::vector<ShapeIndex> indices,
                                          const Json& updates = nullptr,
                                          const IndexedShapeMutator& mutator = {},
                                          Dirty dirty = {});
    // Removes the valid indices; publishes document.shapes_removed after the command pair.
    // Returns the removed records in ascending index order.
    std::vector<ShapeRecord> remove_shapes(std::vector<ShapeIndex> indices, Dirty dirty = {});
    // New position k takes the shape at order[k]; raises ValueError "order must contain every
    // shape index exactly once" unless `order` is a permutation of all indices.
    const std::vector<ShapeRecord>& reorder_shapes(const std::vector<ShapeIndex>& order,
                                             Dirty dirty = {});
    ShapeIndex move_shape(ShapeIndex source, ShapeIndex destination,
                          std::optional<std::string> group = {}, Dirty dirty = {});
    void set_visibility(ShapeIndex index, bool visible, Dirty dirty = {});
    void set_visibility_list(const std::vector<bool>& visibility, Dirty dirty = {});
    void set_all_visibility(bool visible, Dirty dirty = {});

    // --- groups ------------------------------------------------------------------------
    void set_groups(const Json& groups, std::optional<std::vector<std::string>> layer_order = {},
                    Dirty dirty = {});
    void update_group(const std::string& name, const Json& updates = nullptr, Dirty dirty = {});
    // Moves the group's shapes to `move_shapes_to` ("Default" when empty) or, with no
    // destination, refuses while the group has shapes.
    void remove_group(const std::string& name,
                      std::optional<std::string> move_shapes_to = std::string("Default"),
                      Dirty dirty = {});
    void rename_group(const std::string& old_name, const std::string& new_name, Dirty dirty = {});
    void set_layer_order(const std::vector<std::string>& order, Dirty dirty = {});

    // --- label classes -----------------------------------------------------------------
    void set_label_classes(const Json& classes, const Json& active_index = nullptr,
                           Dirty dirty = {});
    // The same, taking the list over instead of copying it (a list of many classes).
    void set_label_classes(Json&& classes, const Json& active_index = nullptr, Dirty dirty = {});
    std::optional<long long> set_active_class(const Json& index, Dirty dirty = {});
    long long add_label_class(const Json& label_class, bool activate = false, Dirty dirty = {});
    Json update_label_class(long long index, const Json& updates, Dirty dirty = {});
    Json remove_label_class(long long index, bool remap_shapes = true, Dirty dirty = {});

    // --- calibration and extensions ----------------------------------------------------
    void set_calibration(const Json& calibration, Dirty dirty = {});
    void set_extensions(const Json& extensions, Dirty dirty = {});
    // A null value removes the key (also when absent).
    void set_extension(const std::string& key, const Json& value, Dirty dirty = {});

    DocumentService& document() { return document_; }

private:
    void finish(const std::string& action, Dirty dirty, Json extra = Json::object());
    const std::vector<ShapeRecord>& store_shapes(std::vector<ShapeRecord> shapes,
                                           std::optional<std::vector<bool>> visibility,
                                           Dirty dirty);
    void remap_selection(const std::map<ShapeIndex, ShapeIndex>& mapping);
    void check_shape_index(ShapeIndex index) const;
    void pad_visibility();
    long long shape_count() const { return static_cast<long long>(document_.shapes.size()); }

    DocumentService& document_;
    SelectionService* selection_;
};

}  // namespace quorrin
