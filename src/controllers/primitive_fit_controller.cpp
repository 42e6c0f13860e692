/*
 * Runs geometry recognition in two steps that share source_. Analysis stores the fit, the shape's
 * index and its serialized form there; applying accepts only that same fit while index and form
 * still match, so an analysis must come first. A successful apply replaces the shape, logs it in
 * the history, refreshes the list and canvas, and clears source_.
 */
#include "controllers/primitive_fit_controller.h"

#include <string>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

constexpr const char* FIT_LOCKED_MESSAGE = "The selected shape or its group is locked.";

bool fit_locked_or_in_locked_group(OstrealApp& app, const Json& shape) {
    return shape_locked(shape) ||
           truthy(member(member(app.group_meta(), shape_group(shape)), "locked"));
}

}  // namespace

void PrimitiveFitController::show() { view_->show(*this); }

std::pair<ShapeIndex, PrimitiveFitController::FitToken> PrimitiveFitController::analyze_selected(
    double threshold_percent) {
    const std::optional<ShapeIndex> selected = app_.selected_polygon_index();
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    if (!selected || *selected < 0 || static_cast<std::size_t>(*selected) >= shapes.size()) {
        throw ValueError("Select one closed shape before geometry recognition.");
    }
    const ShapeIndex index = *selected;
    const Json& shape = shapes[static_cast<std::size_t>(index)].data;
    if (fit_locked_or_in_locked_group(app_, shape)) throw ValueError(FIT_LOCKED_MESSAGE);
    // The threshold arrives as a percentage and the fitting takes a fraction: 2.5 becomes 0.025.
    auto fit = std::make_shared<const PrimitiveFit>(
        fit_shape_to_primitive(shape, threshold_percent / 100.0));
    // Set only once the fit has returned: if the fitting throws, the previous analysis stays in
    // force.
    source_ = AnalysisSource{fit, index, serialize_shape(shape, index)};
    return {index, std::move(fit)};
}

Json PrimitiveFitController::apply_fit(ShapeIndex index, const FitToken& fit) {
    ensure_document_writable(app_);
    if (!fit || !fit->accepted()) {
        throw ValueError("The proposed primitive does not meet the selected accuracy threshold.");
    }
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    // With nothing selected the optional differs from every index, so that case is refused here
    // too.
    if (app_.selected_polygon_index() != index || index < 0 ||
        static_cast<std::size_t>(index) >= shapes.size()) {
        throw ValueError("The shape selection changed; analyze it again before applying.");
    }
    const Json& live = shapes[static_cast<std::size_t>(index)].data;
    // The fit is compared by pointer, the shape by content, so an edit that leaves index and
    // selection alone is still noticed.
    if (!source_ || source_->fit != fit || source_->index != index ||
        source_->persisted != serialize_shape(live, index)) {
        throw ValueError("The selected geometry changed; analyze it again before applying.");
    }
    // The stored form holds the shape's own lock but not its group's: a group locked after
    // the analysis is caught only here.
    if (fit_locked_or_in_locked_group(app_, live)) throw ValueError(FIT_LOCKED_MESSAGE);

    ShapeRecord replacement{fit->proposed_shape, nullptr};
    app_._refresh_polygon_pixels(replacement);
    const ShapeRecord& stored =
        app_._ensure_document_commands().replace_shape(index, std::move(replacement), true);
    // Name and result are copied out of the document's record before the refresh calls below run.
    const std::string name = shape_name(stored.data);
    const Json result = stored.data;
    if (app_.image_size()) app_.rebuild_used_mask();
    // Logged after the replacement, so the shapes passed already include the new one.
    app_.history.log_action(
        "Recognized " + (name.empty() ? std::string("shape") : name) + " as " + fit->shape_type,
        app_.polygons());
    app_.update_polygon_listbox();
    app_.draw_overlay();
    // A fit can be applied once: repeating it needs a new analysis.
    source_.reset();
    return result;
}

}  // namespace quorrin
