/*
 * Shows recorded auto-annotation batches in one table and the selected batch's items in a second,
 * and lets the user restore items or delete backups through the controller. refresh() rereads the
 * batches into list_, fills the first table and selects its first row; that leads to
 * show_transaction(), which fills the item table, and then to update_buttons(). Rows carry no ids:
 * a row's position is its index in list_ or in the batch's items, so tables and data have to be
 * filled together and in the same order. A successful restore or deletion ends with another
 * refresh(), and its status text is written after that.
 */
#include "views/auto_annotation_change_view.h"

#include <string>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "controllers/object_proposal_controller.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* CHANGE_VIEW_TITLE = "Auto-Annotation Change Center";
constexpr const char* INTRODUCTION =
    "Inspect every committed Workspace Auto-Annotation batch. Restore selected pages or the entire "
    "batch only while their state files still match the recorded result; newer work is never "
    "overwritten. Current files receive safety backups before restoration.";
constexpr const char* RESTORE_TITLE = "Restore Auto-Annotation";
constexpr const char* RESTORE_QUESTION =
    "Restore the selected pre-Auto-Annotation state? Newer state changes are protected and will "
    "block restoration.";
constexpr const char* DELETE_TITLE = "Delete Restored Backups";
constexpr const char* DELETE_QUESTION =
    "Permanently delete backup files for this fully restored transaction? This cannot be undone.";

constexpr TableColumn TRANSACTION_COLUMNS[] = {
    {"Date", 190, true}, {"Status", 150}, {"Items", 70}, {"Added", 70}, {"Backups", 110}};
constexpr TableColumn ITEM_COLUMNS[] = {
    {"Image", 260, true}, {"Before", 80}, {"After", 80}, {"Added", 70}, {"Restore status", 150}};

constexpr int SMALLEST_ROWS = 4;


// A missing key and a value that is not an object both give a reference to one shared null, so
// lookups can be nested without checks in between. Otherwise the reference points into mapping,
// which must outlive it.
const Json& field(const Json& mapping, const char* key) {
    static const Json none;
    if (!mapping.is_object()) return none;
    auto found = mapping.find(key);
    return found == mapping.end() ? none : *found;
}

// Only null, which field() also returns for a missing key, gives the fallback. Zero, false and an
// empty string count as values and go to str_of().
std::string text_or(const Json& value, const char* fallback) {
    return value.is_null() ? std::string(fallback) : str_of(value);
}

// Anything but an array counts as an empty list, so callers can loop over the result or take its
// size without checking it first.
const Json& items_of(const Json& transaction) {
    static const Json none = Json::array();
    const Json& items = field(transaction, "items");
    return items.is_array() ? items : none;
}

// Constructing the item with the table as parent appends it and gives the table ownership.
// Appending in data order is what keeps row n equal to element n.
QTreeWidgetItem* add_row(QTreeWidget* table, const QStringList& cells) {
    auto* row = new QTreeWidgetItem(table, cells);
    centre_cells(row, static_cast<int>(cells.size()));
    return row;
}

}  // namespace

// The pointer has become null by itself if the window was already destroyed, and deleting null
// does nothing. A window still open goes away with its view.
AutoAnnotationChangeView::~AutoAnnotationChangeView() { delete window_.data(); }

// window_ is a QPointer, so it turns null when the window is destroyed and the next call builds a
// new one. The controller argument is used only for that new window; one already open keeps the
// controller it was built with.
QWidget* AutoAnnotationChangeView::show(ObjectProposalController& controller) {
    if (!window_) {
        window_ = new AutoAnnotationChangeWindow(app(), controller, app().root());
        window_->show();
    } else {
        bring_to_front(window_);
    }
    // Runs for a new window and for one merely brought forward, since the constructor leaves the
    // tables empty and an open window may show an outdated list.
    window_->refresh();
    return window_;
}

