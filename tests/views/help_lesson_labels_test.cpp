// The labels the lessons tell the user to look for, checked against the windows the program
// really opens over a small workspace with an applied auto-annotation batch: a renamed button
// or a lesson that stops naming it fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>

#include "annotation_core/help_content.h"
#include "annotation_core/value_semantics.h"
#include "controllers/inspection_controller.h"
#include "ports/menu_labels.h"
#include "qt_support/auto_annotation_workspace.h"
#include "views/workspace_proposal_batch_view.h"

namespace quorrin {
namespace {

// Every text a visible window shows as a title, button, label, frame, column or tab.
std::set<std::string> shown_texts() {
    std::set<std::string> texts;
    const auto add = [&texts](const QString& text) { texts.insert(text.trimmed().toStdString()); };
    // A button shows "&&" as one ampersand and hides a single one, which marks its access key.
    const auto add_button = [&add](QString text) {
        text.replace("&&", QChar(1)).remove(QChar('&')).replace(QChar(1), QChar('&'));
        add(text);
    };
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        add(window->windowTitle());
        for (auto* button : window->findChildren<QAbstractButton*>()) add_button(button->text());
        for (auto* label : window->findChildren<QLabel*>()) add(label->text());
        for (auto* frame : window->findChildren<QGroupBox*>()) add(frame->title());
        for (auto* table : window->findChildren<QTreeWidget*>()) {
            for (int c = 0; c < table->columnCount(); ++c) add(table->headerItem()->text(c));
        }
        for (auto* tabs : window->findChildren<QTabWidget*>()) {
            for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
        }
    }
    return texts;
}

// A lesson may name an entry without its trailing dots, as the menu paths do.
bool shown(const std::set<std::string>& texts, const std::string& label) {
    for (const char* dots : {"", "...", "\u2026"}) {
        if (texts.contains(label + dots)) return true;
    }
    return false;
}

const HelpTopic& lesson(const std::string& key) {
    for (const HelpTopic& topic : HELP_TOPICS) {
        if (topic.key == key) return topic;
    }
    throw std::out_of_range(key);
}

class HelpLessonLabels : public ::testing::Test, protected testing::AutoAnnotationWorkspace {};

TEST_F(HelpLessonLabels, EveryNamedControlIsShownByTheWindowTheLessonTeaches) {
    make_workspace();
    apply_all({0});
    ObjectProposalController& proposals = controller;
    InspectionController& inspection = app._ensure_controllers().inspection;

    // The auto-annotation windows with a staged batch and one item under review.
    ASSERT_NE(proposals.show_workspace_batch(), nullptr);
    auto* batch = dynamic_cast<WorkspaceProposalBatchView&>(*proposals.batch_view()).window();
    ASSERT_NE(batch, nullptr);
    batch->stage_batch(proposals.run_workspace_batch_analysis(proposals.prepare_workspace_batch()));
    batch->table()->topLevelItem(1)->setSelected(true);
    batch->review_selected();
    ASSERT_NE(batch->item_review(), nullptr);
    ASSERT_NE(proposals.show_change_center(), nullptr);
    ASSERT_NE(proposals.show(), nullptr);
    ASSERT_NE(proposals.show_workflow_profiles(), nullptr);
    // The windows that work on one selected shape: the disc the batch traced on the open item.
    app._ensure_controllers().inspector.focus(ShapeIndex{0}, true, true);
    ASSERT_NE(app._ensure_controllers().smart_boundary.show(), nullptr);
    app._ensure_controllers().primitive_fit.show();
    app.show_annotation_quality_control();
    ASSERT_NE(inspection.show_recipe(), nullptr);
    QApplication::processEvents();

    std::set<std::string> texts = shown_texts();
    for (std::string_view menu_entry :
         {menu_labels::SMART_BOUNDARY, menu_labels::WORKSPACE_AUTO_ANNOTATION, menu_labels::CHANGE_CENTER,
          menu_labels::INSPECTION_RECIPE}) {
        texts.insert(std::string(menu_entry));
    }

    struct Case {
        std::string lesson;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"smart-boundary",
         {"Smart Boundary from Image...", "Analyze Again", "Accept Green Contour", "Reject Proposal"}},
        {"object-discovery", {"Analyze Again", "Assign to Selected", "Accept Selected Objects"}},
        {"workspace-auto",
         {"Workspace Auto-Annotation...", "Batch policy", "Analyze Workspace", "Staged workspace results",
          "Review Selected Item\u2026", "Accept Selected for Batch", "Reject This Item",
          "Accept Threshold for Selected", "Reject Selected", "Status", "Apply Accepted Reviews",
          "Discard Saved Review"}},
        {"change-center",
         {"Auto-Annotation Change Center...", "Transactions", "Restore Entire Batch", "Affected workspace items",
          "Restore Selected Items", "Delete Restored Backups"}},
        {"quality", {"Apply Safe Fixes", "Refresh", "Approve Current Item", "Quality Rules must pass"}},
        {"inspection",
         {"Capture / Replace Golden Template", "Linear \u00b1", "Area \u00b1 %", "Angle \u00b1 \u00b0",
          "Set Tolerance for Selected Measurement...", "Save Template...", "Run Inspection",
          "Show Deviation Overlay", "Inspection Recipe...", "Recipe name", "Revision", "Part number",
          "Quality Rules must pass", "Treat extra shapes as inspection failure", "Notes", "Capture / Update",
          "Save...", "Run Current", "Run Workspace..."}},
        {"recognition", {"Apply Parametric Geometry"}},
        {"gdt", {"Configure Basic GD&T\u2026"}},
        {"batch-spc", {"Run Workspace Batch...", "SPC Dashboard\u2026"}},
        {"evidence", {"Export Evidence Package"}},
        {"profiles", {"Save New / Update Selected", "Activate Selected"}},
    };
    for (const Case& c : cases) {
        const std::string text = help_search_text(lesson(c.lesson));
        for (const std::string& label : c.labels) {
            SCOPED_TRACE(c.lesson + ": " + label);
            EXPECT_NE(text.find(lower(label)), std::string::npos) << "the lesson no longer names it";
            EXPECT_TRUE(shown(texts, label)) << "no open window shows it";
        }
    }
}

}  // namespace
}  // namespace quorrin
