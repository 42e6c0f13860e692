/*
 * Runs the constraint dialog in two steps, planning and then applying. The constructor lists the
 * shapes once as numbered choices; analyze() turns the chosen numbers back into shape indices, has
 * the controller compute a plan and keeps it in plan_. Apply is enabled only while such a plan is
 * held, and apply() hands it to the controller and then drops it. EngineeringConstraintView::show
 * keeps to one dialog at a time and opens it only when there are two shapes to relate.
 */
#include "views/engineering_constraint_view.h"

#include <algorithm>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* CONSTRAINT_TITLE = "Engineering Geometric Constraints";
constexpr const char* CONSTRAINT_ERROR_TITLE = "Engineering Constraints";
constexpr const char* INTRO =
    "Choose a fixed reference and a target to adjust. Analyze reports the exact translation, "
    "rotation, or radius change; geometry remains unchanged until Apply.";
constexpr const char* FIRST_DETAILS = "Translation: \u2014    Rotation: \u2014    Radius: \u2014";


// "3. Bore" is shape index 2; nothing for text without a number before its first ".".
std::optional<long long> index_of_choice(const QString& choice) {
    // Only the text before the first dot is parsed, so dots in the shape's name do no harm: "12.
    // Bore v1.2" gives 12, hence index 11.
    const std::optional<long long> number =
        parse_int_text(choice.section('.', 0, 0).toStdString());
    if (!number) return std::nullopt;
    return *number - 1;
}

}  // namespace

std::string constraint_details_text(const constraints::ConstraintDetails& details) {
    // The sign is printed for zero and positive values too, so the direction of a change is
    // explicit: a rotation of 12.3456 reads "+12.346°".
    return fmt::format("Translation: ({:+.3f}, {:+.3f}) px    Rotation: {:+.3f}\u00b0    Radius: {:+.3f} px",
                       details.translation.x, details.translation.y, details.rotation_degrees,
                       details.radius_change);
}

// Needs at least two shapes, because the target preselection falls back to row 1;
// EngineeringConstraintView::show checks this before constructing the dialog. Message boxes go
// through prompts_, which is bound to this dialog rather than to the main window.
EngineeringConstraintDialog::EngineeringConstraintDialog(
    OstrealApp& app, EngineeringConstraintController& controller, QWidget* parent)
    : QDialog(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)), controller_(controller) {
    set_up_feature_window(this, "engineering_constraint_dialog", CONSTRAINT_TITLE, {620, 430}, {560, 400});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    add_heading(this, layout, "Exact Engineering Constraint", INTRO, 570);

    auto* definition = new QGroupBox("Constraint definition", this);
    auto* form = new QFormLayout(definition);
    reference_ = new QComboBox(definition);
    reference_->setObjectName("constraint_reference");
    target_ = new QComboBox(definition);
    target_->setObjectName("constraint_target");
    type_ = new QComboBox(definition);
    type_->setObjectName("constraint_type");
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::string name = shape_name(shapes[i].data);
        // The number in front is what analyze() reads back through index_of_choice, so it must
        // stay the position in polygons() plus one. It also tells apart shapes that share a name
        // or fall back to "Shape".
        const QString choice =
            QString::number(i + 1) + ". " + qt_text(name.empty() ? std::string("Shape") : name);
        reference_->addItem(choice);
        target_->addItem(choice);
    }
    // Rows follow the order of TYPES, since analyze() uses the row as an index into that array.
    for (const ConstraintTypeLabel& type : TYPES) type_->addItem(qt_text(type.label));
    const std::optional<ShapeIndex> selected = app_.selected_polygon_index();
    // The selected shape becomes the target, except shape 0, which is already the preselected
    // reference. Selecting index 3 gives target row 3; selecting index 0, nothing or an index out
    // of range gives row 1, so the two boxes never start on the same shape.
    long long target = 1;
    if (selected && *selected >= 0 && static_cast<std::size_t>(*selected) < shapes.size()) {
        target = *selected;
    }
    if (target == 0) target = 1;
    reference_->setCurrentIndex(0);
    target_->setCurrentIndex(static_cast<int>(target));
    type_->setCurrentIndex(0);
    form->addRow("Reference (fixed)", reference_);
    form->addRow("Target (adjusted)", target_);
    form->addRow("Constraint", type_);
    layout->addWidget(definition);

    auto* planned = new QGroupBox("Planned exact adjustment", this);
    auto* planned_rows = new QVBoxLayout(planned);
    summary_ = new QLabel("Click Analyze to calculate the non-destructive adjustment.", planned);
    summary_->setObjectName("constraint_summary");
    summary_->setWordWrap(true);
    details_ = new QLabel(qt_text(FIRST_DETAILS), planned);
    details_->setObjectName("constraint_details");
    // The summary and the adjustment wrap at the narrow widths; each keeps room for two lines
    // so that the fixed height below holds the longest of them.
    details_->setWordWrap(true);
    for (QLabel* label : {summary_, details_}) label->setMinimumHeight(2 * label->fontMetrics().lineSpacing());
    planned_rows->addWidget(summary_);
    planned_rows->addWidget(details_);
    layout->addWidget(planned);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* analyze_button = new QPushButton("Analyze", this);
    analyze_button->setObjectName("constraint_analyze");
    apply_button_ = new QPushButton("Apply Exact Constraint", this);
    apply_button_->setObjectName("constraint_apply");
    // There is no plan yet; analyze() enables the button once it has one.
    apply_button_->setEnabled(false);
    auto* close_button = new QPushButton("Close", this);
    close_button->setObjectName("constraint_close");
    buttons->addWidget(analyze_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    buttons->addWidget(apply_button_);
    for (QPushButton* button : {analyze_button, apply_button_, close_button}) {
        // Push buttons in a QDialog are auto-default, so Enter could otherwise trigger one of them
        // while the user is working in another field.
        button->setAutoDefault(false);
    }
    layout->addLayout(buttons);
    // Wider shows longer shape names; taller only adds empty space. The height is the one the
    // layout needs, and never less than the window's own.
    setFixedHeight(std::max(430, layout->minimumSize().height()));

    connect(analyze_button, &QPushButton::clicked, this, guarded([this] { analyze(); }));
    connect(apply_button_, &QPushButton::clicked, this, guarded([this] { apply(); }));
    connect(close_button, &QPushButton::clicked, this, guarded([this] { close(); }));
}

