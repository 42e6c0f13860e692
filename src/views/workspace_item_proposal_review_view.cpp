/*
 * Builds the window in which one analysed item's numbered proposals are judged, and the handle its
 * caller holds. The constructor fills the table, decodes the image and sets the starting
 * selection, and only then connects selection changes to redrawing. Table row, analysis, outline
 * and number label share one index, so a selected row number is directly a position in the
 * decision. Accept and reject both go through finish(), which runs the callback and then closes;
 * closing alone runs no callback. The scaled image and the outlines are kept between redraws and
 * dropped on close.
 */
#include "views/workspace_item_proposal_review_view.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/assist/batch_policy.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/value_semantics.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* ITEM_REVIEW_TITLE = "Review Auto-Annotation";
constexpr const char* ITEM_REVIEW_INTRODUCTION =
    "Inspect every numbered contour. Selected rows will be accepted for the final batch; "
    "unselected rows will not be written. You may explicitly accept a lower-confidence "
    "proposal after visual review.";
constexpr const char* NOTHING_SELECTED = "Select at least one proposal, or reject this item.";
constexpr int ITEM_REVIEW_CANVAS_HEIGHT = 310;
constexpr int ITEM_REVIEW_CANVAS_SMALLEST = 150;
constexpr QSize ITEM_REVIEW_CANVAS_BEFORE_LAYOUT{770, 310};
constexpr int TABLE_ROWS = 7;
constexpr int TABLE_SMALLEST_ROWS = 4;

constexpr std::array<TableColumn, 6> ITEM_REVIEW_COLUMNS = {{{"#", 40},
                                                 {"Confidence", 90},
                                                 {"Geometry", 105},
                                                 {"Suggested class", 150, true},
                                                 {"Area (px²)", 100},
                                                 {"Method", 150, true}}};


// The suggested class's name; the batch window's overrides are not this window's business.
QString suggested_class(const Json& classes, long long index) {
    // Checked before the cast to size_t below, where a negative index would turn into a huge one.
    // With three classes, index 3 is already out of range and reads as "Unassigned".
    if (!classes.is_array() || index < 0 || index >= static_cast<long long>(classes.size())) {
        return "Unassigned";
    }
    const Json& name = member(classes[static_cast<std::size_t>(index)], "name");
    // A name that is not truthy gives way to a number counted from 1: index 2 shows as "Class 3".
    return qt_text(truthy(name) ? str_of(name) : fmt::format("Class {}", index + 1));
}

// A shape name appears only when a fit exists and was accepted; a fit that was not accepted reads
// the same as no fit. This affects just the table text.
QString geometry_label(const AnalyzedObjectProposal& analysis) {
    const auto& fit = analysis.primitive_fit;
    return fit && fit->accepted() ? qt_text(title_case(fit->shape_type)) : QString("Free contour");
}

}  // namespace

// --- the caller's handle ------------------------------------------------------------------

WorkspaceItemProposalReviewView::WorkspaceItemProposalReviewView(
    Prompts& prompts, QWidget* parent, ProposalBatchItem item, Json label_classes,
    double threshold_percent, std::optional<ProposalDecision> decision,
    ProposalDecisionCallback on_decision)
    : window_(new ItemProposalReviewWindow(prompts, parent, std::move(item),
                                           std::move(label_classes), threshold_percent, decision,
                                           std::move(on_decision))) {}

WorkspaceItemProposalReviewView::~WorkspaceItemProposalReviewView() { close(); }

// The QPointer turns null once the window is destroyed, for instance by its parent, but a closed
// window can live on for a while before that. The closed() test covers this gap, so callers do not
// get a window whose image and outlines are already released.
ItemProposalReviewWindow* WorkspaceItemProposalReviewView::window() const {
    return window_ && !window_->closed() ? window_.data() : nullptr;
}

void WorkspaceItemProposalReviewView::close() {
    // The destructor relies on this test, as the user may have closed the window long before the
    // handle goes.
    if (window()) window_->close_without_decision();
}

// --- the window ---------------------------------------------------------------------------

