// The workspace manager window in a real main window: geometry, filters, the editor with the
// approval gate, moving, missing rows, thumbnails; and the whole road of a workspace through
// the menus, keys and the manager, end to end.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/workspace_manager_window.h"
#include "views/workspace_views.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Runs the workspace manager inside a complete main window, with workspaces created from small
// generated pictures in a temporary folder. The helpers work through the manager's own table and
// buttons, and each use of manager() asks the controller to show the window again. Results are
// checked in the widgets, in the service's live data and, where saving matters, in the manifest
// file. Scripted prompts answer dialogs in the order they were queued, so answers are queued
// before the click that needs them. The final test carries one workspace from creation through
// drawing, approval and closing to a second opening.
class WorkspaceWindowTest : public testing::WindowAppTest {
protected:
    WorkspaceWindowTest() {
        std::string pattern = (fs::temp_directory_path() / "workspace-window-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so it needs a writable string with its own
        // buffer, not a temporary.
        folder = ::mkdtemp(pattern.data());
    }
    // The manager is closed and its pending events handled before the folder goes, so the window
    // doesn't outlive the pictures it lists.
    ~WorkspaceWindowTest() override {
        app->_close_workspace_manager_window();
        QApplication::processEvents();
        fs::remove_all(folder);
    }
    std::vector<fs::path> images(int count, int width = 80, int height = 60) {
        std::vector<fs::path> paths;
        for (int i = 0; i < count; ++i) {
            // Blue rises by 20 with each index, so the pictures differ in content as well as in
            // name. cv::Mat takes the height first.
            cv::Mat bgr(height, width, CV_8UC3, cv::Scalar(20 * i, 120, 200));
            const fs::path path = folder / "sources" / fmt::format("leaf{}.png", i);
            // imwrite doesn't create missing folders.
            fs::create_directories(path.parent_path());
            cv::imwrite(path.string(), bgr);
            paths.push_back(path);
        }
        return paths;
    }
    WorkspaceManagerWindow& manager() {
        app->_ensure_controllers().workspace.show_manager();
        auto* window = dynamic_cast<WorkspaceManagerWindow*>(app->workspace_manager_window.data());
        // An ASSERT can't be used in a function that returns a value, so a missing window is
        // reported here and the test isn't stopped.
        EXPECT_NE(window, nullptr);
        return *window;
    }
    // Returns the service's own data and not a copy, so a test can also change an item through it.
    Json& items() { return app->_ensure_workspace_service().items(); }
    // The numbers are table rows, which match item positions only while no filter hides anything.
    void select_rows(std::initializer_list<int> rows) {
        QTreeWidget& tree = *manager()._workspace_tree;
        tree.clearSelection();
        for (int row : rows) tree.topLevelItem(row)->setSelected(true);
    }
    void click(const std::string& label) {
        QPushButton* button = manager().button(label);
        ASSERT_NE(button, nullptr) << label;
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    // A key press where the main window's key router takes it: its focused widget, else the
    // window itself (the manager may hold the focus).
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = focus && focus->window() == app->root() ? focus : app->root();
        QTest::keyClick(target, key, modifiers);
        QApplication::processEvents();
    }
    fs::path folder;
};

TEST(WorkspaceManagerGeometry, FitsTheScreen) {
    struct Case {
        int w, h;
        WorkspaceManagerGeometry expected;
    };
    // The last two expected numbers are half of the room left over: (1920 - 1180) / 2 = 370 and
    // (1080 - 760) / 2 = 160. On smaller screens the size gives way first: 768 - 100 = 668 and 800
    // - 48 = 752. A 100 by 100 screen still gets 640 by 460, and the offsets stop at 0 and 10
    // instead of turning negative.
    for (const Case& c : {Case{1920, 1080, {1180, 760, 820, 500, 370, 160}},
                          Case{1366, 768, {1180, 668, 820, 500, 93, 50}},
                          Case{800, 600, {752, 500, 752, 500, 24, 50}},
                          Case{100, 100, {640, 460, 640, 460, 0, 10}}}) {
        EXPECT_EQ(WorkspaceViews::_workspace_manager_geometry(c.w, c.h), c.expected) << c.w;
    }
}

TEST_F(WorkspaceWindowTest, WithoutAWorkspaceItSaysSo) {
    // Calls the controller directly, because manager() expects a window and would dereference null
    // here.
    app->_ensure_controllers().workspace.show_manager();
    EXPECT_EQ(prompts.calls().back().text, "Open or create a workspace first.");
    EXPECT_EQ(app->workspace_manager_window, nullptr);
}

TEST_F(WorkspaceWindowTest, ListsRowsWithColumnsSummaryAndOneWindow) {
    app->create_workspace_at(folder / "set", images(3));
    WorkspaceManagerWindow& window = manager();
    EXPECT_EQ(&manager(), &window);  // opened again: the same window, raised
    EXPECT_EQ(window.windowTitle(), "Multi-Image Workspace Manager");
    QTreeWidget& tree = *window._workspace_tree;
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    const QTreeWidgetItem* row = tree.topLevelItem(0);
    EXPECT_EQ(row->text(1), "1");
    EXPECT_EQ(row->text(2), "leaf0.png");
    EXPECT_EQ(row->text(3), "New");
    EXPECT_EQ(row->text(4), "Unassigned");
    EXPECT_EQ(row->text(5), "0");
    EXPECT_EQ(row->background(2).color(), QColor("#dbeafe"));  // the current item
    EXPECT_EQ(tree.headerItem()->text(0), "Preview");
    // The columns share the table's width after their widths: the image name's is the widest.
    for (int c : {1, 3, 4, 5, 6}) EXPECT_GT(tree.columnWidth(2), tree.columnWidth(c)) << c;
    EXPECT_EQ(tree.visualItemRect(tree.topLevelItem(1)).height(), WorkspaceManagerWindow::ROW_HEIGHT);
    EXPECT_EQ(window._workspace_manager_summary->text(), "3 images | 0 approved | 0 objects");

    // 80 x 60 fits the 64 x 46 box at 61 x 46; the cached thumbnail is reused while the file
    // is unchanged.
    const std::string id = items()[1]["id"];
    const WorkspaceThumbnail& thumbnail = app->_workspace_thumbnails.at(id);
    // The height sets the scale: 46 / 60 is smaller than 64 / 80, and 80 * 46 / 60 = 61.3 gives a
    // width of 61.
    EXPECT_EQ(thumbnail.image.size(), QSize(61, 46));
    // A newly decoded image gets a new cache key even when its pixels are the same, so an equal
    // key after refresh() shows that the thumbnail was reused. The key is copied now because the
    // entry itself could be replaced.
    const qint64 key = thumbnail.image.cacheKey();
    window.refresh();
    EXPECT_EQ(app->_workspace_thumbnails.at(id).image.cacheKey(), key);
}

TEST_F(WorkspaceWindowTest, SearchAndFiltersListMatchingRowsButTheSummaryCountsAll) {
    app->create_workspace_at(folder / "set", images(4));
    WorkspaceService& workspace = app->_ensure_workspace_service();
    // The word sits in the notes of item 1 and inside a tag of item 2, with different capitals
    // from the search text. The metadata is set before the manager opens, so its first listing
    // already has it.
    workspace.update_metadata({1}, "New", "Test", Json::array(), "a Scratch near the stem");
    workspace.update_metadata({2}, "Review", "Train", Json::array({"scratched"}));
    workspace.update_metadata({3}, "New", "Test");
    WorkspaceManagerWindow& window = manager();
    QTest::keyClicks(window._workspace_search_var, "SCRATCH");
    std::vector<std::string> expected = {items()[1]["id"], items()[2]["id"]};
    EXPECT_EQ(window.listed_ids(), expected);
    window._workspace_search_var->clear();
    window._workspace_split_filter->setCurrentText("Test");
    expected = {items()[1]["id"], items()[3]["id"]};
    EXPECT_EQ(window.listed_ids(), expected);
    // The split filter is still "Test". Item 2 is the one in review, but it belongs to "Train", so
    // the two filters together leave nothing.
    window._workspace_status_filter->setCurrentText("Review");
    EXPECT_TRUE(window.listed_ids().empty());
    EXPECT_EQ(window._workspace_manager_summary->text(), "4 images | 0 approved | 0 objects");
}

TEST_F(WorkspaceWindowTest, EditorSavesTrimmedTagsAndTheGateGuardsApproval) {
    app->create_workspace_at(folder / "set", images(3));
    WorkspaceManagerWindow& window = manager();
    // Approval is refused for a selection of two, and the refusal must leave the status as it was.
    select_rows({0, 1});
    window.status_choice->setCurrentText("Approved");
    click("Save Metadata");
    EXPECT_EQ(prompts.calls().back().title, "Workspace Approval");
    EXPECT_EQ(prompts.calls().back().text,
              "Open one workspace item before approving it so its complete geometry can be "
              "validated.");
    EXPECT_EQ(items()[0]["status"], "New");

    window.status_choice->setCurrentText("Review");
    window.split_choice->setCurrentText("Validation");
    // Covers three rules at once: spaces are trimmed, the empty entry is dropped and the repeated
    // "a" is kept once, which leaves ["a", "b"].
    window.tags_entry->setText("a, b, , a");
    window.notes_text->setPlainText("  check  ");
    click("Save Metadata");
    for (int i : {0, 1}) {
        EXPECT_EQ(items()[i]["status"], "Review");
        EXPECT_EQ(items()[i]["split"], "Validation");
        EXPECT_EQ(items()[i]["tags"], Json::array({"a", "b"}));
        EXPECT_EQ(items()[i]["notes"], "check");
    }
    // The metadata is already in the manifest file, without a separate workspace save.
    EXPECT_EQ(read_json(folder / "set.quorworkspace")["items"][1]["tags"], Json::array({"a", "b"}));

    // Item 0 is the open item, so its approval can go through now that it is selected alone.
    select_rows({0});
    window.status_choice->setCurrentText("Approved");
    click("Save Metadata");
    EXPECT_EQ(items()[0]["status"], "Approved");
    EXPECT_EQ(window._workspace_manager_summary->text(), "3 images | 1 approved | 0 objects");
}

TEST_F(WorkspaceWindowTest, MovingStopsAtTheEndsAndMissingRowsShowInRed) {
    app->create_workspace_at(folder / "set", images(3));
    WorkspaceManagerWindow& window = manager();
    const std::vector<std::string> order = window.listed_ids();
    // Moving the first row up or the last row down changes nothing, and the order doesn't wrap
    // around.
    select_rows({0});
    click("Move Up");
    EXPECT_EQ(window.listed_ids(), order);
    select_rows({2});
    click("Move Down");
    EXPECT_EQ(window.listed_ids(), order);
    select_rows({0});
    click("Move Down");
    EXPECT_EQ(window.listed_ids(), (std::vector<std::string>{order[1], order[0], order[2]}));
    // The selection follows the moved item to its new row, so repeated clicks would go on moving
    // the same one.
    EXPECT_EQ(window.selected_indices(), (std::vector<long long>{1}));
    EXPECT_EQ(app->_ensure_workspace_service().current_index, 1);  // still the same item

    fs::remove(app->_workspace_item_image_path(items()[2]));
    // The flag is set by hand on the live item, in addition to deleting the file.
    items()[2]["missing"] = true;
    window.refresh();
    const QTreeWidgetItem* missing = window._workspace_tree->topLevelItem(2);
    EXPECT_EQ(missing->text(3), "Missing");
    EXPECT_EQ(missing->foreground(3).color(), QColor("#d13438"));
    EXPECT_TRUE(missing->icon(0).isNull());
    // A missing image still counts in the total.
    EXPECT_EQ(window._workspace_manager_summary->text(), "3 images | 0 approved | 0 objects");
}

TEST_F(WorkspaceWindowTest, RelinkAndRemoveAskFirst) {
    app->create_workspace_at(folder / "set", images(3));
    WorkspaceManagerWindow& window = manager();
    select_rows({0, 1});
    // Two rows are selected, and relinking needs exactly one, so it stops with a message.
    click("Relink");
    EXPECT_EQ(prompts.calls().back().text, "Select exactly one image.");
    prompts.script(false);
    click("Remove");
    EXPECT_EQ(prompts.calls().back().title, "Remove Images");
    EXPECT_EQ(prompts.calls().back().text,
              "Remove 2 image(s) and their managed data from this workspace?");
    // The declined question must leave the items alone. The same selection is still there for the
    // second attempt.
    EXPECT_EQ(items().size(), 3u);
    prompts.script(true);
    click("Remove");
    EXPECT_EQ(items().size(), 1u);
    EXPECT_EQ(window._workspace_tree->topLevelItemCount(), 1);
}

TEST_F(WorkspaceWindowTest, ReadOnlyWorkspaceDisablesTheChangingButtons) {
    app->create_workspace_at(folder / "set", images(1));
    // The workspace is closed before its manifest is edited, so the change is picked up by a new
    // opening.
    app->close_workspace();
    Json manifest = read_json(folder / "set.quorworkspace");
    // A field the program doesn't know makes the workspace open as read-only.
    manifest["future_field"] = true;
    atomic_write_json(folder / "set.quorworkspace", manifest);
    app->open_workspace_path(folder / "set.quorworkspace");
    WorkspaceManagerWindow& window = manager();
    for (const char* label : {"Save Metadata", "Add Images", "Add Folder", "Move Up", "Move Down",
                              "Relink", "Remove"}) {
        EXPECT_FALSE(window.button(label)->isEnabled()) << label;
    }
    // Opening an item stays possible, because a read-only workspace can still be looked through.
    EXPECT_TRUE(window.button("Open Selected")->isEnabled());
    using namespace menu_labels;
    EXPECT_FALSE(app->menu_registry().entry_enabled(MenuId::Workspace, SAVE_WORKSPACE));
    EXPECT_TRUE(app->menu_registry().entry_enabled(MenuId::Workspace, CLOSE_WORKSPACE));
}

// --- end to end --------------------------------------------------------------------------

TEST_F(WorkspaceWindowTest, NewDrawNextApproveSaveCloseAndOpenAgain) {
    using namespace menu_labels;
    const std::vector<fs::path> sources = images(3, 160, 120);
    // Two dialogs follow one another: first where to create the workspace, then which pictures to
    // add. The path has no extension, yet the title later shows "set.quorworkspace".
    prompts.script(std::optional<fs::path>(folder / "set"));
    prompts.script(sources);
    ASSERT_TRUE(choose(MenuId::Workspace, NEW_WORKSPACE));
    EXPECT_EQ(prompts.calls().back().text,
              "Workspace created with 3 image(s). Skipped 0 duplicate/invalid file(s).");
    ASSERT_NE(app->workspace_manager_window, nullptr);
    EXPECT_TRUE(app->menu_registry().entry_enabled(MenuId::Workspace, SAVE_WORKSPACE));
    EXPECT_TRUE(app->root()->windowTitle().contains("set.quorworkspace - leaf0.png"));

    drag_rectangle(20, 20, 60, 50);
    ASSERT_EQ(app->polygons().size(), 1u);
    // Moving on stores the rectangle with item 0. Item 1 has no objects, so the canvas must come
    // up empty.
    press(Qt::Key_Right, Qt::AltModifier);
    ASSERT_EQ(app->_ensure_workspace_service().current_index, 1);
    EXPECT_TRUE(app->polygons().empty());

    WorkspaceManagerWindow& window = manager();
    // Item 1 is the open item at this point, which is what lets it be approved, even with no
    // objects.
    select_rows({1});
    window.status_choice->setCurrentText("Approved");
    click("Save Metadata");
    EXPECT_EQ(items()[1]["status"], "Approved");

    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(prompts.calls().back().text, "Workspace saved successfully.");
    ASSERT_TRUE(choose(MenuId::Workspace, CLOSE_WORKSPACE));
    // The service object outlives the workspace, and just its data is emptied.
    EXPECT_FALSE(app->_ensure_workspace_service().data);
    EXPECT_FALSE(app->menu_registry().entry_enabled(MenuId::Workspace, SAVE_WORKSPACE));
    EXPECT_FALSE(app->menu_registry().entry_enabled(MenuId::Workspace, CLOSE_WORKSPACE));
    EXPECT_TRUE(app->menu_registry().entry_enabled(MenuId::Workspace, OPEN_WORKSPACE));
    EXPECT_FALSE(app->root()->windowTitle().contains("set.quorworkspace"));

    prompts.script(std::optional<fs::path>(folder / "set.quorworkspace"));
    ASSERT_TRUE(choose(MenuId::Workspace, OPEN_WORKSPACE));
    EXPECT_EQ(app->_ensure_workspace_service().current_index, 1);  // where it was left
    // Nobody set this status: it comes from drawing on the item, which also brought its object
    // count to 1.
    EXPECT_EQ(items()[0]["status"], "In Progress");
    EXPECT_EQ(items()[0]["object_count"], 1);
    EXPECT_EQ(items()[1]["status"], "Approved");
    press(Qt::Key_Left, Qt::AltModifier);
    ASSERT_EQ(app->_ensure_workspace_service().current_index, 0);
    ASSERT_EQ(app->polygons().size(), 1u);
    EXPECT_EQ(app->polygons()[0].data["shape_type"], "rectangle");
    // The history holds a single entry once the stored item is loaded, although nothing has been
    // edited since the workspace was opened again.
    EXPECT_EQ(app->history.entries().size(), 1u);
}

}  // namespace
}  // namespace quorrin
