// The "Production Workflow Profiles" window driven through its widgets on a window-less
// application with a workspace on disk: the refusal without a workspace, a typed value the form
// passes on unclamped, save, export, import, activation and deletion.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/json/json_files.h"
#include "controllers/object_proposal_controller.h"
#include "core_support/python_oracle.h"
#include "platform/free_text_spin_box.h"
#include "qt_support/scratch_app_test.h"
#include "views/workflow_profile_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Drives the profile window from opening to closing by pressing buttons under their visible labels
// and reading back the table, the status line and the recorded prompts. The base class supplies
// the application and its scratch folder, and the window is requested through the controller. The
// second test is one long chain: the profile it saves is the one exported, the exported file is
// imported again, and the imported copy is activated and then deleted. Its steps therefore can't
// be reordered or dropped without changing what later ones expect. Answers to dialogs are queued
// before the click that asks for them.
class WorkflowProfileWindowTest : public testing::ScratchAppTest {
protected:
    WorkflowProfileWindowTest() : ScratchAppTest("workflow-window") {}

    void open_workspace() {
        const fs::path source = folder / "a.png";
        cv::imwrite(source.string(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(90, 90, 90)));
        app.create_workspace_at(folder / "set", {source});
    }
    // A refused request gives null, and the cast keeps it null, so callers can compare the result
    // with nullptr.
    WorkflowProfileWindow* open_window() {
        return static_cast<WorkflowProfileWindow*>(controller.show_workflow_profiles());
    }
    void press(QWidget* window, const QString& label) {
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == label) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        FAIL() << "no button " << label.toStdString();
    }
    // Joins the first two columns, so "Line A|Yes" is the active profile and "Line A|" an inactive
    // one of the same name.
    std::vector<std::string> rows(WorkflowProfileWindow* window) {
        std::vector<std::string> result;
        QTreeWidget* table = window->table();
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            result.push_back((table->topLevelItem(i)->text(0) + "|" + table->topLevelItem(i)->text(1)).toStdString());
        }
        return result;
    }
    // Searches backwards past prompts of other kinds. Reading doesn't consume an error, so an old
    // one would be found again; the tests expect a different text each time to notice that.
    std::string last_error() {
        for (auto it = t.prompts.calls().rbegin(); it != t.prompts.calls().rend(); ++it) {
            if (it->kind == "error") return it->title + ": " + it->text;
        }
        return "(none)";
    }

    // Bound while the fixture is constructed, which works because app belongs to the base class
    // and exists before this member.
    ObjectProposalController& controller = app._ensure_controllers().object_proposals;
};

TEST_F(WorkflowProfileWindowTest, NeedsAnOpenWorkspace) {
    EXPECT_EQ(open_window(), nullptr);
    EXPECT_EQ(last_error(), "Workflow Profiles: Open a workspace before managing production profiles.");
}

TEST_F(WorkflowProfileWindowTest, SavesExportsImportsActivatesAndDeletes) {
    open_workspace();
    WorkflowProfileWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Production Workflow Profiles");
    EXPECT_EQ(window->status_label()->text().toStdString(),
              "Each profile embeds the current Quality Rules and Golden Template. No active profile.");
    EXPECT_EQ(open_window(), window) << "a second request raises the same window";

    // Typed values reach normalisation as typed, beyond the arrows' range.
    window->maximum_field()->set_text_value("0");
    press(window, "Save New / Update Selected");
    EXPECT_EQ(last_error(), "Workflow Profiles: Maximum objects must be positive.");
    // A refused value must not leave a half-made profile behind.
    EXPECT_TRUE(rows(window).empty());

    window->maximum_field()->set_text_value("many");
    press(window, "Save New / Update Selected");
    EXPECT_EQ(last_error(), "Workflow Profiles: Maximum objects per image must be a number, not 'many'.");
    EXPECT_TRUE(rows(window).empty());

    window->maximum_field()->set_text_value("12000");
    window->sensitivity_field()->set_text_value("60.9");
    window->name_field()->setText("Line A");
    press(window, "Save New / Update Selected");
    // Saving also activates the profile, with no separate step.
    EXPECT_EQ(rows(window), (std::vector<std::string>{"Line A|Yes"}));
    EXPECT_EQ(window->status_label()->text().toStdString(),
              "Each profile embeds the current Quality Rules and Golden Template. Active: Line A");
    EXPECT_EQ(window->profiles()[0]["auto_annotation"]["maximum_objects"], 12000);
    // The fraction is cut, not rounded: 60.9 becomes 60, where rounding would give 61.
    EXPECT_EQ(window->profiles()[0]["auto_annotation"]["sensitivity"], 60);

    const fs::path exported = folder / "line-a.quorworkflow";
    window->table()->topLevelItem(0)->setSelected(true);
    t.prompts.script(std::optional<fs::path>(exported));
    press(window, "Export\u2026");
    ASSERT_EQ(t.prompts.save_dialogs().size(), 1u);
    EXPECT_EQ(t.prompts.save_dialogs()[0].title, "Export Workflow Profile");
    EXPECT_EQ(t.prompts.save_dialogs()[0].default_extension, ".quorworkflow");
    // Another JSON reader checks the file. The threshold must be stored as a floating-point
    // number, because Python would print an integer as 70 and not 70.0.
    EXPECT_EQ(oracle::run_python("import json\nd = json.load(open(" + oracle::python_literal(exported.string()) +
                                 ", encoding='utf-8'))\nprint(d['format'], d['schema_version'], d['profile']['name'],"
                                 " d['profile']['auto_annotation']['confidence_threshold_percent'])\n"),
              "QuorrinWorkflowProfile 1 Line A 70.0\n");

    t.prompts.script(std::optional<fs::path>(exported));
    press(window, "Import\u2026");
    // Importing the same file adds a second profile with the same name instead of replacing the
    // first. The inactive one is listed first, so row 0 is what the next steps select.
    EXPECT_EQ(rows(window), (std::vector<std::string>{"Line A|", "Line A|Yes"}));

    window->table()->topLevelItem(0)->setSelected(true);
    EXPECT_EQ(window->maximum_field()->text_value().toStdString(), "12000") << "a selected row fills the form";
    press(window, "Activate Selected");
    EXPECT_EQ(rows(window), (std::vector<std::string>{"Line A|Yes", "Line A|"}));

    window->table()->topLevelItem(0)->setSelected(true);
    t.prompts.script(true);
    press(window, "Delete Selected");
    EXPECT_EQ(t.prompts.calls().back().title, "Delete Workflow Profile");
    EXPECT_EQ(t.prompts.calls().back().text, "Delete 'Line A'?");
    // Row 0 was the active profile. Deleting it doesn't activate the remaining one, so the status
    // line goes back to "No active profile."
    EXPECT_EQ(rows(window), (std::vector<std::string>{"Line A|"}));
    EXPECT_EQ(window->status_label()->text().toStdString(),
              "Each profile embeds the current Quality Rules and Golden Template. No active profile.");
    // Reads the manifest on disk to show that the deletion was written and not just removed from
    // the table.
    EXPECT_EQ(read_json(folder / "set.quorworkspace")["extensions"]["quorrin.workflow_profiles"]["profiles"].size(), 1u);

    press(window, "Close");
    QApplication::processEvents();
    EXPECT_EQ(dynamic_cast<WorkflowProfileView&>(*controller.profile_view()).window(), nullptr);
}

}  // namespace
}  // namespace quorrin
