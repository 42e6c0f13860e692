// The labels the lessons tell the user to look for, checked against the windows the program
// really opens over a small workspace with an applied auto-annotation batch: a renamed button
// or a lesson that stops naming it fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "annotation_core/help_content.h"
#include "annotation_core/value_semantics.h"
#include "controllers/dialog_controller.h"
#include "controllers/inspection_controller.h"
#include "platform/ui_helpers.h"
#include "ports/menu_labels.h"
#include "qt_support/auto_annotation_workspace.h"
#include "qt_support/window_app.h"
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

// An entry's label as a lesson writes it: no access-key ampersand, no key after a run of
// blanks, no trailing dots.
std::string entry_name(const QString& label) {
    QString text = label;
    text.replace("&&", QChar(1)).remove(QChar('&')).replace(QChar(1), QChar('&'));
    const qsizetype blanks = text.indexOf("  ");
    if (blanks >= 0) text.truncate(blanks);
    text = text.trimmed();
    for (const QString dots : {QString("..."), QString("\u2026")}) {
        if (text.endsWith(dots)) text.chop(dots.size());
    }
    return text.toStdString();
}

// Whether `rest` ("Workspace > New Workspace... and pick ...") starts with the name of an
// entry of `menu`, and, where the lesson goes on with " > ", with a path through its cascade.
bool leads_to_entry(const QList<QAction*>& entries, std::string_view rest) {
    for (QAction* action : entries) {
        const std::string name = entry_name(action->text());
        if (name.empty() || !rest.starts_with(name)) continue;
        const std::string_view after = rest.substr(name.size());
        const std::size_t next = after.find_first_not_of(".\u2026");
        const std::string_view tail = next == std::string_view::npos ? std::string_view() : after.substr(next);
        if (tail.starts_with(" > ")) {
            if (action->menu() && leads_to_entry(action->menu()->actions(), tail.substr(3))) return true;
            continue;
        }
        return true;
    }
    return false;
}

// Every block text of a lesson: paragraphs, list items and both fields of table rows.
std::vector<std::string> lesson_texts(const HelpTopic& topic) {
    std::vector<std::string> texts;
    for (const HelpBlock& block : topic.blocks) {
        if (!block.text.empty()) texts.push_back(block.text);
        for (const std::string& item : block.items) texts.push_back(item);
        for (const HelpPair& pair : block.pairs) {
            texts.push_back(pair.first);
            texts.push_back(pair.second);
        }
    }
    return texts;
}

class HelpLessonMenus : public testing::MainWindowTest {};

TEST_F(HelpLessonMenus, EveryMenuPathAndToolALessonNamesIsInTheMainWindow) {
    load_plain_image();

    // "File > Workspace > New Workspace...": each menu path in every lesson, wherever it stands.
    int paths = 0;
    for (const HelpTopic& topic : HELP_TOPICS) {
        for (const std::string& text : lesson_texts(topic)) {
            for (QAction* menu : root->menuBar()->actions()) {
                const std::string start = entry_name(menu->text()) + " > ";
                for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
                    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) continue;
                    ++paths;
                    const std::string_view rest = std::string_view(text).substr(at + start.size());
                    EXPECT_TRUE(leads_to_entry(menu->menu()->actions(), rest))
                        << topic.key << ": no menu entry for \"" << text.substr(at, 70) << "\"";
                }
            }
        }
    }
    EXPECT_GE(paths, 20) << "the lessons' menu paths were not found at all";

    // Tools the lessons name by their button: each is a tool button whose tip starts with it.
    std::vector<std::string> tips;
    for (QObject* object : root->findChildren<QObject*>()) {
        // Tooltip has no meta-object of its own, so it is found by its C++ type.
        auto* tip = dynamic_cast<Tooltip*>(object);
        if (tip && qobject_cast<QToolButton*>(tip->widget())) tips.push_back(tip->text().toStdString());
    }
    const auto has_button = [&tips](const std::string& name) {
        return std::any_of(tips.begin(), tips.end(), [&name](const std::string& tip) { return tip.starts_with(name); });
    };
    struct Case {
        std::string lesson;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases = {
        {"first-project", {"Select & Edit", "Ruler"}},
        {"drawing", {"Magic Wand"}},
        {"editing", {"Select & Edit", "Eraser"}},
        {"boolean", {"Merge Polygons", "Subtract Polygons", "Split/Cut Polygon"}},
        {"measurement", {"Ruler"}},
        {"view-image", {"Pan Tool", "Image Adjustments", "Perspective Correction"}},
    };
    for (const Case& c : cases) {
        const std::string text = help_search_text(lesson(c.lesson));
        for (const std::string& name : c.buttons) {
            SCOPED_TRACE(c.lesson + ": " + name);
            EXPECT_NE(text.find(lower(name)), std::string::npos) << "the lesson no longer names it";
            EXPECT_TRUE(has_button(name)) << "no tool button shows it";
        }
    }

    // The detection dialog and the image adjustments the lessons walk through.
    app->_ensure_controllers().dialogs.auto_detect();
    app->_ensure_controllers().dialogs.image_adjustments();
    QApplication::processEvents();
    const std::set<std::string> texts = shown_texts();
    for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{
             {"drawing", "Detect Polygons"}, {"drawing", "Keep"}, {"drawing", "Cancel"}, {"view-image", "Apply"}}) {
        SCOPED_TRACE(key + ": " + label);
        EXPECT_NE(help_search_text(lesson(key)).find(lower(label)), std::string::npos);
        EXPECT_TRUE(shown(texts, label)) << "no open window shows it";
    }
}

}  // namespace
}  // namespace quorrin
