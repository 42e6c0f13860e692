/*
 * Treats the text of the line edit as the value itself; no number is kept beside it. Each step
 * parses that text, moves it within the range and writes the result back, so a changed text
 * reaches the text callback first, as typing does, and the step callback runs after it. Whole and
 * real numbers take separate paths in stepBy, chosen by real_steps_.
 */
#include "platform/free_text_spin_box.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QLineEdit>
#include <QWheelEvent>

#include "annotation_core/json/value_semantics.h"
#include "runtime/preferences.h"

namespace quorrin {

FreeTextSpinBox::FreeTextSpinBox(long long minimum, long long maximum, long long step,
                                 QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum), step_(step) {
    // Nothing is corrected when the field loses focus: the text stays as typed.
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    // Room for eight digits beside the arrows: the base class sizes itself by a value range
    // this box does not have.
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 32);
    // The callback is looked up at each change, so it may be set or replaced later; while it is
    // empty, changes go unreported.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (on_text_changed_) on_text_changed_(text);
    });
}

QString FreeTextSpinBox::text_value() const { return lineEdit()->text(); }

void FreeTextSpinBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

void FreeTextSpinBox::set_on_text_changed(std::function<void(const QString&)> callback) {
    on_text_changed_ = std::move(callback);
}

void FreeTextSpinBox::set_on_step(std::function<void()> callback) { on_step_ = std::move(callback); }

void FreeTextSpinBox::set_real_range(double minimum, double maximum, double step, int decimals) {
    real_steps_ = true;
    real_range_ = RealRange{minimum, maximum, step, decimals};
}

void FreeTextSpinBox::stepBy(int steps) {
    if (real_steps_) {
        const std::optional<double> read = parse_float_text(text_value().toStdString());
        const double lowest = real_range_ ? real_range_->minimum : static_cast<double>(minimum_);
        const double highest = real_range_ ? real_range_->maximum : static_cast<double>(maximum_);
        // NaN and infinity count as unreadable, so they too step from the lower limit.
        const double current = read && std::isfinite(*read) ? *read : lowest;
        const double step = real_range_ ? real_range_->step : static_cast<double>(step_);
        // One step of slack on each side brings an outside value back onto the limit: with a range
        // of 0 to 100 in steps of 5, a typed 250 becomes 105, and one step down shows 100.
        const double base = std::clamp(current, lowest - step, highest + step);
        double next = std::clamp(base + steps * step, lowest, highest);
        if (real_range_) next = round_ndigits(next, real_range_->decimals);
        set_text_value(QString::fromStdString(float_repr(next)));
        if (on_step_) on_step_();
        return;
    }
    const long long current = read_whole_number(text_value().toStdString()).value_or(minimum_);
    // Saturating: a huge typed value steps from the range's end, never overflows.
    const long long base = std::clamp(current, minimum_ - step_, maximum_ + step_);
    const long long next = std::clamp(base + static_cast<long long>(steps) * step_, minimum_, maximum_);
    set_text_value(QString::number(next));
    if (on_step_) on_step_();
}

QValidator::State FreeTextSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

void FreeTextSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled FreeTextSpinBox::stepEnabled() const {
    // Both arrows stay on even at a limit, since the text may lie outside the range; stepBy does
    // the limiting.
    return StepUpEnabled | StepDownEnabled;
}

void FreeTextSpinBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

}  // namespace quorrin
