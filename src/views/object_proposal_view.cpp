/*
 * Runs the window that finds several objects in the open image and lets the user accept a
 * selection of them. The view keeps one window and starts its first analysis once the event loop
 * is idle. An analysis replaces the shared proposal list, drops the class overrides, rebuilds the
 * table and selects every row; a selection change then updates the Accept button, the status and
 * the preview. Table rows, overrides and outlines all refer to a proposal by its position in that
 * list, so these must change together. Closing the window drops the list, and drawing and filling
 * code therefore checks for null.
 */
#include "views/object_proposal_view.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "controllers/object_proposal_controller.h"
#include "platform/free_text_spin_box.h"
#include "ports/prompts.h"
#include "ports/ui_scheduler.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* DISCOVERY_TITLE = "Discover Multiple Objects";
constexpr const char* DISCOVERY_ERROR_TITLE = "Object Discovery";
constexpr const char* DISCOVERY_INTRODUCTION =
    "Find distinct objects without drawing individual guides. Review the numbered contours, "
    "select only valid proposals, then accept them as editable annotations. Existing "
    "annotations can be excluded to prevent duplicates.";
// This and the next text are both shown in the class box and compared with its current text in
// assign_to_selected, so both places must use the same constants.
constexpr const char* USE_SUGGESTION = "Use Suggestion";
constexpr const char* UNASSIGNED = "Unassigned";
constexpr int CANVAS_HEIGHT = 250;
constexpr int CANVAS_SMALLEST_HEIGHT = 100;
constexpr int TABLE_ROWS = 6;
constexpr const char* LONGEST_METHOD = "background-contrast";
constexpr int TABLE_SMALLEST_ROWS = 4;
constexpr QSize CANVAS_BEFORE_LAYOUT{720, 250};

// The order is relied on by index: the constructor widens column 5 for the method names, and
// fill_row writes the vertex count into column 6.
constexpr std::array<TableColumn, 7> PROPOSAL_COLUMNS = {{{"#", 38},
                                                 {"Confidence", 85},
                                                 {"Geometry", 105},
                                                 {"Suggested class", 125},
                                                 {"Area (px²)", 90},
                                                 {"Method", 135, true},
                                                 {"Vertices", 65}}};


// A typed setting as a number, or our sentence naming the field.
double read_setting(const FreeTextSpinBox* field, const char* name) {
    // The field holds free text, so it may not parse. The ValueError thrown then is caught in
    // analyze, which shows the sentence in a box.
    const std::optional<double> value = parse_float_text(field->text_value().toStdString());
    if (!value) throw ValueError(fmt::format("{} must be a number.", name));
    return *value;
}

// The index must already be valid, which callers ensure through names_class or by looping over the
// list. A missing or empty name falls back to a number counted from one, so index 0 reads "Class
// 1".
std::string class_display_name(const Json& classes, long long index) {
    const Json& name = member(classes[static_cast<std::size_t>(index)], "name");
    return truthy(name) ? str_of(name) : fmt::format("Class {}", index + 1);
}

// With three classes this accepts 0 to 2. It turns down -1, the override for no class, and also an
// index left over from a longer class list.
bool names_class(const Json& classes, long long index) {
    return classes.is_array() && index >= 0 && index < static_cast<long long>(classes.size());
}


}  // namespace

// --- the view ---------------------------------------------------------------------------

ObjectProposalView::~ObjectProposalView() { delete window_.data(); }

// A second call raises the window that is already open and keeps its proposals and selection; it
// does not analyze again.
QWidget* ObjectProposalView::show(ObjectProposalController& controller) {
    if (window_) {
        bring_to_front(window_);
        window_->setFocus();
        return window_;
    }
    OstrealApp& application = app();
    window_ = new ObjectDiscoveryWindow(application, controller, application.root());
    window_->show();
    // The analysis runs later, when the window may already have been deleted. The guarded pointer
    // is then null and the callback does nothing. Showing the window first also matters, because
    // draw_preview returns early while it is hidden.
    QPointer<ObjectDiscoveryWindow> opened = window_;
    application.scheduler().after_idle([opened] {
        if (opened) opened->analyze();
    });
    return window_;
}

// --- the window -------------------------------------------------------------------------

