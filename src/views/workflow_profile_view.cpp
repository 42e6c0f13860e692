/*
 * Shows the workspace's stored profiles beside a form of parameters and turns button clicks into
 * store operations on the controller. The window keeps the profiles as last read in one JSON array
 * whose order matches the table's rows, so a selection is resolved by its row position. Save,
 * activate, delete and import run through attempt(), and on success refresh() rereads the store
 * and rebuilds the array and the table together. Selecting a row copies its profile into the form,
 * while a refresh leaves the form's text as the user typed it.
 */
#include "views/workflow_profile_view.h"

#include <algorithm>
#include <functional>
#include <string>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/inspection/workflow_profiles.h"
#include "app/ostreal_app.h"
#include "controllers/object_proposal_controller.h"
#include "platform/free_text_spin_box.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

// The list and the form share the width 2 : 3 until the user moves the handle, and the panes
// ask for the width that gives each its own at that share.
class ProfilePanes final : public QSplitter {
public:
    // setSizes() does not emit splitterMoved, so the share that resizeEvent() sets never counts as
    // a move by the user.
    explicit ProfilePanes(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
        connect(this, &QSplitter::splitterMoved, this, [this] { moved_ = true; });
    }

    // Turns each pane's own width into the total at which its share is enough: the list gets two
    // fifths, so it needs list * 5 / 2, and the form gets three fifths, so it needs form * 5 / 3.
    // With a list of 400 and a form of 450 that is 1000 against 750; at 1000 the list has exactly
    // 400 and the form 600. The handle's width comes on top because it belongs to neither pane.
    QSize sizeHint() const override {
        QSize hint = QSplitter::sizeHint();
        if (count() != 2) return hint;
        const int list = widget(0)->sizeHint().expandedTo(widget(0)->minimumSize()).width();
        const int form = widget(1)->sizeHint().expandedTo(widget(1)->minimumSizeHint()).width();
        hint.setWidth(std::max(list * 5 / 2, form * 5 / 3) + handleWidth());
        return hint;
    }

protected:
    // The base class lays the panes out first, then the 2 : 3 share replaces its result, until the
    // user has moved the handle.
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        if (moved_ || count() != 2) return;
        const int room = width() - handleWidth();
        // The form gets the remainder instead of its own rounded share, so the two always add up
        // to the room: 1001 gives 400 and 601.
        setSizes({room * 2 / 5, room - room * 2 / 5});
    }

private:
    bool moved_ = false;
};

constexpr const char* PROFILE_TITLE = "Production Workflow Profiles";
constexpr const char* PROFILE_ERROR_TITLE = "Workflow Profiles";
constexpr const char* PROFILE_INTRODUCTION =
    "Save Auto-Annotation parameters together with the current Quality Rule and Golden Template "
    "configuration. Activating a profile restores the complete policy.";
constexpr const char* STATUS_PREFIX = "Each profile embeds the current Quality Rules and Golden Template.";
// Export offers only this type; import_profile() has its own list because it accepts plain JSON
// files as well.
const std::vector<FileFilter> PROFILE_FILTER = {{"Quorrin Workflow Profile", {"*.quorworkflow"}}};


// A typed form value as float() reads it, so "60.9" reaches normalisation as 60.9; a refusal
// names the field.
double form_number(const FreeTextSpinBox* field, std::string_view name) {
    // The text is converted here and not by the spin box, so a value that is no number throws.
    // Callers therefore run this inside attempt(), which shows the error.
    return field_to_float(Json(field->text_value().toStdString()), name);
}

// A real shown as the stored files write it ("0.25", "70.0" as "70").
QString profile_number_text(const Json& value) {
    if (is_integer(value)) return qt_text(std::to_string(value.get<long long>()));
    const double real = value.get<double>();
    // A real that survives the trip through an integer has no fraction: 70.0 becomes 70, compares
    // equal and is shown without the point, while 0.25 becomes 0, differs and goes on to
    // float_repr().
    if (real == static_cast<double>(static_cast<long long>(real))) {
        return qt_text(std::to_string(static_cast<long long>(real)));
    }
    return qt_text(float_repr(real));
}


}  // namespace

