// "Calibrate Ruler": turns the ruler's measured pixel length into the document's calibration
// (Apply Scale), or puts back the calibration from before the measurement (Cancel, the close
// box). Holds the input grab; deletes itself when closed.
#pragma once

#include <memory>

#include <QDialog>
#include <QPointer>
#include "ports/prompts.h"

class QComboBox;
class QLineEdit;

namespace quorrin {

class OstrealApp;

class CalibrationDialog : public QDialog {
public:
    // The units offered, in order; the first is chosen.
    static const QStringList UNITS;

    CalibrationDialog(OstrealApp& app, double pixel_distance, QWidget* parent);

    // Stores the new ratio and closes, or shows the error and stays with the typed text.
    void apply_scale();
    // Restores the calibration of before the measurement and closes.
    void cancel();

protected:
    void reject() override;  // Escape and the close box
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Once: the calibration from before the ruler press comes back, without the dirty flag.
    void restore_previous();

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    double pixel_distance_;
    QPointer<QLineEdit> length_;
    QPointer<QComboBox> unit_;
    bool finished_ = false;
};

}  // namespace quorrin
