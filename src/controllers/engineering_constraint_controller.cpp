/*
 * Plans and applies a constraint that adjusts one shape to fit another. analyze checks the two
 * indices and the locks and returns a plan with snapshots of both shapes; apply takes that plan
 * later, when the document may have changed, and compares the live shapes with the snapshots
 * before it replaces the target. Errors leave both steps as ValueError, and apply makes its checks
 * before its first change.
 */
#include "controllers/engineering_constraint_controller.h"

#include <string>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

constexpr const char* LOCKED_MESSAGE = "Locked shapes or groups cannot participate in a constraint.";

bool locked_or_in_locked_group(OstrealApp& app, const Json& shape) {
    return shape_locked(shape) ||
           truthy(member(member(app.group_meta(), shape_group(shape)), "locked"));
}

// The sign is tested first, so the cast never sees a negative number. With a count of 3, indices 0
// to 2 pass while -1 and 3 fail.
bool in_list(long long index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

}  // namespace

void EngineeringConstraintController::show() { view_->show(*this); }

constraints::ConstraintPlan EngineeringConstraintController::analyze(
    long long reference_index, long long target_index, std::string_view constraint_type) {
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    if (!in_list(reference_index, shapes.size())) throw ValueError("Select a valid reference shape.");
    if (!in_list(target_index, shapes.size())) throw ValueError("Select a valid target shape.");
    const Json& reference = shapes[static_cast<std::size_t>(reference_index)].data;
    const Json& target = shapes[static_cast<std::size_t>(target_index)].data;
    if (locked_or_in_locked_group(app_, reference) || locked_or_in_locked_group(app_, target)) {
        throw ValueError(LOCKED_MESSAGE);
    }
    return constraints::build_constraint_plan(reference_index, target_index, reference, target,
                                              constraint_type);
}

Json EngineeringConstraintController::apply(const constraints::ConstraintPlan& plan) {
    ensure_document_writable(app_);
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    const long long reference_index = plan.record.reference_index;
    const long long target_index = plan.record.target_index;
    // The list may have become shorter since the analysis, so the indices are tested again before
    // they are used.
    if (!in_list(reference_index, shapes.size()) || !in_list(target_index, shapes.size())) {
        throw ValueError("The shape list changed; analyze the constraint again.");
    }
    const Json& reference = shapes[static_cast<std::size_t>(reference_index)].data;
    const Json& target = shapes[static_cast<std::size_t>(target_index)].data;
    // Both sides are serialized with the same index, so only the shapes themselves can make them
    // differ. If the list has shifted and a different shape now sits at the index, that is caught
    // here too.
    if (serialize_shape(reference, reference_index) !=
        serialize_shape(plan.reference_snapshot, reference_index)) {
        throw ValueError("The reference geometry changed; analyze the constraint again.");
    }
    if (serialize_shape(target, target_index) != serialize_shape(plan.target_snapshot, target_index)) {
        throw ValueError("The target geometry changed; analyze the constraint again.");
    }
    // The stored forms hold the shapes' own locks but not their groups': a group locked after
    // the analysis is caught only here.
    if (locked_or_in_locked_group(app_, reference) || locked_or_in_locked_group(app_, target)) {
        throw ValueError(LOCKED_MESSAGE);
    }

    // The record starts without a pixel list and goes through the refresh before it is moved into
    // the command.
    ShapeRecord replacement{plan.result_shape, nullptr};
    app_._refresh_polygon_pixels(replacement);
    // reference and target point into the live list, so they must not be read after this call. The
    // result is held by value and outlasts the updates below.
    const Json result =
        app_._ensure_document_commands().replace_shape(target_index, std::move(replacement), true).data;
    if (app_.image_size()) app_.rebuild_used_mask();
    app_.history.log_action("Applied " + plan.record.type + " engineering constraint",
                            app_.polygons());
    app_.update_polygon_listbox();
    app_.draw_overlay();
    return result;
}

}  // namespace quorrin
