/*
 * Lets the user store a golden template, measure the current drawing against it and act on the
 * result. Handlers call the controller, then write what it returns into the fields, the summary
 * lines and the table. The window keeps the last report, and table rows point into it by index, so
 * table, report and overlay button are reset together. The view holds at most one window through a
 * pointer that turns null when it is destroyed, and passes document changes on to it. Closing the
 * window also takes down the overlay, the recipe manager and the dashboards it opened.
 */
#include "views/inspection_view.h"

#include <algorithm>
#include <numeric>
#include <exception>
#include <utility>

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "annotation_core/document/document_records.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "controllers/inspection_controller.h"
#include "platform/flow_layout.h"
#include "platform/table_columns.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"
#include "runtime/exception_hooks.h"
#include "views/deviation_overlay.h"
#include "views/feature_window.h"
#include "views/inspection_gdt_dialog.h"
#include "views/inspection_recipe_window.h"
#include "views/inspection_texts.h"
#include "views/spc_dashboard_window.h"
#include "platform/window_placement.h"

namespace quorrin {
namespace {

constexpr const char* TEMPLATE_TITLE = "Golden Template";
constexpr const char* TOLERANCE_TITLE = "Measurement Tolerance";
constexpr const char* BATCH_TITLE = "Workspace Batch Inspection";
constexpr const char* EVIDENCE_TITLE = "Evidence Package";
constexpr const char* OVERLAY_TITLE = "Deviation Overlay";
constexpr const char* UNREADABLE_PROFILE_TEXT = "Stored inspection profile could not be read.";
constexpr const char* OVERLAY_LEGEND =
    "Boundary deviation:  Green \u2264 50% tolerance    Yellow \u2264 tolerance    Red > tolerance";

const std::vector<FileFilter> TEMPLATE_FILTERS = {{"Quorrin Inspection Template", {"*.quorinspect"}},
                                                  {"JSON Files", {"*.json"}}};

struct InspectionColumn {
    const char* heading;
    int width;
    Qt::Alignment alignment;
};
// The order is that of the cells from inspection_row_cells, since fill_table uses one index for
// both. The constructor also widens column 1 by position, so moving the measurement column means
// changing that line.
constexpr InspectionColumn INSPECTION_COLUMNS[] = {
    {"Shape", 170, Qt::AlignLeft | Qt::AlignVCenter},      {"Measurement", 130, Qt::AlignLeft | Qt::AlignVCenter},
    {"Reference", 105, Qt::AlignCenter},                   {"Actual", 105, Qt::AlignCenter},
    {"Deviation", 105, Qt::AlignCenter},                   {"Tolerance", 105, Qt::AlignCenter},
    {"Result", 85, Qt::AlignCenter},
};
// The item data role under which a table row carries its index into the report's rows.
constexpr int ROW_INDEX_ROLE = Qt::UserRole + 1;
constexpr const char* LONGEST_MEASUREMENT = "Maximum boundary deviation";

// Every status other than "pass" and "fail" shares the amber colour.
QColor status_colour(const std::string& status) {
    if (status == "pass") return QColor("#17823b");
    if (status == "fail") return QColor("#c53131");
    return QColor("#c27612");
}

QLineEdit* entry(QWidget* parent, int width_chars, const QString& text) {
    auto* field = new QLineEdit(text, parent);
    // The width follows the font: 28 characters at an average of 7 pixels give 28 * 7 + 12 = 208.
    // It is a minimum, so the layout may still widen the field.
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * width_chars + 12);
    return field;
}

// The user's sentence of the errors the window reports; anything else is left to the
// application's unexpected-error handling.
template <class Fn>
bool reported(Prompts& prompts, const char* title, Fn&& fn) {
    // True means that fn ran to its end. After a false the error has already been shown, and
    // variables that fn was to fill must not be used. Other exception types are not turned into
    // false but leave this function.
    try {
        fn();
        return true;
    } catch (const ValueError& error) {
        prompts.show_error(title, error.what());
    } catch (const OsError& error) {
        prompts.show_error(title, error.what());
    } catch (const TypeError& error) {
        prompts.show_error(title, error.what());
    }
    return false;
}

}  // namespace

// --- overlay window ------------------------------------------------------------------------

