// The "Auto-Annotation Change Center" window driven through its widgets over a generated
// workspace with applied transactions: its texts and tables, the button states, the restore
// and deletion confirmations and their error boxes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QPointer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_files.h"
#include "qt_support/layout_check.h"
#include "qt_support/auto_annotation_workspace.h"
#include "views/auto_annotation_change_view.h"
#include "views/object_proposal_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Checks the window that lists applied auto-annotation transactions and restores or deletes their
// backups. The fixture builds a workspace, apply_all() commits a transaction to it and open()
// shows the window through the controller; row_texts(), headings() and enabled() then turn tables
// and buttons into plain lists to compare. The workspace and its transactions have to exist before
// open() for the window to list them. Each confirmation takes a scripted answer, queued before the
// click that asks. Files on disk are checked beside the texts, since a restore or deletion has to
// change both.
QStringList row_texts(QTreeWidget* table, int row) {
    QStringList cells;
    QTreeWidgetItem* item = table->topLevelItem(row);
    // topLevelItem() gives null for a row that isn't there. The loop then never starts, and the
    // caller compares against an empty list instead of reading through a null pointer.
    for (int c = 0; item != nullptr && c < table->columnCount(); ++c) cells << item->text(c);
    return cells;
}

// Each heading with its width, or "stretch" for the column that takes the spare width.
QStringList headings(QTreeWidget* table) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) {
        // A stretched column's width depends on the window's size, so only its mode is compared. A
        // fixed column gives its number, as in "Status 150".
        const bool stretch = table->header()->sectionResizeMode(c) == QHeaderView::Stretch;
        cells << table->headerItem()->text(c) + " " +
                     (stretch ? QString("stretch") : QString::number(table->columnWidth(c)));
    }
    return cells;
}

