// Edit > History Viewer: the rows it lists and "Revert to Selected", whose later entries become
// redo steps; refused without an image and on a read-only document.
#include <string>
#include <vector>

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/history_viewer.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;

// Drives the viewer as a user would, through mouse drags, the Edit menu and the revert button,
// then checks the app's state. column() and select_rows() read app->history_tree, so open() has to
// come before them.
class HistoryViewer : public testing::WindowAppTest {
protected:
    // Entries 0 (the load) to 3: one rectangle more in each.
    void draw_three() {
        // The three squares lie side by side (x 10-30, 50-70, 90-110), so no drag starts on an
        // earlier rectangle.
        drag_rectangle(10, 10, 30, 30);
        drag_rectangle(50, 10, 70, 30);
        drag_rectangle(90, 10, 110, 30);
        ASSERT_EQ(app->history.entries().size(), 4u);
        // Drawing counts as a change, so the flag is cleared here; a test that later finds it set
        // knows the revert did it.
        app->set_unsaved_changes(false);
    }
    HistoryViewerWindow* open() {
        // Goes through the menu entry, so the entry must be enabled. The cast gives null when no
        // viewer came up.
        EXPECT_TRUE(choose(MenuId::Edit, menu_labels::HISTORY_VIEWER));
        return dynamic_cast<HistoryViewerWindow*>(app->history_window.data());
    }
    std::vector<std::string> column(int index) {
        std::vector<std::string> texts;
        QTreeWidget* tree = app->history_tree;
        for (int row = 0; row < tree->topLevelItemCount(); ++row)
            texts.push_back(tree->topLevelItem(row)->text(index).toStdString());
        return texts;
    }
    // The old selection is dropped first, so exactly the given rows end up selected. Each row must
    // exist, since topLevelItem() returns null outside the list.
    void select_rows(std::initializer_list<int> rows) {
        QTreeWidget* tree = app->history_tree;
        tree->clearSelection();
        for (int row : rows) tree->topLevelItem(row)->setSelected(true);
    }
    // A successful revert clears app->history_window, so callers check that afterwards instead of
    // using the pointer they passed in.
    void press_revert(HistoryViewerWindow* window) {
        QTest::mouseClick(window->revert_button(), Qt::LeftButton);
        QApplication::processEvents();
    }
};

TEST_F(HistoryViewer, ListsEveryEntryOnceInAModalWindowThatASecondOpenOnlyRaises) {
    draw_three();
    // An entry with an empty description and unchanged polygons becomes the fifth row, shown as
    // "N/A".
    app->history.log_action("", app->polygons());
    HistoryViewerWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "History Viewer");
    EXPECT_EQ(window->size(), QSize(600, 400));
    EXPECT_EQ(window->minimumSize(), QSize(500, 300));
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);

    QTreeWidget* tree = app->history_tree;
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree->headerItem()->text(0), "Index");
    EXPECT_EQ(tree->headerItem()->text(1), "Description");
    EXPECT_EQ(tree->headerItem()->text(2), "Timestamp");
    // At least the given widths; the spare width is shared.
    EXPECT_GE(tree->columnWidth(0), 50);
    // The minimums add up to 500 in a window 600 wide, so an exact comparison would fail once the
    // rest is shared out.
    EXPECT_GE(tree->columnWidth(1), 300);
    EXPECT_GE(tree->columnWidth(2), 150);
    EXPECT_EQ(tree->topLevelItem(0)->textAlignment(0), Qt::AlignCenter);
    EXPECT_EQ(tree->topLevelItem(0)->textAlignment(2), Qt::AlignCenter);

    EXPECT_THAT(column(0), ElementsAre("0", "1", "2", "3", "4"));
    EXPECT_THAT(column(1), ElementsAre("Loaded image", "Added rectangle", "Added rectangle",
                                       "Added rectangle", "N/A"));
    const auto& entries = app->history.entries();
    // Timestamps differ on every run, so they are compared with the journal and not with fixed
    // text.
    for (std::size_t row = 0; row < entries.size(); ++row) {
        EXPECT_EQ(column(2)[row], entries[row].timestamp);
    }

    // Choosing the entry again must leave the same window object and no second one.
    EXPECT_TRUE(choose(MenuId::Edit, menu_labels::HISTORY_VIEWER));
    EXPECT_EQ(app->history_window.data(), window);
    EXPECT_EQ(open_windows<HistoryViewerWindow>().size(), 1u);
}