// The pointer is null once the window has been closed and destroyed, or destroyed along with its
// parent, and deleting null does nothing.
WorkflowProfileView::~WorkflowProfileView() { delete window_.data(); }

// The QPointer clears itself when the window is destroyed, so a set pointer means that the window
// still exists. Raising it does not reread the store.
QWidget* WorkflowProfileView::show(ObjectProposalController& controller) {
    if (window_) {
        bring_to_front(window_);
        return window_;
    }
    OstrealApp& application = app();
    if (!application.workspace_path() || !application.workspace_data()) {
        application.prompts().show_error(PROFILE_ERROR_TITLE,
                                         "Open a workspace before managing production profiles.");
        return nullptr;
    }
    window_ = new WorkflowProfileWindow(application, controller, application.root());
    // The list is filled before the window appears. The result is not needed here: if the read is
    // refused, refresh() has already shown the error and the window opens with an empty list.
    window_->refresh();
    window_->show();
    return window_;
}

// Builds and connects the widgets but reads no profiles, so the list and the status line stay
// empty until refresh() is called.
WorkflowProfileWindow::WorkflowProfileWindow(OstrealApp& app, ObjectProposalController& controller,
                                             QWidget* parent)
    : QWidget(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)), controller_(controller) {
    set_up_feature_window(this, "workflow_profile_window", PROFILE_TITLE, {860, 560}, {760, 500});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    add_heading(this, layout, PROFILE_TITLE, PROFILE_INTRODUCTION, 810);

    auto* panes = new ProfilePanes(this);
    auto* table = new FeatureTable(panes);
    table_ = table;
    table_->setObjectName("workflow_profiles");
    table_->setRootIsDecorated(false);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setHeaderLabels({"Name", "Active", "Updated"});
    // Every column keeps its width (the update time as wide as the stored time with its
    // offset) and the last takes the spare; the table never gets narrower than its columns,
    // so the splitter cannot hide "Updated".
    const int updated_width = std::max(145, table_->fontMetrics().horizontalAdvance("0000-00-00T00:00:00+00:00") + 16);
    table_->setColumnWidth(0, 180);
    table_->setColumnWidth(1, 55);
    table_->setColumnWidth(2, updated_width);
    table_->header()->setStretchLastSection(true);
    // The sum repeats the three widths set above and must change with them; with the update column
    // at its least width it is 180 + 55 + 145 = 380.
    table->set_columns_width(180 + 55 + updated_width);
    table_->setMinimumWidth(table->sizeHint().width());
    table_->headerItem()->setTextAlignment(1, Qt::AlignCenter);

    auto* form_frame = new QGroupBox("Profile parameters", panes);
    auto* form = new QFormLayout(form_frame);
    name_ = new QLineEdit("Production Profile", form_frame);
    name_->setObjectName("profile_name");
    // The name it starts with shows whole, also at the window's smallest size.
    QStyleOptionFrame frame;
    frame.initFrom(name_);
    // initFrom() does not fill in the line width, and without it the style would leave the frame
    // out of the size it computes.
    frame.lineWidth = name_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, name_);
    const QSize text(name_->fontMetrics().horizontalAdvance(name_->text()) + 6, name_->fontMetrics().height());
    // Measured once, from the starting text, so longer names loaded later do not widen the field.
    name_->setMinimumWidth(name_->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, name_).width());
    minimum_area_ = new FreeTextSpinBox(0, 100, 1, form_frame);
    // Of the four number fields only this one gets a real range, as its starting value is not a
    // whole number.
    minimum_area_->set_real_range(0.0, 100.0, 0.05, 2);
    minimum_area_->set_text_value("0.25");
    sensitivity_ = new FreeTextSpinBox(0, 100, 1, form_frame);
    sensitivity_->set_text_value("60");
    maximum_ = new FreeTextSpinBox(1, 10000, 1, form_frame);
    maximum_->set_text_value("20");
    confidence_ = new FreeTextSpinBox(0, 100, 1, form_frame);
    confidence_->set_text_value("70");
    convert_ = new QCheckBox("Convert accurate engineering geometry", form_frame);
    convert_->setChecked(true);
    status_ = new QLabel(form_frame);
    status_->setObjectName("profile_status");
    status_->setWordWrap(true);
    auto* save_button = new QPushButton("Save New / Update Selected", form_frame);
    form->addRow("Profile name", name_);
    form->addRow("Minimum area (%)", minimum_area_);
    form->addRow("Sensitivity", sensitivity_);
    form->addRow("Maximum objects / image", maximum_);
    form->addRow("Acceptance confidence (%)", confidence_);
    form->addRow(convert_);
    form->addRow(status_);
    auto* save_row = new QHBoxLayout();
    save_row->addStretch(1);
    save_row->addWidget(save_button);
    form->addRow(save_row);
    // The order matters: ProfilePanes takes widget 0 for the list and widget 1 for the form.
    panes->addWidget(table_);
    panes->addWidget(form_frame);
    // Once the handle has been moved, ProfilePanes leaves resizing to QSplitter, which takes these
    // factors into account.
    panes->setStretchFactor(0, 2);
    panes->setStretchFactor(1, 3);
    layout->addWidget(panes, 1);

    auto* buttons = new QHBoxLayout();
    auto* activate_button = new QPushButton("Activate Selected", this);
    auto* delete_button = new QPushButton("Delete Selected", this);
    auto* export_button = new QPushButton("Export\u2026", this);
    auto* import_button = new QPushButton("Import\u2026", this);
    auto* close_button = new QPushButton("Close", this);
    for (QPushButton* button : {activate_button, delete_button, export_button, import_button}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(save_button, &QPushButton::clicked, this, guarded([this] { save_profile(); }));
    connect(activate_button, &QPushButton::clicked, this, guarded([this] { activate_selected(); }));
    connect(delete_button, &QPushButton::clicked, this, guarded([this] { delete_selected(); }));
    connect(export_button, &QPushButton::clicked, this, guarded([this] { export_selected(); }));
    connect(import_button, &QPushButton::clicked, this, guarded([this] { import_profile(); }));
    connect(close_button, &QPushButton::clicked, this, guarded([this] { close(); }));
    // This also runs when the selection is cleared, as refresh() does. There is no selected
    // profile then, so the form keeps its contents.
    connect(table_, &QTreeWidget::itemSelectionChanged, this, guarded([this] {
                if (const Json* profile = selected_profile()) fill_form(*profile);
            }));
}

