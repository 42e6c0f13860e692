/*
 * Lists the findings of an annotation scan with actions on them, and edits the rules behind the
 * scan in a dialog. refresh() is the centre of the window: it scans through the application,
 * rebuilds the rows, then updates the summary and the Approve button. The constructor does not
 * scan, so the table stays empty until refresh() is called. findings_ is the shared state: rows
 * hold positions in it, and the summary and the export read it. The dialog fills its fields from
 * the stored profile, and save() turns the typed text back into JSON, stores it and calls the
 * refresh callback it was given.
 */
#include "views/annotation_qa_window.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "platform/flow_layout.h"
#include "platform/free_text_spin_box.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* TITLE = "Annotation Quality Control";
constexpr const char* APPROVAL_TITLE = "Quality Approval";

struct Column {
    const char* heading;
    int width;
};
// The order here is the order of the strings that show_findings() puts in a row, and
// DETAILS_COLUMN is a position in it; a column added or moved must change in all three places.
constexpr Column COLUMNS[] = {
    {"Severity", 80}, {"Issue", 150}, {"Object", 150}, {"Details", 520}, {"Safe Fix", 70}};
constexpr int DETAILS_COLUMN = 3;


// Null becomes empty text rather than a printed null, and a string is returned without quotes;
// other values go through str_of().
std::string text_of(const Json& value) {
    if (value.is_null()) return "";
    return value.is_string() ? value.get<std::string>() : str_of(value);
}

// The match is exact, so "error" in lower case gets no colour. A null result tells show_findings()
// to leave the row in the table's own colour.
const char* severity_colour(const std::string& severity) {
    if (severity == "Error") return "#d13438";
    if (severity == "Warning") return "#c47f00";
    if (severity == "Info") return "#1676b8";
    return nullptr;
}

bool workspace_item_open(OstrealApp& app) {
    return app.workspace_data().has_value() && app.workspace_current_index().has_value();
}

}  // namespace

// A finding with some other severity is not counted but still gets a row, so the three counts can
// add up to less than the rows: findings of Error, Info and Hint give 1 error, 0 warnings and 1
// informational item.
std::string quality_summary_text(std::size_t shape_count, const Json& findings) {
    std::size_t errors = 0, warnings = 0, info = 0;
    for (const Json& finding : findings) {
        const std::string severity = text_of(member(finding, "severity"));
        if (severity == "Error") ++errors;
        else if (severity == "Warning") ++warnings;
        else if (severity == "Info") ++info;
    }
    return fmt::format("{} shapes checked — {} errors, {} warnings, {} informational items",
                       shape_count, errors, warnings, info);
}

AnnotationQAWindow::AnnotationQAWindow(OstrealApp& app, QWidget* parent)
    : QWidget(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)) {
    set_up_feature_window(this, "annotation_qa_window", TITLE, {1050, 600}, {780, 420});

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(TITLE, this);
    heading->setFont(QFont("Segoe UI", 14, QFont::Bold));
    layout->addWidget(heading);
    summary_ = new QLabel(this);
    summary_->setObjectName("qa_summary");
    layout->addWidget(summary_);

    table_ = new QTreeWidget(this);
    table_->setObjectName("qa_table");
    table_->setRootIsDecorated(false);
    table_->setUniformRowHeights(true);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QStringList headings;
    for (const Column& column : COLUMNS) headings << column.heading;
    table_->setHeaderLabels(headings);
    QHeaderView* header = table_->header();
    // With the last section's stretch off, only the Details column takes up spare width; otherwise
    // Safe Fix would widen as well.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(60);
    for (int i = 0; i < static_cast<int>(std::size(COLUMNS)); ++i) {
        table_->setColumnWidth(i, COLUMNS[i].width);
        header->setSectionResizeMode(i, i == DETAILS_COLUMN ? QHeaderView::Stretch : QHeaderView::Interactive);
    }
    layout->addWidget(table_, 1);

    // The scan's actions wrap onto a second row in a narrow window, so Approve and Close keep
    // their place at the right with their whole labels.
    auto* footer = new QHBoxLayout;
    auto* actions = new FlowLayout;
    footer->addLayout(actions, 1);
    // Shared by both button rows, which differ in layout type but are both a QLayout. The buttons
    // are children of the window, and the layout only places them.
    const auto button = [this](QLayout* row, const char* text, auto action) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, guarded(action));
        row->addWidget(b);
        return b;
    };
    button(actions, "Refresh", [this] { refresh(); });
    button(actions, "Go to Issue", [this] { go_to_issue(); });
    button(actions, "Apply Safe Fixes", [this] { apply_safe_fixes(); });
    button(actions, "Rule Profile\u2026", [this] { edit_rule_profile(); });
    button(actions, "Export CSV Report", [this] { export_report(); });
    approve_ = button(footer, "Approve Current Item", [this] { approve_current_item(); });
    QPushButton* close_button = button(footer, "Close", [this] { close(); });
    for (QPushButton* b : {approve_, close_button}) footer->setAlignment(b, Qt::AlignTop);
    layout->addLayout(footer);

    // The handler ignores the item passed by the signal and works from the selection, as the
    // button does.
    connect(table_, &QTreeWidget::itemDoubleClicked, this, guarded([this] { go_to_issue(); }));
}

