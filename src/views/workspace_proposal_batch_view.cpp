/*
 * Runs a batch of object proposals over a workspace, stages the results in a table, takes accept
 * or reject decisions for each item and writes the accepted ones. The view keeps the single
 * window, the class thresholds and the class overrides; the window keeps the batch and the
 * decisions. Analysis or a resumed session enters through stage_batch, decisions pass through
 * record_decision, and apply_accepted_reviews turns them into a request for the controller. Table
 * row N must stay item N of the batch, because rows are found by position. Decisions and overrides
 * are keyed by item id.
 */
#include "views/workspace_proposal_batch_view.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "controllers/object_proposal_controller.h"
#include "platform/free_text_spin_box.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "views/workspace_item_proposal_review_view.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* PROPOSAL_BATCH_TITLE = "Workspace Auto-Annotation";
constexpr const char* PROPOSAL_BATCH_INTRODUCTION =
    "Analyze every managed image without switching the active document. Results remain staged "
    "until you review each image and accept its valid proposals. Existing annotations are "
    "excluded, each image failure is isolated, and recoverable backups are created before writing.";
// assign_to_accepted tells the two fixed choices of the bulk list apart from class names by
// comparing text with this constant and the next, so the list entries must be made from these same
// constants.
constexpr const char* USE_SUGGESTIONS = "Use Suggestions";
constexpr const char* PROPOSAL_BATCH_UNASSIGNED = "Unassigned";
constexpr const char* THRESHOLDS_TITLE = "Confidence Thresholds by Class";
constexpr const char* THRESHOLDS_ERROR_TITLE = "Class Thresholds";
constexpr const char* REVIEW_TITLE = "Review Auto-Annotation";

// The order is shared by the header labels, COLUMN_WIDTHS and the cell texts built in stage_batch.
// A new column has to be added to all of them, and to the loops that count to 7.
enum BatchColumn { IMAGE, EXISTING, FOUND, ELIGIBLE, FITS, SUGGESTIONS, STATUS };
// Minimum pixel widths in BatchColumn order; build_results widens a column when its heading or
// status text needs more.
constexpr int COLUMN_WIDTHS[] = {205, 70, 60, 85, 95, 110, 90};
// Data role on column 0 that holds the item's position in the batch; selected_rows reads it back.
constexpr int POSITION_ROLE = Qt::UserRole;


// A number as a spin box shows it: whole values without a fraction.
QString number_text(double value) {
    // The cast drops the fraction, so the comparison holds only for whole numbers: 70.0 becomes 70
    // and shows as "70", while 62.5 becomes 62, differs, and goes to float_repr.
    if (value == static_cast<double>(static_cast<long long>(value))) {
        return qt_text(std::to_string(static_cast<long long>(value)));
    }
    return qt_text(float_repr(value));
}

// A typed value as a number; a refusal names the field, as the user knows it.
double field_number(const FreeTextSpinBox* field, std::string_view name) {
    // The text is passed on as a JSON string, so typed values go through the same conversion as
    // stored field values. Callers must be ready for a ValueError.
    return field_to_float(Json(field->text_value().toStdString()), name);
}

// Shown names of the document's classes: the name, else "Class " and the index plus one.
std::vector<std::string> class_names(const Json& classes) {
    std::vector<std::string> names;
    if (!classes.is_array()) return names;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // A missing or empty name still yields an entry, so the position in the result always
        // equals the class index. assign_to_accepted and the thresholds dialog rely on that.
        const Json& name = member(classes[i], "name");
        names.push_back(truthy(name) ? str_of(name) : fmt::format("Class {}", i + 1));
    }
    return names;
}

// An empty decision means the item was rejected. An item not yet decided has no entry in
// item_decisions_ at all, and callers check for that before they come here.
std::string decision_status(const ProposalDecision& decision) {
    return decision.empty() ? "Rejected" : fmt::format("Accepted {}", decision.size());
}

// A ready item with no eligible proposals does not count as waiting for review; its row shows the
// plain batch status instead.
bool needs_review(const ProposalBatchItem& item) {
    return item.status == BATCH_READY && item.eligible_count > 0;
}

// Gives thresholds the shape that normalized_class_thresholds reads, with class indices as text
// keys: class 0 at 80 percent becomes "0": 80, and the unassigned entry has the key "-1".
Json thresholds_mapping(const ClassThresholds& thresholds) {
    Json mapping = Json::object();
    for (const auto& [class_index, percent] : thresholds) mapping[std::to_string(class_index)] = percent;
    return mapping;
}

ProposalDecision as_decision(const std::set<std::size_t>& positions) {
    ProposalDecision decision;
    for (std::size_t position : positions) decision.insert(static_cast<int>(position));
    return decision;
}

}  // namespace

// --- the view ---------------------------------------------------------------------------------

WorkspaceProposalBatchView::~WorkspaceProposalBatchView() { delete window_.data(); }

QWidget* WorkspaceProposalBatchView::show(ObjectProposalController& controller) {
    // A window that is still there is only raised. Its staged batch and typed values stay as they
    // are, and neither the profile nor the saved session is loaded again.
    if (window_) {
        bring_to_front(window_);
        return window_;
    }
    window_ = new WorkspaceProposalBatchWindow(*this, controller, app().root());
    window_->show();
    // The profile comes first and the saved session second, so a resumed review replaces the
    // profile's confidence, class thresholds and status line. The other policy fields keep the
    // profile's values.
    window_->apply_workflow_profile();
    // A session that cannot be resumed is an unexpected error; the window stays, empty.
    window_->resume();
    return window_;
}

