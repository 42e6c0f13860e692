// Which shapes are selected, in four channels, and the rule that says which shapes may be
// picked at all. It stores shape indices only; the document commands keep them in step.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/document/event_bus.h"

namespace quorrin {

class SelectionService {
public:
    // Runs clear_all, so a new service has published selection.changed once.
    explicit SelectionService(Notifier notifier = {});

    // Empties primary, selected and highlighted; keeps the Boolean order. Publishes.
    void clear();
    // Empties all four channels. Publishes.
    void clear_all();
    // Selects (or, additive, toggles) one shape; nothing with `additive` clears unless additive.
    // No range check. Returns the primary index afterwards; publishes except for an additive
    // null.
    std::optional<ShapeIndex> select(std::optional<ShapeIndex> index, bool additive = false,
                                     bool highlight = true);
    std::optional<ShapeIndex> focus(std::optional<ShapeIndex> index);
    // Adds the index to the Boolean order (true) or takes it out (false). Publishes.
    bool toggle_boolean(ShapeIndex index);
    // Starts a Boolean order with the base, which becomes primary. Publishes.
    const std::vector<ShapeIndex>& start_boolean(ShapeIndex base_index);
    // Drops indices outside 0 .. shape_count - 1 and repeats. Publishes.
    void normalize(long long shape_count);
    // Moves indices to where the surviving shapes stand after removing `removed_indices` from a
    // list of `old_shape_count`. Returns old -> new index of every survivor. Publishes.
    std::map<ShapeIndex, ShapeIndex> remap_after_removal(const std::vector<ShapeIndex>& removed_indices,
                                                        long long old_shape_count);

    // The selection rule: the shape exists, its group is visible and unlocked (a group without
    // an entry counts as both), its own flag is not hidden, it is not locked, and with
    // `allow_open` false it is no angle or open curve.
    static bool is_selectable(ShapeIndex index, const std::vector<ShapeRecord>& shapes,
                              const std::vector<bool>& visibility, const Json& groups,
                              bool allow_open = true);

    // Moves every channel through `mapping` (old -> new index); indices it lacks are dropped.
    // Publishes. The command service calls it when shapes are inserted or reordered.
    void remap(const std::map<ShapeIndex, ShapeIndex>& mapping);

    // Publishes selection.changed with the four channels.
    void _publish() const;

    std::optional<ShapeIndex> primary;
    std::vector<ShapeIndex> selected;
    std::optional<ShapeIndex> highlighted;
    std::vector<ShapeIndex> boolean_order;

private:
    Notifier notifier_;
};

}  // namespace quorrin