// The workspace, the controller and the scripted prompts all come from the AutoAnnotationWorkspace
// base. A test that skips make_workspace() therefore runs with no workspace open.
class ChangeCenterWindow : public ::testing::Test, protected testing::AutoAnnotationWorkspace {
protected:
    // Opening for the first time and opening again take this same path. The cast is to a
    // reference, so a view of another kind throws std::bad_cast here; the window itself may still
    // be null, which the tests check.
    AutoAnnotationChangeWindow* open() {
        controller.show_change_center();
        return dynamic_cast<AutoAnnotationChangeView&>(*controller.change_view()).window();
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Gives the texts of the enabled buttons in the fixed order of this list, and expectations
    // have to follow that order. Comparing the whole list also catches a button that is enabled
    // when it should not be.
    std::vector<std::string> enabled(AutoAnnotationChangeWindow* window) {
        std::vector<std::string> names;
        for (QPushButton* button : {window->refresh_button(), window->delete_button(), window->close_button(),
                                    window->restore_batch_button(), window->restore_selected_button()}) {
            if (button->isEnabled()) names.push_back(button->text().toStdString());
        }
        return names;
    }
    // Needs at least one earlier prompt, as back() on an empty list is undefined.
    const testing::PromptCall& last_prompt() { return t.prompts.calls().back(); }
};

TEST_F(ChangeCenterWindow, ShowsTheTransactionsNewestFirstWithTheirItems) {
    make_workspace();
    // The first transaction covers one item and the second covers two, so row counts alone tell
    // which of them is shown. The order of the two calls is what "newest first" is tested against.
    const std::string first = apply_all({0});
    const std::string second = apply_all({1, 2});
    AutoAnnotationChangeWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Auto-Annotation Change Center");
    testing::expect_opens_at_least(*window, QSize(900, 620));
    // expandedTo() takes the larger value in each direction, so the equality holds only for a
    // minimum of at least 780 by 540. For example, 800 by 560 stays as it is, while 700 by 560
    // becomes 780 by 560 and fails.
    EXPECT_EQ(window->minimumSize().expandedTo(QSize(780, 540)), window->minimumSize());
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 3);
    // The indices rely on the order in which findChildren() returns the labels, so a label placed
    // ahead of the heading would shift them.
    EXPECT_EQ(labels[0]->text(), "Auto-Annotation Change Center");
    EXPECT_EQ(labels[0]->font().family(), "Segoe UI Semibold");
    EXPECT_EQ(labels[0]->font().pointSize(), 15);
    EXPECT_TRUE(labels[1]->text().startsWith("Inspect every committed Workspace Auto-Annotation batch."));
    QStringList frames;
    for (QGroupBox* frame : window->findChildren<QGroupBox*>()) frames << frame->title();
    EXPECT_EQ(frames, QStringList({"Transactions", "Affected workspace items"}));
    EXPECT_EQ(headings(window->transaction_table()),
              QStringList({"Date stretch", "Status 150", "Items 70", "Added 70", "Backups 110"}));
    EXPECT_EQ(headings(window->item_table()),
              QStringList({"Image stretch", "Before 80", "After 80", "Added 70", "Restore status 150"}));
    EXPECT_EQ(window->transaction_table()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(window->item_table()->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Newest first, the newest selected and shown.
    ASSERT_EQ(window->transaction_table()->topLevelItemCount(), 2);
    EXPECT_EQ(window->transactions()[0]["id"], second);
    EXPECT_EQ(window->transactions()[1]["id"], first);
    const Json newest = window->transactions()[0];
    // Two items gained three shapes between them. The first went from 2 to 4, which is two of the
    // three, leaving one for the item that had no count before.
    EXPECT_EQ(row_texts(window->transaction_table(), 0),
              QStringList({QString::fromStdString(newest["created_at"]), "applied", "2", "3", "Available"}));
    EXPECT_TRUE(window->transaction_table()->topLevelItem(0)->isSelected());
    EXPECT_EQ(window->status_label()->text().toStdString(), "Transaction " + second + ": applied");
    ASSERT_EQ(window->item_table()->topLevelItemCount(), 2);
    EXPECT_EQ(row_texts(window->item_table(), 0),
              QStringList({QString::fromStdString(newest["items"][0]["name"]), "2", "4", "2", "Available"}));
    EXPECT_EQ(row_texts(window->item_table(), 1)[1], "0") << "no count before: 0";
    // Restore Selected is off because no item row is selected yet, and deletion is off because the
    // transaction has not been restored.
    EXPECT_EQ(enabled(window), (std::vector<std::string>{"Refresh", "Close", "Restore Entire Batch"}));

    // Another row shows its transaction; selecting an item row enables its restore.
    window->transaction_table()->setCurrentItem(window->transaction_table()->topLevelItem(1));
    EXPECT_EQ(window->status_label()->text().toStdString(), "Transaction " + first + ": applied");
    ASSERT_EQ(window->item_table()->topLevelItemCount(), 1);
    window->item_table()->topLevelItem(0)->setSelected(true);
    EXPECT_EQ(enabled(window),
              (std::vector<std::string>{"Refresh", "Close", "Restore Entire Batch", "Restore Selected Items"}));

    // Opening again raises the same window, refreshed onto the newest.
    EXPECT_EQ(open(), window);
    EXPECT_TRUE(window->transaction_table()->topLevelItem(0)->isSelected());
    // Close destroys it.
    const QPointer<AutoAnnotationChangeWindow> guard(window);
    // The guard clears itself once the window is destroyed. The deferred deletion is delivered by
    // hand on the next line, because no event loop is running here to carry it out.
    click(window->close_button());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ChangeCenterWindow, RestoresAndDeletesThroughItsConfirmations) {
    make_workspace();
    const std::string id = apply_all();
    AutoAnnotationChangeWindow* window = open();

    // "No" changes nothing.
    window->item_table()->topLevelItem(1)->setSelected(true);
    // The answer is queued first, as the confirmation is asked during the click. Without any
    // .pre-rollback- file on disk, the refusal is known to have stopped the restore before that
    // step.
    t.prompts.script(false);
    click(window->restore_selected_button());
    EXPECT_EQ(last_prompt().title, "Restore Auto-Annotation");
    EXPECT_EQ(last_prompt().text,
              "Restore the selected pre-Auto-Annotation state? Newer state changes are protected and will "
              "block restoration.");
    EXPECT_TRUE(files_with(".pre-rollback-").empty());

    // The row is still selected after the "No", so the same click can simply be repeated.
    t.prompts.script(true);
    click(window->restore_selected_button());
    EXPECT_EQ(window->status_label()->text(), "Restored 1 workspace item(s).");
    // One of the three items is back, so the transaction is only partly rolled back and the other
    // items keep their own status.
    EXPECT_EQ(row_texts(window->transaction_table(), 0)[1], "partially_rolled_back");
    EXPECT_EQ(row_texts(window->item_table(), 1)[4], "Restored");
    EXPECT_EQ(row_texts(window->item_table(), 0)[4], "Available");
    window->item_table()->topLevelItem(1)->setSelected(true);
    EXPECT_FALSE(window->restore_selected_button()->isEnabled()) << "a restored row restores nothing";

    // An edit made after the apply blocks the batch, shown in a box; undone, the batch goes.
    const std::string applied = testing::read_bytes(state_path(2));
    // Renaming one shape leaves the number of shapes unchanged, so the block that follows has to
    // come from comparing content and not counts. The raw bytes were read beforehand because the
    // file is later put back exactly, without being written anew from parsed JSON.
    Json state = read_json(state_path(2));
    state["polygons"][0]["name"] = "Renamed";
    write_workspace_json(state_path(2), state);
    t.prompts.script(true);
    click(window->restore_batch_button());
    // The confirmation was answered with yes, so the last prompt is now the error raised by the
    // restore itself.
    EXPECT_EQ(last_prompt().kind, "error");
    EXPECT_EQ(last_prompt().title, "Restore Auto-Annotation");
    EXPECT_EQ(last_prompt().text,
              window->transactions()[0]["items"][2]["name"].get<std::string>() +
                  " changed after auto-annotation; restore is blocked to protect newer work.");
    // Only the third item was edited, yet the first was not restored either: one changed item
    // holds back the whole batch, so it is never left half restored.
    EXPECT_EQ(row_texts(window->item_table(), 0)[4], "Available");
    atomic_write_bytes(state_path(2), applied);
    t.prompts.script(true);
    click(window->restore_batch_button());
    // Two and not three, because one item was already restored on its own above.
    EXPECT_EQ(window->status_label()->text(), "Restored 2 workspace item(s).");
    EXPECT_EQ(row_texts(window->transaction_table(), 0)[1], "rolled_back");
    EXPECT_EQ(enabled(window), (std::vector<std::string>{"Refresh", "Delete Restored Backups", "Close"}));

    // The deletion asks; a failing file shows its error and leaves the transaction unmarked.
    int calls = 0;
    // Only "delete" steps are counted, since the && leaves the counter alone for any other step.
    // The throw comes at the second one, so the failure falls in the middle of the deletion and
    // not at its start.
    set_auto_annotation_fault_for_testing([&](std::string_view step, const fs::path& path) {
        if (step == "delete" && ++calls == 2) throw OsError(path.string(), "injected failure");
    });
    t.prompts.script(true);
    click(window->delete_button());
    // Cleared straight after the click: the hook would otherwise fire in later deletions, and it
    // holds a reference to the local counter, which ends with this test.
    set_auto_annotation_fault_for_testing({});
    // The failed deletion made two prompts, the question and then the error, so the question is
    // the last but one.
    EXPECT_EQ(t.prompts.calls()[t.prompts.calls().size() - 2].text,
              "Permanently delete backup files for this fully restored transaction? This cannot be undone.");
    EXPECT_EQ(last_prompt().title, "Delete Backups");
    EXPECT_EQ(last_prompt().text.find("injected failure"), 0u);
    EXPECT_EQ(row_texts(window->transaction_table(), 0)[4], "Available");
    // The failed attempt left the transaction unmarked, so the button still works and the same
    // click serves as the retry.
    t.prompts.script(true);
    click(window->delete_button());
    EXPECT_EQ(last_prompt().title, "Delete Restored Backups");
    EXPECT_EQ(window->status_label()->text(), "Deleted 2 backup file(s).");
    EXPECT_EQ(row_texts(window->transaction_table(), 0)[4], "Deleted");
    EXPECT_EQ(enabled(window), (std::vector<std::string>{"Refresh", "Close"}));
    EXPECT_TRUE(files_with(".pre-auto-").empty());
    // An answer left over would mean that one of the confirmations was never asked.
    EXPECT_EQ(t.prompts.unanswered(), 0u);
}

TEST_F(ChangeCenterWindow, WithoutAWorkspaceItSaysSoAndOffersNothing) {
    // The window opens even without a workspace. The error box needs no answer, so nothing is
    // scripted.
    AutoAnnotationChangeWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(last_prompt().kind, "error");
    EXPECT_EQ(last_prompt().title, "Change Center");
    EXPECT_EQ(last_prompt().text, "Open a workspace to view auto-annotation changes.");
    EXPECT_EQ(window->status_label()->text(), "No Auto-Annotation transactions are recorded in this workspace.");
    EXPECT_EQ(window->transaction_table()->topLevelItemCount(), 0);
    EXPECT_EQ(enabled(window), (std::vector<std::string>{"Refresh", "Close"}));

    // This controller gets a proposal view but no change view, so asking for the window has to
    // throw instead of using a view that isn't there.
    ObjectProposalController without_window(app, std::make_unique<ObjectProposalView>(app));
    try {
        without_window.show_change_center();
        ADD_FAILURE() << "opened without a view";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Auto-annotation Change Center is unavailable.");
    }
}

}  // namespace
}  // namespace quorrin