DeviationOverlayWindow::DeviationOverlayWindow(QWidget* parent, const QImage& picture)
    : QWidget(parent, transient_window_flags()) {
    setWindowTitle("Inspection Twin \u2014 Boundary Deviation Overlay");
    setAttribute(Qt::WA_DeleteOnClose);
    set_dark_titlebar(this, is_windows_dark_mode());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    legend_ = new QLabel(OVERLAY_LEGEND, this);
    picture_ = new QLabel(this);
    // The label shows the picture at its own pixel size, without scaling.
    picture_->setPixmap(QPixmap::fromImage(picture));
    layout->addWidget(legend_);
    layout->addWidget(picture_);
}

// --- main window ---------------------------------------------------------------------------

InspectionWindow::InspectionWindow(QWidget* root, OstrealApp& app, InspectionController& controller)
    : QWidget(root, Qt::Window), app_(app), controller_(controller), prompts_(app.prompts().bound_to(this)) {
    setObjectName("inspection_window");
    setWindowTitle("Inspection Twin \u2014 Golden Template");
    // Closing destroys the window, so a later opening builds a new one and a report does not
    // survive the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // Over the main window, although not kept above it.
    size_by_layout(this, {980, 640}, {780, 500});
    set_dark_titlebar(this, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    auto* heading = new QLabel("Golden Template Inspection", this);
    heading->setFont(QFont("Segoe UI Semibold", 16));
    layout->addWidget(heading);
    auto* intro = new QLabel(
        "Capture the calibrated dimensions of a known-good drawing, then compare the current "
        "shapes by name and geometry. Extra shapes are reported but do not fail this preview "
        "inspection.",
        this);
    intro->setWordWrap(true);
    intro->setMaximumWidth(900);
    layout->addWidget(intro);
    layout->addWidget(build_fields());

    using W = InspectionWindow;
    // Each call appends one wrapping row to the window's main layout, so the order of the calls is
    // the order on screen, and the layout must exist before the first.
    add_buttons({{"Capture / Replace Golden Template", &W::capture},
                 {"Run Inspection", &W::run_inspection},
                 {"Save Template...", &W::save_template},
                 {"Load Template...", &W::load_template},
                 {"Remove Template", &W::remove_template},
                 {"Inspection Recipe...", &W::open_recipe_manager}});
    add_buttons({{"Set Tolerance for Selected Measurement...", &W::set_selected_tolerance},
                 {"Use Global Tolerance", &W::use_global_tolerance},
                 // Doubled: a single ampersand would underline the T and hide itself.
                 {"Configure Basic GD&&T\u2026", &W::configure_gdt}});
    add_buttons({{"Show Deviation Overlay", &W::show_overlay},
                 {"Run Workspace Batch...", &W::run_workspace_batch},
                 {"SPC Dashboard\u2026", &W::open_spc_dashboard},
                 {"Export Evidence Package\u2026", &W::export_evidence}});
    // Found by its label, which must equal the text in the list above. It stays disabled until a
    // run yields boundary data to draw.
    overlay_button_ = button("Show Deviation Overlay");
    overlay_button_->setEnabled(false);

    summary_ = new QLabel(INSPECTION_NO_TEMPLATE_TEXT, this);
    alignment_ = new QLabel(INSPECTION_ALIGNMENT_NOT_RUN, this);
    // The alignment line with its note on anchors is wider than the smallest window.
    for (QLabel* line : {summary_, alignment_}) line->setWordWrap(true);
    layout->addWidget(summary_);
    layout->addWidget(alignment_);

    auto* table = new FeatureTable(this);
    table->setObjectName("inspection_results");
    table_ = table;
    table_->setRootIsDecorated(false);
    table_->setUniformRowHeights(true);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList headings;
    for (const InspectionColumn& column : INSPECTION_COLUMNS) headings << column.heading;
    table_->setHeaderLabels(headings);
    std::vector<int> widths;
    for (int i = 0; i < static_cast<int>(std::size(INSPECTION_COLUMNS)); ++i) {
        widths.push_back(INSPECTION_COLUMNS[i].width);
        table_->headerItem()->setTextAlignment(i, INSPECTION_COLUMNS[i].alignment);
    }
    // The measurement column holds its longest name whole in the program's font.
    widths[1] = std::max(widths[1], table_->fontMetrics().horizontalAdvance(LONGEST_MEASUREMENT) + 16);
    // The sum has to be taken here, after the widening and before the vector is moved away below.
    // The listed widths alone come to 805.
    table->set_columns_width(std::accumulate(widths.begin(), widths.end(), 0));
    // Narrower than its columns, the table scrolls sideways rather than cut its cells.
    share_column_widths(table_, std::move(widths), false);
    // Fifteen rows at the opening; in a smaller window the table takes the height the fields
    // and buttons leave, never less than a few rows.
    table->set_rows(15, 4);
    layout->addWidget(table_, 1);

    // The window is not on screen yet, so an unreadable profile is only noted in the summary line;
    // its message is kept for report_unreadable_profile.
    try {
        show_profile(controller_.current_profile());
    } catch (const ValueError& error) {
        summary_->setText(UNREADABLE_PROFILE_TEXT);
        unreadable_profile_ = error.what();
    }
}

void InspectionWindow::report_unreadable_profile() {
    if (!unreadable_profile_) return;
    // The text is taken out and the member reset before the box opens, so the error is told once
    // even if this method is called again.
    const std::string text = std::move(*unreadable_profile_);
    unreadable_profile_.reset();
    prompts().show_error("Inspection Profile", text);
}

// Lays the four label and field pairs side by side in columns 0 to 7, of which only the name's
// field stretches. The tolerances given here stand until show_profile replaces them.
QWidget* InspectionWindow::build_fields() {
    auto* group = new QGroupBox("Template and tolerances", this);
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(12, 12, 12, 12);
    name_ = entry(group, 28, TEMPLATE_TITLE);
    linear_ = entry(group, 10, "0.5");
    area_ = entry(group, 10, "2.0");
    angle_ = entry(group, 10, "1.0");
    const std::pair<const char*, QLineEdit*> fields[] = {
        {"Name", name_}, {"Linear \u00b1", linear_}, {"Area \u00b1 %", area_}, {"Angle \u00b1 \u00b0", angle_}};
    int column = 0;
    for (const auto& [label, field] : fields) {
        grid->addWidget(new QLabel(label, group), 0, column);
        grid->addWidget(field, 0, column + 1);
        column += 2;
    }
    grid->setColumnStretch(1, 1);
    return group;
}

void InspectionWindow::add_buttons(
    const std::vector<std::pair<QString, void (InspectionWindow::*)()>>& buttons) {
    // A narrow window wraps the buttons onto another row rather than cutting their labels.
    auto* row = new FlowLayout;
    for (const auto& [text, handler] : buttons) {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);
        // The handler is copied into the lambda under its own name, because C++17 does not allow a
        // structured binding to be captured directly. The copy also outlives the list passed in.
        connect(button, &QPushButton::clicked, this, guarded([this, handler = handler] { (this->*handler)(); }));
        row->addWidget(button);
    }
    // The cast relies on the constructor having set a QVBoxLayout as the window's layout.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// Compares the raw label, in which an ampersand is still doubled: the GD&T button is found only by
// its text with "&&". Without a match the result is nullptr.
QPushButton* InspectionWindow::button(const QString& text) const {
    for (QPushButton* candidate : findChildren<QPushButton*>()) {
        if (candidate->text() == text) return candidate;
    }
    return nullptr;
}

Prompts& InspectionWindow::prompts() const { return *prompts_; }

void InspectionWindow::show_profile(const Json& profile) {
    // An empty profile changes nothing, neither the typed tolerances nor the summary line. Callers
    // that want the "no template" text must set it themselves.
    if (profile.empty()) return;
    name_->setText(QString::fromStdString(str_of(member(profile, "name"))));
    const Json& tolerances = member(profile, "tolerances");
    linear_->setText(QString::fromStdString(str_of(member(tolerances, "linear"))));
    area_->setText(QString::fromStdString(str_of(member(tolerances, "area_percent"))));
    angle_->setText(QString::fromStdString(str_of(member(tolerances, "angle_degrees"))));
    summary_->setText(QString::fromStdString(stored_profile_line(profile)));
}

// Rows, report and overlay button depend on each other, so they go together. The summary line is
// left alone, because callers choose what it says next.
void InspectionWindow::clear_results() {
    table_->clear();
    alignment_->setText(INSPECTION_ALIGNMENT_NOT_RUN);
    last_report_.reset();
    overlay_button_->setEnabled(false);
}

void InspectionWindow::forget_report() { clear_results(); }

void InspectionWindow::follow_document() {
    // Done before the profile is read, so the former document's results are gone whichever way the
    // reading ends.
    clear_results();
    try {
        const Json profile = controller_.current_profile();
        if (profile.empty()) {
            summary_->setText(INSPECTION_NO_TEMPLATE_TEXT);
        } else {
            show_profile(profile);
        }
    } catch (const ValueError&) {
        // Said in the line only: a box at every undo or switch would be in the way.
        summary_->setText(UNREADABLE_PROFILE_TEXT);
    }
}

void InspectionWindow::fill_table(const InspectionReport& report) {
    table_->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(report.rows.size()));
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
        const InspectionRow& row = report.rows[i];
        auto* item = new QTreeWidgetItem;
        const auto cells = inspection_row_cells(row);
        const QColor colour = status_colour(row.status);
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            item->setText(c, QString::fromStdString(cells[static_cast<std::size_t>(c)]));
            item->setTextAlignment(c, INSPECTION_COLUMNS[c].alignment);
            item->setForeground(c, colour);
        }
        // The row remembers its place in the report, so selected_row does not depend on the
        // displayed text.
        item->setData(0, ROW_INDEX_ROLE, static_cast<qulonglong>(i));
        items.push_back(item);
    }
    table_->addTopLevelItems(items);
}

