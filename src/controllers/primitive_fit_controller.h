// Recognition of an exact circle, axis-aligned ellipse or rotated rectangle in the selected
// traced outline. Analysis changes nothing; applying first re-checks that the shape is still
// the one analysed, then replaces it in one command with one undo entry.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

class OstrealApp;
class PrimitiveFitController;

// The recognition window as the controller sees it; the dialog of src/views implements it.
class PrimitiveFitViewPort {
public:
    virtual ~PrimitiveFitViewPort() = default;
    // Opens the one dialog over `controller`, or raises the open one.
    virtual void show(PrimitiveFitController& controller) = 0;
};

class PrimitiveFitController {
public:
    // A fit as analysis hands it out. The pointer is the fit's identity: an equal fit from an
    // older analysis is not the latest one.
    using FitToken = std::shared_ptr<const PrimitiveFit>;

    PrimitiveFitController(OstrealApp& application, std::unique_ptr<PrimitiveFitViewPort> view)
        : app_(application), view_(std::move(view)) {}
    PrimitiveFitController(const PrimitiveFitController&) = delete;
    PrimitiveFitController& operator=(const PrimitiveFitController&) = delete;

    PrimitiveFitViewPort& view() const { return *view_; }
    // Opens the recognition dialog, or raises the open one.
    void show();
    // The selected shape's best fit at `threshold_percent` (percent, not a fraction), with its
    // index; remembers the shape as it stands for that fit. ValueError with the user's sentence
    // for no selection, a lock or a contour the fitting refuses.
    std::pair<ShapeIndex, FitToken> analyze_selected(double threshold_percent = 2.5);
    // Replaces the shape at `index` by the fit's proposal and returns the new shape. ValueError
    // for a read-only document, a fit not accepted, a changed selection or shape, or a lock.
    Json apply_fit(ShapeIndex index, const FitToken& fit);

private:
    struct AnalysisSource {
        FitToken fit;
        ShapeIndex index = -1;
        Json persisted;  // serialize_shape of the shape when it was analysed
    };

    OstrealApp& app_;
    std::unique_ptr<PrimitiveFitViewPort> view_;
    std::optional<AnalysisSource> source_;
};

}  // namespace quorrin
