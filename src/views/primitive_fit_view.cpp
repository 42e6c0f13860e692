/*
 * Runs the recognition dialog, in which the selected contour is analysed, the best fit is
 * described and an accepted fit can be applied. The free functions turn a PrimitiveFit into its
 * name, measures and verdict. analyze stores the controller's result in analysis_ and enables the
 * Apply button only for an accepted fit, and apply hands that stored result back to the
 * controller. The view keeps one dialog at a time and starts the first analysis as soon as it is
 * shown.
 */
#include "views/primitive_fit_view.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "platform/free_text_spin_box.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* FIT_TITLE = "Recognize Engineering Geometry";
constexpr const char* FIT_ERROR_TITLE = "Geometry Recognition";
constexpr const char* FIT_INTRO =
    "The selected closed contour is evaluated as a circle, axis-aligned ellipse, and rotated "
    "rectangle. RMS, maximum error, and functional feature loss must all be safe before the fit "
    "can be applied.";

// Pairs a fit's shape type with its display name. The views point at string literals, so nothing
// has to be kept alive for them.
struct Label {
    std::string_view type, text;
};
constexpr Label LABELS[] = {
    {"circle", "Circle"}, {"ellipse", "Axis-aligned ellipse"}, {"rectangle", "Rotated rectangle"}};


}  // namespace

// A type missing from LABELS is shown under its own name with a capital first letter, so "polygon"
// becomes "Polygon". An empty type gives an empty string.
std::string primitive_label(std::string_view shape_type) {
    for (const Label& label : LABELS) {
        if (label.type == shape_type) return std::string(label.text);
    }
    std::string text(shape_type);
    // The cast to unsigned char is required because std::toupper is undefined for negative values,
    // which a plain char can hold.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The fit holds fractions, shown here as percentages: an RMS of 0.0125 reads "1.250%" and a
// confidence of 0.987 reads "98.7%".
std::string recognition_measures_text(const PrimitiveFit& fit) {
    return fmt::format("RMS: {:.3f}%    Maximum: {:.3f}%    Feature loss: {:.3f}%    Confidence: {:.1f}%",
                       fit.normalized_rms * 100, fit.normalized_max_error * 100,
                       fit.normalized_feature_error * 100, fit.confidence() * 100);
}

// The order decides which reason is given. A fit that breaks the feature limit gets the concavity
// message even if its error is too high as well, so the advice to raise the threshold appears only
// when the feature loss is within its limit.
std::string recognition_status_text(const PrimitiveFit& fit) {
    if (fit.accepted()) return "Accepted by the selected threshold. Review the metrics, then apply.";
    if (fit.normalized_feature_error > fit.feature_limit()) {
        return "Blocked to preserve a notch, slot, or other concavity. Keep the free contour.";
    }
    return "Fit error exceeds the threshold. Increase it only when simplification is intentional.";
}

PrimitiveFitDialog::PrimitiveFitDialog(OstrealApp& app, PrimitiveFitController& controller,
                                       QWidget* parent)
    : QDialog(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)), controller_(controller) {
    set_up_feature_window(this, "primitive_fit_dialog", FIT_TITLE, {520, 360}, {500, 340});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    add_heading(this, layout, "Contour to Parametric Geometry", FIT_INTRO, 470);

    auto* accuracy = new QGroupBox("Recognition accuracy", this);
    auto* accuracy_row = new QHBoxLayout(accuracy);
    accuracy_row->addWidget(new QLabel("Maximum normalized RMS threshold:", accuracy));
    threshold_ = new FreeTextSpinBox(0, 25, 1, accuracy);
    threshold_->setObjectName("recognition_threshold");
    // The constructor above takes whole numbers, so the decimal range from 0.1 to 25 is set here,
    // before the starting text "2.5" goes in.
    threshold_->set_real_range(0.1, 25.0, 0.1, 1);
    threshold_->set_text_value("2.5");
    accuracy_row->addWidget(threshold_);
    accuracy_row->addWidget(new QLabel("%", accuracy));
    accuracy_row->addStretch(1);
    layout->addWidget(accuracy);

    auto* proposal = new QGroupBox("Best proposal", this);
    auto* proposal_rows = new QVBoxLayout(proposal);
    type_label_ = new QLabel("Not analyzed", proposal);
    type_label_->setObjectName("recognition_type");
    type_label_->setFont(QFont("Segoe UI Semibold", 11));
    measures_label_ =
        new QLabel("RMS: -    Maximum: -    Feature loss: -    Confidence: -", proposal);
    measures_label_->setObjectName("recognition_measures");
    status_label_ = new QLabel("Select a shape and click Analyze.", proposal);
    status_label_->setObjectName("recognition_status");
    status_label_->setWordWrap(true);
    // The measures and the verdict wrap at the narrow widths; each keeps room for two lines so
    // that the fixed height below holds the longest of them.
    measures_label_->setWordWrap(true);
    for (QLabel* label : {measures_label_, status_label_}) {
        label->setMinimumHeight(2 * label->fontMetrics().lineSpacing());
    }
    for (QLabel* label : {type_label_, measures_label_, status_label_}) {
        proposal_rows->addWidget(label);
    }
    layout->addWidget(proposal);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* analyze_button = new QPushButton("Analyze", this);
    analyze_button->setObjectName("recognition_analyze");
    apply_button_ = new QPushButton("Apply Parametric Geometry", this);
    apply_button_->setObjectName("recognition_apply");
    // Stays off until analyze has an accepted fit, since there is nothing to apply before that.
    apply_button_->setEnabled(false);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("recognition_cancel");
    buttons->addWidget(analyze_button);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(apply_button_);
    // Keeps Enter in the threshold field from pressing one of these buttons, as a QDialog would
    // otherwise allow.
    for (QPushButton* button : {analyze_button, apply_button_, cancel}) button->setAutoDefault(false);
    layout->addLayout(buttons);
    // Wider is useful for the measures line; taller only adds empty space. The height is the
    // one the layout needs, and never less than the window's own.
    setFixedHeight(std::max(360, layout->minimumSize().height()));

    connect(analyze_button, &QPushButton::clicked, this, guarded([this] { analyze(); }));
    connect(apply_button_, &QPushButton::clicked, this, guarded([this] { apply(); }));
    connect(cancel, &QPushButton::clicked, this, guarded([this] { close(); }));
}