ObjectDiscoveryWindow::ObjectDiscoveryWindow(OstrealApp& app, ObjectProposalController& controller,
                                             QWidget* parent)
    : QWidget(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)), controller_(controller) {
    set_up_feature_window(this, "object_discovery_window", DISCOVERY_TITLE, {780, 700}, {700, 620});

    auto* layout = new QVBoxLayout(this);
    add_heading(this, layout, "Automatic Multi-Object Discovery", DISCOVERY_INTRODUCTION, 720);

    auto* settings = new QGroupBox("Discovery settings", this);
    auto* grid = new QGridLayout(settings);
    minimum_area_ = new FreeTextSpinBox(0, 25, 1, settings);
    minimum_area_->set_real_range(0.01, 25.0, 0.05, 2);
    minimum_area_->set_text_value("0.25");
    minimum_area_->setObjectName("minimum_area");
    sensitivity_ = new FreeTextSpinBox(0, 100, 1, settings);
    sensitivity_->set_text_value("60");
    sensitivity_->setObjectName("sensitivity");
    maximum_ = new FreeTextSpinBox(1, 200, 1, settings);
    maximum_->set_text_value("20");
    maximum_->setObjectName("maximum_objects");
    grid->addWidget(new QLabel("Minimum area:", settings), 0, 0);
    grid->addWidget(minimum_area_, 0, 1);
    grid->addWidget(new QLabel("% of image", settings), 0, 2);
    grid->addWidget(new QLabel("Sensitivity:", settings), 0, 3);
    grid->addWidget(sensitivity_, 0, 4);
    grid->addWidget(new QLabel("Maximum:", settings), 0, 5);
    grid->addWidget(maximum_, 0, 6);
    exclude_ = new QCheckBox("Exclude regions already covered by annotations", settings);
    exclude_->setChecked(true);
    convert_ = new QCheckBox("Convert accurate circle / ellipse / rectangle fits", settings);
    convert_->setChecked(true);
    grid->addWidget(exclude_, 1, 0, 1, 7);
    grid->addWidget(convert_, 2, 0, 1, 7);
    grid->setColumnStretch(7, 1);
    layout->addWidget(settings);

    auto* preview_frame = new QGroupBox("Numbered proposal preview", this);
    auto* preview_layout = new QVBoxLayout(preview_frame);
    // The preview takes the height the window leaves (its picture is placed on what it gets),
    // so the smallest window shows the whole image instead of its top.
    canvas_ = new ProposalPreviewCanvas(preview_frame, CANVAS_HEIGHT, CANVAS_SMALLEST_HEIGHT);
    // The picture is composed for one canvas size, so every resize has to compose it again.
    canvas_->on_resized = [this] { draw_preview(); };
    preview_layout->addWidget(canvas_);
    layout->addWidget(preview_frame, 3);

    auto* table_frame = new QGroupBox("Proposals — Ctrl/Shift-click to change selection", this);
    auto* table_layout = new QVBoxLayout(table_frame);
    // The method column holds the longest method name whole in the program's font.
    std::array<TableColumn, PROPOSAL_COLUMNS.size()> columns = PROPOSAL_COLUMNS;
    // The column never gets narrower than its listed 135. If the longest name measures 130, the
    // width becomes 146; if it measures 110, the sum is 126 and 135 stays.
    columns[5].width = std::max(columns[5].width, fontMetrics().horizontalAdvance(LONGEST_METHOD) + 16);
    FeatureTable* table = make_table(table_frame, "proposal_table", columns, QAbstractItemView::ExtendedSelection);
    table_ = table;
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Six rows at the opening; the smallest window gives four, and never lets the buttons below
    // cover one.
    table->set_rows(TABLE_ROWS, TABLE_SMALLEST_ROWS);
    table_layout->addWidget(table_, 1);

    auto* row = new QHBoxLayout;
    auto* select_all_button = new QPushButton("Select All", table_frame);
    auto* clear_button = new QPushButton("Clear Selection", table_frame);
    class_choice_ = new QComboBox(table_frame);
    class_choice_->setObjectName("class_choice");
    class_choice_->setEditable(false);
    // The only choice until the first successful analysis, which refills the box with the classes
    // of that moment.
    class_choice_->addItem(USE_SUGGESTION);
    auto* assign_button = new QPushButton("Assign to Selected", table_frame);
    status_ = new QLabel("Not analyzed", table_frame);
    status_->setObjectName("discovery_status");
    row->addWidget(select_all_button);
    row->addWidget(clear_button);
    row->addWidget(new QLabel("Class:", table_frame));
    row->addWidget(class_choice_);
    row->addWidget(assign_button);
    row->addStretch(1);
    table_layout->addLayout(row);
    // On a line of its own: beside the buttons the longest status would be cut.
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // An ignored width hint keeps a long status from widening the window; the text wraps instead.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    table_layout->addWidget(status_);
    layout->addWidget(table_frame, 2);

    add_rule(this, layout);
    auto* buttons = new QHBoxLayout;
    auto* analyze_button = new QPushButton("Analyze Again", this);
    accept_ = new QPushButton("Accept Selected Objects", this);
    // Stays off until selection_changed finds a selected row.
    accept_->setEnabled(false);
    auto* reject_button = new QPushButton("Reject All", this);
    buttons->addWidget(analyze_button);
    buttons->addStretch(1);
    buttons->addWidget(accept_);
    buttons->addWidget(reject_button);
    layout->addLayout(buttons);

    for (QPushButton* button : {select_all_button, clear_button, assign_button, analyze_button,
                                accept_, reject_button}) {
        button->setAutoDefault(false);
    }
    connect(select_all_button, &QPushButton::clicked, this, guarded([this] { select_all(); }));
    connect(clear_button, &QPushButton::clicked, this, guarded([this] { clear_selection(); }));
    connect(assign_button, &QPushButton::clicked, this, guarded([this] { assign_to_selected(); }));
    connect(analyze_button, &QPushButton::clicked, this, guarded([this] { analyze(); }));
    connect(accept_, &QPushButton::clicked, this, guarded([this] { accept_selected(); }));
    connect(reject_button, &QPushButton::clicked, this, guarded([this] { reject_all(); }));
    // Only the preview depends on this box before accepting. The Geometry column is always filled
    // with conversion on, so the table needs no refresh.
    connect(convert_, &QCheckBox::toggled, this, guarded([this] { draw_preview(); }));
    connect(table_, &QTreeWidget::itemSelectionChanged, this, guarded([this] { selection_changed(); }));
}