// --- the window -------------------------------------------------------------------------------

WorkspaceProposalBatchWindow::WorkspaceProposalBatchWindow(WorkspaceProposalBatchView& view,
                                                           ObjectProposalController& controller,
                                                           QWidget* parent)
    : QWidget(parent, transient_window_flags()),
      view_(view),
      controller_(controller),
      prompts_(view.app().prompts().bound_to(this)) {
    set_up_feature_window(this, "workspace_proposal_batch_window", PROPOSAL_BATCH_TITLE, {860, 610}, {760, 540});
    // This must run before build_policy, which uses the stored inspection profile to decide
    // whether the inspection box can be ticked.
    if (const std::optional<Json> profile = controller_.active_workflow_profile()) {
        const Json& inspection = member(*profile, "inspection_profile");
        if (truthy(inspection)) workflow_inspection_profile_ = inspection;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    add_heading(this, layout, PROPOSAL_BATCH_TITLE, PROPOSAL_BATCH_INTRODUCTION, 810);
    build_policy(layout);
    build_results(layout);

    add_rule(this, layout, false);
    auto* bottom = new QHBoxLayout();
    analyze_ = new QPushButton("Analyze Workspace", this);
    apply_ = new QPushButton("Apply Accepted Reviews", this);
    close_ = new QPushButton("Close", this);
    // Nothing is staged yet. update_buttons enables this once some item in a staged batch has an
    // accepted proposal.
    apply_->setEnabled(false);
    bottom->addWidget(analyze_);
    bottom->addStretch(1);
    bottom->addWidget(apply_);
    bottom->addWidget(close_);
    layout->addLayout(bottom);

    connect(analyze_, &QPushButton::clicked, this, guarded([this] { analyze_workspace(); }));
    connect(apply_, &QPushButton::clicked, this, guarded([this] { apply_accepted_reviews(); }));
    connect(close_, &QPushButton::clicked, this, guarded([this] { close(); }));
}

WorkspaceProposalBatchWindow::~WorkspaceProposalBatchWindow() = default;

void WorkspaceProposalBatchWindow::build_policy(QVBoxLayout* layout) {
    auto* frame = new QGroupBox("Batch policy", this);
    auto* rows = new QVBoxLayout(frame);
    auto* values = new QHBoxLayout();
    minimum_area_ = new FreeTextSpinBox(0, 25, 1, frame);
    minimum_area_->set_real_range(0.01, 25.0, 0.05, 2);
    minimum_area_->set_text_value("0.25");
    sensitivity_ = new FreeTextSpinBox(0, 100, 1, frame);
    sensitivity_->set_text_value("60");
    maximum_ = new FreeTextSpinBox(1, 200, 1, frame);
    maximum_->set_text_value("20");
    // Free text, so a profile's threshold of 0 shows and applies as it is.
    confidence_ = new FreeTextSpinBox(1, 100, 1, frame);
    confidence_->set_real_steps(true);
    confidence_->set_text_value("70.0");
    // Fields as wide as their longest value, a label close to its field: so the row keeps every
    // label whole down to the smallest window.
    const int field_width = frame->fontMetrics().horizontalAdvance("00.00") + 24;
    values->setSpacing(0);
    const auto add_pair = [&](const char* label, FreeTextSpinBox* field, bool percent) {
        // The layout is empty only for the first pair, so the wider gap falls between pairs and
        // not before the first label.
        if (values->count()) values->addSpacing(10);
        values->addWidget(new QLabel(label, frame));
        values->addSpacing(3);
        field->setFixedWidth(field_width);
        values->addWidget(field);
        if (percent) {
            values->addSpacing(3);
            values->addWidget(new QLabel("%", frame));
        }
    };
    add_pair("Minimum area:", minimum_area_, true);
    add_pair("Sensitivity:", sensitivity_, false);
    add_pair("Maximum/image:", maximum_, false);
    add_pair("Accept confidence \u2265", confidence_, true);
    values->addStretch(1);
    rows->addLayout(values);

    auto* options = new QHBoxLayout();
    convert_ = new QCheckBox("Convert accurate engineering geometry", frame);
    convert_->setChecked(true);
    thresholds_button_ = new QPushButton("Confidence Thresholds by Class\u2026", frame);
    options->addWidget(convert_);
    options->addWidget(thresholds_button_);
    options->addStretch(1);
    rows->addLayout(options);

    auto* bulk = new QHBoxLayout();
    bulk_class_ = new QComboBox(frame);
    bulk_class_->setEditable(false);
    bulk_class_->addItem(USE_SUGGESTIONS);
    bulk_class_->addItem(PROPOSAL_BATCH_UNASSIGNED);
    // The names are read once, when the window is built. assign_to_accepted reads the classes
    // again when it is used and looks the chosen name up in that newer list.
    for (const std::string& name : class_names(view_.app().label_classes())) bulk_class_->addItem(qt_text(name));
    bulk_class_->setCurrentIndex(0);
    assign_ = new QPushButton("Assign to Accepted in Selected Items", frame);
    assign_->setEnabled(false);
    bulk->addWidget(new QLabel("Bulk class for accepted proposals:", frame));
    bulk->addWidget(bulk_class_);
    bulk->addWidget(assign_);
    bulk->addStretch(1);
    rows->addLayout(bulk);

    inspection_ = new QCheckBox("Run Inspection Twin on written items using the active Golden Template", frame);
    // The workflow's inspection profile is enough by itself; the inspection controller is asked
    // only when there is none. With neither, the box is unticked and disabled, so
    // inspection_template returns null.
    bool has_template = truthy(workflow_inspection_profile_);
    if (!has_template) {
        try {
            has_template = truthy(view_.app()._ensure_controllers().inspection.current_profile());
        } catch (const std::exception&) {
            has_template = false;  // a template that cannot be read counts as none
        }
    }
    inspection_->setChecked(has_template);
    inspection_->setEnabled(has_template);
    rows->addWidget(inspection_);
    layout->addWidget(frame);

    connect(thresholds_button_, &QPushButton::clicked, this, guarded([this] { open_class_thresholds(); }));
    connect(assign_, &QPushButton::clicked, this, guarded([this] { assign_to_accepted(); }));
}

void WorkspaceProposalBatchWindow::build_results(QVBoxLayout* layout) {
    auto* frame = new QGroupBox("Staged workspace results", this);
    auto* inner = new QVBoxLayout(frame);
    // The local pointer keeps the FeatureTable type for the sizing calls below, while table_ is
    // used for the ordinary tree calls.
    auto* table = new FeatureTable(frame);
    table_ = table;
    table_->setObjectName("staged_results");
    table_->setRootIsDecorated(false);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setHeaderLabels({"Image", "Existing", "Found", "\u2265 threshold", "Geometry fits",
                             "Class suggestions", "Status"});
    QHeaderView* header = table_->header();
    header->setStretchLastSection(false);
    // The fixed columns are at least their given widths and as wide as their heading and their
    // longest cell ("Needs Review", "Accepted 200"), so neither is cut; the image takes the rest.
    const int cell_padding = 16;
    // The status column is measured from the texts it can show, not from its rows, because the
    // table is still empty here and the fixed columns are not resized when results arrive.
    int status_text = 0;
    for (const QString& status : {QString("Needs Review"), qt_text(decision_status(ProposalDecision{})),
                                  QString("Accepted 200"), qt_text(std::string(BATCH_READY)),
                                  qt_text(std::string(BATCH_ERROR)), qt_text(std::string(BATCH_STALE))}) {
        status_text = std::max(status_text, table_->fontMetrics().horizontalAdvance(status) + cell_padding);
    }
    int columns_width = 0;
    for (int column = 0; column < 7; ++column) {
        table_->headerItem()->setTextAlignment(column, Qt::AlignCenter);
        header->setSectionResizeMode(column, column == IMAGE ? QHeaderView::Stretch : QHeaderView::Fixed);
        // The largest demand wins. If "Accepted 200" measures 84 pixels, padding makes it 100,
        // which beats the given 90 for the status column. The given widths add up to 715, so the
        // total handed to the table is never below that.
        int width = std::max(COLUMN_WIDTHS[column], header->sectionSizeHint(column));
        if (column == STATUS) width = std::max(width, status_text);
        table_->setColumnWidth(column, width);
        columns_width += width;
    }
    table->set_columns_width(columns_width);
    // Fourteen rows at the opening; as a minimum they would push the table over the buttons
    // below it in the smallest window, which gives five.
    table->set_rows(14, 5);
    inner->addWidget(table_);
    layout->addWidget(frame, 1);

    auto* footer = new QHBoxLayout();
    review_ = new QPushButton("Review Selected Item\u2026", this);
    accept_threshold_ = new QPushButton("Accept Threshold for Selected", this);
    reject_ = new QPushButton("Reject Selected", this);
    discard_ = new QPushButton("Discard Saved Review", this);
    // All four start disabled. The first three later follow the selection through update_buttons,
    // while the last depends only on a batch being staged and is switched by stage_batch and
    // drop_staged.
    for (QPushButton* b : {review_, accept_threshold_, reject_, discard_}) {
        b->setEnabled(false);
        footer->addWidget(b);
    }
    footer->addStretch(1);
    layout->addLayout(footer);
    // At the right on a line of its own: beside the four buttons a narrow window leaves too
    // little room for a long status, which would be cut.
    status_ = new QLabel("Run analysis to stage workspace proposals.", this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignoring the label's width hint keeps a long status from widening the window; the text wraps
    // within the width there is.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(status_);

    connect(table_, &QTreeWidget::itemSelectionChanged, this, guarded([this] { update_buttons(); }));
    connect(table_, &QTreeWidget::itemDoubleClicked, this, guarded([this](QTreeWidgetItem* row, int) {
                // review_selected opens the topmost selected row. Reducing the selection to the
                // clicked row makes sure that this one is opened even when others were selected
                // too.
                table_->clearSelection();
                row->setSelected(true);
                review_selected();
            }));
    // Qt treats the main Return key and the keypad Enter as different keys, so each needs its own
    // shortcut. The widget context limits them to the time the table itself has the focus.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), table_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, guarded([this] { review_selected(); }));
    }
    connect(review_, &QPushButton::clicked, this, guarded([this] { review_selected(); }));
    connect(accept_threshold_, &QPushButton::clicked, this, guarded([this] { accept_threshold_for_selected(); }));
    connect(reject_, &QPushButton::clicked, this, guarded([this] { reject_selected(); }));
    connect(discard_, &QPushButton::clicked, this, guarded([this] { discard_saved_review(); }));
}

QPushButton* WorkspaceProposalBatchWindow::button(const QString& label) const {
    // The search is recursive and compares the whole text, including a closing ellipsis character.
    // Buttons of an open thresholds dialog are found as well, since the dialog is a child of this
    // window; the first match is returned.
    for (QPushButton* candidate : findChildren<QPushButton*>()) {
        if (candidate->text() == label) return candidate;
    }
    return nullptr;
}

void WorkspaceProposalBatchWindow::set_status(const std::string& value) { status_->setText(qt_text(value)); }

void WorkspaceProposalBatchWindow::show_error(const std::string& message) {
    (*prompts_).show_error(PROPOSAL_BATCH_TITLE, message);
}

// Reads the field anew at each call, so an edit takes effect with the next action. Text that is
// not a number ends in a ValueError, which the caller handles.
double WorkspaceProposalBatchWindow::global_threshold() const { return field_number(confidence_, "Accept confidence"); }

// For actions that simply stop on a bad value: the refusal has already been shown when this
// returns nothing, so the caller returns without a message of its own.
std::optional<double> WorkspaceProposalBatchWindow::typed_threshold() {
    try {
        return global_threshold();
    } catch (const ValueError& error) {
        show_error(error.what());
        return std::nullopt;
    }
}

void WorkspaceProposalBatchWindow::apply_workflow_profile() {
    const std::optional<Json> profile = controller_.active_workflow_profile();
    if (!profile) return;
    const Json& settings = member(*profile, "auto_annotation");
    // A setting that is missing or not a number leaves the field's present value in place, so a
    // profile may set just some of the fields.
    const auto show_value = [&](FreeTextSpinBox* field, std::string_view key) {
        const Json& value = member(settings, key);
        if (is_number(value)) field->set_text_value(number_text(to_float(value)));
    };
    show_value(minimum_area_, "minimum_area_percent");
    show_value(sensitivity_, "sensitivity");
    show_value(maximum_, "maximum_objects");
    show_value(confidence_, "confidence_threshold_percent");
    const Json& convert = member(settings, "convert_geometry");
    if (convert.is_boolean()) convert_->setChecked(convert.get<bool>());
    // Unlike the single fields, the class thresholds are replaced as a whole and not merged with
    // the earlier ones.
    view_.class_thresholds = normalized_class_thresholds(member(settings, "class_thresholds"));
    set_status("Active workflow profile: " + str_of(member(*profile, "name")));
}

void WorkspaceProposalBatchWindow::resume() {
    // Without a saved session the window keeps the profile's values and the initial status.
    std::optional<ResumedReview> review = controller_.load_workspace_review_session();
    if (!review) return;
    // The staged results belong to the threshold of their own analysis, so the field takes that
    // value over the one from the profile.
    confidence_->set_text_value(number_text(review->batch.confidence_threshold_percent));
    const std::optional<std::string> updated_at = review->updated_at;
    // Nothing is saved here, because this state has just been read from the session. The status
    // set afterwards replaces the totals that stage_batch writes.
    stage_batch(std::move(review->batch), std::move(review->decisions), std::move(review->class_overrides),
                std::move(review->class_thresholds), false);
    set_status("Resumed review saved at " + updated_at.value_or("unknown time") + ".");
}

void WorkspaceProposalBatchWindow::analyze_workspace() {
    BatchAnalysisOptions options;
    // All fields are read before any button or staged result is touched, so a refused value leaves
    // an earlier batch fully usable.
    try {
        options.minimum_area_percent = field_number(minimum_area_, "Minimum area");
        options.sensitivity = field_number(sensitivity_, "Sensitivity");
        options.maximum_objects = field_number(maximum_, "Maximum per image");
        options.confidence_threshold_percent = global_threshold();
    } catch (const ValueError& error) {
        show_error(error.what());
        return;
    }
    ObjectProposalController::BatchCallbacks callbacks;
    callbacks.parent = this;
    // The window may be gone when the analysis ends. Each callback holds this guarded pointer,
    // which Qt clears on deletion, and does nothing if it is empty.
    QPointer<WorkspaceProposalBatchWindow> alive(this);
    callbacks.on_success = [alive](ProposalBatch batch) {
        if (!alive) return;
        // A new analysis starts without decisions or class overrides, because these refer to
        // proposals by position and the positions belong to the earlier results. The class
        // thresholds are taken as they stand at completion, and the session is saved at once.
        alive->stage_batch(std::move(batch), {}, {}, alive->view_.class_thresholds, true);
    };
    callbacks.on_error = [alive](const std::exception_ptr& failure) {
        if (!alive) return;
        alive->analyze_->setEnabled(true);
        alive->set_status("Workspace analysis failed.");
        // The failure arrives as an exception_ptr, so it has to be thrown again to reach its
        // message.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            alive->show_error(error.what());
        }
    };
    callbacks.on_cancelled = [alive] {
        if (!alive) return;
        alive->analyze_->setEnabled(true);
        alive->set_status("Workspace analysis cancelled; no files were changed.");
    };
    analyze_->setEnabled(false);
    apply_->setEnabled(false);
    set_status("Analyzing workspace\u2026");
    try {
        // A refusal thrown by the start itself is handled here, separately from on_error. The
        // handlers enable Analyze again and let update_buttons work out the state of Apply from
        // the batch that is still staged.
        controller_.start_workspace_batch_analysis(options, std::move(callbacks));
    } catch (const ValueError& error) {
        analyze_->setEnabled(true);
        update_buttons();
        show_error(error.what());
    } catch (const OsError& error) {
        analyze_->setEnabled(true);
        update_buttons();
        show_error(error.what());
    }
}

