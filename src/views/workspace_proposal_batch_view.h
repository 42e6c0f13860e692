// The "Workspace Auto-Annotation" window: the batch policy, the analysis of every workspace
// image in the background, the staged results table with per-item and bulk decisions, the
// per-class thresholds dialog and the apply. Every decision is saved as the workspace's review
// session, so reopening the window resumes it. One window at a time, not modal.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "annotation_core/assist/batch_policy.h"
#include "annotation_core/json/json_types.h"
#include "annotation_core/assist/review_sessions.h"
#include "annotation_core/assist/workspace_batch.h"
#include "ports/view_ports.h"
#include "views/app_view.h"
#include "ports/prompts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace quorrin {

class FreeTextSpinBox;
class ObjectProposalController;
class WorkspaceItemProposalReviewView;
class WorkspaceProposalBatchWindow;
class ClassThresholdsDialog;

class WorkspaceProposalBatchView : public AppView, public WorkspaceProposalBatchPort {
public:
    using AppView::AppView;
    ~WorkspaceProposalBatchView() override;

    // Raises the open window, or builds it, applies the active workflow profile and resumes a
    // saved review. Errors of the resume reach the caller with the window left open and empty.
    QWidget* show(ObjectProposalController& controller) override;
    WorkspaceProposalBatchWindow* window() const { return window_; }

    // Outlive the window, so thresholds set before Close apply to the next analysis.
    ClassThresholds class_thresholds;
    ItemClassOverrides item_class_overrides;

private:
    QPointer<WorkspaceProposalBatchWindow> window_;
};

class WorkspaceProposalBatchWindow : public QWidget {
public:
    WorkspaceProposalBatchWindow(WorkspaceProposalBatchView& view, ObjectProposalController& controller,
                                 QWidget* parent);
    ~WorkspaceProposalBatchWindow() override;

    // The active workflow profile's policy and class thresholds, when there is one.
    void apply_workflow_profile();
    // Stages a saved review, without saving; nothing when none is stored.
    void resume();

    void analyze_workspace();
    // Stages `batch`: decisions and overrides as given (none otherwise), class thresholds as
    // given, else the batch's; saves the session when `save`.
    void stage_batch(ProposalBatch batch, ItemDecisions decisions = {},
                     ItemClassOverrides overrides = {},
                     std::optional<ClassThresholds> thresholds = std::nullopt, bool save = false);
    // Records an item's decision in the table and, unless `save` is off, the session.
    void record_decision(const std::string& item_id, ProposalDecision decision, bool save = true);
    void review_selected();
    // The modal thresholds dialog, shown; it deletes itself when closed.
    ClassThresholdsDialog* open_class_thresholds();
    void accept_threshold_for_selected();
    void reject_selected();
    void assign_to_accepted();
    void discard_saved_review();
    void apply_accepted_reviews();
    void update_buttons();

    // Saves the thresholds `edited` (class index -> typed text) from the dialog `asking`:
    // false, with the error box over that dialog, when a value is refused.
    bool save_class_thresholds(const Json& edited, QWidget* asking = nullptr);
    // The dialog's first value for a class: its threshold, else the global field's text.
    QString threshold_text(long long class_index) const;

    const std::optional<ProposalBatch>& batch() const { return batch_; }
    const ItemDecisions& item_decisions() const { return item_decisions_; }
    WorkspaceItemProposalReviewView* item_review() const { return item_review_.get(); }
    QTreeWidget* table() const { return table_; }
    FreeTextSpinBox* minimum_area_field() const { return minimum_area_; }
    FreeTextSpinBox* sensitivity_field() const { return sensitivity_; }
    FreeTextSpinBox* maximum_field() const { return maximum_; }
    FreeTextSpinBox* confidence_field() const { return confidence_; }
    QCheckBox* convert_check() const { return convert_; }
    QCheckBox* inspection_check() const { return inspection_; }
    QComboBox* bulk_class_choice() const { return bulk_class_; }
    QLabel* status_label() const { return status_; }
    QPushButton* button(const QString& text) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_policy(QVBoxLayout* layout);
    void build_results(QVBoxLayout* layout);
    void set_status(const std::string& text);
    void show_error(const std::string& text);
    // "Accept confidence ≥" as a number; ValueError when it does not read as one.
    double global_threshold() const;
    // The same, or nothing after an error box when it does not read as one.
    std::optional<double> typed_threshold();
    const ProposalBatchItem* row_item(int row) const;
    std::vector<int> selected_rows() const;
    // Records `decide`'s decision for every selected item that analysed, then saves the session
    // once and shows `done`; nothing when no such item is selected.
    void decide_selected(const std::function<ProposalDecision(const ProposalBatchItem&)>& decide,
                         const std::string& done);
    void close_item_review();
    void drop_staged(bool discard_thresholds);
    void save_session();
    void refresh_eligible_column();
    // The golden template to inspect written items with, or null.
    Json inspection_template();

    WorkspaceProposalBatchView& view_;
    ObjectProposalController& controller_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::optional<ProposalBatch> batch_;
    ItemDecisions item_decisions_;
    std::unique_ptr<WorkspaceItemProposalReviewView> item_review_;
    Json workflow_inspection_profile_;  // null without one

    FreeTextSpinBox* minimum_area_ = nullptr;
    FreeTextSpinBox* sensitivity_ = nullptr;
    FreeTextSpinBox* maximum_ = nullptr;
    FreeTextSpinBox* confidence_ = nullptr;
    QCheckBox* convert_ = nullptr;
    QCheckBox* inspection_ = nullptr;
    QComboBox* bulk_class_ = nullptr;
    QTreeWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* thresholds_button_ = nullptr;
    QPushButton* assign_ = nullptr;
    QPushButton* review_ = nullptr;
    QPushButton* accept_threshold_ = nullptr;
    QPushButton* reject_ = nullptr;
    QPushButton* discard_ = nullptr;
    QPushButton* analyze_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* close_ = nullptr;
};

// "Confidence Thresholds by Class": one row per class, "Unassigned" first.
class ClassThresholdsDialog : public QDialog {
public:
    ClassThresholdsDialog(WorkspaceProposalBatchWindow& window, const Json& label_classes);

    // Row `row` (0: "Unassigned") of the dialog.
    FreeTextSpinBox* field(int row) const { return fields_.at(static_cast<std::size_t>(row)).second; }
    int row_count() const { return static_cast<int>(fields_.size()); }
    QPushButton* save_button() const { return save_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    void save();

    WorkspaceProposalBatchWindow& window_;
    std::vector<std::pair<long long, FreeTextSpinBox*>> fields_;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace quorrin
