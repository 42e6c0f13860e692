/*
 * Builds and parses the text ids of tree rows and works out the order that results when a group or
 * shape is dropped or stepped. The functions keep no state: they take lists by value or const
 * reference and return the new order, so applying it is up to the caller. Both step functions
 * share step_runs, which carries the entry beside a selected run across it instead of moving the
 * run. The shape drops search a list that already lacks the moved index, while the group drop
 * searches the full list and then corrects for the gap.
 */
#include "annotation_core/document/layer_ordering.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

constexpr std::string_view GROUP_PREFIX = "g::";
constexpr std::string_view SHAPE_PREFIX = "p::";
constexpr std::string_view DEFAULT_NAME = "Default";

// Maximal runs [first, last] of consecutive positions, ascending.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<std::size_t>& positions) {
    // Relies on ascending input, since a position is compared with the end of the latest run only:
    // 1, 2, 5 gives [1, 2] and [5, 5].
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (const std::size_t position : positions) {
        if (!runs.empty() && runs.back().second + 1 == position) {
            runs.back().second = position;
        } else {
            runs.emplace_back(position, position);
        }
    }
    return runs;
}

// Steps the runs of selected entries of `items` one place towards the front (`forward`) or
// the back: the neighbour beyond each run moves to its other side.
template <class T, class IsSelected>
void step_runs(std::vector<T>& items, IsSelected is_selected, bool forward) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (is_selected(items[i])) positions.push_back(i);
    }
    auto runs = runs_of(positions);
    if (forward) {
        // Front first, so each move leaves the runs behind it where they were found.
        for (auto [first, last] : runs) {
            if (first == 0 || is_selected(items[first - 1])) continue;
            // Erasing the neighbour shifts the run down by one, so inserting at `last` lands just
            // behind it: in a b C D e with run [2, 3], b is taken out and put back at 3, giving a
            // C D b e.
            T neighbour = std::move(items[first - 1]);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(first - 1));
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(last), std::move(neighbour));
        }
    } else {
        // Last run first, the mirror of the forward case: a move touches nothing before its own
        // run, so the positions of the earlier runs still hold.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            const auto [first, last] = *it;
            if (last + 1 >= items.size() || is_selected(items[last + 1])) continue;
            T neighbour = std::move(items[last + 1]);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(last + 1));
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(first), std::move(neighbour));
        }
    }
}

}  // namespace

std::string group_row_id(std::string_view group) {
    return std::string(GROUP_PREFIX) + std::string(group);
}

std::string shape_row_id(ShapeIndex index) {
    return std::string(SHAPE_PREFIX) + std::to_string(index);
}

std::optional<TreeRowId> parse_tree_row(std::string_view row_id) {
    // Only the first separator splits the text, so a group name may itself contain "::": "g::a::b"
    // is the group "a::b".
    const std::size_t separator = row_id.find("::");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string_view kind = row_id.substr(0, separator);
    const std::string_view rest = row_id.substr(separator + 2);
    TreeRowId row;
    if (kind == "g") {
        row.is_group = true;
        row.group = std::string(rest);
        return row;
    }
    if (kind == "p") {
        const std::optional<long long> index = parse_int_text(rest);
        if (!index) return std::nullopt;
        row.index = *index;
        return row;
    }
    return std::nullopt;
}

std::vector<std::string> default_first(std::vector<std::string> order) {
    const auto found = std::find(order.begin(), order.end(), DEFAULT_NAME);
    // The rotation moves the one entry and keeps the relative order of the others: A, B, Default,
    // C becomes Default, A, B, C. A list without it comes back unchanged.
    if (found != order.end()) std::rotate(order.begin(), found, found + 1);
    return order;
}

std::vector<ShapeIndex> order_after_group_drop(const std::vector<std::string>& groups,
                                               ShapeIndex index, const std::string& group) {
    std::vector<ShapeIndex> order;
    order.reserve(groups.size());
    for (ShapeIndex i = 0; i < static_cast<ShapeIndex>(groups.size()); ++i) {
        if (i != index) order.push_back(i);
    }
    // Starts at the end, which stands when the group has no other member. With groups A B B A B,
    // index 0 and group B, the others are 1 2 3 4, the first run ends after 2, and the result is 1
    // 2 0 3 4.
    std::size_t insert_at = order.size();
    bool in_run = false;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const bool member = groups[static_cast<std::size_t>(order[k])] == group;
        if (member) {
            in_run = true;
            insert_at = k + 1;
        } else if (in_run) {
            break;  // the first run ended
        }
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(insert_at), index);
    return order;
}

std::vector<ShapeIndex> order_after_shape_drop(std::size_t shape_count, ShapeIndex source,
                                               ShapeIndex target, bool after) {
    std::vector<ShapeIndex> order;
    order.reserve(shape_count);
    for (ShapeIndex i = 0; i < static_cast<ShapeIndex>(shape_count); ++i) {
        if (i != source) order.push_back(i);
    }
    // The search runs without the source, so no shift needs correcting: 4 shapes, source 0 after
    // target 2, gives 1 2 0 3. A target that is not found puts the source at the end, and the end
    // iterator must not be advanced.
    auto at = std::find(order.begin(), order.end(), target);
    if (after && at != order.end()) ++at;
    order.insert(at, source);
    return order;
}

std::vector<std::string> visual_after_group_drop(std::vector<std::string> visual,
                                                 const std::string& source,
                                                 const std::string& target, bool after) {
    const auto source_at = std::find(visual.begin(), visual.end(), source);
    const auto target_at = std::find(visual.begin(), visual.end(), target);
    if (source_at == visual.end() || target_at == visual.end()) return visual;
    const auto old_position = source_at - visual.begin();
    auto new_position = (target_at - visual.begin()) + (after ? 1 : 0);
    // The target was located with the source still in the list, so taking out a source that stood
    // earlier moves the slot down by one. For A B C D with A dropped after C, 3 becomes 2 and the
    // result is B C A D.
    if (new_position > old_position) --new_position;
    std::string moved = std::move(*source_at);
    visual.erase(source_at);
    visual.insert(visual.begin() + new_position, std::move(moved));
    return visual;
}

std::vector<std::string> visual_after_group_step(std::vector<std::string> visual,
                                                 const std::set<std::string>& selected, bool up) {
    // This list is top first, so up means towards the front and `up` is passed on as it is.
    step_runs(visual, [&selected](const std::string& name) { return selected.contains(name); },
              up);
    return visual;
}

std::vector<ShapeIndex> order_after_shape_step(const std::vector<std::string>& groups,
                                               const std::set<ShapeIndex>& selected, bool up) {
    // Every position keeps its group, so the order in which the groups are taken is immaterial.
    std::map<std::string, std::vector<ShapeIndex>> members;
    for (ShapeIndex i = 0; i < static_cast<ShapeIndex>(groups.size()); ++i) {
        members[groups[static_cast<std::size_t>(i)]].push_back(i);
    }
    const auto is_selected = [&selected](ShapeIndex index) { return selected.contains(index); };
    // Up the tree is towards the end of a group's ascending list.
    for (auto& [group, list] : members) step_runs(list, is_selected, !up);
    // Counts how many members of each group have been handed out; a group's first lookup creates a
    // zero.
    std::map<std::string, std::size_t> taken;
    std::vector<ShapeIndex> order;
    order.reserve(groups.size());
    // Deals each group's stepped list back into the positions that group holds. With groups A B A
    // and shape 0 stepped up, A's list 0 2 becomes 2 0 and the order is 2 1 0.
    for (const std::string& group : groups) order.push_back(members[group][taken[group]++]);
    return order;
}

}  // namespace quorrin
