// The window title, the document access mode over toolbar and menus, and the save prompt.
#include <QMainWindow>
#include <QPointer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "qt_support/test_app.h"
#include "ports/menu_labels.h"
#include "ports/menu_registry.h"
#include "ui_components/toolbar.h"

namespace quorrin {
namespace {

namespace labels = menu_labels;

// Builds the full application on a real main window, with a fake scheduler and fake prompts in
// place of the live ones. No dialog can block a test, and each question asked is recorded.
class AccessMode : public ::testing::Test {
protected:
    AccessMode() {
        root->resize(1000, 700);
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
    }
    // The application was given the window, so it has to go first. The window is held by a
    // QPointer, which turns null if something else has already destroyed it, and deleting null
    // does nothing.
    ~AccessMode() override {
        app.reset();
        delete root;
    }
    void load_image() {
        // cv::Mat takes rows before columns, so this image is 40 wide and 30 high.
        app->cv_image = cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 0));
        app->image = app->cv_image;
    }
    std::string title() const { return root->windowTitle().toStdString(); }

    // The application is handed these two objects, so they are declared before it and outlive it.
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;
};

// Setters alone are not relied on to refresh the title, so each step calls update_window_title
// before reading it. Just the last part of a path is shown.
TEST_F(AccessMode, TitleNamesTheOpenDocument) {
    EXPECT_EQ(title(), "Quorrin Studio v2.2.0");
    app->project_path = "/data/plans/board.quorproj";
    app->update_window_title();
    EXPECT_EQ(title(), "Quorrin Studio v2.2.0 - board.quorproj");
    app->set_document_read_only(true);
    app->update_window_title();
    EXPECT_EQ(title(), "Quorrin Studio v2.2.0 - board.quorproj [Read Only]");
    app->set_document_read_only(false);
    // The project path from above is still set here. The title names the workspace instead, so an
    // open workspace takes precedence.
    app->set_workspace_path("/data/site/site.quorws");
    app->set_workspace_data(Json{{"items", Json::array({{{"display_name", "north.png"}},
                                                        {{"display_name", ""}}})}});
    app->set_workspace_current_index(0);
    app->update_window_title();
    EXPECT_EQ(title(), "Quorrin Studio v2.2.0 - site.quorws - north.png");
    app->set_workspace_current_index(1);  // an empty display name adds nothing
    app->update_window_title();
    EXPECT_EQ(title(), "Quorrin Studio v2.2.0 - site.quorws");
    // Both steps are needed to get back to the plain title: the reset drops the project, and the
    // workspace path is cleared separately.
    app->reset_state();
    app->set_workspace_path(std::nullopt);
    app->update_window_title();
    EXPECT_EQ(title(), "Quorrin Studio v2.2.0");
}

