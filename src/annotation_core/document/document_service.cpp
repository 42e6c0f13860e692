/*
 * Keeps the open document's fields in one normal form and moves whole documents in and out.
 * replace() checks what can be refused, takes the fields over and ends in normalize(), which
 * repairs groups, layer order and class references. normalize() also records each shape's stamp by
 * position and the class identifiers in force, so its next run can skip shapes that have not
 * changed; take_replacement() and replace() carry these marks from one service to another. Code
 * that writes the public fields has to run normalize() before normalized_detached_state(), which
 * takes the class list as already normal.
 */
#include "annotation_core/document/document_service.h"

#include <algorithm>
#include <unordered_set>

#include "annotation_core/base/parallel.h"
#include "annotation_core/document/label_class_normalization.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// Copying a large document's shapes is mostly allocation, which spreads well over cores.
constexpr std::size_t SERVICE_SHAPES_PER_CHUNK = 128;

}  // namespace

namespace {

// What reconciling a shape reads of the class list: each class's identifier, in order.
std::vector<Json> class_ids_of(const Json& classes) {
    std::vector<Json> ids;
    if (!classes.is_array()) return ids;
    ids.reserve(classes.size());
    for (const Json& entry : classes) ids.push_back(member(entry, "id"));
    return ids;
}

// Order counts as well as content, because shapes also refer to classes by index: swapping two
// classes makes the lists differ. The kinds are compared besides the values, so an identifier that
// merely compares equal across kinds is not taken for the same one.
bool class_ids_match(const Json& classes, const std::vector<Json>& ids) {
    const std::size_t count = classes.is_array() ? classes.size() : 0;
    if (count != ids.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const Json& id = member(classes[i], "id");
        if (id.type() != ids[i].type() || id != ids[i]) return false;
    }
    return true;
}

}  // namespace

// The result has exactly `count` flags, whatever the input: with count 3, [false] gives false,
// true, true, and entries past the third are ignored. A value that is no list leaves all shapes
// visible.
std::vector<bool> shape_visibility_flags(const Json& visibility, std::size_t count) {
    std::vector<bool> flags(count, true);
    if (visibility.is_array()) {
        const std::size_t given = std::min(visibility.size(), count);
        for (std::size_t i = 0; i < given; ++i) flags[i] = truthy(visibility[i]);
    }
    return flags;
}

void renew_revisions(std::vector<ShapeRecord>& shapes) {
    for (ShapeRecord& shape : shapes) shape.revision.renew();
}

Json default_document_groups() {
    return Json::object({{std::string(DEFAULT_GROUP), default_group_meta()}});
}

// The notifier is stored before reset() runs, so it already receives document.reset during
// construction.
DocumentService::DocumentService(Notifier notifier) : notifier_(std::move(notifier)) { reset(); }

void DocumentService::_emit(const std::string& topic, Json payload) const {
    if (notifier_) notifier_(topic, std::move(payload));
}

// Checks against the current label_classes, so a caller that replaces the class list must do so
// before asking. With three classes 0 to 2 pass, while -1, 3 and the real number 1.0 give nothing;
// an empty list refuses every index.
std::optional<long long> DocumentService::_valid_class_index(const Json& index) const {
    if (!index.is_number_integer()) return std::nullopt;
    auto value = try_to_int(index);
    if (!value || *value < 0 || *value >= static_cast<long long>(label_classes.size())) {
        return std::nullopt;
    }
    return value;
}

// The marks of the last normalize() may stay: a stamp is unique in the process, so an old mark can
// match only a record with the same content.
void DocumentService::reset() {
    shapes.clear();
    visibility.clear();
    groups = default_document_groups();
    layer_order = {std::string(DEFAULT_GROUP)};
    label_classes = Json::array();
    active_class_index.reset();
    calibration = default_document_calibration();
    extensions = Json::object();
    dirty = false;
    _emit("document.reset");
}