// Gives true only when the action ran to its end, and callers refresh the list on that alone;
// after a failure the rows and the selection stay for another try. Exceptions of other types pass
// through to the guarded() wrapper of the button.
bool WorkflowProfileWindow::attempt(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const ValueError& error) {
        show_failure(error);
    } catch (const TypeError& error) {
        show_failure(error);
    } catch (const OsError& error) {
        show_failure(error);
    }
    return false;
}

void WorkflowProfileWindow::show_failure(const std::exception& error) {
    (*prompts_).show_error(PROFILE_ERROR_TITLE, error.what());
}

bool WorkflowProfileWindow::refresh() {
    Json store;
    // The store is read into a local before anything is changed, so after a refusal the old array,
    // rows and status line still agree with each other.
    try {
        store = controller_.workflow_profile_store();
    } catch (const ValueError& error) {
        show_failure(error);
        return false;
    }
    profiles_ = store["profiles"];
    table_->clear();
    std::string active_name;
    // Rows are appended in the array's order and must stay in it: sorting the table on its own
    // would make selected_profile() return another row's profile.
    for (const Json& profile : profiles_) {
        const bool active = profile["id"] == store["active_id"];
        if (active) active_name = profile["name"].get<std::string>();
        auto* row = new QTreeWidgetItem(table_, {qt_text(profile["name"].get<std::string>()),
                                                 active ? "Yes" : "",
                                                 qt_text(str_of(profile["updated_at"]))});
        row->setTextAlignment(1, Qt::AlignCenter);
    }
    table_->clearSelection();
    std::string status = STATUS_PREFIX;
    status += store["active_id"].is_null() ? " No active profile." : " Active: " + active_name;
    status_->setText(qt_text(status));
    return true;
}

