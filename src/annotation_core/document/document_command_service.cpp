/*
 * Applies edits to the document and keeps its parallel lists, group names, class references and
 * selection in step. A command typically validates first, changes the document's fields, remaps
 * the selection if indices shifted, and ends in finish, which normalises the document and sends
 * the events. reset, replace_document and preview_replace_shape do not go through finish. Shape
 * records carry revision stamps that tell views what to redraw: assigning a record renews its
 * stamp, moving it into a new list keeps it, and code that edits a record's data in place renews
 * it by hand. The selection service may be null.
 */
#include "annotation_core/document/document_command_service.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_set>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/document/label_class_normalization.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// Keys of `updates` overwrite those of `target`; both are mappings or `updates` is ignored.
void merge_into(Json& target, const Json& updates) {
    if (!updates.is_object() || updates.empty()) return;
    if (!target.is_object()) target = Json::object();
    // The merge is shallow: a nested mapping replaces the old value whole, and a null is stored as
    // a null, not taken as a deletion.
    for (auto it = updates.begin(); it != updates.end(); ++it) target[it.key()] = it.value();
}

Json index_list(const std::vector<ShapeIndex>& indices) { return Json(indices); }

}  // namespace

DocumentCommandService::DocumentCommandService(DocumentService& document,
                                               SelectionService* selection)
    : document_(document), selection_(selection) {}

// Normalising comes first, so the events report the document as it then stands. An empty `dirty`
// leaves the flag alone, which is why document.changed sends the document's flag and not the
// argument. `extra` is written last, so a key it shares with the standard ones would replace them.
// Listeners get document.command before document.changed.
void DocumentCommandService::finish(const std::string& action, Dirty dirty, Json extra) {
    document_.normalize();
    if (dirty) document_.dirty = *dirty;
    Json command = reserved_object(2 + extra.size());
    command["action"] = action;
    command["shape_count"] = shape_count();
    for (auto it = extra.begin(); it != extra.end(); ++it) command[it.key()] = std::move(it.value());
    document_._emit("document.command", std::move(command));
    document_._emit("document.changed",
                    {{"action", action}, {"dirty", document_.dirty}, {"shape_count", shape_count()}});
}

// Keys are the old indices and values the new ones.
void DocumentCommandService::remap_selection(const std::map<ShapeIndex, ShapeIndex>& mapping) {
    if (selection_) selection_->remap(mapping);
}

void DocumentCommandService::pad_visibility() {
    // Flags then stand beside their shapes, so inserting, removing and reordering keep them
    // attached to the right shape even when a caller left the list short.
    document_.visibility.resize(document_.shapes.size(), true);
}

// Negative indices are refused, not counted from the end.
void DocumentCommandService::check_shape_index(ShapeIndex index) const {
    if (index < 0 || index >= shape_count()) throw IndexError(std::to_string(index));
}

// --- whole document --------------------------------------------------------------------

void DocumentCommandService::reset() {
    // Sends neither document.command nor document.changed from here; the selection is emptied
    // because its indices meant the old shapes.
    document_.reset();
    if (selection_) selection_->clear_all();
}

void DocumentCommandService::replace_document(DocumentReplacement&& state) {
    document_.replace(std::move(state));
    if (selection_) selection_->normalize(shape_count());
    document_.normalize();
}

// --- shapes and visibility -------------------------------------------------------------

const std::vector<ShapeRecord>& DocumentCommandService::set_shapes(
    std::vector<ShapeRecord> shapes, std::optional<std::vector<bool>> visibility, Dirty dirty) {
    // Every given shape counts as changed, even one equal to the shape it replaces.
    // restore_journal_shapes leaves this step out, so its records keep the stamps they arrive
    // with.
    renew_revisions(shapes);
    return store_shapes(std::move(shapes), std::move(visibility), dirty);
}

const std::vector<ShapeRecord>& DocumentCommandService::restore_journal_shapes(
    std::vector<ShapeRecord> shapes, Dirty dirty) {
    // Without a visibility list, the current flags carry over by position.
    return store_shapes(std::move(shapes), std::nullopt, dirty);
}

