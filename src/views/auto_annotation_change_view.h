// The "Auto-Annotation Change Center" window: the workspace's recorded auto-annotation
// transactions (newest first) above the items the selected one changed, with restore of chosen
// items or the whole batch and deletion of the backups once it is fully restored. One window
// at a time, not modal; it is destroyed when closed.
#pragma once

#include <memory>

#include <vector>

#include <QPointer>
#include <QWidget>

#include "annotation_core/json/json_types.h"
#include "ports/view_ports.h"
#include "views/app_view.h"
#include "ports/prompts.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace quorrin {

class AutoAnnotationChangeWindow;

class AutoAnnotationChangeView : public AppView, public AutoAnnotationChangePort {
public:
    using AppView::AppView;
    ~AutoAnnotationChangeView() override;

    QWidget* show(ObjectProposalController& controller) override;
    AutoAnnotationChangeWindow* window() const { return window_; }

private:
    QPointer<AutoAnnotationChangeWindow> window_;
};

class AutoAnnotationChangeWindow : public QWidget {
public:
    AutoAnnotationChangeWindow(OstrealApp& app, ObjectProposalController& controller, QWidget* parent);

    // Rereads the journal and selects the newest transaction.
    void refresh();
    // Ask, then restore the selected item rows, or every unrestored item of the transaction.
    void restore_selected();
    void restore_entire_batch();
    void delete_backups();

    QTreeWidget* transaction_table() const { return transactions_; }
    QTreeWidget* item_table() const { return items_; }
    QLabel* status_label() const { return status_; }
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* close_button() const { return close_; }
    QPushButton* restore_batch_button() const { return restore_batch_; }
    QPushButton* restore_selected_button() const { return restore_selected_; }
    // As last read, newest first; transaction rows are positions in it.
    const std::vector<Json>& transactions() const { return list_; }

private:
    const Json* selected_transaction() const;
    void show_transaction();
    void update_buttons();
    void restore(bool entire_batch);

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    ObjectProposalController& controller_;
    std::vector<Json> list_;

    QTreeWidget* transactions_ = nullptr;
    QTreeWidget* items_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* restore_batch_ = nullptr;
    QPushButton* restore_selected_ = nullptr;
};

}  // namespace quorrin