TEST_F(AccessMode, MenusAndToolbarFollowImageAndReadOnlyState) {
    MenuRegistry& menus = app->menu_registry();
    ToolbarFrame* toolbar = app->toolbar();
    ASSERT_NE(toolbar, nullptr);
    struct State {
        bool image;
        bool read_only;
        bool shapes;
    };
    // The flags are image, read-only and shapes, and the steps differ by one flag at a time. This
    // shows which flag switches an entry.
    for (const State state : {State{false, false, false}, State{true, false, false},
                              State{true, false, true}, State{true, true, true}}) {
        // Clears the image and shapes of the previous round, which would otherwise carry over into
        // the next state.
        app->reset_state();
        if (state.image) load_image();
        if (state.shapes) {
            app->set_polygons({ShapeRecord{Json{{"points", Json::array({{0, 0}, {4, 0}, {4, 4}})}},
                                           nullptr}});
        }
        app->set_document_read_only(state.read_only);
        app->_apply_document_access_mode();
        // Commands that change or save the document need an image and a writable document. Those
        // that just read it need the image alone.
        const bool editing = state.image && !state.read_only;
        // Three digits in the order image, read-only, shapes, so "111" in a failure message is the
        // read-only document with a shape.
        const std::string where = std::to_string(state.image) + std::to_string(state.read_only) +
                                  std::to_string(state.shapes);
        const auto expect = [&](MenuId menu, std::string_view label, bool normal) {
            EXPECT_EQ(menus.entry_enabled(menu, label), normal) << label << " " << where;
        };
        expect(MenuId::File, labels::EXPORT_FORMAT, state.image);
        expect(MenuId::File, labels::DRAWING, state.image);
        // The CSV export needs at least one shape as well as an image. It stays available in a
        // read-only document, because it does not change it.
        expect(MenuId::File, labels::EXPORT_CSV, state.image && state.shapes);
        expect(MenuId::Project, labels::SAVE_PROJECT, editing);
        expect(MenuId::Project, labels::SAVE_PROJECT_AS, editing);
        expect(MenuId::Drawing, labels::SAVE_DRAWING, editing);
        expect(MenuId::Drawing, labels::IMPORT_COCO_ANNOTATIONS, editing);
        expect(MenuId::Drawing, labels::LOAD_DRAWING, state.image);
        expect(MenuId::Edit, labels::UNDO, editing);
        expect(MenuId::Tools, labels::TRANSFORM_TOOL, editing);
        EXPECT_EQ(toolbar->btn_poly->isEnabled(), editing) << where;
        // Selecting, panning and the loupe remain usable in a read-only document, while drawing
        // and adjusting do not.
        EXPECT_EQ(toolbar->btn_select->isEnabled(), state.image) << where;
        EXPECT_EQ(toolbar->btn_pan->isEnabled(), state.image) << where;
        EXPECT_EQ(toolbar->btn_loupe->isEnabled(), state.image) << where;
        EXPECT_EQ(toolbar->btn_adjust->isEnabled(), editing) << where;
    }
}

// A command that changes one entry's condition (a stored shape and Export CSV) switches that
// entry by its row of the table and leaves the others as the last access mode set them.
TEST_F(AccessMode, OneEntryFollowsItsRowOfTheTable) {
    MenuRegistry& menus = app->menu_registry();
    load_image();
    app->_apply_document_access_mode();
    ASSERT_TRUE(menus.entry_enabled(MenuId::Project, labels::SAVE_PROJECT));
    ASSERT_TRUE(menus.entry_enabled(MenuId::Edit, labels::UNDO));
    // Changing the flag does not touch the menu. Until an access function runs, the entries keep
    // their last state, which is why Undo is still enabled below.
    app->set_document_read_only(true);
    app->_apply_menu_access(MenuId::Project, labels::SAVE_PROJECT);
    EXPECT_FALSE(menus.entry_enabled(MenuId::Project, labels::SAVE_PROJECT));
    EXPECT_TRUE(menus.entry_enabled(MenuId::Edit, labels::UNDO));  // not its row
    // Load Image has no row in the table. Asking for it throws instead of quietly leaving the
    // entry as it is.
    EXPECT_THROW(app->_apply_menu_access(MenuId::File, labels::LOAD_IMAGE), KeyError);
}

TEST_F(AccessMode, SavePromptDecisionTable) {
    EXPECT_TRUE(app->_prompt_for_save("loading a new image"));  // clean: nothing asked
    EXPECT_TRUE(prompts.calls().empty());

    // From here on the document counts as changed, so each call must either ask or have a reason
    // not to.
    app->set_unsaved_changes(true);
    prompts.script(YesNoCancel::cancel);
    // False tells the caller to give up its action. Answering No below returns true: the action
    // goes ahead and the changes are not saved.
    EXPECT_FALSE(app->_prompt_for_save("loading a new image"));
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(prompts.calls()[0].title, "Unsaved Changes");
    EXPECT_EQ(prompts.calls()[0].text,
              "You have unsaved changes. Do you want to save the project before loading a new "
              "image?");
    prompts.script(YesNoCancel::no);
    EXPECT_TRUE(app->_prompt_for_save("loading a new drawing"));

    // In a workspace the workspace is saved instead; a read-only one needs nothing written.
    app->set_workspace_data(Json{{"items", Json::array()}});
    app->_workspace_read_only = true;
    EXPECT_TRUE(app->_prompt_for_save("opening another workspace"));
    // Still two, one for Cancel and one for No. The unsaved flag is set the whole time, so it is
    // the read-only workspace that kept the third question away.
    EXPECT_EQ(prompts.calls().size(), 2u);
}

}  // namespace
}  // namespace quorrin