// Reads the three settings, has the controller search, and on success resets everything tied to
// the old list. Reading happens inside the try block, so a setting that is not a number is
// reported the same way as a ValueError from the controller.
void ObjectDiscoveryWindow::analyze() {
    Analyses found;
    try {
        ProposalSettings settings;
        settings.minimum_area_percent = read_setting(minimum_area_, "Minimum area");
        settings.sensitivity = read_setting(sensitivity_, "Sensitivity");
        settings.maximum_objects = read_setting(maximum_, "Maximum objects");
        settings.exclude_annotated = exclude_->isChecked();
        found = controller_.analyze(settings);
    } catch (const ValueError& error) {
        // The table keeps its rows, so a later accept is told its selection is stale.
        proposals_ = std::make_shared<const std::vector<AnalyzedObjectProposal>>();
        accept_->setEnabled(false);
        (*prompts_).show_error(DISCOVERY_ERROR_TITLE, error.what());
        return;
    }
    proposals_ = std::move(found);
    // Overrides are keyed by position in the old list and would land on unrelated proposals in the
    // new one.
    overrides_.clear();
    class_choice_->clear();
    class_choice_->addItem(USE_SUGGESTION);
    class_choice_->addItem(UNASSIGNED);
    const Json& classes = app_.label_classes();
    if (classes.is_array()) {
        for (std::size_t i = 0; i < classes.size(); ++i) {
            class_choice_->addItem(qt_text(class_display_name(classes, static_cast<long long>(i))));
        }
    }
    class_choice_->setCurrentIndex(0);
    rebuild_table();
    // Selecting also reports the selection once, which sets the Accept button, the status and the
    // preview for the new list.
    select_all();
    // update_status leaves the text alone for an empty list, so this result is written here, after
    // select_all.
    if (proposals_->empty()) status_->setText(DISCOVERY_NONE_FOUND);
}