// The rows come first because show_findings() replaces findings_, which the summary then counts.
// The shape count is read after the scan too, so both parts of the line describe the same moment.
void AnnotationQAWindow::refresh() {
    show_findings(app_.scan_annotation_quality());
    summary_->setText(qt_text(quality_summary_text(app_.polygons().size(), findings_)));
    approve_->setEnabled(workspace_item_open(app_));
}

void AnnotationQAWindow::show_findings(Json findings) {
    // Anything but an array is replaced by an empty one, so the rest of the class can index
    // findings_ and take its size without checking its type.
    findings_ = findings.is_array() ? std::move(findings) : Json::array();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(findings_.size()));
    for (std::size_t i = 0; i < findings_.size(); ++i) {
        const Json& finding = findings_[i];
        const std::string severity = text_of(member(finding, "severity"));
        // Only a JSON true shows "Yes"; a number 1 or the text "true" leaves the cell empty.
        const Json& fixable = member(finding, "fixable");
        auto* row = new QTreeWidgetItem(QStringList{
            qt_text(severity), qt_text(text_of(member(finding, "label"))), qt_text(text_of(member(finding, "object"))),
            qt_text(text_of(member(finding, "message"))),
            fixable.is_boolean() && fixable.get<bool>() ? QStringLiteral("Yes") : QString()});
        // The row carries its position in findings_, not a copy of the finding. This holds only
        // while rows and findings_ are replaced together, as they are here; changing one alone
        // would send go_to_issue() to the wrong finding.
        row->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
        if (const char* colour = severity_colour(severity)) {
            const QBrush brush{QColor(colour)};
            for (int c = 0; c < static_cast<int>(std::size(COLUMNS)); ++c) row->setForeground(c, brush);
        }
        rows.push_back(row);
    }
    // Painting is held back while the old rows are deleted and the new ones added in one call, so
    // the table does not flicker through an empty state. The table owns the rows from then on.
    table_->setUpdatesEnabled(false);
    table_->clear();
    table_->addTopLevelItems(rows);
    table_->setUpdatesEnabled(true);
}

// Each check ends quietly: nothing selected, a position beyond findings_, or a finding whose
// polygon_index is not an integer, as when it has no single shape to go to.
void AnnotationQAWindow::go_to_issue() {
    const QList<QTreeWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) return;
    const std::size_t position = selected.front()->data(0, Qt::UserRole).toULongLong();
    if (position >= findings_.size()) return;
    const Json& index = member(findings_[position], "polygon_index");
    if (!index.is_number_integer()) return;
    app_._qa_focus_polygon(index.get<long long>());
}

void AnnotationQAWindow::apply_safe_fixes() {
    // A fresh scan, never the rows on show: they go stale once the document changes, and
    // would rename or regroup the wrong shapes after a delete or a reorder.
    const long long repairs = app_.apply_safe_annotation_fixes();
    // Runs before the message, so the table already shows the repaired document while the message
    // is up. It also runs when nothing was repaired, in which case no message follows.
    refresh();
    if (repairs > 0) {
        (*prompts_).show_info("Annotation QA", fmt::format("Applied {} safe repair(s).", repairs));
    }
}

