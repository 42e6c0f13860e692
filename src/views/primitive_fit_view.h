// The "Recognize Engineering Geometry" dialog: the selected outline's best circle, ellipse or
// rectangle with its error measures and verdict, applied on request. One instance; analysing
// and applying go through the controller, which re-checks everything before it edits.
#pragma once

#include <memory>

#include <optional>
#include <string>
#include <string_view>

#include <QDialog>
#include <QPointer>

#include "controllers/primitive_fit_controller.h"
#include "views/app_view.h"
#include "ports/prompts.h"

class QLabel;
class QPushButton;

namespace quorrin {

class FreeTextSpinBox;

// "Circle", "Axis-aligned ellipse", "Rotated rectangle"; another type with its first letter
// in upper case.
std::string primitive_label(std::string_view shape_type);
// "RMS: 1.234%    Maximum: ...    Feature loss: ...    Confidence: 95.1%".
std::string recognition_measures_text(const PrimitiveFit& fit);
// The verdict line: accepted, blocked by a concavity deeper than the feature limit, or over
// the error threshold.
std::string recognition_status_text(const PrimitiveFit& fit);

class PrimitiveFitDialog : public QDialog {
public:
    PrimitiveFitDialog(OstrealApp& app, PrimitiveFitController& controller, QWidget* parent);

    // "Analyze": the selected shape at the typed threshold.
    void analyze();
    // "Apply Parametric Geometry": the kept analysis applied; the dialog closes on success.
    void apply();

private:
    struct Analysis {
        ShapeIndex index;
        PrimitiveFitController::FitToken fit;
    };

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    PrimitiveFitController& controller_;
    std::optional<Analysis> analysis_;
    FreeTextSpinBox* threshold_ = nullptr;
    QLabel* type_label_ = nullptr;
    QLabel* measures_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* apply_button_ = nullptr;
};

class PrimitiveFitView : public AppView, public PrimitiveFitViewPort {
public:
    using AppView::AppView;

    void show(PrimitiveFitController& controller) override;
    // The open dialog; null when closed.
    PrimitiveFitDialog* window() const { return window_; }

private:
    QPointer<PrimitiveFitDialog> window_;
};

}  // namespace quorrin