void ObjectDiscoveryWindow::rebuild_table() {
    // Holds back selection signals while rows are replaced, when table and list do not match yet.
    // analyze reports the selection afterwards through select_all.
    const QSignalBlocker blocker(table_);
    table_->clear();
    for (std::size_t i = 0; i < proposals_->size(); ++i) {
        // Constructing the item with the table as parent appends it, which must come before
        // fill_row looks it up by position.
        auto* item = new QTreeWidgetItem(table_);
        // selected_positions reads this number back to get from a row to its proposal.
        item->setData(0, Qt::UserRole, static_cast<qlonglong>(i));
        centre_cells(item, static_cast<int>(PROPOSAL_COLUMNS.size()));
        fill_row(static_cast<long long>(i));
    }
}

// Takes the row index and the list position to be the same number, so the table must stay in list
// order and unsorted.
void ObjectDiscoveryWindow::fill_row(long long position) {
    QTreeWidgetItem* item = table_->topLevelItem(static_cast<int>(position));
    // After a failed analysis the old rows remain over an empty list; assigning a class to them
    // then leaves their cells unchanged.
    if (!item || !proposals_ || position >= static_cast<long long>(proposals_->size())) return;
    const AnalyzedObjectProposal& analysis = (*proposals_)[static_cast<std::size_t>(position)];
    const Json geometry = proposal_geometry(analysis, true);
    const std::string type = shape_type(geometry);
    set_proposal_cells(item, static_cast<std::size_t>(position), analysis,
                       type == "polygon" ? QString("Free contour") : qt_text(title_case(type)),
                       qt_text(class_label(position)));
    // Counts the points of the analyzed contour, not those of the converted shape named in the
    // Geometry column.
    item->setText(6, QString::number(analysis.points().size()));
}

// An override wins over the suggestion and is shown without a percentage. Without one, a suggested
// class with confidence 0.87 reads as its name followed by "(87%)". The position must lie inside
// the list, which fill_row has checked.
std::string ObjectDiscoveryWindow::class_label(long long position) const {
    const Json& classes = app_.label_classes();
    const auto overridden = overrides_.find(position);
    if (overridden != overrides_.end()) {
        return names_class(classes, overridden->second)
                   ? class_display_name(classes, overridden->second)
                   : UNASSIGNED;
    }
    const AnalyzedObjectProposal& analysis = (*proposals_)[static_cast<std::size_t>(position)];
    if (!names_class(classes, analysis.suggested_class_id)) return UNASSIGNED;
    return fmt::format("{} ({:.0f}%)", class_display_name(classes, analysis.suggested_class_id),
                       analysis.class_confidence * 100);
}

std::vector<long long> ObjectDiscoveryWindow::selected_positions() const {
    std::vector<long long> positions;
    for (const QTreeWidgetItem* item : table_->selectedItems()) {
        positions.push_back(item->data(0, Qt::UserRole).toLongLong());
    }
    // Qt does not promise row order for selected items, so sorting gives the controller ascending
    // positions.
    std::sort(positions.begin(), positions.end());
    return positions;
}

void ObjectDiscoveryWindow::select_all() {
    {
        // With the signal blocked, the explicit call below is the only report. It also runs when
        // the selection did not change, as with an empty table, where Accept must still go off and
        // the preview be redrawn.
        const QSignalBlocker blocker(table_);
        table_->selectAll();
    }
    selection_changed();
}

void ObjectDiscoveryWindow::clear_selection() {
    {
        const QSignalBlocker blocker(table_);
        table_->clearSelection();
    }
    selection_changed();
}

void ObjectDiscoveryWindow::selection_changed() {
    accept_->setEnabled(!table_->selectedItems().isEmpty());
    update_status();
    draw_preview();
}

void ObjectDiscoveryWindow::update_status() {
    // After a failed analysis the list is empty and the status stays as it was.
    if (!proposals_ || proposals_->empty()) return;
    status_->setText(qt_text(fmt::format("{} of {} proposals selected.", table_->selectedItems().size(),
                                      proposals_->size())));
}