TEST_F(HistoryViewer, RevertingToAnEarlierEntryMakesTheLaterOnesRedoSteps) {
    draw_three();
    HistoryViewerWindow* window = open();
    // Several rows selected: the first in list order counts, whatever the selection order.
    select_rows({2, 1});
    press_revert(window);

    EXPECT_TRUE(app->history_window.isNull());
    // Row 1 wins over row 2, and entry 1 holds one rectangle. Entries 0 and 1 stay in the journal,
    // while 2 and 3 move to the redo list.
    EXPECT_EQ(app->polygons().size(), 1u);
    EXPECT_TRUE(app->unsaved_changes());
    EXPECT_EQ(app->history.entries().size(), 2u);
    EXPECT_EQ(app->history.redo_entries().size(), 2u);

    // Redo follows the original order: entry 2 brings back two rectangles, entry 3 three, and a
    // third call finds nothing left and returns false.
    ASSERT_TRUE(app->redo_polygon());
    EXPECT_EQ(app->polygons().size(), 2u);
    ASSERT_TRUE(app->redo_polygon());
    EXPECT_EQ(app->polygons().size(), 3u);
    EXPECT_FALSE(app->redo_polygon());

    // Two undos take the journal from four entries back to two. The undone ones are not listed, so
    // the reopened viewer shows only rows 0 and 1.
    app->undo_last_polygon();
    app->undo_last_polygon();
    open();
    EXPECT_THAT(column(0), ElementsAre("0", "1"));
}

TEST_F(HistoryViewer, RevertingToTheNewestRowKeepsTheJournalAndMarksTheDocumentUnsaved) {
    draw_three();
    HistoryViewerWindow* window = open();
    // Row 3 is already the current state, so nothing moves to the redo list, yet the revert still
    // closes the viewer and sets the unsaved flag.
    select_rows({3});
    press_revert(window);
    EXPECT_TRUE(app->history_window.isNull());
    EXPECT_EQ(app->polygons().size(), 3u);
    EXPECT_TRUE(app->unsaved_changes());
    EXPECT_EQ(app->history.entries().size(), 4u);
    EXPECT_TRUE(app->history.redo_entries().empty());
}

TEST_F(HistoryViewer, WithoutASelectionTheViewerStaysOpenAndNothingChanges) {
    draw_three();
    HistoryViewerWindow* window = open();
    press_revert(window);
    EXPECT_EQ(app->history_window.data(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(app->history.entries().size(), 4u);
    EXPECT_EQ(app->polygons().size(), 3u);
    EXPECT_FALSE(app->unsaved_changes());
}

TEST_F(HistoryViewer, RefusedOnAReadOnlyDocumentAndWithoutAnImage) {
    draw_three();
    HistoryViewerWindow* window = open();
    // With a valid row selected, the refusal below can only come from the read-only state.
    select_rows({0});
    app->set_document_read_only(true);
    EXPECT_FALSE(app->revert_to_selected_history());
    EXPECT_EQ(app->history.entries().size(), 4u);
    EXPECT_EQ(app->polygons().size(), 3u);
    // The viewer must be gone first, or the null check after the next open attempt would see this
    // old window.
    window->close();
    QApplication::processEvents();

    // Called directly, past the menu, so the function's own refusal is tested.
    app->open_history_viewer();
    EXPECT_TRUE(app->history_window.isNull());
    // The menu entry follows the access mode.
    app->_apply_document_access_mode();
    EXPECT_FALSE(app->menu_registry().entry_enabled(MenuId::Edit, menu_labels::HISTORY_VIEWER));

    // Lifting read-only leaves the missing image after reset_state() as the reason for the
    // refusals that follow.
    app->set_document_read_only(false);
    app->reset_state();
    app->_apply_document_access_mode();
    app->open_history_viewer();
    EXPECT_TRUE(app->history_window.isNull());
    EXPECT_FALSE(app->revert_to_selected_history());
}

}  // namespace
}  // namespace quorrin