const std::vector<ShapeRecord>& DocumentCommandService::store_shapes(
    std::vector<ShapeRecord> shapes, std::optional<std::vector<bool>> visibility, Dirty dirty) {
    // Without a given list this copies the document's flags, which are replaced below. Flags are
    // matched by position: three flags for five shapes leave the last two visible, and surplus
    // flags are dropped.
    const std::vector<bool> source = visibility ? std::move(*visibility) : document_.visibility;
    document_.shapes = std::move(shapes);
    std::vector<bool> flags(document_.shapes.size(), true);
    std::copy_n(source.begin(), std::min(source.size(), flags.size()), flags.begin());
    document_.visibility = std::move(flags);
    // Runs before finish, so listeners to its events find a selection already fitted to the new
    // count.
    if (selection_) selection_->normalize(shape_count());
    finish("set_shapes", dirty);
    return document_.shapes;
}

ShapeIndex DocumentCommandService::add_shape(ShapeRecord shape, bool visible,
                                             std::optional<ShapeIndex> index, Dirty dirty) {
    const ShapeIndex count = shape_count();
    // With four shapes, index -1 becomes 0, while 9 or no index becomes 4, which appends.
    const ShapeIndex position = index ? std::clamp<ShapeIndex>(*index, 0, count) : count;
    // Must precede the insertion below: an iterator at `position` would be past the end of a flag
    // list that is too short.
    pad_visibility();
    // A record copied from an existing shape could carry that shape's stamp, so the new one gets
    // its own.
    shape.revision.renew();
    if (position == count) {
        document_.shapes.push_back(std::move(shape));
    } else {
        // Moved into a new list, the shapes after it keep their stamps, which insert's
        // assignments would renew: views then redraw only the new shape.
        std::vector<ShapeRecord> shapes;
        shapes.reserve(document_.shapes.size() + 1);
        const auto at = document_.shapes.begin() + position;
        std::move(document_.shapes.begin(), at, std::back_inserter(shapes));
        shapes.push_back(std::move(shape));
        std::move(at, document_.shapes.end(), std::back_inserter(shapes));
        // Takes over the new list's buffer, so no record is assigned and the stamps survive.
        document_.shapes = std::move(shapes);
    }
    document_.visibility.insert(document_.visibility.begin() + position, visible);
    // Appending shifts no index and needs no remap. Inserting at 1 among three shapes maps 0 to 0,
    // 1 to 2 and 2 to 3.
    if (position < count) {
        std::map<ShapeIndex, ShapeIndex> mapping;
        for (ShapeIndex old = 0; old < count; ++old) mapping.emplace(old, old < position ? old : old + 1);
        remap_selection(mapping);
    }
    finish("add_shape", dirty, {{"index", position}});
    return position;
}

std::vector<ShapeIndex> DocumentCommandService::add_shapes(std::vector<ShapeRecord> shapes,
                                                           const std::vector<bool>& visibility,
                                                           Dirty dirty) {
    pad_visibility();
    std::vector<ShapeIndex> added;
    added.reserve(shapes.size());
    for (size_t offset = 0; offset < shapes.size(); ++offset) {
        // Taken before the push, the count is the index the shape is about to get. Shapes only go
        // to the end, so the selection needs no remap.
        added.push_back(shape_count());
        shapes[offset].revision.renew();
        document_.shapes.push_back(std::move(shapes[offset]));
        // Shapes beyond the end of `visibility` are visible.
        document_.visibility.push_back(offset < visibility.size() ? visibility[offset] : true);
    }
    finish("add_shapes", dirty, {{"count", added.size()}});
    return added;
}

const ShapeRecord& DocumentCommandService::replace_shape(ShapeIndex index, ShapeRecord shape, Dirty dirty) {
    check_shape_index(index);
    document_.shapes[static_cast<size_t>(index)] = std::move(shape);
    finish("replace_shape", dirty, {{"index", index}});
    // Looked up again after finish, so the reference shows the normalised record. It points into
    // the live list and lasts only until that list is next changed.
    return document_.shapes[static_cast<size_t>(index)];
}

// Stores the record without finish: nothing is normalised, the dirty flag stays as it is and no
// event is sent. The record stays as given until a later command normalises the document.
const ShapeRecord& DocumentCommandService::preview_replace_shape(ShapeIndex index, ShapeRecord shape) {
    check_shape_index(index);
    document_.shapes[static_cast<size_t>(index)] = std::move(shape);
    return document_.shapes[static_cast<size_t>(index)];
}

