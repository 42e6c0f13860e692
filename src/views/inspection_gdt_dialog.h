// "Basic GD&T Feature Controls": marks a template feature as a datum and sets or removes one
// geometric control on it. Modal over the Inspection Twin window.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QDialog>

#include "annotation_core/json/json_types.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace quorrin {

class FreeTextSpinBox;
class InspectionController;
class Prompts;

class InspectionGdtDialog : public QDialog {
public:
    // `profile` is the normalised template the feature list shows; `on_saved` receives the
    // stored profile after a successful save.
    InspectionGdtDialog(QWidget* parent, InspectionController& controller, Prompts& prompts,
                        Json profile, std::function<void(const Json&)> on_saved);

    // Saves the chosen control; stays open with an error box when the controller refuses.
    void save();

    QComboBox* feature_list() const { return features_; }
    QComboBox* characteristic_list() const { return characteristics_; }
    QCheckBox* datum_box() const { return datum_; }
    QCheckBox* enable_box() const { return enabled_; }
    FreeTextSpinBox* tolerance_box() const { return tolerance_; }
    QPushButton* save_button() const { return save_button_; }

private:
    // The feature the list's entry names by its number, or null.
    const Json* chosen_feature() const;
    std::optional<std::size_t> chosen_index() const;
    void show_choice();

    InspectionController& controller_;
    Prompts& prompts_;
    Json profile_;
    std::function<void(const Json&)> on_saved_;
    QComboBox* features_ = nullptr;
    QComboBox* characteristics_ = nullptr;
    QCheckBox* datum_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    FreeTextSpinBox* tolerance_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

}  // namespace quorrin