// Does nothing when no review is open. The review is built from an item inside batch_, so this
// runs before the batch is replaced or emptied.
void WorkspaceProposalBatchWindow::close_item_review() {
    if (item_review_) item_review_->close();
    item_review_.reset();
}

void WorkspaceProposalBatchWindow::stage_batch(ProposalBatch batch, ItemDecisions decisions,
                                               ItemClassOverrides overrides,
                                               std::optional<ClassThresholds> thresholds, bool save) {
    close_item_review();
    // Thresholds given by the caller win, then those stored in the batch, then none. The result is
    // normalized and written to both the view and the batch, so that the two agree from here on.
    const ClassThresholds chosen =
        thresholds ? *thresholds : batch.class_thresholds.value_or(ClassThresholds{});
    view_.class_thresholds = normalized_class_thresholds(thresholds_mapping(chosen));
    batch.class_thresholds = view_.class_thresholds;
    // The three parts of the staged state are replaced together before any row is built; the rows
    // and update_buttons read them, and save_session writes them.
    batch_ = std::move(batch);
    item_decisions_ = std::move(decisions);
    view_.item_class_overrides = std::move(overrides);

    table_->clear();
    long long staged = 0;
    long long review_items = 0;
    long long errors = 0;
    for (std::size_t position = 0; position < batch_->items.size(); ++position) {
        const ProposalBatchItem& item = batch_->items[position];
        // Counts only the analyses whose primitive fit exists and was accepted; a proposal without
        // a fit adds nothing.
        const auto fits = std::count_if(item.analyses.begin(), item.analyses.end(), [](const auto& a) {
            return a.primitive_fit && a.primitive_fit->accepted();
        });
        // A negative class id means that no class was suggested, and index 0 is a real class,
        // hence the comparison with zero.
        const auto suggestions = std::count_if(item.analyses.begin(), item.analyses.end(),
                                               [](const auto& a) { return a.suggested_class_id >= 0; });
        const bool review = needs_review(item);
        // An item without a count of existing annotations shows a dash, which keeps an unknown
        // count apart from a real 0.
        auto* row = new QTreeWidgetItem(
            table_, {qt_text(item.name),
                     item.existing_count ? qt_text(std::to_string(*item.existing_count)) : QString("\u2014"),
                     qt_text(std::to_string(item.analyses.size())), qt_text(std::to_string(item.eligible_count)),
                     qt_text(std::to_string(fits)), qt_text(std::to_string(suggestions)),
                     review ? QString("Needs Review") : qt_text(item.status)});
        row->setData(0, POSITION_ROLE, static_cast<qulonglong>(position));
        for (int column = 0; column < 7; ++column) row->setTextAlignment(column, Qt::AlignCenter);
        // The row says ERROR; what went wrong with that item is its tip.
        if (item.error) {
            for (int column = 0; column < 7; ++column) row->setToolTip(column, qt_text(*item.error));
        }
        // The totals leave out items that cannot be reviewed, so the number of staged proposals
        // always belongs to the number of items named beside it.
        if (review) {
            staged += item.eligible_count;
            ++review_items;
        }
        if (item.status == BATCH_ERROR) ++errors;
    }
    analyze_->setEnabled(true);
    table_->clearSelection();
    update_buttons();
    // A second pass puts resumed decisions over the fresh rows. An item with 5 eligible proposals
    // of which 3 were accepted now shows 3 and "Accepted 3"; an empty decision shows 0 and
    // "Rejected". Undecided items and those that are not ready keep their first texts.
    for (std::size_t position = 0; position < batch_->items.size(); ++position) {
        const ProposalBatchItem& item = batch_->items[position];
        const auto decision = item_decisions_.find(item.id);
        if (item.status != BATCH_READY || decision == item_decisions_.end()) continue;
        QTreeWidgetItem* row = table_->topLevelItem(static_cast<int>(position));
        row->setText(ELIGIBLE, qt_text(std::to_string(decision->second.size())));
        row->setText(STATUS, qt_text(decision_status(decision->second)));
    }
    update_buttons();
    // The totals were counted before the decisions were laid over the rows, so they describe what
    // the analysis found and not what has been accepted.
    set_status(fmt::format("Staged {} proposals in {} items; {} item errors; {} reused from analysis cache.",
                           staged, review_items, errors, batch_->cache_hits));
    // update_buttons does not touch this button, so it is enabled here for as long as a batch is
    // staged.
    discard_->setEnabled(true);
    if (save) save_session();
}