void AnnotationQAWindow::edit_rule_profile() {
    // The callback may be called after this window has been destroyed; the QPointer is null by
    // then and the call does nothing, where a captured this would dangle.
    QPointer<AnnotationQAWindow> window(this);
    app_.show_annotation_quality_rules([window] {
        if (window) window->refresh();
    });
}

// Exports the findings of the last scan, the ones on show, without scanning again.
void AnnotationQAWindow::export_report() { app_.export_annotation_qa_report(findings_); }

// A ValueError or OsError is shown as an error and ends the method, leaving the table and the
// Approve button as they were. After a success the refresh scans again and sets the button anew.
void AnnotationQAWindow::approve_current_item() {
    try {
        app_.approve_current_workspace_item();
    } catch (const ValueError& error) {
        (*prompts_).show_error(APPROVAL_TITLE, error.what());
        return;
    } catch (const OsError& error) {
        (*prompts_).show_error(APPROVAL_TITLE, error.what());
        return;
    }
    (*prompts_).show_info(APPROVAL_TITLE, "The current workspace item is Approved.");
    refresh();
}

namespace {

FreeTextSpinBox* count_box(QWidget* parent, long long value) {
    auto* box = new FreeTextSpinBox(0, 100000, 1, parent);
    box->set_text_value(QString::number(value));
    return box;
}

// Takes the JSON value rather than a number, so the box starts with the stored value's own text
// instead of one converted to a number and back.
FreeTextSpinBox* percent_box(QWidget* parent, const Json& value) {
    auto* box = new FreeTextSpinBox(0, 100, 1, parent);
    box->set_real_range(0.0, 100.0, 0.01, 2);
    box->set_text_value(qt_text(str_of(value)));
    return box;
}

// Limits are stored under the class's position written as text: the third class is found under
// "2". A value that does not convert to an integer reads as 0, which as a maximum means unlimited.
long long stored_count(const Json& counts, std::size_t index, const char* key) {
    const Json& limits = member(counts, std::to_string(index));
    return try_to_int(member(limits, key)).value_or(0);
}

// Hands on the text as typed, so that the field_to_ functions judge it in save() and can refuse it
// by the field's name.
Json typed(const FreeTextSpinBox* box) { return Json(box->text_value().toStdString()); }

}  // namespace

