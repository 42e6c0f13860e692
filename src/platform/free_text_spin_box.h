// The spin box of settings whose typed text must reach validation as typed: it accepts any
// text, so a loaded value outside its arrow range or a half-typed number stays on show until
// the owner reads it. The arrows and the Up and Down keys step a readable value within the
// range; the wheel is left to the window (it scrolls, it never changes a value).
#pragma once

#include <functional>
#include <optional>

#include <QAbstractSpinBox>
#include <QString>

namespace quorrin {

class FreeTextSpinBox : public QAbstractSpinBox {
public:
    FreeTextSpinBox(long long minimum, long long maximum, long long step, QWidget* parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString& text);
    // After every change of the text, typed or stepped.
    void set_on_text_changed(std::function<void(const QString&)> callback);
    // After a step by the arrows or the keys.
    void set_on_step(std::function<void()> callback);

    // Steps real numbers ("12.5" steps to "13.5") instead of whole ones.
    void set_real_steps(bool real) { real_steps_ = real; }
    // Steps real numbers by `step` within a real range, each result rounded to `decimals`
    // (so 0.1 steps never show 0.30000000000000004); the whole-number range is then unused.
    void set_real_range(double minimum, double maximum, double step, int decimals);

    long long minimum() const { return minimum_; }
    long long maximum() const { return maximum_; }
    long long step() const { return step_; }

    // The text as a whole (or real) number plus steps * step, limited to the range;
    // unreadable text steps from the minimum.
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;
    void wheelEvent(QWheelEvent* event) override;

private:
    long long minimum_;
    long long maximum_;
    long long step_;
    bool real_steps_ = false;
    struct RealRange {
        double minimum, maximum, step;
        int decimals;
    };
    std::optional<RealRange> real_range_;
    std::function<void(const QString&)> on_text_changed_;
    std::function<void()> on_step_;
};

}  // namespace quorrin