// Writes the whole staged state, not a difference. The batch is dereferenced without a check, so
// callers must have one staged.
void WorkspaceProposalBatchWindow::save_session() {
    controller_.save_workspace_review_session(*batch_, item_decisions_, view_.item_class_overrides,
                                              view_.class_thresholds);
}

const ProposalBatchItem* WorkspaceProposalBatchWindow::row_item(int row) const {
    // Gives null for a row outside the batch and when no batch is staged. Callers that dereference
    // the result directly have checked batch_ first and use rows taken from the table.
    if (!batch_ || row < 0 || static_cast<std::size_t>(row) >= batch_->items.size()) return nullptr;
    return &batch_->items[static_cast<std::size_t>(row)];
}

std::vector<int> WorkspaceProposalBatchWindow::selected_rows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* row : table_->selectedItems()) {
        rows.push_back(static_cast<int>(row->data(0, POSITION_ROLE).toULongLong()));
    }
    // Qt does not promise selected items in row order. Sorting makes the first entry the topmost
    // row, which is the one review_selected opens.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void WorkspaceProposalBatchWindow::record_decision(const std::string& item_id, ProposalDecision decision,
                                                   bool save) {
    if (!batch_) return;
    // Only the first item with this id has its row updated. The texts are set before the decision
    // is moved into the map, since they need its size.
    for (std::size_t position = 0; position < batch_->items.size(); ++position) {
        if (batch_->items[position].id != item_id) continue;
        QTreeWidgetItem* row = table_->topLevelItem(static_cast<int>(position));
        row->setText(ELIGIBLE, qt_text(std::to_string(decision.size())));
        row->setText(STATUS, qt_text(decision_status(decision)));
        break;
    }
    // Replaces any earlier decision for the item; accepted positions are not merged.
    item_decisions_[item_id] = std::move(decision);
    update_buttons();
    // A caller that decides several items in one go passes false and saves once at the end.
    if (save) save_session();
}