AnnotationQARulesDialog::AnnotationQARulesDialog(OstrealApp& app, std::function<void()> refresh,
                                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog), app_(app), prompts_(app.prompts().bound_to(this)), refresh_(std::move(refresh)) {
    setObjectName("annotation_qa_rules");
    setWindowTitle("Annotation Quality Rule Profile");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    set_dark_titlebar(this, is_windows_dark_mode());
    // Held as a copy for the whole constructor, since the references taken from it below must stay
    // valid while the fields are filled.
    const Json profile = app_.get_annotation_quality_profile();

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    // Counts grid rows as they are filled. labelled() and the last cell of each line advance it,
    // so a new field belongs between two complete lines.
    int row = 0;
    const auto labelled = [&](const char* text, QWidget* field) {
        grid->addWidget(new QLabel(text, this), row, 0);
        grid->addWidget(field, row++, 1, 1, 2);
    };
    minimum_area_ = percent_box(this, member(profile, "minimum_area_percent"));
    labelled("Minimum object area (% image)", minimum_area_);
    maximum_area_ = percent_box(this, member(profile, "maximum_area_percent"));
    labelled("Maximum object area (% image)", maximum_area_);
    maximum_objects_ = count_box(this, try_to_int(member(profile, "maximum_objects")).value_or(0));
    labelled("Maximum objects (0 = unlimited)", maximum_objects_);
    require_class_ = new QCheckBox("Require an assigned class", this);
    // Compared with a JSON true, so a null, a number or a string leaves the box clear instead of
    // throwing.
    require_class_->setChecked(member(profile, "require_assigned_class") == Json(true));
    grid->addWidget(require_class_, row++, 0, 1, 3);
    grid->addWidget(new QLabel("Per-class object count (0 maximum = unlimited)", this), row++, 0, 1, 3);
    grid->addWidget(new QLabel("Class", this), row, 0);
    grid->addWidget(new QLabel("Minimum", this), row, 1);
    grid->addWidget(new QLabel("Maximum", this), row++, 2);

    const Json& classes = app_.label_classes();
    const Json& counts = member(profile, "class_counts");
    // Adds one line per class in class order, and class_limits_ gains its pair in the same order;
    // save() relies on that to turn a pair's position back into its class. If the classes are not
    // an array, no lines are added.
    for (std::size_t i = 0; classes.is_array() && i < classes.size(); ++i) {
        std::string name = text_of(member(classes[i], "name"));
        // A class without a name is shown by its number counted from 1, so position 2 reads "Class
        // 3"; save() builds the same name for its messages.
        if (name.empty()) name = fmt::format("Class {}", i + 1);
        grid->addWidget(new QLabel(qt_text(name), this), row, 0);
        auto* minimum = count_box(this, stored_count(counts, i, "minimum"));
        auto* maximum = count_box(this, stored_count(counts, i, "maximum"));
        grid->addWidget(minimum, row, 1);
        grid->addWidget(maximum, row++, 2);
        class_limits_.emplace_back(minimum, maximum);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* save_button = new QPushButton("Save Profile", this);
    auto* cancel = new QPushButton("Cancel", this);
    for (QPushButton* b : {save_button, cancel}) {
        // In a dialog, push buttons are auto-default unless told otherwise, and Enter in a field
        // would press one of them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    grid->addLayout(buttons, row, 0, 1, 3);
    connect(save_button, &QPushButton::clicked, this, guarded([this] { save(); }));
    connect(cancel, &QPushButton::clicked, this, guarded([this] { close(); }));
}

void AnnotationQARulesDialog::save() {
    // Every field is converted before the profile is stored, so the first one refused leaves the
    // stored profile untouched. The dialog then stays open with the typed text in place, ready to
    // be corrected.
    try {
        // Refusals name the field the user typed in, the class by its shown name.
        const Json& classes = app_.label_classes();
        Json class_counts = Json::object();
        // Goes by the lines built in the constructor, not by the current classes; the bounds check
        // below covers a class list that has since become shorter, where the name falls back to
        // the number.
        for (std::size_t i = 0; i < class_limits_.size(); ++i) {
            std::string name = classes.is_array() && i < classes.size()
                                   ? text_of(member(classes[i], "name"))
                                   : std::string();
            if (name.empty()) name = fmt::format("Class {}", i + 1);
            // The key is the position counted from 0 while the fallback name counts from 1: the
            // limits of "Class 3" are stored under "2", where stored_count() looks for them.
            class_counts[std::to_string(i)] = Json{
                {"minimum", field_to_int(typed(class_limits_[i].first), "The minimum count of " + name)},
                {"maximum", field_to_int(typed(class_limits_[i].second), "The maximum count of " + name)}};
        }
        const Json profile = {{"minimum_area_percent", field_to_float(typed(minimum_area_), "Minimum object area")},
                              {"maximum_area_percent", field_to_float(typed(maximum_area_), "Maximum object area")},
                              {"maximum_objects", field_to_int(typed(maximum_objects_), "Maximum objects")},
                              {"require_assigned_class", require_class_->isChecked()},
                              {"class_counts", class_counts}};
        app_.save_annotation_quality_profile(profile);
    } catch (const ValueError& error) {
        (*prompts_).show_error("Quality Rules", error.what());
        return;
    } catch (const TypeError& error) {
        (*prompts_).show_error("Quality Rules", error.what());
        return;
    }
    // Copied to a local because the dialog is set to delete itself on close, and the callback must
    // not depend on its member after that. It runs last, once the new profile is stored, so a scan
    // started from it can use the new rules.
    const std::function<void()> refresh = refresh_;
    close();
    if (refresh) refresh();
}

}  // namespace quorrin
