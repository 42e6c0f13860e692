// Row identifiers of the layers tree and the order computations behind its drops and steps.
// Pure functions over index and name lists: the tree shows layer_order reversed (top layer
// first) and, inside a group, the highest shape index first.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/document/document_records.h"

namespace quorrin {

// "g::<group>" or "p::<shape index>"; everything after the first "::" is the name or index.
struct TreeRowId {
    bool is_group = false;
    std::string group;     // group rows
    ShapeIndex index = -1;  // shape rows
};
std::string group_row_id(std::string_view group);
std::string shape_row_id(ShapeIndex index);
// Nothing for text that is neither kind (or a shape row whose index is not a whole number).
std::optional<TreeRowId> parse_tree_row(std::string_view row_id);

// layer_order as the document keeps it after normalisation: "Default" first.
std::vector<std::string> default_first(std::vector<std::string> order);

// A shape dropped on a group row: all other indices ascending, the shape inserted after the
// group's first contiguous run of members there (at the end when it has no other member).
// `groups[i]` is shape i's group.
std::vector<ShapeIndex> order_after_group_drop(const std::vector<std::string>& groups,
                                               ShapeIndex index, const std::string& group);
// A shape moved before or after another in document order.
std::vector<ShapeIndex> order_after_shape_drop(std::size_t shape_count, ShapeIndex source,
                                               ShapeIndex target, bool after);
// A group moved before or after another in the visual order (top first).
std::vector<std::string> visual_after_group_drop(std::vector<std::string> visual,
                                                 const std::string& source,
                                                 const std::string& target, bool after);
// Runs of selected groups in the visual order (top first) stepped one place up or down; a
// run at the edge, or next to another selected entry, stays.
std::vector<std::string> visual_after_group_step(std::vector<std::string> visual,
                                                 const std::set<std::string>& selected, bool up);
// Selected shapes stepped one place within their groups (up the tree = towards higher indices);
// each document position keeps its group. Returns the new order (position k takes order[k]).
std::vector<ShapeIndex> order_after_shape_step(const std::vector<std::string>& groups,
                                               const std::set<ShapeIndex>& selected, bool up);

}  // namespace quorrin