// The pointer leads into profiles_ and is good only until the next refresh() replaces the array. A
// row outside the array gives null as well.
const Json* WorkflowProfileWindow::selected_profile() const {
    const QList<QTreeWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) return nullptr;
    const int row = table_->indexOfTopLevelItem(selected.front());
    if (row < 0 || row >= static_cast<int>(profiles_.size())) return nullptr;
    return &profiles_[static_cast<std::size_t>(row)];
}

// Expects a profile in its stored shape, with the name at the top level and the parameters under
// "auto_annotation".
void WorkflowProfileWindow::fill_form(const Json& profile) {
    const Json& settings = profile["auto_annotation"];
    name_->setText(qt_text(profile["name"].get<std::string>()));
    minimum_area_->set_text_value(profile_number_text(settings["minimum_area_percent"]));
    sensitivity_->set_text_value(profile_number_text(settings["sensitivity"]));
    maximum_->set_text_value(profile_number_text(settings["maximum_objects"]));
    confidence_->set_text_value(profile_number_text(settings["confidence_threshold_percent"]));
    convert_->setChecked(settings["convert_geometry"].get<bool>());
}

// The fields are converted in order before the controller is called, so the first bad one stops
// the save with nothing sent. Whole numbers travel as reals too: "20" is sent as 20.0.
void WorkflowProfileWindow::save_profile() {
    const bool saved = attempt([this] {
        Json settings = Json::object();
        settings["minimum_area_percent"] = form_number(minimum_area_, "Minimum area");
        settings["sensitivity"] = form_number(sensitivity_, "Sensitivity");
        settings["maximum_objects"] = form_number(maximum_, "Maximum objects per image");
        settings["confidence_threshold_percent"] = form_number(confidence_, "Acceptance confidence");
        settings["convert_geometry"] = convert_->isChecked();
        // The form has no field for class thresholds, so an empty object is sent.
        settings["class_thresholds"] = Json::object();
        const Json* selected = selected_profile();
        // The selected row's id goes along, or a null id when no row is selected. A successful
        // save ends in a refresh that clears the selection, so the next click sends null unless a
        // row is picked again.
        controller_.save_workflow_profile(name_->text().toStdString(), settings,
                                          selected != nullptr ? (*selected)["id"] : Json());
    });
    if (saved) refresh();
}

void WorkflowProfileWindow::activate_selected() {
    const Json* selected = selected_profile();
    if (selected == nullptr) return;
    // No dialog comes between the lookup and this call, so the id is read straight from profiles_;
    // the refresh follows only after the call.
    if (attempt([&] { controller_.activate_workflow_profile((*selected)["id"]); })) refresh();
}

void WorkflowProfileWindow::delete_selected() {
    const Json* selected = selected_profile();
    if (selected == nullptr) return;
    // Copied before the question is asked, so the deletion does not depend on a pointer into
    // profiles_ after the dialog returns.
    const Json id = (*selected)["id"];
    if (!(*prompts_).ask_yes_no("Delete Workflow Profile",
                                   "Delete '" + (*selected)["name"].get<std::string>() + "'?")) {
        return;
    }
    if (attempt([&] { controller_.delete_workflow_profile(id); })) refresh();
}

void WorkflowProfileWindow::export_selected() {
    const Json* selected = selected_profile();
    if (selected == nullptr) return;
    const Json id = (*selected)["id"];
    const std::optional<std::filesystem::path> path =
        (*prompts_).ask_save_filename("Export Workflow Profile", PROFILE_FILTER, ".quorworkflow");
    if (!path) return;
    // An export leaves the list as it is, so there is no refresh, and the selection stays.
    attempt([&] { controller_.export_workflow_profile(id, *path); });
}

void WorkflowProfileWindow::import_profile() {
    const std::optional<std::filesystem::path> path = (*prompts_).ask_open_filename(
        "Import Workflow Profile",
        {{"Quorrin Workflow Profile", {"*.quorworkflow"}}, {"JSON", {"*.json"}}});
    // A cancelled file dialog gives no path and ends the import without a message.
    if (!path) return;
    if (attempt([&] { controller_.import_workflow_profile(*path); })) refresh();
}

}  // namespace quorrin
