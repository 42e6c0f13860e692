/*
 * Holds the selection as plain index lists and optional indices, and sends the full state through
 * the notifier after changes. Each mutating method finishes all its channels before it publishes,
 * so a listener sees one consistent state per call. The channels are public members, and writing
 * to them directly publishes nothing. is_selectable stands apart: it is static, reads only its
 * arguments, and is not consulted by select.
 */
#include "annotation_core/document/selection_service.h"

#include <algorithm>
#include <set>

#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

Json optional_index(const std::optional<ShapeIndex>& index) {
    return index ? Json(*index) : Json();
}

// Keeps the first of each repeated index and the original order, which matters because the last
// selected entry can become primary: with count 4, 3 1 3 7 becomes 3 1.
std::vector<ShapeIndex> valid_unique(const std::vector<ShapeIndex>& indices, long long count) {
    std::vector<ShapeIndex> kept;
    std::set<ShapeIndex> seen;
    for (ShapeIndex index : indices) {
        if (index >= 0 && index < count && seen.insert(index).second) kept.push_back(index);
    }
    return kept;
}

}  // namespace

SelectionService::SelectionService(Notifier notifier) : notifier_(std::move(notifier)) {
    clear_all();
}

void SelectionService::_publish() const {
    if (!notifier_) return;
    notifier_("selection.changed", {{"primary", optional_index(primary)},
                                    {"selected", selected},
                                    {"highlighted", optional_index(highlighted)},
                                    {"boolean_order", boolean_order}});
}

void SelectionService::clear() {
    primary.reset();
    selected.clear();
    highlighted.reset();
    _publish();
}

void SelectionService::clear_all() {
    // Emptied before clear() because that call publishes; the other way round, listeners would
    // still be shown the old Boolean order.
    boolean_order.clear();
    clear();
}

std::optional<ShapeIndex> SelectionService::select(std::optional<ShapeIndex> index, bool additive,
                                                   bool highlight) {
    if (!index) {
        if (!additive) clear();
        return primary;
    }
    if (additive) {
        auto found = std::find(selected.begin(), selected.end(), *index);
        if (found != selected.end()) {
            selected.erase(found);
        } else {
            selected.push_back(*index);
        }
        // Primary is the latest entry still selected, not necessarily the one toggled: taking 5
        // out of 2 5 makes 2 primary, and emptying the list leaves none.
        primary = selected.empty() ? std::nullopt : std::optional<ShapeIndex>(selected.back());
    } else {
        selected = {*index};
        primary = *index;
    }
    // The highlight follows the new primary, so after a shape is toggled off it moves to the
    // remaining one. With `highlight` false any earlier highlight is dropped.
    highlighted = highlight ? primary : std::nullopt;
    _publish();
    return primary;
}

std::optional<ShapeIndex> SelectionService::focus(std::optional<ShapeIndex> index) {
    return select(index, false, true);
}

bool SelectionService::toggle_boolean(ShapeIndex index) {
    auto found = std::find(boolean_order.begin(), boolean_order.end(), index);
    if (found != boolean_order.end()) {
        boolean_order.erase(found);
        _publish();
        return false;
    }
    boolean_order.push_back(index);
    _publish();
    return true;
}

// Leaves `selected` as it was. The returned reference is the live member, so later calls change
// what the caller sees through it.
const std::vector<ShapeIndex>& SelectionService::start_boolean(ShapeIndex base_index) {
    boolean_order = {base_index};
    primary = base_index;
    highlighted.reset();
    _publish();
    return boolean_order;
}

void SelectionService::normalize(long long shape_count) {
    auto valid = [shape_count](const std::optional<ShapeIndex>& index) {
        return index && *index >= 0 && *index < shape_count;
    };
    // The lists are filtered before primary is checked, since its replacement is read from the
    // filtered one. With 3 shapes, selected 1 4 and primary 4, the result is selected 1 and
    // primary 1.
    selected = valid_unique(selected, shape_count);
    boolean_order = valid_unique(boolean_order, shape_count);
    // An unset primary also counts as invalid here and is filled from the selection. One in range
    // stays even when it is not in `selected`.
    if (!valid(primary)) {
        primary = selected.empty() ? std::nullopt : std::optional<ShapeIndex>(selected.back());
    }
    if (!valid(highlighted)) highlighted.reset();
    _publish();
}

std::map<ShapeIndex, ShapeIndex> SelectionService::remap_after_removal(
    const std::vector<ShapeIndex>& removed_indices, long long old_shape_count) {
    const std::set<ShapeIndex> removed(removed_indices.begin(), removed_indices.end());
    std::map<ShapeIndex, ShapeIndex> mapping;
    ShapeIndex next = 0;
    for (ShapeIndex old = 0; old < old_shape_count; ++old) {
        // The new index advances for survivors only: removing 1 and 3 from 5 shapes maps 0 to 0, 2
        // to 1 and 4 to 2. Repeats in the removed list make no difference, as it is read as a set.
        if (!removed.count(old)) mapping.emplace(old, next++);
    }
    remap(mapping);
    return mapping;
}

void SelectionService::remap(const std::map<ShapeIndex, ShapeIndex>& mapping) {
    auto map_list = [&](const std::vector<ShapeIndex>& indices) {
        std::vector<ShapeIndex> mapped;
        for (ShapeIndex index : indices) {
            if (auto it = mapping.find(index); it != mapping.end()) mapped.push_back(it->second);
        }
        return mapped;
    };
    auto map_one = [&](const std::optional<ShapeIndex>& index) -> std::optional<ShapeIndex> {
        if (!index) return std::nullopt;
        auto it = mapping.find(*index);
        return it == mapping.end() ? std::nullopt : std::optional<ShapeIndex>(it->second);
    };
    selected = map_list(selected);
    boolean_order = map_list(boolean_order);
    // A primary without a mapping becomes empty here; unlike normalize, no other selected shape
    // takes its place.
    primary = map_one(primary);
    highlighted = map_one(highlighted);
    _publish();
}

bool SelectionService::is_selectable(ShapeIndex index, const std::vector<ShapeRecord>& shapes,
                                     const std::vector<bool>& visibility, const Json& groups,
                                     bool allow_open) {
    if (index < 0 || index >= static_cast<ShapeIndex>(shapes.size())) return false;
    const Json& shape = shapes[static_cast<size_t>(index)].data;
    const Json& group_value = member(shape, "group");
    const std::string group =
        group_value.is_null() ? std::string(DEFAULT_GROUP) : str_of(group_value);
    const Json& entry = member(groups, group);
    if (entry.is_object()) {
        const bool visible = entry.contains("visible") ? truthy(entry["visible"]) : true;
        const bool locked = entry.contains("locked") ? truthy(entry["locked"]) : false;
        if (!visible || locked) return false;
    }
    // The list may be shorter than the shapes; a shape beyond its end counts as visible.
    if (static_cast<size_t>(index) < visibility.size() && !visibility[static_cast<size_t>(index)]) {
        return false;
    }
    // Only a stored true locks a shape, whereas the group flags above go by truthiness.
    if (member(shape, "locked") == Json(true)) return false;
    if (!allow_open) {
        const std::string type = shape_type(shape);
        if (type == "angle" || type == "bspline" || type == "three_point_curve") return false;
    }
    return true;
}

}  // namespace quorrin