const ShapeRecord& DocumentCommandService::update_shape(ShapeIndex index, const Json& updates,
                                                  const ShapeMutator& mutator, Dirty dirty) {
    check_shape_index(index);
    // Working on a copy keeps the document unchanged if the mutator throws. The mutator runs after
    // the merge, so it sees the updates and has the last word.
    ShapeRecord copy = document_.shapes[static_cast<size_t>(index)];
    merge_into(copy.data, updates);
    if (mutator) mutator(copy);
    return replace_shape(index, std::move(copy), dirty);
}

std::vector<ShapeIndex> DocumentCommandService::update_shapes(std::vector<ShapeIndex> indices,
                                                              const Json& updates,
                                                              const IndexedShapeMutator& mutator,
                                                              Dirty dirty) {
    // The set removes duplicates and sorts, and indices out of range are skipped where
    // update_shape would throw. With five shapes, [3, 1, 3, 9] calls the mutator for 1 and then 3
    // and returns [1, 3].
    std::set<ShapeIndex> wanted(indices.begin(), indices.end());
    std::vector<ShapeIndex> changed;
    std::vector<ShapeRecord> copies;
    for (ShapeIndex index : wanted) {
        if (index < 0 || index >= shape_count()) continue;
        ShapeRecord copy = document_.shapes[static_cast<size_t>(index)];
        merge_into(copy.data, updates);
        if (mutator) mutator(copy, index);
        changed.push_back(index);
        copies.push_back(std::move(copy));
    }
    // Stored only once every mutator has succeeded, so a failure leaves no half-applied batch.
    for (size_t i = 0; i < changed.size(); ++i) {
        document_.shapes[static_cast<size_t>(changed[i])] = std::move(copies[i]);
    }
    finish("update_shapes", dirty, {{"indices", index_list(changed)}});
    return changed;
}

std::vector<ShapeRecord> DocumentCommandService::remove_shapes(std::vector<ShapeIndex> indices,
                                                               Dirty dirty) {
    const ShapeIndex old_count = shape_count();
    // Ordered from highest to lowest and free of duplicates, with indices out of range ignored.
    // The event lists and the selection use this order, while the returned records come in
    // ascending document order.
    std::set<ShapeIndex, std::greater<>> doomed;
    for (ShapeIndex index : indices) {
        if (index >= 0 && index < old_count) doomed.insert(index);
    }
    pad_visibility();
    // One pass that moves every record into its place (a move keeps the stamp, where erase's
    // assignments would renew the stamps of every shape after a removed one).
    std::vector<ShapeRecord> removed;
    removed.reserve(doomed.size());
    std::vector<ShapeRecord> kept;
    kept.reserve(document_.shapes.size() - doomed.size());
    std::vector<bool> visibility;
    visibility.reserve(kept.capacity());
    // With five shapes and indices [1, 3, 3], shapes 1 and 3 go to `removed`, and the old 0, 2 and
    // 4 become 0, 1 and 2, each with its own flag.
    for (ShapeIndex index = 0; index < old_count; ++index) {
        const auto at = static_cast<size_t>(index);
        if (doomed.contains(index)) {
            removed.push_back(std::move(document_.shapes[at]));
        } else {
            kept.push_back(std::move(document_.shapes[at]));
            visibility.push_back(document_.visibility[at]);
        }
    }
    document_.shapes = std::move(kept);
    document_.visibility = std::move(visibility);
    const std::vector<ShapeIndex> highest_first(doomed.begin(), doomed.end());
    // The old count is passed because the document already holds the shortened list.
    if (selection_) selection_->remap_after_removal(highest_first, old_count);
    finish("remove_shapes", dirty, {{"indices", index_list(highest_first)}});
    // Sent in addition to finish's two events and after them, with indices that refer to the list
    // before the removal.
    document_._emit("document.shapes_removed",
                    {{"indices", index_list(highest_first)}, {"shape_count", shape_count()}});
    return removed;
}