void InspectionWindow::capture() {
    Json profile;
    const bool done = reported(prompts(), TEMPLATE_TITLE, [&] {
        // The order matters twice: it decides which bad field is reported first, and the values
        // are passed on below by position as linear, area and angle.
        const std::pair<const char*, QLineEdit*> numbers[] = {
            {"Linear \u00b1", linear_}, {"Area \u00b1 %", area_}, {"Angle \u00b1 \u00b0", angle_}};
        Json values = Json::array();
        for (const auto& [label, field] : numbers) {
            const std::optional<double> value = parse_float_text(field->text().toStdString());
            if (!value) throw ValueError(std::string(label) + " must be a number.");
            values.push_back(*value);
        }
        profile = controller_.create_template(name_->text().toStdString(), values[0], values[1], values[2]);
    });
    if (!done) return;
    show_profile(profile);
    // The rows still shown were measured against the previous template.
    clear_results();
    prompts().show_info(TEMPLATE_TITLE,
                        "The current calibrated geometry is now the golden reference. Save the "
                        "project or workspace to keep it.");
}

void InspectionWindow::run_inspection() {
    // The run fills a local report first, so a failed run leaves the last report and its table in
    // place.
    InspectionReport report;
    if (!reported(prompts(), "Inspection", [&] { report = controller_.run(); })) return;
    last_report_ = std::move(report);
    // The overlay needs both boundary data from the report and a picture to draw it on.
    overlay_button_->setEnabled(!last_report_->deviation_features.empty() && !app_.cv_image.empty());
    fill_table(*last_report_);
    summary_->setText(QString::fromStdString(inspection_summary_line(*last_report_)));
    alignment_->setText(QString::fromStdString(inspection_alignment_line(*last_report_)));
}