void WorkspaceProposalBatchWindow::review_selected() {
    const std::vector<int> rows = selected_rows();
    if (!batch_ || rows.empty()) return;
    // With several rows selected, only the topmost is reviewed.
    const ProposalBatchItem& item = *row_item(rows.front());
    if (item.status != BATCH_READY || item.analyses.empty()) {
        (*prompts_).show_info(REVIEW_TITLE, "This item has no reviewable proposals.");
        return;
    }
    const std::optional<double> threshold = typed_threshold();
    if (!threshold) return;
    close_item_review();
    // Left empty when the item is still undecided, which the review can tell apart from an
    // existing decision with no positions, that is, a rejection.
    std::optional<ProposalDecision> decision;
    if (const auto found = item_decisions_.find(item.id); found != item_decisions_.end()) decision = found->second;
    // The classes come from the batch as it was prepared, not from the document as it is now, so
    // the suggested class ids match the list they were made with.
    const Json classes = batch_->prepared ? batch_->prepared->label_classes : Json::array();
    // The callback keeps a copy of the id and a guarded pointer, not the item reference, which
    // would dangle once the batch is replaced.
    QPointer<WorkspaceProposalBatchWindow> alive(this);
    item_review_ = std::make_unique<WorkspaceItemProposalReviewView>(
        *prompts_, this, item, classes, *threshold, decision,
        [alive, id = item.id](ProposalDecision chosen) {
            if (alive) alive->record_decision(id, std::move(chosen));
        });
}