ItemProposalReviewWindow::ItemProposalReviewWindow(Prompts& prompts, QWidget* parent,
                                                   ProposalBatchItem item, Json label_classes,
                                                   double threshold_percent,
                                                   const std::optional<ProposalDecision>& decision,
                                                   ProposalDecisionCallback on_decision)
    : QWidget(parent, transient_window_flags()),
      prompts_(prompts.bound_to(this)),
      item_(std::move(item)),
      label_classes_(std::move(label_classes)),
      on_decision_(std::move(on_decision)) {
    // Uses item_, not item: the parameter was moved from in the initializer list, and so were
    // label_classes and on_decision.
    set_up_feature_window(this, "item_proposal_review_window",
                          QString::fromUtf8("Review Auto-Annotation — ") + qt_text(item_.name), {820, 650},
                          {720, 570});

    auto* layout = new QVBoxLayout(this);
    add_heading(this, layout, qt_text(item_.name), ITEM_REVIEW_INTRODUCTION, 770, 14)->setObjectName("review_heading");

    auto* preview_frame = new QGroupBox("Image result preview", this);
    auto* preview_layout = new QVBoxLayout(preview_frame);
    // The preview takes what the window gives beyond the table's rows.
    canvas_ = new ProposalPreviewCanvas(preview_frame, ITEM_REVIEW_CANVAS_HEIGHT, ITEM_REVIEW_CANVAS_SMALLEST);
    // A resize can arrive before the image is decoded; draw_preview() returns at once while image_
    // is empty.
    canvas_->on_resized = [this] { draw_preview(); };
    preview_layout->addWidget(canvas_);
    layout->addWidget(preview_frame, 1);

    FeatureTable* table = make_table(this, "review_table", ITEM_REVIEW_COLUMNS, QAbstractItemView::ExtendedSelection);
    table_ = table;
    table->set_rows(TABLE_ROWS, TABLE_SMALLEST_ROWS);
    // The rows must exist before select_initially() runs, because it goes by the table's row
    // count.
    fill_table();
    layout->addWidget(table_);

    add_rule(this, layout);
    auto* buttons = new QHBoxLayout;
    close_button_ = new QPushButton("Close Without Decision", this);
    reject_ = new QPushButton("Reject This Item", this);
    accept_ = new QPushButton("Accept Selected for Batch", this);
    buttons->addWidget(close_button_);
    buttons->addStretch(1);
    buttons->addWidget(reject_);
    buttons->addWidget(accept_);
    layout->addLayout(buttons);
    for (QPushButton* button : {close_button_, reject_, accept_}) button->setAutoDefault(false);
    connect(close_button_, &QPushButton::clicked, this, guarded([this] { close_without_decision(); }));
    connect(reject_, &QPushButton::clicked, this, guarded([this] { reject_item(); }));
    connect(accept_, &QPushButton::clicked, this, guarded([this] { accept_selected(); }));

    // Decoded once; a file that cannot be read or decoded leaves the preview empty.
    try {
        image_ = read_image_rgb(item_.image_path);
    } catch (const OsError&) {
    } catch (const ValueError&) {
    } catch (const cv::Exception&) {
    }

    // Runs before the connection below, so the starting selection triggers no redraw of its own.
    select_initially(decision, threshold_percent);
    connect(table_, &QTreeWidget::itemSelectionChanged, this, guarded([this] { draw_preview(); }));
    show();
    // Needed even though show() may resize the canvas and so draw already: without a resize the
    // canvas would stay blank. If the placement is unchanged, the kept image and outlines are
    // reused.
    draw_preview();
}

// Rows are collected first and added in one call, so the table is updated once. Their order must
// stay that of item_.analyses, because the decision and draw_preview() both use row numbers as
// indices into the analyses.
void ItemProposalReviewWindow::fill_table() {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(item_.analyses.size()));
    for (std::size_t i = 0; i < item_.analyses.size(); ++i) {
        const AnalyzedObjectProposal& analysis = item_.analyses[i];
        auto* row = new QTreeWidgetItem;
        row->setData(0, Qt::UserRole, static_cast<int>(i));
        set_proposal_cells(row, i, analysis, geometry_label(analysis),
                           suggested_class(label_classes_, analysis.suggested_class_id));
        centre_cells(row, static_cast<int>(ITEM_REVIEW_COLUMNS.size()));
        rows.push_back(row);
    }
    table_->addTopLevelItems(rows);
}