void InspectionWindow::remove_template() {
    Json profile;
    // Read first so that a document without a template ends quietly, before the question is asked.
    if (!reported(prompts(), TEMPLATE_TITLE, [&] { profile = controller_.current_profile(); })) return;
    if (profile.empty()) return;
    if (!prompts().ask_yes_no("Remove Golden Template", "Remove the stored golden template from this document?")) {
        return;
    }
    if (!reported(prompts(), TEMPLATE_TITLE, [&] { controller_.remove_template(); })) return;
    clear_results();
    summary_->setText(INSPECTION_NO_TEMPLATE_TEXT);
}

void InspectionWindow::save_template() {
    const auto path = prompts().ask_save_filename("Save Golden Template", TEMPLATE_FILTERS, ".quorinspect",
                                                  "golden-template.quorinspect");
    if (!path) return;
    // The message names the path the controller returns, not the one picked in the dialog.
    std::filesystem::path saved;
    if (!reported(prompts(), "Save Template", [&] { saved = controller_.save_template(*path); })) return;
    prompts().show_info("Save Template", "Template saved to:\n" + saved.string());
}

void InspectionWindow::load_template() {
    // A copy, because "All Files" is offered for loading only and the shared list also serves
    // saving.
    std::vector<FileFilter> filters = TEMPLATE_FILTERS;
    filters.push_back({"All Files", {"*.*"}});
    const auto path = prompts().ask_open_filename("Load Golden Template", filters);
    if (!path) return;
    Json profile;
    if (!reported(prompts(), "Load Template", [&] { profile = controller_.load_template(*path); })) return;
    show_profile(profile);
    clear_results();
}