// Turns the chosen text into an override for each selected row. The suggestion choice removes the
// entry, while Unassigned stores -1; the two differ, since a missing entry falls back to the
// suggested class.
void ObjectDiscoveryWindow::assign_to_selected() {
    const std::vector<long long> positions = selected_positions();
    if (positions.empty()) return;
    const QString choice = class_choice_->currentText();
    // Stays -1 for Unassigned, and also when the chosen name is no longer in the class list.
    long long index = -1;
    if (choice != USE_SUGGESTION && choice != UNASSIGNED) {
        const Json& classes = app_.label_classes();
        for (std::size_t i = 0; classes.is_array() && i < classes.size(); ++i) {
            if (qt_text(class_display_name(classes, static_cast<long long>(i))) == choice) {
                index = static_cast<long long>(i);
                break;
            }
        }
    }
    for (long long position : positions) {
        if (choice == USE_SUGGESTION) {
            overrides_.erase(position);
        } else {
            overrides_[position] = index;
        }
    }
    // Only the cells change. The selection stays, and the outlines do not depend on the class, so
    // no redraw is needed.
    refresh_rows(positions);
}

void ObjectDiscoveryWindow::refresh_rows(const std::vector<long long>& positions) {
    for (long long position : positions) fill_row(position);
}

void ObjectDiscoveryWindow::accept_selected() {
    try {
        // Passes the list the table was built from, or the empty one put in place by a failed
        // analysis, along with the conversion setting as it is now. On a ValueError the window
        // stays open with its selection and overrides kept.
        controller_.apply(proposals_, selected_positions(), overrides_, convert_->isChecked());
    } catch (const ValueError& error) {
        (*prompts_).show_error(DISCOVERY_ERROR_TITLE, error.what());
        return;
    }
    close();
}

void ObjectDiscoveryWindow::reject_all() { close(); }

// Both buttons that end the work and the window's own close control pass through here. The
// proposal list is null afterwards, not merely empty.
void ObjectDiscoveryWindow::closeEvent(QCloseEvent* event) {
    proposals_.reset();
    overrides_.clear();
    scaled_ = {};
    canvas_->set_picture({});
    QWidget::closeEvent(event);
}

const QImage& ObjectDiscoveryWindow::preview() const { return canvas_->picture(); }

// Keeps one scaled copy, so selection changes redraw without scaling again. The generation catches
// a new image of the same size, and the target catches a resized canvas. The returned reference
// shows the new content after the next rebuild.
const QImage& ObjectDiscoveryWindow::scaled_image(QSize target) {
    if (scaled_.image.isNull() || scaled_.generation != app_.image_generation ||
        scaled_.size != target) {
        scaled_.image = scaled_preview_image(app_.cv_image, target);
        scaled_.generation = app_.image_generation;
        scaled_.size = target;
    }
    return scaled_.image;
}

void ObjectDiscoveryWindow::draw_preview() {
    if (!isVisible() || app_.cv_image.empty()) return;
    const cv::Mat& image = app_.cv_image;
    // Gives the canvas size, the place and size of the scaled image on it, and the mapping from
    // image to canvas coordinates that the outlines share.
    const PreviewPlacement placement = place_preview(canvas_->size(), CANVAS_BEFORE_LAYOUT, image.size());

    QImage picture(placement.canvas, QImage::Format_RGB32);
    picture.fill(QColor(PREVIEW_BACKGROUND));
    QPainter painter(&picture);
    painter.drawImage(placement.offset, scaled_image(placement.target));
    if (proposals_) {
        std::vector<bool> selected(proposals_->size(), false);
        for (long long position : selected_positions()) {
            // Rows kept after a failed analysis still report their old positions; with an empty
            // list each of them is skipped here.
            if (position >= 0 && position < static_cast<long long>(selected.size())) {
                selected[static_cast<std::size_t>(position)] = true;
            }
        }
        const bool convert = convert_->isChecked();
        const ProposalOutlinePainter outlines;
        for (std::size_t i = 0; i < proposals_->size(); ++i) {
            const AnalyzedObjectProposal& analysis = (*proposals_)[i];
            const auto& box = analysis.bounding_box();
            // Uses the same checkbox that accept_selected passes on, so switching it changes the
            // outline drawn.
            const Ring points = shape_points(proposal_geometry(analysis, convert));
            outlines.draw(painter, i, preview_outline(points, placement), selected[i],
                          placement.map(box[0], box[1]));
        }
    }
    // The painter must let go of the picture before it is moved into the canvas.
    painter.end();
    canvas_->set_picture(std::move(picture));
}

}  // namespace quorrin