void WorkspaceProposalBatchWindow::update_buttons() {
    const bool staged = batch_.has_value();
    const std::vector<int> rows = selected_rows();
    bool any_accepted = false;
    // Apply looks at every decision, whatever is selected; one item with an accepted proposal is
    // enough. Assign needs an accepted proposal within the selection.
    for (const auto& [id, decision] : item_decisions_) any_accepted = any_accepted || !decision.empty();
    bool selected_accepted = false;
    for (int row : rows) {
        const ProposalBatchItem* item = row_item(row);
        if (item == nullptr) continue;
        const auto found = item_decisions_.find(item->id);
        selected_accepted = selected_accepted || (found != item_decisions_.end() && !found->second.empty());
    }
    apply_->setEnabled(staged && any_accepted);
    for (QPushButton* b : {review_, accept_threshold_, reject_}) b->setEnabled(staged && !rows.empty());
    assign_->setEnabled(staged && selected_accepted);
}

void WorkspaceProposalBatchWindow::accept_threshold_for_selected() {
    if (!batch_) return;
    const std::optional<double> threshold = typed_threshold();
    if (!threshold) return;
    decide_selected(
        [&](const ProposalBatchItem& item) {
            // The new decision replaces the old one, and class thresholds take part beside the
            // global one. An item where nothing qualifies gets an empty decision and so shows as
            // "Rejected".
            return as_decision(eligible_proposal_indices(item.analyses, *threshold, view_.class_thresholds));
        },
        "Threshold-qualified proposals accepted for selected items.");
}

void WorkspaceProposalBatchWindow::reject_selected() {
    if (!batch_) return;
    // An empty decision is recorded instead of removing the entry, so the rejection is saved with
    // the session. Such an item is left out of the selected ids when the batch is applied.
    decide_selected([](const ProposalBatchItem&) { return ProposalDecision{}; },
                    "Selected workspace items rejected for this batch.");
}

void WorkspaceProposalBatchWindow::decide_selected(
    const std::function<ProposalDecision(const ProposalBatchItem&)>& decide, const std::string& done) {
    // Items that are not ready are passed over. If no item was decided, the session is not written
    // and the status stays. Otherwise there is one write for the whole selection, not one for each
    // row.
    bool changed = false;
    for (int row : selected_rows()) {
        const ProposalBatchItem& item = *row_item(row);
        if (item.status != BATCH_READY) continue;
        record_decision(item.id, decide(item), false);
        changed = true;
    }
    if (!changed) return;
    save_session();
    set_status(done);
}