const std::vector<ShapeRecord>& DocumentCommandService::reorder_shapes(const std::vector<ShapeIndex>& order,
                                                                 Dirty dirty) {
    const ShapeIndex count = shape_count();
    std::vector<ShapeIndex> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // The sorted copy must read 0, 1, 2 and so on. This is settled before any record is moved,
    // because a repeated index would take a record that had already been moved out. The size test
    // comes first and keeps the loop within the list.
    bool permutation = static_cast<ShapeIndex>(sorted.size()) == count;
    for (ShapeIndex k = 0; permutation && k < count; ++k) permutation = sorted[static_cast<size_t>(k)] == k;
    if (!permutation) throw ValueError("order must contain every shape index exactly once");

    pad_visibility();
    std::vector<ShapeRecord> shapes;
    std::vector<bool> visibility;
    shapes.reserve(order.size());
    visibility.reserve(order.size());
    std::map<ShapeIndex, ShapeIndex> mapping;
    // order[k] is the old index of the shape that ends at k. For [2, 0, 1], shape 2 comes first
    // and the mapping is 2 to 0, 0 to 1 and 1 to 2.
    for (size_t k = 0; k < order.size(); ++k) {
        const auto old = static_cast<size_t>(order[k]);
        shapes.push_back(std::move(document_.shapes[old]));
        visibility.push_back(document_.visibility[old]);
        mapping.emplace(order[k], static_cast<ShapeIndex>(k));
    }
    document_.shapes = std::move(shapes);
    document_.visibility = std::move(visibility);
    remap_selection(mapping);
    finish("reorder_shapes", dirty, {{"order", index_list(order)}});
    return document_.shapes;
}

ShapeIndex DocumentCommandService::move_shape(ShapeIndex source, ShapeIndex destination,
                                              std::optional<std::string> group, Dirty dirty) {
    check_shape_index(source);
    const ShapeIndex target = std::clamp<ShapeIndex>(destination, 0, shape_count() - 1);
    std::vector<ShapeIndex> order;
    for (ShapeIndex i = 0; i < shape_count(); ++i) {
        if (i != source) order.push_back(i);
    }
    // `target` is the shape's final index, since the source is already left out of the list.
    // Moving 0 to 2 among four shapes inserts 0 into [1, 2, 3] and gives [1, 2, 0, 3].
    order.insert(order.begin() + target, source);
    reorder_shapes(order, dirty);
    // The shape is at `target` by now. This is a second command with its own events, so listeners
    // see the new order before the new group.
    if (group) update_shape(target, {{"group", *group}}, {}, dirty);
    return target;
}

void DocumentCommandService::set_visibility(ShapeIndex index, bool visible, Dirty dirty) {
    check_shape_index(index);
    // The write below needs a flag at this index, and check_shape_index looks only at the shape
    // list.
    document_.normalize();
    document_.visibility[static_cast<size_t>(index)] = visible;
    finish("set_visibility", dirty, {{"index", index}, {"visible", visible}});
}

void DocumentCommandService::set_visibility_list(const std::vector<bool>& visibility, Dirty dirty) {
    // Shapes beyond the end of the given list become visible; unlike set_shapes without a list,
    // nothing is kept from the current flags.
    std::vector<bool> flags(document_.shapes.size(), true);
    std::copy_n(visibility.begin(), std::min(visibility.size(), flags.size()), flags.begin());
    document_.visibility = std::move(flags);
    finish("set_visibility_list", dirty);
}

void DocumentCommandService::set_all_visibility(bool visible, Dirty dirty) {
    // assign also sets the length, so a flag list of the wrong size needs no padding first.
    document_.visibility.assign(document_.shapes.size(), visible);
    finish("set_all_visibility", dirty, {{"visible", visible}});
}

// --- groups ----------------------------------------------------------------------------

void DocumentCommandService::set_groups(const Json& groups,
                                        std::optional<std::vector<std::string>> layer_order,
                                        Dirty dirty) {
    document_.groups = groups.is_null() ? Json::object() : groups;
    // Without a given order the current one stays, and finish then normalises it together with the
    // new groups.
    if (layer_order) document_.layer_order = std::move(*layer_order);
    finish("set_groups", dirty);
}

void DocumentCommandService::update_group(const std::string& name, const Json& updates, Dirty dirty) {
    // An unknown name creates the group from the default settings; an existing group keeps the
    // keys that `updates` does not mention.
    Json entry = document_.groups.contains(name) ? document_.groups[name]
                                                 : default_group_meta();
    merge_into(entry, updates);
    document_.groups[name] = std::move(entry);
    auto& order = document_.layer_order;
    // A group not yet listed goes to the end of the order, which is the top layer.
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    finish("update_group", dirty, {{"group", name}});
}