// Builds the widgets and connects them but reads no data; show() calls refresh() afterwards. The
// prompts are bound to this window.
AutoAnnotationChangeWindow::AutoAnnotationChangeWindow(OstrealApp& app, ObjectProposalController& controller,
                                                       QWidget* parent)
    : QWidget(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)), controller_(controller) {
    set_up_feature_window(this, "auto_annotation_change_window", CHANGE_VIEW_TITLE, {900, 620}, {780, 540});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    add_heading(this, layout, CHANGE_VIEW_TITLE, INTRODUCTION, 850);

    auto* transaction_frame = new QGroupBox("Transactions", this);
    auto* transaction_layout = new QVBoxLayout(transaction_frame);
    // Single selection is what lets selected_transaction() take the first selected row as the
    // whole answer.
    FeatureTable* transactions = make_table(transaction_frame, "change_transactions", TRANSACTION_COLUMNS,
                                            QAbstractItemView::SingleSelection);
    // The member has the plain QTreeWidget type, so the local FeatureTable pointer is kept for the
    // set_rows() call below.
    transactions_ = transactions;
    // Eight and seven rows at the opening size; as minimums those would push the tables out of
    // their frames in the smallest window.
    transactions->set_rows(8, SMALLEST_ROWS);
    transaction_layout->addWidget(transactions_);
    // Both frames get stretch 1, so they share the extra height of a larger window equally.
    layout->addWidget(transaction_frame, 1);

    auto* item_frame = new QGroupBox("Affected workspace items", this);
    auto* item_layout = new QVBoxLayout(item_frame);
    // Several rows may be selected here, because restore(false) collects one id from each selected
    // row.
    FeatureTable* items = make_table(item_frame, "change_items", ITEM_COLUMNS, QAbstractItemView::ExtendedSelection);
    items_ = items;
    items->set_rows(7, SMALLEST_ROWS);
    item_layout->addWidget(items_);
    layout->addWidget(item_frame, 1);

    status_ = new QLabel("No transaction selected.", this);
    status_->setObjectName("change_status");
    status_->setWordWrap(true);
    layout->addWidget(status_);

    add_rule(this, layout);
    auto* buttons = new QHBoxLayout;
    refresh_ = new QPushButton("Refresh", this);
    delete_ = new QPushButton("Delete Restored Backups", this);
    close_ = new QPushButton("Close", this);
    restore_batch_ = new QPushButton("Restore Entire Batch", this);
    restore_selected_ = new QPushButton("Restore Selected Items", this);
    // These three depend on what is selected, so they start disabled until update_buttons() finds
    // something they can act on.
    for (QPushButton* button : {delete_, restore_batch_, restore_selected_}) button->setEnabled(false);
    buttons->addWidget(refresh_);
    buttons->addWidget(delete_);
    buttons->addWidget(close_);
    buttons->addStretch(1);
    buttons->addWidget(restore_batch_);
    buttons->addWidget(restore_selected_);
    layout->addLayout(buttons);

    connect(refresh_, &QPushButton::clicked, this, guarded([this] { refresh(); }));
    connect(delete_, &QPushButton::clicked, this, guarded([this] { delete_backups(); }));
    connect(close_, &QPushButton::clicked, this, guarded([this] { close(); }));
    connect(restore_batch_, &QPushButton::clicked, this, guarded([this] { restore_entire_batch(); }));
    connect(restore_selected_, &QPushButton::clicked, this, guarded([this] { restore_selected(); }));
    // A new batch selection refills the item table, while a new item selection only changes which
    // buttons are enabled. Connecting last means no slot can run before the widgets it uses exist.
    connect(transactions_, &QTreeWidget::itemSelectionChanged, this, guarded([this] { show_transaction(); }));
    connect(items_, &QTreeWidget::itemSelectionChanged, this, guarded([this] { update_buttons(); }));
}

// Translates the selected row into an element of list_. The result is null without a selection or
// when the row has no matching element. The pointer refers into list_, so it must not be used
// after refresh() has replaced the list.
const Json* AutoAnnotationChangeWindow::selected_transaction() const {
    const QList<QTreeWidgetItem*> rows = transactions_->selectedItems();
    if (rows.isEmpty()) return nullptr;
    const int position = transactions_->indexOfTopLevelItem(rows.front());
    if (position < 0 || position >= static_cast<int>(list_.size())) return nullptr;
    return &list_[static_cast<std::size_t>(position)];
}

void AutoAnnotationChangeWindow::refresh() {
    // Emptied before the read, so that after a ValueError the code below shows the empty state
    // instead of batches from an earlier read.
    list_.clear();
    try {
        list_ = controller_.list_auto_annotation_changes();
    } catch (const ValueError& error) {
        (*prompts_).show_error("Change Center", error.what());
    }
    {
        // Clearing and refilling can change the selection, and without the blocker
        // show_transaction() could run while rows and list_ do not yet match.
        const QSignalBlocker quiet(transactions_);
        transactions_->clear();
        for (const Json& transaction : list_) {
            add_row(transactions_,
                    {qt_text(text_or(field(transaction, "created_at"), "\u2014")),
                     qt_text(text_or(field(transaction, "status"), "applied")),
                     QString::number(items_of(transaction).size()),
                     qt_text(text_or(field(transaction, "added_count"), "0")),
                     field(transaction, "backups_deleted") == true ? "Deleted" : "Available"});
        }
    }
    if (!list_.empty()) {
        // The blocker is gone by now, so this selection may already run show_transaction() through
        // its signal. The direct call after it fills the item table even if no change was
        // signalled.
        transactions_->setCurrentItem(transactions_->topLevelItem(0));
        show_transaction();
        return;
    }
    {
        const QSignalBlocker quiet(items_);
        items_->clear();
    }
    status_->setText("No Auto-Annotation transactions are recorded in this workspace.");
    // With no rows left there is no selected transaction, so this disables both restore buttons
    // and the delete button.
    update_buttons();
}

