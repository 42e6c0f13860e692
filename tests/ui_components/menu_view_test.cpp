// The menu bar: exact labels in order, lookup by (menu, label), the entries' start state and
// the entries that stay disabled until their feature exists.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "qt_support/test_app.h"
#include "ports/menu_labels.h"
#include "ports/menu_registry.h"

namespace quorrin {
namespace {

using ::testing::ElementsAreArray;

// A Qt separator is recognised by isSeparator(), not by its text, so both the expected table and
// the labels read from a menu put this marker in its place. It keeps the position of each
// separator in the comparison.
const std::string SEPARATOR = "----";

// Writes the gap between a label and its key text as a number, so that the table shows how wide it
// is: "Redo" + blanks(11) + "Ctrl-Y" has 4 + 11 + 6 = 21 characters. The count must not be
// negative, because the cast would turn it into a huge size.
std::string blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

// One menu and its lines from top to bottom. A cascade turns up twice in the table: as a label
// among File's entries, and as a case of its own that lists what its submenu holds.
struct MenuCase {
    MenuId menu;
    std::vector<std::string> entries;  // SEPARATOR for a separator line
};

// Written out literally, so a changed constant shows here.
std::vector<MenuCase> expected_menus() {
    // The blanks belong to the label, because the registry looks entries up by the exact string. A
    // menu without a case here is not visited by enabled_entries or by the loops in the tests, so
    // a new menu needs a new case.
    return {
        {MenuId::File,
         {"Load Image", "Export CSV", "Drawing", "Project", "Workspace", "Export Format",
          "Batch Export...", "Save Mask", "Export Canvas", SEPARATOR, "Exit"}},
        {MenuId::Drawing,
         {"Save Drawing", "Load Drawing", SEPARATOR, "Import COCO Annotations",
          "Import YOLO Segmentation"}},
        {MenuId::Project, {"Save Project", "Save Project As...", "Load Project"}},
        {MenuId::Workspace,
         {"New Workspace...", "Open Workspace...", SEPARATOR, "Save Workspace", "Add Images...",
          "Add Folder Recursively...", "Workspace Manager", "Batch Export Workspace...", SEPARATOR,
          "Close Workspace"}},
        {MenuId::ExportFormat,
         {"Export to LabelMe", "Export to VOC", "Export to COCO", "Export to YOLO Segmentation",
          SEPARATOR, "Export to SVG", "Export to CAD (DXF)"}},
        {MenuId::SaveMask, {"as Binary", "as Color"}},
        {MenuId::ExportCanvas, {"Snapshot as PNG", "Full Canvas as PNG"}},
        {MenuId::Edit,
         {"Step Back" + blanks(4) + "Backspace", "Redo" + blanks(11) + "Ctrl-Y",
          "Undo" + blanks(11) + "Ctrl-Z", SEPARATOR, "History Viewer"}},
        {MenuId::Tools,
         {"Auto Detect Polygons (for Charts/Diagrams)", SEPARATOR,
          "Transform Tool" + blanks(4) + "Ctrl+T", "Professional Node Editor",
          "Recognize Selected Engineering Geometry...", "Engineering Geometric Constraints...",
          "Smart Boundary from Image...", "Discover Multiple Objects...",
          "Workspace Auto-Annotation...", "Auto-Annotation Change Center...",
          "Production Workflow Profiles...", SEPARATOR,
          "Annotation Quality Control" + blanks(4) + "Ctrl+Shift+Q", SEPARATOR,
          "Inspection Twin (Golden Template)...", "Inspection Recipe..."}},
        {MenuId::Settings, {"Preferences"}},
        {MenuId::Help,
         {"Help (F1)", SEPARATOR, "License Agreement", "Privacy Notice", "Third-Party Notices",
          "Create Support Bundle...", SEPARATOR, "Quorrin Website", "Contact Support", SEPARATOR,
          "About..."}},
    };
}

using Entry = std::pair<MenuId, std::string>;

// Takes the menus from the expected table but the labels from the registry, so an enabled entry
// that the table does not list still lands in the result. Comparing the whole set then reports an
// entry that is wrongly enabled as well as one that is wrongly disabled; the order of the entries
// plays no part.
std::set<Entry> enabled_entries(const MenuRegistry& registry) {
    std::set<Entry> result;
    for (const MenuCase& c : expected_menus()) {
        for (const std::string& label : registry.labels(c.menu)) {
            if (registry.entry_enabled(c.menu, label)) result.insert({c.menu, label});
        }
    }
    return result;
}

// Each test gets a fresh window and program with a built menu. The fakes take the place of the
// real timer and dialogs, so a question to the user would be recorded in prompts rather than
// shown.
class MenuViewTest : public ::testing::Test {
protected:
    // The app receives references to the scheduler and the prompts and a pointer to the window, so
    // these three must be declared before it: members are initialised in the order of their
    // declaration, whatever the initialiser list says.
    MenuViewTest() : app(new OstrealApp(root, ApplicationPorts{scheduler, prompts})) {
        app->create_menu();
    }
    // The app goes before the window it was given. If a test has already closed and destroyed the
    // window, root reads null here and the second delete does nothing.
    ~MenuViewTest() override {
        delete app;
        delete root;
    }

    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    // A QPointer becomes null when Qt deletes the window behind the test's back. The Exit test
    // checks for that, and the destructor depends on it to avoid deleting the window twice.
    QPointer<QMainWindow> root = new QMainWindow;
    OstrealApp* app;
};

TEST_F(MenuViewTest, EveryMenuShowsItsExactLabelsInOrderAndTheRegistryFindsEachEntry) {
    QMenuBar* bar = root->menuBar();
    std::vector<std::string> titles;
    // Only the top level is read here. The cascades, such as Drawing or Save Mask, hang below File
    // and must not appear as titles of the bar.
    for (QAction* action : bar->actions()) titles.push_back(action->text().toStdString());
    EXPECT_THAT(titles, ElementsAreArray({"File", "Edit", "Tools", "Settings", "Help"}));

    const MenuRegistry& registry = app->menu_registry();
    for (const MenuCase& c : expected_menus()) {
        SCOPED_TRACE(std::string(menu_path(c.menu)));
        QMenu* menu = registry.menu(c.menu);
        // The test has to stop here on null, since the lines below dereference the menu.
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(menu->isTearOffEnabled());
        std::vector<std::string> shown;
        std::vector<std::string> labels;
        for (QAction* action : menu->actions()) {
            // Two lists grow side by side: shown keeps the separators, labels leaves them out. For
            // Drawing, shown ends with five lines and labels with four.
            shown.push_back(action->isSeparator() ? SEPARATOR : action->text().toStdString());
            // The key in a label is text only; the main window's key router binds it.
            EXPECT_TRUE(action->shortcut().isEmpty()) << shown.back();
            // The shortcut check above covers separators too; the lookup below does not, because a
            // separator is no entry of the registry.
            if (action->isSeparator()) continue;
            labels.push_back(shown.back());
            // Compares pointers, so the registry has to hand out the very action shown in the
            // menu, not another one with the same text.
            EXPECT_EQ(registry.action(c.menu, labels.back()), action) << labels.back();
        }
        EXPECT_THAT(shown, ElementsAreArray(c.entries));
        // The registry has to report the labels in menu order and without the separators.
        EXPECT_THAT(registry.labels(c.menu), ElementsAreArray(labels));
    }
    // File's cascades are File entries whose action opens the submenu.
    EXPECT_EQ(registry.action(MenuId::File, menu_labels::EXPORT_FORMAT),
              registry.menu(MenuId::ExportFormat)->menuAction());
}

TEST_F(MenuViewTest, ALabelWithOtherBlanksOrInAnotherMenuIsNoEntry) {
    MenuRegistry& registry = app->menu_registry();
    // The elements of a braced list in a range-for must share one type. The first two are already
    // std::string through the concatenation, so the plain literals have to be wrapped.
    for (const std::string& wrong : {"Redo" + blanks(10) + "Ctrl-Y", "Redo" + blanks(12) + "Ctrl-Y",
                                     std::string("Redo Ctrl-Y"), std::string("Redo")}) {
        // An unknown label is answered in two ways: has_entry returns false, while the calls that
        // need the entry throw KeyError. Callers that are not sure of a label must ask has_entry
        // first.
        EXPECT_FALSE(registry.has_entry(MenuId::Edit, wrong)) << wrong;
        EXPECT_THROW(registry.set_entry_state(MenuId::Edit, wrong, true), KeyError) << wrong;
    }
    // The real label ends in three full stops; the single ellipsis character makes it a different
    // string.
    EXPECT_THROW(registry.action(MenuId::File, "Batch Export\u2026"), KeyError);
    // REDO is a valid label, but only under Edit. The menu is part of the key, so the same text
    // under Tools finds nothing.
    EXPECT_THROW(registry.entry_enabled(MenuId::Tools, menu_labels::REDO), KeyError);
    // Shows that the refusals above come from the wrong spelling or menu, and not from a missing
    // Redo entry.
    EXPECT_TRUE(registry.has_entry(MenuId::Edit, menu_labels::REDO));
}

// Load Image, Load Project, New and Open Workspace, Exit, the Project and Workspace cascades and
// the Help entries work at start-up; the entries whose feature is not part of the program yet stay disabled whatever
// the access mode asks, while the cascades, the drawing and project saves and the Edit entries
// that need a document follow it.
TEST_F(MenuViewTest, StartStateAndEntriesThatStayDisabledUntilTheirFeatureExists) {
    MenuRegistry& registry = app->menu_registry();
    const std::set<Entry> at_start = {{MenuId::File, "Load Image"},
                                      {MenuId::File, "Project"},
                                      {MenuId::File, "Workspace"},
                                      {MenuId::File, "Exit"},
                                      {MenuId::Project, "Load Project"},
                                      {MenuId::Workspace, "New Workspace..."},
                                      {MenuId::Workspace, "Open Workspace..."},
                                      {MenuId::Settings, "Preferences"},
                                      {MenuId::Help, "Help (F1)"},
                                      {MenuId::Help, "License Agreement"},
                                      {MenuId::Help, "Privacy Notice"},
                                      {MenuId::Help, "Third-Party Notices"},
                                      {MenuId::Help, "Create Support Bundle..."},
                                      {MenuId::Help, "Quorrin Website"},
                                      {MenuId::Help, "Contact Support"},
                                      {MenuId::Help, "About..."}};
    EXPECT_EQ(enabled_entries(registry), at_start);

    // Requests every entry that the registry knows, taking the labels from the registry so that no
    // blanks have to be retyped.
    for (const MenuCase& c : expected_menus()) {
        for (const std::string& label : registry.labels(c.menu)) {
            registry.set_entry_state(c.menu, label, true);
        }
    }
    // Switching entries on must not switch others off, so the expected set starts from the entries
    // enabled at start-up and only grows.
    std::set<Entry> available = at_start;
    // The other two cascades, Project and Workspace, are in the set already.
    for (const char* cascade : {"Drawing", "Export Format", "Save Mask", "Export Canvas"}) {
        available.insert({MenuId::File, cascade});
    }
    // The label constants are used as string_view, which does not convert to std::string by
    // itself; hence the explicit conversions here and below.
    for (std::string_view entry : {menu_labels::STEP_BACK, menu_labels::REDO, menu_labels::UNDO,
                                   menu_labels::HISTORY_VIEWER}) {
        available.insert({MenuId::Edit, std::string(entry)});
    }
    available.insert({{MenuId::Drawing, "Save Drawing"},
                      {MenuId::Drawing, "Load Drawing"},
                      {MenuId::Drawing, "Import COCO Annotations"},
                      {MenuId::Drawing, "Import YOLO Segmentation"},
                      {MenuId::Project, "Save Project"},
                      {MenuId::Project, "Save Project As..."},
                      {MenuId::Tools, std::string(menu_labels::AUTO_DETECT_POLYGONS)},
                      {MenuId::Tools, std::string(menu_labels::TRANSFORM_TOOL)},
                      {MenuId::Tools, std::string(menu_labels::NODE_EDITOR)},
                      {MenuId::Tools, std::string(menu_labels::RECOGNIZE_GEOMETRY)},
                      {MenuId::Tools, std::string(menu_labels::GEOMETRIC_CONSTRAINTS)},
                      {MenuId::Tools, std::string(menu_labels::DISCOVER_OBJECTS)},
                      {MenuId::Tools, std::string(menu_labels::CHANGE_CENTER)},
                      {MenuId::Tools, std::string(menu_labels::WORKFLOW_PROFILES)}});
    available.insert({MenuId::Tools, std::string(menu_labels::SMART_BOUNDARY)});
    available.insert({MenuId::Tools, std::string(menu_labels::QUALITY_CONTROL)});
    available.insert({MenuId::Tools, std::string(menu_labels::INSPECTION_TWIN)});
    available.insert({MenuId::Tools, std::string(menu_labels::INSPECTION_RECIPE)});
    available.insert({MenuId::Tools, std::string(menu_labels::WORKSPACE_AUTO_ANNOTATION)});
    for (std::string_view entry : {menu_labels::SAVE_WORKSPACE, menu_labels::ADD_IMAGES,
                                   menu_labels::ADD_FOLDER_RECURSIVELY, menu_labels::WORKSPACE_MANAGER,
                                   menu_labels::BATCH_EXPORT_WORKSPACE, menu_labels::CLOSE_WORKSPACE}) {
        available.insert({MenuId::Workspace, std::string(entry)});
    }
    for (std::string_view entry : {menu_labels::EXPORT_CSV, menu_labels::BATCH_EXPORT}) {
        available.insert({MenuId::File, std::string(entry)});
    }
    for (std::string_view entry : {menu_labels::EXPORT_TO_LABELME, menu_labels::EXPORT_TO_VOC, menu_labels::EXPORT_TO_COCO,
                                   menu_labels::EXPORT_TO_YOLO, menu_labels::EXPORT_TO_SVG, menu_labels::EXPORT_TO_DXF}) {
        available.insert({MenuId::ExportFormat, std::string(entry)});
    }
    available.insert({{MenuId::SaveMask, std::string(menu_labels::MASK_AS_BINARY)},
                      {MenuId::SaveMask, std::string(menu_labels::MASK_AS_COLOR)},
                      {MenuId::ExportCanvas, std::string(menu_labels::SNAPSHOT_AS_PNG)},
                      {MenuId::ExportCanvas, std::string(menu_labels::FULL_CANVAS_AS_PNG)}});
    EXPECT_EQ(enabled_entries(registry), available);

    // The action behind this entry is the one that opens the submenu, so switching the entry off
    // closes the way to the whole cascade.
    registry.set_entry_state(MenuId::File, menu_labels::EXPORT_FORMAT, false);
    EXPECT_FALSE(registry.entry_enabled(MenuId::File, menu_labels::EXPORT_FORMAT));
    // A disabled entry cannot be triggered.
    registry.set_entry_state(MenuId::Edit, menu_labels::UNDO, false);
    // Undo was enabled by the loop above, so its disabled state comes from the call just made and
    // not from start-up.
    QAction* undo = registry.action(MenuId::Edit, menu_labels::UNDO);
    bool fired = false;
    // The lambda refers to a local variable and stays connected until the action is destroyed, so
    // nothing may trigger Undo after this test's body ends.
    QObject::connect(undo, &QAction::triggered, [&fired] { fired = true; });
    undo->trigger();
    EXPECT_FALSE(fired);
}

TEST_F(MenuViewTest, ExitClosesTheWindowAndASecondBuildReplacesTheBar) {
    // Kept for the comparison of addresses only; the old bar may be gone after the second build
    // and must not be dereferenced.
    QMenuBar* first = root->menuBar();
    app->create_menu();
    EXPECT_NE(root->menuBar(), first);
    // Five titles, not ten: the second build starts from an empty bar instead of adding to the old
    // one.
    EXPECT_EQ(root->menuBar()->actions().size(), 5);
    // The File table has eleven lines, one of them a separator, which leaves ten labels. Entries
    // left over from the first build would raise the number.
    EXPECT_EQ(app->menu_registry().labels(MenuId::File).size(), 10u);

    app->menu_registry().action(MenuId::File, menu_labels::EXIT)->trigger();
    // Deferred deletions are normally carried out by a running event loop, and the test has none.
    // A null receiver means the deletions pending for all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(root.isNull());  // a clean document closes without a question
    EXPECT_TRUE(prompts.calls().empty());
}

// Here the menus are asked for before and after the build: the registry starts without any, and
// two builds in a row must still leave the four Drawing entries once each, with the cascade open
// to switching.
TEST(MenuViewWithoutWindow, TheRegistryKeepsTheBarSoEntriesCanStillBeSwitched) {
    testing::TestApp fixture;
    OstrealApp& app = fixture.app;
    EXPECT_FALSE(app.menu_registry().has_menu(MenuId::File));
    app.create_menu();
    app.create_menu();
    ASSERT_TRUE(app.menu_registry().has_menu(MenuId::Drawing));
    EXPECT_EQ(app.menu_registry().labels(MenuId::Drawing).size(), 4u);
    app.menu_registry().set_entry_state(MenuId::File, menu_labels::DRAWING, true);
    EXPECT_TRUE(app.menu_registry().entry_enabled(MenuId::File, menu_labels::DRAWING));
}

}  // namespace
}  // namespace quorrin