void DocumentCommandService::remove_group(const std::string& name,
                                          std::optional<std::string> move_shapes_to, Dirty dirty) {
    if (name == DEFAULT_GROUP) throw ValueError("Default group cannot be removed");
    if (!document_.groups.contains(name)) throw KeyError(name);
    if (move_shapes_to) {
        // An empty destination means the default group, while no destination at all means that the
        // group must already be empty.
        const std::string destination = move_shapes_to->empty() ? std::string(DEFAULT_GROUP)
                                                                : *move_shapes_to;
        if (destination == name) {
            throw ValueError("destination group must differ from removed group");
        }
        // With null updates this changes no settings of an existing destination but creates a
        // missing one, so the shapes moved next have a group to belong to. It is a full command
        // and sends its own events before the removal.
        update_group(destination, nullptr, dirty);
        for (ShapeRecord& shape : document_.shapes) {
            if (shape_group(shape.data) != name) continue;
            shape.data["group"] = destination;
            shape.revision.renew();
        }
    } else {
        // The whole list is checked before anything is erased, so a refusal leaves the document as
        // it was.
        for (const ShapeRecord& shape : document_.shapes) {
            if (shape_group(shape.data) == name) throw ValueError("group contains shapes");
        }
    }
    document_.groups.erase(name);
    auto& order = document_.layer_order;
    order.erase(std::remove(order.begin(), order.end(), name), order.end());
    finish("remove_group", dirty,
           {{"group", name}, {"destination", move_shapes_to ? Json(*move_shapes_to) : Json()}});
}

void DocumentCommandService::rename_group(const std::string& old_name, const std::string& new_name,
                                          Dirty dirty) {
    if (!document_.groups.contains(old_name)) throw KeyError(old_name);
    // Also refuses a rename to the same name, since that name is present.
    if (document_.groups.contains(new_name)) throw ValueError("group name already exists");
    Json entry = std::move(document_.groups[old_name]);
    document_.groups.erase(old_name);
    document_.groups[new_name] = std::move(entry);
    // Replacing the name in place keeps the group's layer position.
    std::replace(document_.layer_order.begin(), document_.layer_order.end(), old_name, new_name);
    // Shapes refer to their group by name, so each member must be rewritten or it would still
    // point to the erased name. Other shapes keep their stamps.
    for (ShapeRecord& shape : document_.shapes) {
        if (shape_group(shape.data) != old_name) continue;
        shape.data["group"] = new_name;
        shape.revision.renew();
    }
    finish("rename_group", dirty, {{"old_name", old_name}, {"new_name", new_name}});
}

void DocumentCommandService::set_layer_order(const std::vector<std::string>& order, Dirty dirty) {
    std::unordered_set<std::string> seen;
    for (const std::string& name : order) {
        if (!seen.insert(name).second) throw ValueError("layer order cannot contain duplicates");
    }
    // Collected in full so that the error names every unknown group at once. Nothing has been
    // stored yet, so a refused order leaves the current one in place.
    std::vector<std::string> unknown;
    for (const std::string& name : order) {
        if (!document_.groups.contains(name)) unknown.push_back(name);
    }
    if (!unknown.empty()) {
        throw ValueError("unknown groups in layer order: " + repr_of(Json(unknown)));
    }
    // Groups the caller left out follow the given ones: with groups A, B and C, the order [C, A]
    // becomes [C, A, B] before finish normalises it.
    std::vector<std::string> layers = order;
    for (auto it = document_.groups.begin(); it != document_.groups.end(); ++it) {
        if (!seen.count(it.key())) layers.push_back(it.key());
    }
    document_.layer_order = std::move(layers);
    finish("set_layer_order", dirty);
}

// --- label classes ---------------------------------------------------------------------

void DocumentCommandService::set_label_classes(const Json& classes, const Json& active_index,
                                               Dirty dirty) {
    // The copy is a temporary, so this selects the overload below that takes the list over, and
    // the caller's value is not touched.
    set_label_classes(copy_label_classes(classes), active_index, dirty);
}

void DocumentCommandService::set_label_classes(Json&& classes, const Json& active_index,
                                               Dirty dirty) {
    // finish() normalises the list and reconciles the shapes with it, and checks the active
    // index again against the normalised list (which has as many classes as the given list, or
    // none when it is no list); doing the same here first walked a long list twice.
    document_.label_classes = std::move(classes);
    // Must follow the assignment above, so that the index is checked against the new classes and
    // not the old ones.
    document_.active_class_index = document_._valid_class_index(active_index);
    finish("set_label_classes", dirty);
}

