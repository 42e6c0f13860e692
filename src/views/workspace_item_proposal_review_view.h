// The "Review Auto-Annotation — <name>" window: one analysed workspace item's proposals on its
// own image, numbered, and in a table whose selection is the decision handed back to the
// workspace auto-annotation window. It writes nothing itself.
#pragma once

#include <memory>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QPolygonF>
#include <QWidget>
#include <opencv2/core/mat.hpp>

#include "annotation_core/assist/workspace_batch.h"
#include "annotation_core/json/json_types.h"
#include "views/proposal_preview.h"

class QPushButton;
class QTreeWidget;

namespace quorrin {

class Prompts;

// A decision: the accepted proposal positions (from 0); the empty set rejects the item.
using ProposalDecision = std::set<int>;
using ProposalDecisionCallback = std::function<void(ProposalDecision)>;

class ItemProposalReviewWindow;

// The caller's handle on one review window. Building it opens the window; the window goes
// with its parent (the batch window) at the latest.
class WorkspaceItemProposalReviewView {
public:
    // `label_classes` are the batch's prepared classes; `decision` is the item's current one
    // (none while undecided); `on_decision` receives an accept or reject, never a close.
    WorkspaceItemProposalReviewView(Prompts& prompts, QWidget* parent, ProposalBatchItem item,
                                    Json label_classes, double threshold_percent,
                                    std::optional<ProposalDecision> decision,
                                    ProposalDecisionCallback on_decision);
    // Closes a window that is still open, without a decision.
    ~WorkspaceItemProposalReviewView();
    WorkspaceItemProposalReviewView(const WorkspaceItemProposalReviewView&) = delete;
    WorkspaceItemProposalReviewView& operator=(const WorkspaceItemProposalReviewView&) = delete;

    // The open window; null once it was closed by any road.
    ItemProposalReviewWindow* window() const;
    // Closes the window without a decision (nothing when it is closed already).
    void close();

private:
    QPointer<ItemProposalReviewWindow> window_;
};

class ItemProposalReviewWindow : public QWidget {
public:
    ItemProposalReviewWindow(Prompts& prompts, QWidget* parent, ProposalBatchItem item,
                             Json label_classes, double threshold_percent,
                             const std::optional<ProposalDecision>& decision,
                             ProposalDecisionCallback on_decision);

    // "Accept Selected for Batch": a warning and the window stays when nothing is selected.
    void accept_selected();
    // "Reject This Item": the empty decision.
    void reject_item();
    // "Close Without Decision".
    void close_without_decision();

    bool closed() const { return closed_; }
    const ProposalBatchItem& item() const { return item_; }
    // Selected table positions, ascending.
    ProposalDecision selected_positions() const;
    // The composed preview (canvas size) as last drawn; null when the image could not be read.
    const QImage& preview() const;
    QTreeWidget* table() const { return table_; }
    QPushButton* accept_button() const { return accept_; }
    QPushButton* reject_button() const { return reject_; }
    QPushButton* close_button() const { return close_button_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // One row per analysed proposal, in the batch's order.
    void fill_table();
    // Selected rows as (first, last) runs, ascending.
    std::vector<std::pair<int, int>> selected_runs() const;
    void select_initially(const std::optional<ProposalDecision>& decision, double threshold_percent);
    void finish(ProposalDecision decision);
    // Redraws the outlines over the kept scaled image; the image is scaled again only when
    // the canvas size changes.
    void draw_preview();
    void place_outlines(const PreviewPlacement& placement);

    std::unique_ptr<Prompts> prompts_;  // over this window
    ProposalBatchItem item_;
    Json label_classes_;
    ProposalDecisionCallback on_decision_;
    bool closed_ = false;

    // The decoded image (RGB), read once per window; empty when it could not be read.
    cv::Mat image_;
    // The scaled image, the outlines and where the numbers go at the current placement.
    struct Placed {
        PreviewPlacement placement;
        QImage image;
        std::vector<QPolygonF> outlines;
        std::vector<QPoint> label_origins;
    } placed_;
    ProposalOutlinePainter outline_painter_;
    // The numbers' pictures, the same at any placement.
    std::vector<QImage> labels_;

    ProposalPreviewCanvas* canvas_ = nullptr;
    QTreeWidget* table_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* reject_ = nullptr;
    QPushButton* accept_ = nullptr;
};

}  // namespace quorrin