void DocumentService::replace(DocumentReplacement&& replacement) {
    // Everything that can be refused is checked first, so a refusal leaves the document as it was.
    Json new_calibration = normalize_calibration(replacement.calibration);
    Json new_extensions = normalize_extensions(replacement.extensions);

    // Moving the vector hands over its storage without assigning single records. This matters
    // because assigning a ShapeRecord renews its stamp, which would lose the journal's stamps
    // before the next line decides whether to keep them.
    shapes = std::move(replacement.shapes);
    if (!replacement.journal_revisions) renew_revisions(shapes);

    visibility = shape_visibility_flags(replacement.visibility, shapes.size());

    groups = (replacement.groups.is_object() && !replacement.groups.empty())
                 ? std::move(replacement.groups)
                 : default_document_groups();

    if (!replacement.layer_order.empty()) {
        layer_order = std::move(replacement.layer_order);
    } else {
        layer_order.clear();
        for (auto it = groups.begin(); it != groups.end(); ++it) layer_order.push_back(it.key());
        if (layer_order.empty()) layer_order = {std::string(DEFAULT_GROUP)};
    }

    label_classes = std::move(replacement.label_classes);
    normalize_label_classes_in_place(label_classes);
    // normalize() below reconciles the shapes' classes with this list, skipping the shapes it
    // left normal under the same class identifiers (the journal's restored ones).
    active_class_index = _valid_class_index(replacement.active_class_index);
    calibration = std::move(new_calibration);
    extensions = std::move(new_extensions);
    dirty = replacement.dirty;
    // Stamps renewed above match no marks, so those shapes are walked as before.
    if (replacement.normal) {
        normal_stamps_ = std::move(replacement.normal->stamps);
        normal_class_ids_ = std::move(replacement.normal->class_ids);
    }

    normalize();
    _emit("document.replaced", {{"shape_count", shapes.size()}, {"dirty", dirty}});
}

// Copies the visibility, dirty flag and active index but moves the rest, so the fields left behind
// no longer agree with each other. Without an active class the index stays null, which replace()
// reads as none.
DocumentReplacement DocumentService::take_replacement() {
    DocumentReplacement taken;
    taken.shapes = std::move(shapes);
    taken.visibility = Json(visibility);
    taken.groups = std::move(groups);
    taken.layer_order = std::move(layer_order);
    taken.label_classes = std::move(label_classes);
    if (active_class_index) taken.active_class_index = *active_class_index;
    taken.calibration = std::move(calibration);
    taken.extensions = std::move(extensions);
    taken.dirty = dirty;
    taken.journal_revisions = true;  // the stamps are this service's, and tell the content
    taken.normal = DocumentReplacement::NormalMarks{std::move(normal_stamps_), std::move(normal_class_ids_)};
    return taken;
}

std::vector<ShapeRecord> DocumentService::take_shapes() {
    std::vector<ShapeRecord> taken = std::move(shapes);
    shapes.clear();
    visibility.clear();
    // Drops the stamps along with the shapes they describe; the class identifiers stay, since the
    // class list is untouched.
    normal_stamps_.clear();
    return taken;
}