std::optional<long long> DocumentCommandService::set_active_class(const Json& index, Dirty dirty) {
    document_.active_class_index = document_._valid_class_index(index);
    finish("set_active_class", dirty);
    // Read after finish, so the caller gets the index that is left once the document has been
    // normalised.
    return document_.active_class_index;
}

long long DocumentCommandService::add_label_class(const Json& label_class, bool activate,
                                                  Dirty dirty) {
    Json entry = label_class.is_object() ? label_class : Json::object();
    // A given id is kept, so references to it stay valid. A value that is no mapping becomes an
    // entry with only a fresh id.
    if (!entry.contains("id")) entry["id"] = uuid4();
    document_.label_classes.push_back(std::move(entry));
    const long long index = static_cast<long long>(document_.label_classes.size()) - 1;
    if (activate) document_.active_class_index = index;
    finish("add_label_class", dirty);
    return index;
}

Json DocumentCommandService::update_label_class(long long index, const Json& updates, Dirty dirty) {
    if (index < 0 || index >= static_cast<long long>(document_.label_classes.size())) {
        throw IndexError(std::to_string(index));
    }
    Json record = document_.label_classes[static_cast<size_t>(index)];
    merge_into(record, updates);
    if (!record.contains("id")) record["id"] = uuid4();
    document_.label_classes[static_cast<size_t>(index)] = record;
    const Json& id = record["id"];
    for (ShapeRecord& shape : document_.shapes) {
        const Json& class_id = member(shape.data, "class_id");
        // A shape belongs to the class if either its index or its id matches, and then both are
        // rewritten to agree. When class 2 gets id "x", a shape with class_id 2 takes on that id,
        // and a shape with class_uuid "x" but class_id 5 gets class_id 2. A class_id that is not
        // stored as an integer matches only through the id.
        const bool by_index = class_id.is_number_integer() && try_to_int(class_id) == index;
        if (by_index || member(shape.data, "class_uuid") == id) {
            shape.data["class_id"] = index;
            shape.data["class_uuid"] = id;
            shape.revision.renew();
        }
    }
    finish("update_label_class", dirty, {{"index", index}});
    return record;
}

Json DocumentCommandService::remove_label_class(long long index, bool remap_shapes, Dirty dirty) {
    auto& classes = document_.label_classes;
    if (index < 0 || index >= static_cast<long long>(classes.size())) {
        throw IndexError(std::to_string(index));
    }
    // Taken out before the erase, because its id is still needed to find the shapes and the record
    // is returned.
    Json removed = std::move(classes[static_cast<size_t>(index)]);
    classes.erase(classes.begin() + index);
    if (remap_shapes) {
        const Json& removed_id = member(removed, "id");
        for (ShapeRecord& shape : document_.shapes) {
            // Only shapes reported as changed get a new stamp, so the others are not redrawn.
            if (remap_shape_for_removed_class(shape.data, index, removed_id)) {
                shape.revision.renew();
            }
        }
    }
    // Runs whether or not the shapes are remapped, since the later classes have moved down in
    // either case.
    document_.extensions = remap_removed_class_references(document_.extensions, index);
    // After class 2 is removed, an active 2 becomes none, 4 becomes 3 and 1 stays. This has to
    // happen before finish, which checks the index against the shortened list.
    if (auto& active = document_.active_class_index) {
        if (*active == index) {
            active.reset();
        } else if (*active > index) {
            --*active;
        }
    }
    finish("remove_label_class", dirty, {{"index", index}});
    return removed;
}

// --- calibration and extensions --------------------------------------------------------

void DocumentCommandService::set_calibration(const Json& calibration, Dirty dirty) {
    // A refused value throws before the assignment, so the old calibration stays and no event is
    // sent. set_extensions works the same way.
    document_.calibration = normalize_calibration(calibration);
    finish("set_calibration", dirty);
}

void DocumentCommandService::set_extensions(const Json& extensions, Dirty dirty) {
    document_.extensions = normalize_extensions(extensions);
    finish("set_extensions", dirty);
}

void DocumentCommandService::set_extension(const std::string& key, const Json& value, Dirty dirty) {
    // Null removes the key instead of storing a null; removing an absent key changes nothing but
    // still sends the events.
    if (value.is_null()) {
        document_.extensions.erase(key);
    } else {
        document_.extensions[key] = value;
    }
    finish("set_extension", dirty, {{"extension", key}});
}

}  // namespace quorrin
