// The "Engineering Geometric Constraints" dialog: a fixed reference, a target and one of six
// constraints; Analyze shows the exact adjustment, Apply puts it in place and records it on
// the target, and the dialog stays open for the next one. The shape choices are those of the
// moment it opened.
#pragma once

#include <memory>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <QDialog>
#include <QPointer>

#include "controllers/engineering_constraint_controller.h"
#include "views/app_view.h"
#include "ports/prompts.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace quorrin {

struct ConstraintTypeLabel {
    std::string_view key, label;
};
// The constraint keys in their order, with the dialog's labels.
inline constexpr std::array<ConstraintTypeLabel, 6> TYPES = {{
    {"concentric", "Concentric centers"},
    {"horizontal_center", "Horizontal center alignment"},
    {"vertical_center", "Vertical center alignment"},
    {"equal_radius", "Equal circle radius"},
    {"parallel", "Parallel rectangle direction"},
    {"perpendicular", "Perpendicular rectangle direction"},
}};

// "Translation: (+0.000, -20.000) px    Rotation: +0.000°    Radius: +0.000 px".
std::string constraint_details_text(const constraints::ConstraintDetails& details);

class EngineeringConstraintDialog : public QDialog {
public:
    EngineeringConstraintDialog(OstrealApp& app, EngineeringConstraintController& controller,
                                QWidget* parent);

    void analyze();
    void apply();

private:
    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    EngineeringConstraintController& controller_;
    std::optional<constraints::ConstraintPlan> plan_;
    QComboBox* reference_ = nullptr;
    QComboBox* target_ = nullptr;
    QComboBox* type_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* details_ = nullptr;
    QPushButton* apply_button_ = nullptr;
};

class EngineeringConstraintView : public AppView, public EngineeringConstraintViewPort {
public:
    using AppView::AppView;

    // Refuses with an error box, opening nothing, while there are fewer than two shapes.
    void show(EngineeringConstraintController& controller) override;
    EngineeringConstraintDialog* window() const { return window_; }

private:
    QPointer<EngineeringConstraintDialog> window_;
};

}  // namespace quorrin
