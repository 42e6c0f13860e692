/*
 * Edits one geometric control at a time on a feature of a profile. Choosing a feature or
 * characteristic runs show_choice(), which loads the stored state into the widgets and drops
 * unsaved edits there. save() hands the widgets' state to the controller, passes the profile it
 * returns to the callback and closes the dialog. The dialog's own profile_ is only read after
 * construction, which keeps the numbers in the feature list matched to the array they were made
 * from.
 */
#include "views/inspection_gdt_dialog.h"

#include <cmath>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"
#include "controllers/inspection_controller.h"
#include "platform/free_text_spin_box.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/inspection_texts.h"

namespace quorrin {
namespace {

constexpr const char* GDT_TITLE = "Basic GD&T";
constexpr const char* CHARACTERISTICS[] = {"Position", "Profile", "Orientation", "Circularity"};

// Turns a list label into the key used under "geometric_tolerances", such as "Position" into
// "position". The unsigned char cast is needed because std::tolower is undefined for negative char
// values.
std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

InspectionGdtDialog::InspectionGdtDialog(QWidget* parent, InspectionController& controller,
                                         Prompts& prompts, Json profile,
                                         std::function<void(const Json&)> on_saved)
    : QDialog(parent), controller_(controller), prompts_(prompts), profile_(std::move(profile)),
      on_saved_(std::move(on_saved)) {
    setWindowTitle("Basic GD&T Feature Controls");
    setModal(true);
    set_dark_titlebar(this, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* intro = new QLabel(
        "Mark stable features as datums, then assign Position, Profile, Orientation, or "
        "Circularity tolerance to a feature.",
        this);
    intro->setWordWrap(true);
    intro->setMaximumWidth(500);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    features_ = new QComboBox(this);
    features_->setMinimumContentsLength(42);
    // Sizes the box by the 42-character minimum, so a long feature entry cannot widen the dialog.
    features_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    const Json& features = member(profile_, "features");
    if (features.is_array()) {
        for (std::size_t i = 0; i < features.size(); ++i) {
            // chosen_index() later recovers the feature from this text through
            // gdt_feature_number(), so the two functions must agree on the format.
            features_->addItem(QString::fromStdString(gdt_feature_entry(i, features[i])));
        }
    }
    grid->addWidget(new QLabel("Feature", this), 0, 0);
    grid->addWidget(features_, 0, 1, 1, 3);
    datum_ = new QCheckBox("Use this feature as an alignment datum", this);
    grid->addWidget(datum_, 1, 1, 1, 3);
    characteristics_ = new QComboBox(this);
    characteristics_->setMinimumContentsLength(20);
    characteristics_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const char* name : CHARACTERISTICS) characteristics_->addItem(name);
    grid->addWidget(new QLabel("Geometric characteristic", this), 2, 0);
    grid->addWidget(characteristics_, 2, 1, 1, 3);
    enabled_ = new QCheckBox("Enable this control", this);
    tolerance_ = new FreeTextSpinBox(0, 100000, 1, this);
    tolerance_->set_real_range(0.0, 100000.0, 0.01, 6);
    tolerance_->setMinimumWidth(tolerance_->fontMetrics().averageCharWidth() * 10 + 30);
    grid->addWidget(enabled_, 3, 1);
    grid->addWidget(new QLabel("Tolerance", this), 3, 2);
    grid->addWidget(tolerance_, 3, 3);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_button_ = new QPushButton("Save Feature Control", this);
    auto* cancel = new QPushButton("Cancel", this);
    buttons->addWidget(save_button_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Connected only after both lists are filled: the first addItem() changes the current index
    // and would otherwise run show_choice() before the later widgets exist. The direct call below
    // loads the initial state instead.
    connect(features_, &QComboBox::currentIndexChanged, this, guarded([this] { show_choice(); }));
    connect(characteristics_, &QComboBox::currentIndexChanged, this, guarded([this] { show_choice(); }));
    connect(save_button_, &QPushButton::clicked, this, guarded([this] { save(); }));
    connect(cancel, &QPushButton::clicked, this, guarded([this] { reject(); }));
    show_choice();
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The number in the entry counts from 1 and the array from 0. With five features, 5 gives index 4,
// while 6 gives nothing, as does text without a number or a profile lacking a feature array.
std::optional<std::size_t> InspectionGdtDialog::chosen_index() const {
    const std::optional<std::size_t> number = gdt_feature_number(features_->currentText().toStdString());
    const Json& features = member(profile_, "features");
    if (!number || !features.is_array() || *number > features.size()) return std::nullopt;
    return *number - 1;
}

// Points into profile_, so the result holds only while that stays unchanged. The lookup relies on
// chosen_index() having checked the array and the upper bound.
const Json* InspectionGdtDialog::chosen_feature() const {
    const std::optional<std::size_t> index = chosen_index();
    return index ? &profile_["features"][*index] : nullptr;
}

void InspectionGdtDialog::show_choice() {
    const Json* feature = chosen_feature();
    if (!feature) return;
    const std::string characteristic = characteristics_->currentText().toStdString();
    datum_->setChecked(truthy(member(*feature, "datum")));
    const Json& control = member(member(*feature, "geometric_tolerances"), lower_case(characteristic));
    // A control counts as enabled simply by being present; there is no separate flag.
    enabled_->setChecked(!control.is_null());
    const Json& tolerances = member(profile_, "tolerances");
    // Without a stored control the box offers the profile's general tolerance as a starting value:
    // "angle_degrees" for Orientation, "linear" for the other three. It is saved only if the user
    // ticks the enable box.
    const Json& shown = !control.is_null() ? control
                        : characteristic == "Orientation" ? member(tolerances, "angle_degrees")
                                                           : member(tolerances, "linear");
    tolerance_->set_text_value(QString::fromStdString(str_of(shown)));
}

void InspectionGdtDialog::save() {
    const Json* feature = chosen_feature();
    if (!feature) return;
    // Stays null when the control is disabled, and the tolerance text is then not parsed, so
    // unreadable text cannot block that save.
    Json tolerance = nullptr;
    if (enabled_->isChecked()) {
        // Text that is no number reaches validation as NaN, which it refuses with its sentence.
        tolerance = parse_float_text(tolerance_->text_value().toStdString()).value_or(std::nan(""));
    }
    Json stored;
    try {
        // chosen_index() has a value here, since chosen_feature() returned a feature from the same
        // selection.
        stored = controller_.configure_gdt(*feature, datum_->isChecked(),
                                           lower_case(characteristics_->currentText().toStdString()),
                                           tolerance, chosen_index());
    } catch (const ValueError& error) {
        prompts_.show_error(GDT_TITLE, error.what());
        return;
    }
    // The callback runs before the dialog closes, so if it throws, accept() is not reached and the
    // dialog stays open. An empty callback is skipped.
    if (on_saved_) on_saved_(stored);
    accept();
}

}  // namespace quorrin