// Computes a plan for the current choices without touching the geometry. Success replaces plan_
// and enables Apply; a refusal clears both and shows the error's text.
void EngineeringConstraintDialog::analyze() {
    // An earlier plan is dropped as well, so that Apply cannot carry out an adjustment left over
    // from choices made before the refused ones.
    const auto refuse = [this](const std::exception& error) {
        plan_.reset();
        apply_button_->setEnabled(false);
        (*prompts_).show_error(CONSTRAINT_ERROR_TITLE, error.what());
    };
    // Read once, so that the key sent to the controller and the label shown afterwards come from
    // the same row.
    const int type_row = type_->currentIndex();
    try {
        const std::optional<long long> reference = index_of_choice(reference_->currentText());
        const std::optional<long long> target = index_of_choice(target_->currentText());
        if (!reference) throw ValueError("Select a valid reference shape.");
        if (!target) throw ValueError("Select a valid target shape.");
        // A combo box without a current item reports -1, which would become a huge index into
        // TYPES after the cast below.
        if (type_row < 0) throw KeyError("constraint type");
        plan_ = controller_.analyze(*reference, *target, TYPES[static_cast<std::size_t>(type_row)].key);
    } catch (const ValueError& error) {
        // Only these three error types count as refusals; others leave analyze() with plan_ as it
        // was, since the assignment has not taken place.
        return refuse(error);
    } catch (const KeyError& error) {
        return refuse(error);
    } catch (const TypeError& error) {
        return refuse(error);
    }
    summary_->setText(qt_text(TYPES[static_cast<std::size_t>(type_row)].label) +
                      " can be satisfied exactly. Review the adjustment before applying.");
    details_->setText(qt_text(constraint_details_text(plan_->details)));
    apply_button_->setEnabled(true);
}

// Applies the plan kept by the last successful analyze() and does nothing without one.
void EngineeringConstraintDialog::apply() {
    if (!plan_) return;
    try {
        controller_.apply(*plan_);
    } catch (const ValueError& error) {
        (*prompts_).show_error(CONSTRAINT_ERROR_TITLE, error.what());
        // The plan and the enabled button are kept here, so the user can try again without a new
        // analysis.
        return;
    }
    summary_->setText("Constraint applied and recorded on the target geometry.");
    apply_button_->setEnabled(false);
    // A plan is used once: it was computed for the geometry before the change, so the next
    // constraint needs a fresh Analyze.
    plan_.reset();
}

void EngineeringConstraintView::show(EngineeringConstraintController& controller) {
    // The dialog deletes itself when closed, which clears this QPointer. The next call then builds
    // a new dialog, listing the shapes as they are at that time.
    if (window_) {
        bring_to_front(window_);
        return;
    }
    // Reference and target take one shape each, and the constructor preselects row 1 of the target
    // list. No dialog exists yet, so the message goes over the application's own prompts.
    if (app().polygons().size() < 2) {
        app().prompts().show_error(CONSTRAINT_ERROR_TITLE,
                                   "Create at least two shapes before adding a constraint.");
        return;
    }
    window_ = new EngineeringConstraintDialog(app(), controller, app().root());
    window_->show();
}

}  // namespace quorrin