// Returns a pointer into last_report_, valid only until the report is replaced or cleared. Callers
// copy the row before they start anything that could run an inspection.
const InspectionRow* InspectionWindow::selected_row() const {
    if (!last_report_) return nullptr;
    const QList<QTreeWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) return nullptr;
    const auto index = selected.front()->data(0, ROW_INDEX_ROLE).toULongLong();
    // The index comes from item data, so it is checked against the current report before it is
    // used.
    if (index >= last_report_->rows.size()) return nullptr;
    const InspectionRow& row = last_report_->rows[index];
    // A row without a metric key, or with an empty one, counts as no selection, since there is no
    // measurement to give a tolerance to.
    return row.metric_key && !row.metric_key->empty() ? &row : nullptr;
}

// The row must not refer into last_report_: the run at the end replaces that report while the
// reference is still held. A null tolerance stands for the global one.
void InspectionWindow::apply_tolerance(const InspectionRow& row, const Json& tolerance) {
    const Json mapping = row.to_mapping();
    if (!reported(prompts(), TOLERANCE_TITLE,
                  [&] { controller_.set_tolerance(mapping, tolerance, row.feature_index); })) {
        return;
    }
    // Running again brings statuses, summary and colours in line with the new tolerance. The table
    // is refilled, so the selection is lost.
    run_inspection();
}

void InspectionWindow::set_selected_tolerance() {
    const InspectionRow* row = selected_row();
    if (!row) {
        prompts().show_info(TOLERANCE_TITLE, "Select a measurable result row first.");
        return;
    }
    const InspectionRow chosen = *row;  // the run after the change replaces the report
    const std::optional<double> value = prompts().ask_float(
        TOLERANCE_TITLE, "Absolute allowed deviation for this shape and measurement:", chosen.tolerance, 0.0);
    if (!value) return;
    apply_tolerance(chosen, *value);
}

void InspectionWindow::use_global_tolerance() {
    const InspectionRow* row = selected_row();
    if (!row) {
        prompts().show_info(TOLERANCE_TITLE, "Select a measurable result row first.");
        return;
    }
    const InspectionRow chosen = *row;
    // nullptr becomes a JSON null, where set_selected_tolerance passes a number.
    apply_tolerance(chosen, nullptr);
}

void InspectionWindow::configure_gdt() {
    Json profile;
    if (!reported(prompts(), "Basic GD&T", [&] { profile = controller_.current_profile(); })) return;
    if (profile.empty()) {
        prompts().show_info("Basic GD&T", "Capture or load a golden template first.");
        return;
    }
    // The dialog receives the profile by move and reports a stored one back through the callback,
    // which refreshes this window's fields while the dialog is still open.
    InspectionGdtDialog dialog(this, controller_, prompts(), std::move(profile),
                               [this](const Json& stored) { show_profile(stored); });
    dialog.exec();
}

void InspectionWindow::show_overlay() {
    // Checked again although the button is disabled without data: its state dates from the last
    // run, while the picture is read now.
    if (!last_report_ || last_report_->deviation_features.empty() || app_.cv_image.empty()) {
        prompts().show_info(OVERLAY_TITLE, "Run an inspection with a new outline-enabled template first.");
        return;
    }
    const double factor = inspection_ratio(app_.measurement_calibration());
    const QImage picture = render_deviation_overlay(app_.cv_image, last_report_->deviation_features, factor);
    // Only one overlay is kept, so the earlier one is closed before its pointer is overwritten.
    if (overlay_) overlay_->close();
    overlay_ = new DeviationOverlayWindow(app_.root() ? static_cast<QWidget*>(app_.root()) : this, picture);
    overlay_->show();
}

void InspectionWindow::run_workspace_batch() {
    const auto folder = prompts().ask_directory("Select Batch Inspection Output Folder");
    if (!folder) return;
    // Shared: the outcome may come after this window has closed (its boxes then stand alone).
    std::shared_ptr<Prompts> boxes = app_.prompts().bound_to(this);
    // Each callback holds its own share of the prompts, which therefore live as long as the last
    // callback does.
    InspectionController::BatchCallbacks callbacks;
    callbacks.parent = this;
    callbacks.done = [boxes](const Json& result) { boxes->show_info(BATCH_TITLE, batch_result_text(result)); };
    callbacks.failed = [boxes](const std::exception_ptr& error) {
        reported(*boxes, BATCH_TITLE, [&] { std::rethrow_exception(error); });
    };
    callbacks.cancelled = [boxes] { boxes->show_info(BATCH_TITLE, "The operation was cancelled."); };
    // Errors thrown while the batch is being started are shown here; later ones arrive through the
    // failed callback. The lambda runs at once, so capturing locals by reference is enough.
    reported(*boxes, BATCH_TITLE, [&] { controller_.run_workspace_batch(*folder, std::move(callbacks)); });
}