void ItemProposalReviewWindow::select_initially(const std::optional<ProposalDecision>& decision,
                                                double threshold_percent) {
    const int count = table_->topLevelItemCount();
    std::vector<bool> chosen(static_cast<std::size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        // An earlier decision wins over the threshold. A decision that is present but empty means
        // the item was rejected, so nothing is selected; only without any decision does the
        // confidence count.
        chosen[static_cast<std::size_t>(i)] =
            decision ? decision->count(i) > 0
                     : meets_confidence(item_.analyses[static_cast<std::size_t>(i)].confidence(),
                                        threshold_percent);
    }
    // One selection of contiguous runs: row by row would cost a selection update per row.
    QItemSelection selection;
    const int last_column = table_->columnCount() - 1;
    for (int i = 0; i < count;) {
        if (!chosen[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        // Extends the run over its chosen neighbours. With rows 0, 1 and 3 chosen out of four, the
        // first run ends at 1, the scan skips 2, and the second run is 3 to 3. The bound is tested
        // before the vector is read.
        int end = i;
        while (end + 1 < count && chosen[static_cast<std::size_t>(end + 1)]) ++end;
        selection.select(table_->model()->index(i, 0), table_->model()->index(end, last_column));
        i = end + 1;
    }
    // Blocks only the table's own signals: the selection model still tells the view to repaint its
    // rows, but itemSelectionChanged is not emitted.
    const QSignalBlocker blocker(table_);
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

ProposalDecision ItemProposalReviewWindow::selected_positions() const {
    ProposalDecision positions;
    for (const auto& [first, last] : selected_runs()) {
        // The runs come sorted, so each row belongs at the end of the set and the end() hint makes
        // the insertion cheap. Runs (0, 1) and (3, 3) give {0, 1, 3}.
        for (int row = first; row <= last; ++row) positions.insert(positions.end(), row);
    }
    return positions;
}

std::vector<std::pair<int, int>> ItemProposalReviewWindow::selected_runs() const {
    // From the selection's ranges: asking row by row costs a pass over the ranges per row.
    std::vector<std::pair<int, int>> runs;
    for (const QItemSelectionRange& range : table_->selectionModel()->selection()) {
        runs.emplace_back(range.top(), range.bottom());
    }
    // Qt promises no row order for its ranges: choosing row 5 and then row 2 can yield (5, 5)
    // before (2, 2).
    std::sort(runs.begin(), runs.end());
    return runs;
}

const QImage& ItemProposalReviewWindow::preview() const { return canvas_->picture(); }

void ItemProposalReviewWindow::accept_selected() {
    ProposalDecision selected = selected_positions();
    // An empty set would mean rejection to the receiver, so it must not reach finish() from here.
    if (selected.empty()) {
        prompts_->show_warning(ITEM_REVIEW_TITLE, NOTHING_SELECTED);
        return;
    }
    finish(std::move(selected));
}

void ItemProposalReviewWindow::reject_item() { finish({}); }

// The callback runs while the window is still open and closing follows. If the callback throws,
// the exception skips the close and the window stays.
void ItemProposalReviewWindow::finish(ProposalDecision decision) {
    // The callback may close this window through its handle; the window object stays until
    // the event loop deletes it.
    if (on_decision_) on_decision_(std::move(decision));
    close_without_decision();
}

void ItemProposalReviewWindow::close_without_decision() { close(); }

void ItemProposalReviewWindow::closeEvent(QCloseEvent* event) {
    // Set first, so that a redraw requested from here on returns at once. The pictures are freed
    // now because the object itself may outlast the close; item_ and the table stay readable.
    closed_ = true;
    image_.release();
    placed_ = {};
    labels_.clear();
    canvas_->set_picture({});
    QWidget::closeEvent(event);
}

void ItemProposalReviewWindow::place_outlines(const PreviewPlacement& placement) {
    placed_.placement = placement;
    placed_.image = scaled_preview_image(image_, placement.target);
    // Outlines and label origins are refilled in step, one of each per analysis. Without clearing,
    // entries of the old placement would stay in front and be drawn instead.
    placed_.outlines.clear();
    placed_.label_origins.clear();
    placed_.outlines.reserve(item_.analyses.size());
    placed_.label_origins.reserve(item_.analyses.size());
    for (const AnalyzedObjectProposal& analysis : item_.analyses) {
        // The detected outline itself, never a fitted primitive.
        placed_.outlines.push_back(preview_outline(analysis.points(), placement));
        const auto& box = analysis.bounding_box();
        placed_.label_origins.push_back(outline_painter_.label_origin(placement.map(box[0], box[1])));
    }
    if (labels_.empty()) {
        labels_.reserve(item_.analyses.size());
        for (std::size_t i = 0; i < item_.analyses.size(); ++i) {
            labels_.push_back(outline_painter_.number_label(i));
        }
    }
}

void ItemProposalReviewWindow::draw_preview() {
    if (closed_ || image_.empty()) return;
    const PreviewPlacement placement = place_preview(canvas_->size(), ITEM_REVIEW_CANVAS_BEFORE_LAYOUT, image_.size());
    // A selection change leaves the placement as it was, so it costs only the drawing below, not
    // another scaling.
    if (placed_.image.isNull() || !(placed_.placement == placement)) place_outlines(placement);

    std::vector<bool> selected(item_.analyses.size(), false);
    for (const auto& [first, last] : selected_runs()) {
        for (int row = std::max(first, 0); row <= last && row < static_cast<int>(selected.size()); ++row) {
            selected[static_cast<std::size_t>(row)] = true;
        }
    }
    QImage picture(placement.canvas, QImage::Format_RGB32);
    picture.fill(QColor(PREVIEW_BACKGROUND));
    QPainter painter(&picture);
    painter.drawImage(placement.offset, placed_.image);
    for (std::size_t i = 0; i < placed_.outlines.size(); ++i) {
        outline_painter_.draw(painter, i, placed_.outlines[i], selected[i], labels_[i],
                              placed_.label_origins[i]);
    }
    // The painter must let go of the picture before it is moved away; otherwise it would still be
    // active on the image until the function ends.
    painter.end();
    canvas_->set_picture(std::move(picture));
}

}  // namespace quorrin
