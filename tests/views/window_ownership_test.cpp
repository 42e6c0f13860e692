// Every window stays with the window it belongs to: feature windows are kept above the main
// window (a plain top-level window falls behind it at the first click on the canvas), what a
// feature window asks opens over that window, and a progress window opens over the window that
// started its task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QWindow>

#include "controllers/inspection_controller.h"
#include "platform/window_placement.h"
#include "ports/menu_labels.h"
#include "qt_support/task_polling.h"
#include "qt_support/feature_window_fixture.h"
#include "views/help_center.h"
#include "views/workspace_item_proposal_review_view.h"
#include "views/workspace_proposal_batch_view.h"

namespace quorrin {
namespace {

namespace labels = menu_labels;
using testing::PromptCall;

class WindowOwnership : public testing::FeatureWindowFixture {
protected:
    const PromptCall& last_call() {
        static const PromptCall none{};
        if (prompts.calls().empty()) {
            ADD_FAILURE() << "nothing was asked";
            return none;
        }
        return prompts.calls().back();
    }
};

TEST_F(WindowOwnership, EveryFeatureWindowStaysAboveTheMainWindowOrStandsAloneWhereItShould) {
    open_workspace_with_shapes();
    struct Case {
        MenuId menu;
        std::string_view label;
        const char* title;  // UTF-8
        bool transient;
    };
    const std::vector<Case> cases = {
        {MenuId::Tools, labels::TRANSFORM_TOOL, "Transform", true},
        {MenuId::Tools, labels::NODE_EDITOR, "Node Editor", true},
        {MenuId::Workspace, labels::WORKSPACE_MANAGER, "Multi-Image Workspace Manager", true},
        {MenuId::Tools, labels::QUALITY_CONTROL, "Annotation Quality Control", true},
        {MenuId::Tools, labels::RECOGNIZE_GEOMETRY, "Recognize Engineering Geometry", true},
        {MenuId::Tools, labels::GEOMETRIC_CONSTRAINTS, "Engineering Geometric Constraints", true},
        {MenuId::Tools, labels::SMART_BOUNDARY, "Smart Boundary from Image", true},
        {MenuId::Tools, labels::DISCOVER_OBJECTS, "Discover Multiple Objects", true},
        {MenuId::Tools, labels::WORKSPACE_AUTO_ANNOTATION, "Workspace Auto-Annotation", true},
        {MenuId::Tools, labels::CHANGE_CENTER, "Auto-Annotation Change Center", true},
        {MenuId::Tools, labels::WORKFLOW_PROFILES, "Production Workflow Profiles", true},
        {MenuId::Settings, labels::PREFERENCES, "Preferences", true},
        {MenuId::Help, labels::HELP_CENTER, "Quorrin Studio Help", true},
        {MenuId::Help, labels::THIRD_PARTY_NOTICES, "Third-Party Notices \u2014 Quorrin Studio", true},
        {MenuId::Tools, labels::INSPECTION_RECIPE, "Inspection Recipe", true},
        // The Twin is opened by the recipe entry above; it is a window of its own.
        {MenuId::Tools, labels::INSPECTION_TWIN, "Inspection Twin \u2014 Golden Template", false},
        {MenuId::Help, labels::ABOUT, "About Quorrin Studio", false},
        // Modal: it must not hide behind the window it blocks.
        {MenuId::Edit, labels::HISTORY_VIEWER, "History Viewer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(choose(c.menu, c.label));
        QWidget* window = window_titled(QString::fromUtf8(c.title));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(is_transient_to(*window, *root), c.transient);
    }
    // Opened again while open, a window is raised, not doubled (window_titled counts).
    for (std::string_view again : {labels::TRANSFORM_TOOL, labels::SMART_BOUNDARY, labels::DISCOVER_OBJECTS}) {
        ASSERT_TRUE(choose(MenuId::Tools, again));
    }
    EXPECT_NE(window_titled("Transform"), nullptr);
    EXPECT_NE(window_titled("Smart Boundary from Image"), nullptr);
    EXPECT_NE(window_titled("Discover Multiple Objects"), nullptr);
}

TEST_F(WindowOwnership, WindowsOpenedFromAFeatureWindowStayAboveTheWindowTheyBelongTo) {
    open_workspace_with_shapes();
    // The help window's full-size picture belongs to the help window.
    HelpCenter* help = show_help_center(*app);
    QWidget* picture = help->open_full_view("01-getting-started.png", "Caption");
    EXPECT_TRUE(is_transient_to(*picture, *help));

    // The rule profile belongs to the Quality Control window.
    ASSERT_TRUE(choose(MenuId::Tools, labels::QUALITY_CONTROL));
    QWidget* quality = window_titled("Annotation Quality Control");
    ASSERT_NE(quality, nullptr);
    QWidget* rules = app->_ensure_controllers().dialogs.quality_rules([] {});
    ASSERT_NE(rules, nullptr);
    EXPECT_TRUE(is_transient_to(*rules, *quality));

    // The item review belongs to the auto-annotation window, and the analysis's progress
    // window opens centred over it.
    ASSERT_TRUE(choose(MenuId::Tools, labels::WORKSPACE_AUTO_ANNOTATION));
    auto* batch = dynamic_cast<WorkspaceProposalBatchView&>(
                      *app->_ensure_controllers().object_proposals.batch_view())
                      .window();
    ASSERT_NE(batch, nullptr);
    batch->resize(batch->minimumSize());
    batch->move(10, 10);
    QApplication::processEvents();
    button_of(batch, "Analyze Workspace")->click();
    QWidget* progress = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->findChild<QProgressBar*>("progress", Qt::FindDirectChildrenOnly)) {
            progress = window;
        }
    }
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(is_transient_to(*progress, *batch));
    EXPECT_LE((progress->frameGeometry().center() - batch->frameGeometry().center()).manhattanLength(), 4);
    ASSERT_TRUE(testing::poll_tasks_until(scheduler, [&] { return batch->batch().has_value(); },
                                          std::chrono::seconds(60)));
    for (int row = 0; row < batch->table()->topLevelItemCount() && !batch->item_review(); ++row) {
        batch->table()->clearSelection();
        batch->table()->topLevelItem(row)->setSelected(true);
        batch->review_selected();
    }
    ASSERT_NE(batch->item_review(), nullptr) << batch->table()->topLevelItemCount() << " rows";
    QWidget* review = batch->item_review()->window();
    EXPECT_TRUE(is_transient_to(*review, *batch));