// Replaces the stored analysis on success and drops it on a ValueError, which is shown in a box
// over this dialog. Other exceptions leave the method.
void PrimitiveFitDialog::analyze() {
    // Text that is no number reaches the fitting as one outside every range, so the user reads
    // the range sentence.
    const std::optional<double> typed = parse_float_text(threshold_->text_value().toStdString());
    try {
        // The threshold is passed as the percentage typed: "2.5" goes over as 2.5, not as 0.025.
        const auto [index, fit] =
            controller_.analyze_selected(typed.value_or(std::numeric_limits<double>::quiet_NaN()));
        analysis_ = Analysis{index, fit};
        type_label_->setText(qt_text(primitive_label(fit->shape_type)));
        measures_label_->setText(qt_text(recognition_measures_text(*fit)));
        status_label_->setText(qt_text(recognition_status_text(*fit)));
        // A refused fit is stored and described as well; the disabled button is what keeps it from
        // being applied.
        apply_button_->setEnabled(fit->accepted());
    } catch (const ValueError& error) {
        // Without this reset, the result of an earlier analysis would remain available to apply
        // after a failed one.
        analysis_.reset();
        apply_button_->setEnabled(false);
        (*prompts_).show_error(FIT_ERROR_TITLE, error.what());
    }
}

// Works from the index and fit saved together by the last analysis, so the fit goes to the shape
// it was computed for. If the controller refuses, the dialog stays open and keeps the analysis.
void PrimitiveFitDialog::apply() {
    if (!analysis_) return;
    try {
        controller_.apply_fit(analysis_->index, analysis_->fit);
    } catch (const ValueError& error) {
        (*prompts_).show_error(FIT_ERROR_TITLE, error.what());
        return;
    }
    close();
}

// A dialog that is already open is only brought forward, with no new analysis. For a new one, show
// comes before analyze so that an error box opens over a visible window.
void PrimitiveFitView::show(PrimitiveFitController& controller) {
    if (window_) {
        bring_to_front(window_);
        return;
    }
    window_ = new PrimitiveFitDialog(app(), controller, app().root());
    window_->show();
    window_->analyze();
}

}  // namespace quorrin