void DocumentService::normalize() {
    // Flags beyond the last shape are cut off and new shapes start visible.
    visibility.resize(shapes.size(), true);

    // The live document keeps only visible and locked in a group entry.
    Json normalized_groups = Json::object();
    if (groups.is_object()) {
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            // Names that become equal once trimmed collapse into one group, and the first in
            // mapping order keeps its flags: with " A " before "A", the second entry is skipped.
            std::string name = strip(it.key());
            if (name.empty() || normalized_groups.contains(name)) continue;
            const Json& entry = it.value();
            const Json& visible = member(entry, "visible");
            const Json& locked = member(entry, "locked");
            // member() returns null both for a missing key and for a stored null, so presence is
            // tested separately: a missing key takes the default, a stored null goes through
            // truthy().
            const bool has_visible = entry.is_object() && entry.contains("visible");
            const bool has_locked = entry.is_object() && entry.contains("locked");
            normalized_groups[name] = {{"visible", has_visible ? truthy(visible) : true},
                                       {"locked", has_locked ? truthy(locked) : false}};
        }
    }
    if (!normalized_groups.contains(DEFAULT_GROUP)) {
        normalized_groups[std::string(DEFAULT_GROUP)] = default_group_meta();
    }
    groups = std::move(normalized_groups);

    // Every command comes here: a class list that is already normal is only checked, not
    // copied, so a document of many classes does not pay for them on each command.
    normalize_label_classes_in_place(label_classes);
    // A shape whose stamp is the one the last pass left at its position is normal already,
    // unless the class identifiers it was reconciled with changed.
    const bool same_class_ids = class_ids_match(label_classes, normal_class_ids_);
    // Marks are matched by position. If the last pass left stamps 5, 6, 7 and the first shape is
    // removed, 6 meets 5 and 7 meets 6, so both remaining shapes are walked again; that costs time
    // but cannot skip a shape wrongly.
    std::vector<bool> settled(shapes.size(), false);
    if (same_class_ids) {
        for (std::size_t i = 0; i < shapes.size() && i < normal_stamps_.size(); ++i)
            settled[i] = normal_stamps_[i] == shapes[i].revision.value();
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (settled[i]) continue;
        ShapeRecord& shape = shapes[i];
        if (!shape.data.is_object()) shape.data = Json::object();
        std::string group = shape_group(shape.data);
        const Json& stored = member(shape.data, "group");
        // A group already in its stored form is not rewritten, so the stamp survives and views do
        // not treat the shape as changed. A missing or blank group, or one like " A ", falls
        // through to be written and stamped.
        if (stored.is_string() && stored.get_ref<const std::string&>() == group) continue;
        shape.data["group"] = std::move(group);
        shape.revision.renew();
    }

    // Relies on the groups normalised above. With groups A, B and Default, a layer order of B, X,
    // B becomes Default, B, A: the unknown X and the repeated B drop out, and the unlisted A goes
    // to the end.
    std::vector<std::string> order{std::string(DEFAULT_GROUP)};
    std::unordered_set<std::string> listed{std::string(DEFAULT_GROUP)};
    for (const std::string& name : layer_order) {
        if (groups.contains(name) && listed.insert(name).second) order.push_back(name);
    }
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (listed.insert(it.key()).second) order.push_back(it.key());
    }
    layer_order = std::move(order);

    reconcile_shape_classes(shapes, label_classes, &settled);
    // Recorded after the last step that may edit shapes; stamps taken earlier could be out of date
    // and would make the next pass walk those shapes again.
    normal_stamps_.resize(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) normal_stamps_[i] = shapes[i].revision.value();
    if (!same_class_ids) normal_class_ids_ = class_ids_of(label_classes);
    // The class list may have shrunk since the index was set: index 2 is cleared once two classes
    // remain.
    if (active_class_index) active_class_index = _valid_class_index(*active_class_index);
    calibration = normalize_calibration(calibration);
    extensions = normalize_extensions(extensions);
}

DocumentReplacement DocumentReplacement::from_state(AnnotationState state,
                                                   Json active_class_index, bool dirty) {
    DocumentReplacement replacement;
    // Sized before the parallel loop, so each chunk writes its own elements and the vector never
    // reallocates under another thread. Filling `data` does not renew stamps; replace() does that,
    // as journal_revisions stays false here.
    replacement.shapes.resize(state.shapes.size());
    parallel_for(state.shapes.size(), SERVICE_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            replacement.shapes[i].data =
                deserialize_shape(state.shapes[i], static_cast<long long>(i));
        }
    });
    replacement.visibility = Json(state.visibility);
    replacement.groups = std::move(state.groups);
    replacement.layer_order = std::move(state.layer_order);
    replacement.label_classes = std::move(state.label_classes);
    replacement.active_class_index = std::move(active_class_index);
    replacement.calibration = std::move(state.calibration);
    replacement.extensions = std::move(state.extensions);
    replacement.dirty = dirty;
    return replacement;
}

AnnotationState DocumentService::snapshot() {
    normalize();
    return normalized_detached_state();
}

AnnotationState DocumentService::detached_state(const std::vector<bool>* skipped) const {
    return detached(skipped, false);
}

AnnotationState DocumentService::normalized_detached_state(const std::vector<bool>* skipped) const {
    return detached(skipped, true);
}

AnnotationState::Fields DocumentService::detached_fields(bool classes_normal) const {
    AnnotationState::Fields fields;
    fields.visibility = Json(visibility);
    fields.groups = groups;
    fields.layer_order = Json(layer_order);
    fields.label_classes = copy_label_classes(label_classes);
    // Passed on as the caller states it, without a check here, so true is right only straight
    // after normalize().
    fields.label_classes_normal = classes_normal;
    fields.calibration = calibration;
    fields.extensions = extensions;
    return fields;
}

AnnotationState DocumentService::detached(const std::vector<bool>* skipped,
                                          bool classes_normal) const {
    return AnnotationState::from_live_shapes(detached_fields(classes_normal), shapes, skipped);
}

void DocumentService::mark_dirty(bool value) {
    dirty = value;
    _emit("document.changed", {{"dirty", dirty}, {"shape_count", shapes.size()}});
}

}  // namespace quorrin
