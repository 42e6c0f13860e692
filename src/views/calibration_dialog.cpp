/*
 * Turns a distance measured in pixels and the real length typed for it into a scale, and stores
 * that scale as the document's calibration. The ruler's new points are already in the current
 * calibration when the dialog opens, with the earlier one held in the application's
 * _ruler_previous_calibration. Applying drops that earlier value; leaving in any other way puts it
 * back. finished_ records that one of the two has happened, because closing runs the restore step
 * in both cases.
 */
#include "views/calibration_dialog.h"

#include <fmt/format.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {
constexpr const char* ERROR_TITLE = "Error";
constexpr const char* ERROR_TEXT = "Please enter a valid positive number.";
}  // namespace

// The first entry is the unit selected when the dialog opens.
const QStringList CalibrationDialog::UNITS = {"mm", "cm", "m", "in", "ft", "px"};

CalibrationDialog::CalibrationDialog(OstrealApp& app, double pixel_distance, QWidget* parent)
    : QDialog(parent), app_(app), prompts_(app.prompts().bound_to(this)), pixel_distance_(pixel_distance) {
    setObjectName("calibration_dialog");
    setWindowTitle("Calibrate Ruler");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    set_dark_titlebar(this, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(this);
    // The layout sets the dialog's size and the user cannot change it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Rounded for display only: 123.456 reads as 123.46 px, while the scale is computed from the
    // unrounded distance.
    layout->addWidget(new QLabel(
        QString::fromStdString(fmt::format("Measured Length ({:.2f} px)", pixel_distance)), this));
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    grid->addWidget(new QLabel("Actual Length:", this), 0, 0);
    length_ = new QLineEdit("10.0", this);
    length_->setObjectName("calibration_length");
    grid->addWidget(length_, 0, 1);
    grid->addWidget(new QLabel("Unit (mm, cm, in):", this), 1, 0);
    unit_ = new QComboBox(this);
    unit_->setObjectName("calibration_unit");
    unit_->setEditable(false);
    unit_->addItems(UNITS);
    unit_->setCurrentIndex(0);
    grid->addWidget(unit_, 1, 1);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    auto* cancel_button = new QPushButton("Cancel", this);
    auto* apply_button = new QPushButton("Apply Scale", this);
    for (QPushButton* button : {cancel_button, apply_button}) {
        // Return in the field must not press a button by itself.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    connect(apply_button, &QPushButton::clicked, this, guarded([this] { apply_scale(); }));
    connect(cancel_button, &QPushButton::clicked, this, guarded([this] { cancel(); }));
}

void CalibrationDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focused with the cursor after the text and nothing selected, once the dialog's own
    // first focus (which selects all) has been given.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop after the show has finished. With the dialog as the timer's
        // context, the call is dropped if the dialog is destroyed first.
        length_->setFocus(Qt::OtherFocusReason);
        length_->deselect();
        length_->setCursorPosition(static_cast<int>(length_->text().size()));
    });
}

void CalibrationDialog::apply_scale() {
    const std::optional<double> real_length = parse_float_text(length_->text().toStdString());
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with zero and negative lengths.
    if (!real_length || !(*real_length > 0.0)) {
        (*prompts_).show_error(ERROR_TITLE, ERROR_TEXT);
        return;
    }
    // Pixels per unit: 250 px measured for a length of 10.0 gives 25.
    const double ratio = pixel_distance_ / *real_length;
    const std::string unit = unit_->currentText().toStdString();
    // The current calibration already holds the ruler's two new points.
    Json calibration = app_.measurement_calibration();
    calibration["ratio"] = ratio;
    calibration["unit"] = unit;
    // A refused calibration keeps the dialog open with finished_ still false, so the user can
    // correct the entry or cancel back to the earlier scale.
    try {
        app_._ensure_document_commands().set_calibration(calibration, true);
    } catch (const ValueError&) {
        (*prompts_).show_error(ERROR_TITLE, ERROR_TEXT);
        return;
    }
    app_.history.log_action(fmt::format("Calibrated ruler to {:.6g} pixels per {}", ratio, unit),
                            app_.polygons());
    // The new scale now stands, so there is nothing left to go back to.
    app_._ruler_previous_calibration.reset();
    // The selected shape's figures are updated for the new scale.
    if (const std::optional<ShapeIndex>& selected = app_.selected_polygon_index()) {
        app_._update_polygon_stats(*selected);
    }
    // Must be set before close(), whose close event calls restore_previous() and would otherwise
    // go on to its restore step.
    finished_ = true;
    close();
    app_.draw_overlay();
}

void CalibrationDialog::cancel() {
    restore_previous();
    close();
}

// Runs at most once to effect: cancel() calls it directly and then again through the close event,
// where finished_ makes it return. Without an earlier calibration the current one stays.
void CalibrationDialog::restore_previous() {
    if (finished_) return;
    finished_ = true;
    if (!app_._ruler_previous_calibration) return;
    // The stored value has to be used before the reset on the next line empties it.
    app_._ensure_document_commands().set_calibration(*app_._ruler_previous_calibration);
    app_._ruler_previous_calibration.reset();
    app_.draw_overlay();
}

// Escape arrives here. cancel() ends in close() rather than QDialog's own reject(), so the same
// restore and close event run as for the Cancel button.
void CalibrationDialog::reject() { guarded([this] { cancel(); })(); }

void CalibrationDialog::closeEvent(QCloseEvent* event) {
    // Covers the title bar's close button, which does not pass through cancel().
    guarded([this] { restore_previous(); })();
    QWidget::closeEvent(event);  // QDialog's would call reject() again
}

}  // namespace quorrin