void WorkspaceProposalBatchWindow::assign_to_accepted() {
    if (!batch_) return;
    // Three outcomes: no value removes the override, -1 sets the proposal to unassigned, and any
    // other number is a class index. Choosing the third class of the document gives 2.
    std::optional<long long> chosen;  // none: the suggestion applies again
    const QString choice = bulk_class_->currentText();
    if (choice == PROPOSAL_BATCH_UNASSIGNED) {
        chosen = -1;
    } else if (choice != USE_SUGGESTIONS) {
        const std::vector<std::string> names = class_names(view_.app().label_classes());
        const auto found = std::find(names.begin(), names.end(), choice.toStdString());
        // A name that is no longer among the classes falls back to unassigned. If two classes
        // share a name, the first one is taken.
        chosen = found == names.end() ? -1 : static_cast<long long>(found - names.begin());
    }
    long long count = 0;
    for (int row : selected_rows()) {
        const ProposalBatchItem& item = *row_item(row);
        const auto decision = item_decisions_.find(item.id);
        if (decision == item_decisions_.end() || decision->second.empty()) continue;
        // The lookup creates an entry when the item has none. The check after the inner loop
        // removes it again if it ended up empty, so that no empty override sets are saved.
        ProposalClassOverrides& overrides = view_.item_class_overrides[item.id];
        for (int position : decision->second) {
            if (chosen) {
                overrides[position] = *chosen;
            } else {
                overrides.erase(position);
            }
            // Counts the accepted proposals covered, including those that already had the chosen
            // class or had no override to remove.
            ++count;
        }
        if (overrides.empty()) view_.item_class_overrides.erase(item.id);
    }
    if (count == 0) return;
    save_session();
    set_status(fmt::format("Updated class policy for {} accepted proposal(s).", count));
}

// Empties the staged state but leaves the table rows. With no batch, update_buttons keeps the
// actions disabled even if the user selects one of the remaining rows.
void WorkspaceProposalBatchWindow::drop_staged(bool discard_thresholds) {
    close_item_review();
    batch_.reset();
    item_decisions_.clear();
    view_.item_class_overrides.clear();
    if (discard_thresholds) view_.class_thresholds.clear();
    for (QPushButton* b : {apply_, review_, accept_threshold_, reject_, assign_, discard_}) b->setEnabled(false);
}

void WorkspaceProposalBatchWindow::discard_saved_review() {
    if (!batch_) return;
    if (!(*prompts_).ask_yes_no(
            "Discard Saved Review",
            "Discard all staged proposals and page-level review decisions? No annotations will be changed.")) {
        return;
    }
    // The stored session is cleared before the staged state. If clearing throws, the batch and its
    // decisions are still here.
    controller_.clear_workspace_review_session();
    drop_staged(true);
    table_->clear();
    set_status("Saved review discarded; no annotation files were changed.");
}

Json WorkspaceProposalBatchWindow::inspection_template() {
    // Null tells the controller that no inspection is asked for.
    if (!inspection_->isChecked()) return nullptr;
    try {
        // The order is the reverse of the one in build_policy: here the document's current
        // template wins over the workflow's. It is read at the time of applying, so a template
        // changed since the window opened is the one used.
        Json current = view_.app()._ensure_controllers().inspection.current_profile();
        if (truthy(current)) return current;
    } catch (const std::exception&) {
        // An unreadable template on the document: the workflow's, if any, applies.
    }
    return workflow_inspection_profile_;
}

void WorkspaceProposalBatchWindow::apply_accepted_reviews() {
    if (!batch_) return;
    Prompts& prompts = (*prompts_);
    if (!prompts.ask_yes_no("Apply Workspace Auto-Annotation",
                            "Write only the proposals explicitly accepted during per-item review? "
                            "Recoverable backups will be created.")) {
        return;
    }
    ApplyResult result;
    // The request is built inside the try block as well, because reading the confidence field can
    // throw. After a caught error the batch and the decisions remain, so the user can correct the
    // value and apply again.
    try {
        ApplyRequest request;
        for (const ProposalBatchItem& item : batch_->items) {
            const auto decision = item_decisions_.find(item.id);
            // Undecided and rejected items are both left out of the selection, which follows the
            // order of the batch.
            if (decision != item_decisions_.end() && !decision->second.empty()) {
                request.selected_item_ids.push_back(item.id);
            }
        }
        request.confidence_threshold_percent = global_threshold();
        request.convert_geometry = convert_->isChecked();
        std::map<std::string, std::set<long long>> accepted;
        // Every decision is copied, rejected items with an empty set included; the list of
        // selected ids above decides which items are offered for writing.
        for (const auto& [id, decision] : item_decisions_) accepted[id].insert(decision.begin(), decision.end());
        request.accepted_proposal_indices = std::move(accepted);
        request.class_overrides_by_item = view_.item_class_overrides;
        request.inspection_profile = inspection_template();
        result = controller_.apply_workspace_batch(*batch_, request);
    } catch (const OsError& error) {
        show_error(error.what());
        return;
    } catch (const ValueError& error) {
        show_error(error.what());
        return;
    } catch (const TypeError& error) {
        show_error(error.what());
        return;
    }
    // Reached only when the controller returned a result. The decisions are dropped so that the
    // same proposals cannot be applied a second time from this window.
    drop_staged(true);
    std::string status = fmt::format("Added {} annotations to {} workspace items.", result.added, result.updated_items);
    std::string inspection_line;
    // The inspection line is added only when the result carries an object with the counts;
    // otherwise both the status and the message leave it out.
    if (result.inspection.is_object()) {
        inspection_line = fmt::format("Inspection Twin: {} passed, {} failed, {} errors.",
                                      str_of(result.inspection["passed"]), str_of(result.inspection["failed"]),
                                      str_of(result.inspection["errors"]));
        status += "\n" + inspection_line;
    }
    set_status(status);
    std::string message = fmt::format("Added {} annotations to {} items.\nManifest backup: {}", result.added,
                                      result.updated_items, result.manifest_backup.string());
    if (!inspection_line.empty()) message += "\n" + inspection_line;
    prompts.show_info(PROPOSAL_BATCH_TITLE, message);
    // The transaction stands; only reopening the current item failed.
    if (result.reload_error) show_error(*result.reload_error);
}