// Rebuilds the item table for the selected batch. Without a selection the table is emptied and the
// status text stays as it was.
void AutoAnnotationChangeWindow::show_transaction() {
    const Json* transaction = selected_transaction();
    {
        const QSignalBlocker quiet(items_);
        items_->clear();
        if (transaction != nullptr) {
            for (const Json& item : items_of(*transaction)) {
                // One row is added for each item with none skipped, even for items lacking fields,
                // because update_buttons() and restore() find an item by its row position.
                add_row(items_, {qt_text(text_or(field(item, "name"), "image")),
                                 qt_text(text_or(field(field(item, "before_metadata"), "object_count"), "0")),
                                 qt_text(text_or(field(item, "after_object_count"), "0")),
                                 qt_text(text_or(field(item, "added_count"), "0")),
                                 truthy(field(item, "rolled_back")) ? "Restored" : "Available"});
            }
        }
    }
    if (transaction != nullptr) {
        status_->setText(qt_text("Transaction " + str_of(field(*transaction, "id")) + ": " +
                              text_or(field(*transaction, "status"), "applied")));
    }
    // Called directly because the item table's selection signal was blocked while it was refilled.
    update_buttons();
}

// Derives the three button states from list_ and the current selection. With three items of which
// the first is restored, selecting only row 0 enables the batch button but not the selected one;
// adding row 1 to the selection enables both.
void AutoAnnotationChangeWindow::update_buttons() {
    const Json* transaction = selected_transaction();
    bool any_unrestored = false;
    bool selected_unrestored = false;
    if (transaction != nullptr) {
        const Json& items = items_of(*transaction);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Restored items count for neither button, so a batch with all its items restored
            // leaves both disabled.
            if (truthy(field(items[i], "rolled_back"))) continue;
            any_unrestored = true;
            QTreeWidgetItem* row = items_->topLevelItem(static_cast<int>(i));
            if (row != nullptr && row->isSelected()) selected_unrestored = true;
        }
    }
    restore_batch_->setEnabled(any_unrestored);
    restore_selected_->setEnabled(selected_unrestored);
    // Deletion needs the status to be exactly rolled_back, so a batch with any other status keeps
    // its backups, and it is not offered again once they are marked deleted.
    delete_->setEnabled(transaction != nullptr && field(*transaction, "status") == "rolled_back" &&
                        field(*transaction, "backups_deleted") != true);
}

void AutoAnnotationChangeWindow::restore_selected() { restore(false); }

void AutoAnnotationChangeWindow::restore_entire_batch() { restore(true); }

void AutoAnnotationChangeWindow::restore(bool entire_batch) {
    const Json* transaction = selected_transaction();
    if (transaction == nullptr) return;
    // Left unset, this stands for the whole batch. It is not the same as an empty list, which
    // would name no items, so emplace() runs only for a restore of selected rows.
    std::optional<std::vector<std::string>> ids;
    if (!entire_batch) {
        ids.emplace();
        const Json& items = items_of(*transaction);
        for (QTreeWidgetItem* row : items_->selectedItems()) {
            const int position = items_->indexOfTopLevelItem(row);
            if (position >= 0 && position < static_cast<int>(items.size())) {
                ids->push_back(str_of(field(items[static_cast<std::size_t>(position)], "item_id")));
            }
        }
    }
    if (!(*prompts_).ask_yes_no(RESTORE_TITLE, RESTORE_QUESTION)) return;
    RollbackResult result;
    // On these three error types the message is shown and the function returns without a refresh,
    // so the rows and the selection stay as they were. Other exceptions leave the function.
    try {
        result = controller_.rollback_auto_annotation_change(str_of(field(*transaction, "id")), ids);
    } catch (const OsError& error) {
        (*prompts_).show_error(RESTORE_TITLE, error.what());
        return;
    } catch (const TypeError& error) {
        (*prompts_).show_error(RESTORE_TITLE, error.what());
        return;
    } catch (const ValueError& error) {
        (*prompts_).show_error(RESTORE_TITLE, error.what());
        return;
    }
    // The refresh has to come before the status text, because show_transaction() writes to the
    // same label and would replace the result message.
    refresh();
    status_->setText(qt_text("Restored " + std::to_string(result.restored_items) + " workspace item(s)."));
}

void AutoAnnotationChangeWindow::delete_backups() {
    const Json* transaction = selected_transaction();
    if (transaction == nullptr) return;
    // Copied out of list_ before the question is asked, so the deletion below does not depend on
    // the list staying unchanged while the prompt is open.
    const std::string id = str_of(field(*transaction, "id"));
    if (!(*prompts_).ask_yes_no(DELETE_TITLE, DELETE_QUESTION)) return;
    long long deleted = 0;
    try {
        deleted = controller_.delete_auto_annotation_backups(id);
    } catch (const OsError& error) {
        (*prompts_).show_error("Delete Backups", error.what());
        return;
    } catch (const ValueError& error) {
        (*prompts_).show_error("Delete Backups", error.what());
        return;
    }
    // Rereads the list so the row and the delete button reflect the deletion, and only then writes
    // the count, which the refresh would otherwise overwrite.
    refresh();
    status_->setText(qt_text("Deleted " + std::to_string(deleted) + " backup file(s)."));
}

}  // namespace quorrin