void InspectionWindow::export_evidence() {
    const auto folder = prompts().ask_directory("Select Evidence Package Folder");
    if (!folder) return;
    Json result;
    // A cancelled export is caught outside reported, which handles three error kinds only, and is
    // told as information instead of an error.
    try {
        if (!reported(prompts(), EVIDENCE_TITLE, [&] { result = controller_.export_evidence_package(*folder); })) {
            return;
        }
    } catch (const TaskCancelled&) {
        prompts().show_info(EVIDENCE_TITLE, std::string(TASK_CANCELLED_MESSAGE));
        return;
    }
    prompts().show_info(EVIDENCE_TITLE, evidence_result_text(result));
}

void InspectionWindow::open_recipe_manager() {
    // Has to be read before the call below, which fills the pointer. Only a manager created by
    // this call then gets the callback.
    const bool opening = !recipe_window_;
    // Kept above the main window; this window deletes it when it closes.
    InspectionRecipeWindow* manager =
        show_recipe_manager(recipe_window_, app_.root() ? static_cast<QWidget*>(app_.root()) : this, app_, controller_);
    if (opening) {
        // Holds a bare pointer to this window, which works because closeEvent deletes the manager
        // before this window is destroyed.
        manager->on_loaded = [this](const Json& recipe) { show_profile(member(recipe, "inspection_profile")); };
    }
}

InspectionRecipeWindow* InspectionWindow::recipe_window() const { return recipe_window_; }

void InspectionWindow::open_spc_dashboard() {
    // Entries of dashboards destroyed in the meantime are dropped here, so the list does not grow
    // with each opening.
    std::erase_if(dashboards_, [](const QPointer<QWidget>& open) { return open.isNull(); });
    if (QWidget* dashboard = show_spc_dashboard(this, app_, controller_)) dashboards_.emplace_back(dashboard);
}

void InspectionWindow::closeEvent(QCloseEvent* event) {
    // Only the open window has a report to forget.
    controller_.set_document_replaced_listener({});
    // The overlay's parent is the main window when there is one, so it would not disappear with
    // this window by itself.
    if (overlay_) overlay_->close();
    delete recipe_window_.data();  // the manager works on this window's template
    // A dashboard the user has already closed may be destroyed by now, in which case its pointer
    // is null.
    for (const QPointer<QWidget>& dashboard : dashboards_) {
        if (dashboard) dashboard->close();
    }
    dashboards_.clear();
    QWidget::closeEvent(event);
}

// --- view ----------------------------------------------------------------------------------

QWidget* InspectionView::_show_recipe_manager(InspectionController& controller) {
    // Opening the manager needs a window to own it, so one is created first if none is open.
    if (!window_) show(controller);
    window_->open_recipe_manager();
    return window_->recipe_window();
}

// If the window is already gone the pointer is null, and deleting null does nothing.
InspectionView::~InspectionView() { delete window_.data(); }

QWidget* InspectionView::show(InspectionController& controller) {
    if (window_) {
        // Only a minimised window is restored to normal size; a maximised one keeps its state and
        // is just brought forward.
        if (window_->isMinimized()) window_->showNormal();
        window_->show();
        window_->raise();
        window_->activateWindow();
        return window_;
    }
    window_ = new InspectionWindow(app().root(), app(), controller);
    // The listener goes through the view's pointer at each call, so it does nothing once the
    // window is destroyed. closeEvent replaces it with an empty one.
    controller.set_document_replaced_listener([this] {
        if (window_) window_->follow_document();
    });
    // A window of its own over the main window, not a transient dialog of it.
    window_->winId();
    if (QWindow* handle = window_->windowHandle()) handle->setTransientParent(nullptr);
    window_->show();
    // Comes after show() so that the box with the constructor's kept error stands over a visible
    // window.
    window_->report_unreadable_profile();
    return window_;
}

}  // namespace quorrin