// Needs a staged batch. It recounts the eligible proposals of every item with the current global
// and class thresholds, without a new analysis.
void WorkspaceProposalBatchWindow::refresh_eligible_column() {
    // Read before the loop, so a bad value throws before any cell has changed.
    double threshold = global_threshold();
    for (std::size_t position = 0; position < batch_->items.size(); ++position) {
        const ProposalBatchItem& item = batch_->items[position];
        const auto count = eligible_proposal_indices(item.analyses, threshold, view_.class_thresholds).size();
        table_->topLevelItem(static_cast<int>(position))->setText(ELIGIBLE, qt_text(std::to_string(count)));
    }
}

QString WorkspaceProposalBatchWindow::threshold_text(long long class_index) const {
    // A stored override is formatted, so 85.0 shows as "85". Without one, the global field's text
    // is returned exactly as it stands, for instance "70.0" at the opening.
    const auto found = view_.class_thresholds.find(class_index);
    if (found != view_.class_thresholds.end()) return number_text(found->second);
    return confidence_->text_value();
}

bool WorkspaceProposalBatchWindow::save_class_thresholds(const Json& edited, QWidget* asking) {
    // A local copy takes the edited values, so a refused entry leaves the thresholds in use
    // untouched.
    ClassThresholds thresholds;
    try {
        thresholds = normalized_class_thresholds(edited);
        // Called only for its exception. refresh_eligible_column reads the same field after the
        // new thresholds are stored, so a bad value has to be refused here, before anything
        // changes.
        if (batch_) global_threshold();
    } catch (const ValueError& error) {
        // The error is shown over the dialog that asked, if there is one. The false result tells
        // that dialog to stay open with the user's entries.
        prompts_->bound_to(asking ? asking : this)->show_error(THRESHOLDS_ERROR_TITLE, error.what());
        return false;
    }
    view_.class_thresholds = std::move(thresholds);
    // The batch carries its own copy of the thresholds, so it is updated before the recount and
    // the save. Decisions already made are not changed. Without a batch, the thresholds wait in
    // the view for the next analysis.
    if (batch_) {
        batch_->class_thresholds = view_.class_thresholds;
        refresh_eligible_column();
        save_session();
    }
    return true;
}

ClassThresholdsDialog* WorkspaceProposalBatchWindow::open_class_thresholds() {
    auto* dialog = new ClassThresholdsDialog(*this, view_.app().label_classes());
    // The call returns at once, although the dialog blocks the other windows. The dialog deletes
    // itself on closing, so the returned pointer is valid only until then.
    dialog->show();
    return dialog;
}

void WorkspaceProposalBatchWindow::closeEvent(QCloseEvent* event) {
    // Closing gives up the staged state in memory without clearing the saved session, so a window
    // opened later can load it again through resume.
    close_item_review();
    batch_.reset();
    item_decisions_.clear();
    event->accept();
}

// --- the thresholds dialog --------------------------------------------------------------------

ClassThresholdsDialog::ClassThresholdsDialog(WorkspaceProposalBatchWindow& window, const Json& label_classes)
    : QDialog(&window), window_(window) {
    setWindowTitle(THRESHOLDS_TITLE);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    // Ties the dialog to the size its content needs, so it grows with the number of classes and
    // cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* explanation =
        new QLabel("Override the global acceptance threshold for proposals suggested as each class.", this);
    explanation->setWordWrap(true);
    explanation->setFixedWidth(430);
    layout->addWidget(explanation);
    auto* grid = new QGridLayout();
    // Index -1 comes first and holds the threshold for proposals without a suggested class; the
    // real classes follow with their own indices.
    std::vector<std::pair<long long, std::string>> rows = {{-1, PROPOSAL_BATCH_UNASSIGNED}};
    const std::vector<std::string> names = class_names(label_classes);
    for (std::size_t i = 0; i < names.size(); ++i) rows.emplace_back(static_cast<long long>(i), names[i]);
    for (const auto& [class_index, name] : rows) {
        // The number of fields so far is the next grid row, so the field must be added to fields_
        // after it has been placed.
        const int row = static_cast<int>(fields_.size());
        auto* field = new FreeTextSpinBox(0, 100, 1, this);
        field->set_real_steps(true);
        field->set_text_value(window_.threshold_text(class_index));
        grid->addWidget(new QLabel(qt_text(name), this), row, 0);
        grid->addWidget(field, row, 1);
        grid->addWidget(new QLabel("%", this), row, 2);
        // The class index is kept beside the field because grid row and index differ: row 0 is
        // index -1, and class 0 is in row 1.
        fields_.emplace_back(class_index, field);
    }
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    save_ = new QPushButton("Save", this);
    cancel_ = new QPushButton("Cancel", this);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, guarded([this] { save(); }));
    connect(cancel_, &QPushButton::clicked, this, guarded([this] { close(); }));
}

void ClassThresholdsDialog::save() {
    Json edited = Json::object();
    for (const auto& [class_index, field] : fields_) {
        // The typed text is sent unconverted, for every row including those left unchanged; the
        // window does the checking. With two classes the keys are "-1", "0" and "1".
        edited[std::to_string(class_index)] = field->text_value().toStdString();
    }
    // The dialog closes only if the window took the values, so nothing typed is lost after a
    // refusal.
    if (window_.save_class_thresholds(edited, this)) close();
}

}  // namespace quorrin