    // What the review window asks opens over it.
    for (int i = 0; i < static_cast<QTreeWidget*>(review->findChild<QTreeWidget*>())->topLevelItemCount(); ++i) {
        review->findChild<QTreeWidget*>()->topLevelItem(i)->setSelected(false);
    }
    batch->item_review()->window()->accept_button()->click();
    EXPECT_EQ(last_call().owner, review);
}

TEST_F(WindowOwnership, WhatAFeatureWindowAsksOpensOverThatWindow) {
    open_workspace_with_shapes();
    struct Case {
        MenuId menu;
        std::string_view entry;
        const char* title;
        std::function<void(QWidget*)> act;
        const char* text;  // what the window tells
    };
    const std::vector<Case> cases = {
        {MenuId::Tools, labels::TRANSFORM_TOOL, "Transform",
         [](QWidget* window) {
             window->findChild<QLineEdit*>()->setText("wide");
         },
         "Enter valid numeric values in every field."},
        {MenuId::Workspace, labels::WORKSPACE_MANAGER, "Multi-Image Workspace Manager",
         [](QWidget* window) { window->findChild<QTreeWidget*>()->clearSelection(); },
         "Select exactly one image."},
        {MenuId::Tools, labels::INSPECTION_TWIN, "Inspection Twin \u2014 Golden Template", [](QWidget*) {},
         "Capture or load a golden template first."},
    };
    const std::vector<QString> buttons = {"Apply", "Relink", QString::fromUtf8("Configure Basic GD&&T\u2026")};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(choose(c.menu, c.entry));
        QWidget* window = window_titled(QString::fromUtf8(c.title));
        ASSERT_NE(window, nullptr);
        c.act(window);
        QPushButton* button = button_of(window, buttons[i]);
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(last_call().text, c.text);
        EXPECT_EQ(last_call().owner, window);
    }

    // The dashboard's file dialog, opened from the Twin, comes over the Twin; the dashboard
    // itself would belong to the main window.
    QWidget* twin = window_titled(QString::fromUtf8("Inspection Twin \u2014 Golden Template"));
    prompts.script(std::optional<std::filesystem::path>{});
    button_of(twin, QString::fromUtf8("SPC Dashboard\u2026"))->click();
    EXPECT_EQ(last_call().kind, "open");
    EXPECT_EQ(last_call().owner, twin);
}

TEST_F(WindowOwnership, ATaskTellsItsOutcomeOverTheWindowThatStartedIt) {
    QWidget* dialog = new QWidget(root, transient_window_flags());
    dialog->resize(300, 200);
    dialog->show();
    BackgroundTaskOptions options;
    options.parent = dialog;
    bool done = false;
    options.on_success = [&](const std::any&) {
        app->prompts().show_info("Done", "Finished.");
        done = true;
    };
    app->_ensure_controllers().tasks.start(
        "Work", [](const CancellationToken&, const ReportProgress&) { return std::any(1); }, std::move(options));
    ASSERT_TRUE(testing::poll_tasks_until(scheduler, [&] { return done; }, std::chrono::seconds(10)));
    EXPECT_EQ(last_call().owner, dialog);
    // Outside the outcome the application's port is its own again.
    app->prompts().show_info("Later", "Text.");
    EXPECT_EQ(last_call().owner, nullptr);
    delete dialog;
}

}  // namespace
}  // namespace quorrin
