// The labels the lessons tell the user to look for, checked against the windows the program
// really opens over a small workspace with an applied auto-annotation batch: a renamed button
// or a lesson that stops naming it fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/help/help_content.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/inspection/quality_record.h"
#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/inspection/statistical_process_control.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/json/value_semantics.h"
#include "controllers/dialog_controller.h"
#include "controllers/inspection_controller.h"
#include "platform/ui_helpers.h"
#include "ports/menu_labels.h"
#include "ui_components/key_router.h"
#include "qt_support/auto_annotation_workspace.h"
#include "qt_support/window_app.h"
#include "views/error_view.h"
#include "views/preferences_window.h"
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

// A lesson may name an entry without its trailing dots, as the menu paths do, and a field
// without the colon of its label.
bool shown(const std::set<std::string>& texts, const std::string& label) {
    for (const char* dots : {"", "...", "\u2026", ":"}) {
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
    ASSERT_NE(app.show_annotation_quality_rules({}), nullptr);
    ASSERT_NE(inspection.show_recipe(), nullptr);
    // The constraint window needs two shapes.
    app._ensure_document_commands().add_shape(app._deserialize_polygon(testing::square_shape(5, 5, 20, "Second")));
    app._ensure_controllers().engineering_constraints.show();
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
         {"Smart Boundary from Image...", "Extraction settings", "Analyze Again", "Preview clicks",
          "+ Foreground", "\u2212 Background", "Undo Hint", "Clear Hints", "Accept Green Contour",
          "Reject Proposal"}},
        {"object-discovery",
         {"Discovery settings", "Minimum area", "Sensitivity", "Maximum", "Analyze Again", "Assign to Selected",
          "Accept Selected Objects"}},
        {"workspace-auto",
         {"Workspace Auto-Annotation...", "Batch policy", "Analyze Workspace", "Staged workspace results",
          "Review Selected Item\u2026", "Accept Selected for Batch", "Reject This Item",
          "Accept Threshold for Selected", "Reject Selected", "Status", "Apply Accepted Reviews",
          "Discard Saved Review"}},
        {"change-center",
         {"Auto-Annotation Change Center...", "Transactions", "Restore Entire Batch", "Affected workspace items",
          "Restore Selected Items", "Delete Restored Backups"}},
        {"quality",
         {"Apply Safe Fixes", "Refresh", "Approve Current Item", "Quality Rules must pass", "Rule Profile\u2026",
          "Minimum object area (% image)", "Maximum object area (% image)", "Maximum objects (0 = unlimited)",
          "Require an assigned class", "Per-class object count (0 maximum = unlimited)", "Save Profile"}},
        {"inspection",
         {"Capture / Replace Golden Template", "Linear \u00b1", "Area \u00b1 %", "Angle \u00b1 \u00b0",
          "Set Tolerance for Selected Measurement...", "Save Template...", "Run Inspection",
          "Show Deviation Overlay", "Inspection Recipe...", "Recipe name", "Revision", "Part number",
          "Quality Rules must pass", "Treat extra shapes as inspection failure", "Notes", "Capture / Update",
          "Save...", "Run Current", "Run Workspace..."}},
        {"recognition",
         {"Best proposal", "Maximum normalized RMS threshold", "Analyze", "Apply Parametric Geometry",
          "Reference (fixed)", "Target (adjusted)", "Constraint", "Apply Exact Constraint"}},
        {"gdt", {"Configure Basic GD&T\u2026"}},
        {"batch-spc", {"Run Workspace Batch...", "SPC Dashboard\u2026"}},
        {"evidence", {"Export Evidence Package"}},
        {"profiles", {"Save New / Update Selected", "Activate Selected", "Export\u2026", "Import\u2026"}},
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
    for (const QString& dots : {QString("..."), QString("\u2026")}) {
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

    // Entries a lesson names inside a sentence rather than as a path: somewhere under that menu.
    const std::function<bool(const QList<QAction*>&, const std::string&)> has_entry =
        [&has_entry](const QList<QAction*>& entries, const std::string& name) {
            return std::any_of(entries.begin(), entries.end(), [&](QAction* action) {
                return entry_name(action->text()) == name ||
                       (action->menu() && has_entry(action->menu()->actions(), name));
            });
        };
    struct EntryCase {
        std::string lesson;
        std::string menu;
        std::vector<std::string> entries;
    };
    const std::vector<EntryCase> entry_cases = {
        {"tour", "Edit", {"Step Back", "Undo", "Redo", "History Viewer"}},
        {"tour", "Tools", {"Transform Tool", "Professional Node Editor"}},
        {"tour", "Settings", {"Preferences"}},
        {"workspace", "File", {"Add Images", "Add Folder Recursively", "Workspace Manager"}},
        {"editing", "Tools", {"Transform Tool", "Professional Node Editor"}},
        {"export", "File", {"Batch Export", "Batch Export Workspace"}},
    };
    for (const EntryCase& c : entry_cases) {
        QMenu* menu = nullptr;
        for (QAction* top : root->menuBar()->actions()) {
            if (entry_name(top->text()) == c.menu) menu = top->menu();
        }
        ASSERT_NE(menu, nullptr) << c.menu;
        const std::string text = help_search_text(lesson(c.lesson));
        for (const std::string& name : c.entries) {
            SCOPED_TRACE(c.lesson + ": " + c.menu + " / " + name);
            EXPECT_NE(text.find(lower(name)), std::string::npos) << "the lesson no longer names it";
            EXPECT_TRUE(has_entry(menu->actions(), name)) << "the menu has no such entry";
        }
    }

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
        {"tour",
         {"Select & Edit", "Transform", "Node Editor", "Magic Wand", "Eraser", "Pan", "Image Adjustments",
          "Ruler", "Angle", "Magnifier / Loupe", "Merge", "Subtract", "Split", "Perspective Correction",
          "B-Spline", "3-Point"}},
        {"first-project", {"Select & Edit", "Ruler"}},
        {"engineering-shapes", {"Circle", "Ellipse", "Rectangle", "Angle", "B-Spline", "3-Point"}},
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

    // The side panel, the detection dialog, the image adjustments, the ruler's calibration and
    // the error window the lessons walk through.
    app->_ensure_controllers().dialogs.auto_detect();
    app->_ensure_controllers().dialogs.image_adjustments();
    ASSERT_NE(app->_ensure_controllers().dialogs.calibration(100.0), nullptr);
    ErrorReportView errors(root);
    ExceptionReport report;
    report.report_id = "7C21E0B94F3A";
    report.summary = "ValueError: example";
    ASSERT_NE(errors.show(report), nullptr);
    QApplication::processEvents();
    const std::set<std::string> texts = shown_texts();
    for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{
             {"tour", "Layers"}, {"tour", "Classes"}, {"tour", "Properties"}, {"organization", "Classes"},
             {"drawing", "Detect Polygons"}, {"drawing", "Keep"}, {"drawing", "Cancel"}, {"view-image", "Apply"},
             {"measurement", "Calibrate Ruler"}, {"troubleshooting", "Unexpected Error"}}) {
        SCOPED_TRACE(key + ": " + label);
        EXPECT_NE(help_search_text(lesson(key)).find(lower(label)), std::string::npos);
        EXPECT_TRUE(shown(texts, label)) << "no open window shows it";
    }
}

// The last sentence of a lesson that mentions `subject`, in lower case.
std::string sentence_about(const std::string& key, const std::string& subject) {
    const std::string text = help_search_text(lesson(key));
    const std::size_t at = text.rfind(subject);
    if (at == std::string::npos) return {};
    const std::size_t stop = text.rfind(". ", at);
    const std::size_t begin = stop == std::string::npos ? 0 : stop + 2;
    return text.substr(begin, text.find(". ", at) - begin);
}

// The tour said the status bar shows the current tool and the last command's result, and the
// editing lesson that the eraser removes the part of a shape it passes over: each lesson must
// describe what the program does.
TEST_F(HelpLessonMenus, TheLessonsDescribeTheStatusBarAndTheEraserAsTheyWork) {
    load_plain_image();
    auto* status = root->findChild<QLabel*>("status_label");
    ASSERT_NE(status, nullptr);
    app->draw_overlay();
    // "Zoom: 100% | X: -, Y: - | Grid: 1px | Snap: Off": each field is named in the tour.
    const std::string about_status = sentence_about("tour", "status bar");
    const QStringList fields = status->text().split(" | ");
    ASSERT_GE(fields.size(), 4);
    for (const QString& field : fields) {
        std::string name = field.section(':', 0, 0).toLower().toStdString();
        if (name == "x") name = "position";
        SCOPED_TRACE(name);
        EXPECT_NE(about_status.find(name), std::string::npos) << about_status;
    }

    // The eraser takes the vertex under the pointer, and a whole shape when clicked inside it.
    app->set_polygons({app->_deserialize_polygon(Json{{"name", "Square"},
                                                      {"points", {{10, 10}, {60, 10}, {60, 60}, {10, 60}}}}),
                       app->_deserialize_polygon(Json{{"name", "Triangle"},
                                                      {"points", {{100, 20}, {150, 20}, {125, 90}}}})});
    app->set_polygon_visibility({true, true});
    app->rebuild_used_mask();
    const auto located = [this](double x, double y) { return app->locate_pointer(PointerEvent{x, y}); };
    app->handle_eraser_click(located(60, 60));
    ASSERT_EQ(app->polygons().size(), 2u);
    EXPECT_EQ(app->polygons()[0].data["points"].size(), 3u);
    app->handle_eraser_click(located(125, 45));
    ASSERT_EQ(app->polygons().size(), 1u);
    EXPECT_EQ(app->polygons()[0].data["name"], "Square");
    const std::string about_eraser = sentence_about("editing", "the eraser");
    EXPECT_NE(about_eraser.find("vertex under the pointer"), std::string::npos) << about_eraser;
    EXPECT_NE(about_eraser.find("whole shape"), std::string::npos) << about_eraser;
}

// Every key the shortcut lesson lists is a binding of the main window, with the modifiers it
// names; the mouse gestures of the table are left to the lessons that teach them.
TEST_F(HelpLessonMenus, EveryKeyTheShortcutLessonListsIsBound) {
    const std::vector<KeyBinding> bindings = app->key_bindings();
    int keys = 0;
    for (const HelpBlock& block : lesson("shortcuts").blocks) {
        if (block.kind != HelpBlockKind::shortcuts) continue;
        for (const HelpPair& pair : block.pairs) {
            const QString combos = QString::fromStdString(pair.first);
            if (combos.contains("wheel", Qt::CaseInsensitive) || combos.contains("click", Qt::CaseInsensitive)) continue;
            for (const QString& combo : combos.split(" / ")) {
                SCOPED_TRACE(combo.toStdString() + ": " + pair.second);
                const QKeyCombination pressed = QKeySequence(combo)[0];
                const Qt::KeyboardModifiers modifiers = pressed.keyboardModifiers();
                ASSERT_NE(pressed.key(), Qt::Key_unknown);
                ++keys;
                EXPECT_TRUE(std::any_of(bindings.begin(), bindings.end(), [&](const KeyBinding& binding) {
                    return binding.key == pressed.key() &&
                           binding.control == modifiers.testFlag(Qt::ControlModifier) &&
                           binding.alt == modifiers.testFlag(Qt::AltModifier) &&
                           binding.shift_required == modifiers.testFlag(Qt::ShiftModifier);
                }));
            }
        }
    }
    EXPECT_GE(keys, 12);
}

// The text of a lesson's section: the blocks after the heading `heading` up to the next one.
std::string section_text(const std::string& key, const std::string& heading) {
    std::string text;
    bool inside = false;
    for (const HelpBlock& block : lesson(key).blocks) {
        if (block.kind == HelpBlockKind::h2) {
            inside = block.text == heading;
            continue;
        }
        if (!inside) continue;
        text += block.text + "\n";
        for (const std::string& item : block.items) text += item + "\n";
    }
    return text;
}

// The statuses the auto-annotation window shows, the analysis cache, the audit trail and the
// rollback, each as the lessons describe them: the lessons said a rollback was blocked only
// for the items changed since, that approvals enter the audit trail, and that any change of a
// profile's settings analyses the items again.
TEST_F(HelpLessonLabels, TheAutoAnnotationLessonsDescribeStatusesCacheAuditAndRollbackAsTheyWork) {
    make_workspace();
    const auto analysed = [this](double sensitivity, double confidence) {
        BatchAnalysisOptions options;
        options.sensitivity = sensitivity;
        options.confidence_threshold_percent = confidence;
        return controller.run_workspace_batch_analysis(controller.prepare_workspace_batch(), options);
    };

    // Every status of the table (the first word: "Accepted 2" reads "Accepted") is one the
    // lesson names, the refused sensitivity giving ERROR rows.
    ASSERT_NE(controller.show_workspace_batch(), nullptr);
    auto* window = dynamic_cast<WorkspaceProposalBatchView&>(*controller.batch_view()).window();
    ASSERT_NE(window, nullptr);
    const std::string about_status = sentence_about("workspace-auto", "status column");
    std::set<std::string> statuses;
    for (const double sensitivity : {60.0, 100.5}) {
        window->stage_batch(analysed(sensitivity, 70));
        for (int row = 0; row < window->table()->topLevelItemCount(); ++row) {
            const QString status = window->table()->topLevelItem(row)->text(6);
            statuses.insert(lower(status.section(' ', 0, status.startsWith("Needs") ? 1 : 0).toStdString()));
        }
    }
    EXPECT_TRUE(statuses.contains("error"));
    for (const std::string& status : statuses) {
        EXPECT_NE(about_status.find(status), std::string::npos) << status << " is not in: " << about_status;
    }
    window->close();

    // The cache keeps every analysed item when only the acceptance changes and none when a
    // detector setting does.
    ProposalBatch first = analysed(60, 70);
    ASSERT_FALSE(first.items.empty());
    controller.save_workspace_review_session(first, {}, {}, std::nullopt);
    EXPECT_EQ(analysed(60, 20).cache_hits, static_cast<long long>(first.items.size()));
    EXPECT_EQ(analysed(55, 70).cache_hits, 0);
    const std::string about_cache = lower(section_text("profiles", "Analysis cache"));
    for (const char* named : {"sensitivity", "label classes", "acceptance confidence", "only change which"}) {
        EXPECT_NE(about_cache.find(named), std::string::npos) << named;
    }

    // An apply enters the audit trail, an approval does not.
    const std::string id = apply_all();
    const auto events = [this] { return audit_trail(*app.workspace_data())["events"]; };
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back()["action"], "auto_annotation.applied");
    const std::size_t recorded = events().size();
    app.approve_current_workspace_item();
    EXPECT_EQ(items()[0]["status"], "Approved");
    EXPECT_EQ(events().size(), recorded);
    const std::string about_audit = lower(section_text("evidence", "Audit integrity"));
    EXPECT_NE(about_audit.find("auto-annotation applies"), std::string::npos) << about_audit;
    EXPECT_EQ(about_audit.find("approv"), std::string::npos) << about_audit;

    // One item changed since the apply refuses the whole rollback; the others restore alone.
    app._ensure_document_commands().add_shape(app._deserialize_polygon(testing::square_shape(5, 5, 20, "Edited")),
                                              true, std::nullopt, true);
    const std::string second_state = testing::read_bytes(state_path(1));
    EXPECT_THROW(controller.rollback_auto_annotation_change(id), ValueError);
    EXPECT_EQ(testing::read_bytes(state_path(1)), second_state) << "nothing is restored";
    EXPECT_EQ(controller.rollback_auto_annotation_change(id, std::vector<std::string>{item_id(1), item_id(2)})
                  .restored_items,
              2);
    const std::string about_rollback = sentence_about("change-center", "whole rollback");
    EXPECT_NE(about_rollback.find("nothing is restored"), std::string::npos) << about_rollback;
    EXPECT_NE(help_search_text(lesson("change-center")).find("choose the other items with restore selected items"),
              std::string::npos);
}

// The quality lesson promised a check of names against the class pattern, which does not
// exist: its built-in checks are named as the Issue column shows the scan's findings, every
// one of them, and the policy rules are left to the Rule Profile section.
TEST(HelpLessonChecks, TheQualityLessonNamesEveryBuiltInCheckAsTheIssueColumnShowsIt) {
    std::string checks;
    for (const HelpBlock& block : lesson("quality").blocks) {
        if (block.kind != HelpBlockKind::bullets) continue;
        for (const std::string& item : block.items) checks += item + "\n";
    }
    for (const auto& [code, label] : QA_LABELS) {
        if (code.starts_with("rule_")) continue;
        EXPECT_NE(checks.find(label), std::string::npos) << code << ": " << label;
    }
    EXPECT_EQ(checks.find("pattern"), std::string::npos) << "no check compares names with a pattern";
}

// The statuses and rules the SPC lesson names are those a series gets: one sample, a rising
// run of six, a steady value and a spread too wide for the tolerance.
TEST(HelpLessonChecks, TheSpcLessonNamesTheStatusAndRuleEachSeriesGets) {
    const auto status_of = [](const std::vector<double>& values) {
        Json::array_t items;
        for (std::size_t i = 0; i < values.size(); ++i) {
            items.push_back(Json{{"id", std::to_string(i)}, {"image", std::to_string(i) + ".png"}, {"status", "PASS"},
                                 {"report", {{"unit", "mm"}, {"rows", Json::array({{{"shape", "Bore"},
                                                                                    {"shape_type", "circle"},
                                                                                    {"occurrence", 1},
                                                                                    {"metric_key", "diameter"},
                                                                                    {"metric", "Diameter"},
                                                                                    {"reference", 10.0},
                                                                                    {"actual", values[i]},
                                                                                    {"deviation", values[i] - 10.0},
                                                                                    {"tolerance", 0.05},
                                                                                    {"status", "pass"}}})}}}});
        }
        const Json analysis = analyze_inspection_batch(build_batch_summary(std::move(items), "set", "Bracket"));
        return analysis["series"][0]["status"].get<std::string>();
    };
    struct Case {
        std::vector<double> values;
        std::string status;
        std::string named;  // what the lesson says of it
    };
    const std::vector<Case> cases = {
        {{10.0}, "INSUFFICIENT", "fewer than two samples"},
        {{10.0, 10.01, 10.02, 10.03, 10.04, 10.05}, "OUT_OF_CONTROL", "six samples in a row that rise or fall"},
        {{10.0, 10.0, 10.0}, "STABLE", "breaks no rule"},
        {{10.0, 10.1, 9.9, 10.1, 9.9}, "CAPABILITY_LOW", "cpk is below 1"},
    };
    const std::string text = help_search_text(lesson("batch-spc"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(status_of(c.values), c.status);
        const std::size_t at = text.find(lower(c.status) + ":");
        ASSERT_NE(at, std::string::npos) << "the lesson does not name the status";
        EXPECT_NE(text.find(c.named), std::string::npos);
    }
}

// The evidence lesson said the manufacturing record holds the part, revision and station,
// which it does not: each thing the lesson names is a field of a record built from a batch,
// and the lesson names none of those words the record lacks.
TEST(HelpLessonChecks, TheEvidenceLessonNamesWhatTheQualityRecordHolds) {
    Json::array_t items = {Json{{"id", "w1"}, {"image", "one.png"}, {"status", "PASS"},
                                {"report", {{"unit", "mm"}, {"rows", Json::array({{{"shape", "Bore"},
                                                                                   {"shape_type", "circle"},
                                                                                   {"occurrence", 1},
                                                                                   {"metric_key", "diameter"},
                                                                                   {"reference", 10.0},
                                                                                   {"actual", 10.01},
                                                                                   {"deviation", 0.01},
                                                                                   {"tolerance", 0.05},
                                                                                   {"status", "pass"}}})}}}}};
    const Json batch = build_batch_summary(std::move(items), "Line 4", "Bracket");
    Json manifest = Json::object();
    append_audit_event(manifest, "inspection.workspace_batch");
    const Json record =
        build_industrial_quality_record(batch, analyze_inspection_batch(batch), validate_audit_trail(manifest));
    ASSERT_EQ(record["measurements"].size(), 1u);
    const std::string handoff = lower(section_text("evidence", "Industrial handoff"));
    const std::vector<std::pair<std::string, std::string>> named = {
        {"workspace", "/workspace"},          {"inspection plan", "/inspection_plan"},
        {"lot summary", "/lot_summary"},      {"passed", "/lot_summary/passed"},
        {"failed", "/lot_summary/failed"},    {"error samples", "/lot_summary/errors"},
        {"process summary", "/process_summary"}, {"audit chain", "/audit/valid"},
        {"sample", "/measurements/0/sample_id"}, {"nominal", "/measurements/0/nominal"},
        {"actual value", "/measurements/0/actual"}, {"deviation", "/measurements/0/deviation"},
        {"tolerance", "/measurements/0/tolerance"}, {"unit", "/measurements/0/unit"},
        {"result", "/measurements/0/result"},
    };
    for (const auto& [words, pointer] : named) {
        SCOPED_TRACE(words);
        EXPECT_NE(handoff.find(words), std::string::npos) << handoff;
        EXPECT_TRUE(record.contains(Json::json_pointer(pointer)));
    }
    const std::string stored = lower(record.dump());
    for (const char* word : {"station", "revision", "part number"}) {
        EXPECT_EQ(handoff.find(word) != std::string::npos, stored.find(word) != std::string::npos) << word;
    }
}

// The names of a Preferences page as the window shows them: group titles, row labels, check
// boxes and buttons; not the wrapped descriptions, the notes or the values beside a control.
std::vector<std::string> preference_names(QWidget* page) {
    std::vector<std::string> names;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        const QString text = label->text().trimmed();
        if (text.isEmpty() || label->wordWrap() || text.endsWith('.') ||
            label->objectName().endsWith(" value")) {
            continue;
        }
        names.push_back(text.toStdString());
    }
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        const QString text = button->text().trimmed();
        if (!text.isEmpty() && text != QString::fromUtf8("\u2014")) names.push_back(text.toStdString());
    }
    return names;
}

// The Preferences lesson has one section per tab, in the window's order, and each section names
// every group and control of its tab exactly as shown: a control the lesson puts on the wrong
// tab, or one the window gains or renames, fails here.
TEST_F(HelpLessonMenus, PreferencesLessonNamesEveryTabAndControlWhereTheWindowHasIt) {
    load_plain_image();
    auto* window = dynamic_cast<PreferencesWindow*>(app->_ensure_controllers().dialogs.preferences());
    ASSERT_NE(window, nullptr);
    QTabWidget* tabs = window->notebook();

    std::vector<std::string> headings;
    std::vector<std::string> sections;
    for (const HelpBlock& block : lesson("preferences").blocks) {
        if (block.kind == HelpBlockKind::h2) {
            headings.push_back(block.text);
            sections.emplace_back();
        } else if (!sections.empty()) {
            sections.back() += block.text + "\n";
        }
    }
    std::vector<std::string> tab_names;
    for (int i = 0; i < tabs->count(); ++i) tab_names.push_back(tabs->tabText(i).toStdString());
    ASSERT_EQ(headings, tab_names);

    for (int i = 0; i < tabs->count(); ++i) {
        const std::vector<std::string> names = preference_names(tabs->widget(i));
        EXPECT_FALSE(names.empty()) << tab_names[i];
        for (const std::string& name : names) {
            EXPECT_NE(sections[i].find(name), std::string::npos)
                << "the " << tab_names[i] << " section does not name \"" << name << "\"";
        }
    }

    // Other lessons name a few rows by the start of their label, in running text.
    std::vector<std::string> rows;
    for (int i = 0; i < tabs->count(); ++i) {
        for (const std::string& name : preference_names(tabs->widget(i))) rows.push_back(lower(name));
    }
    for (const auto& [key, start] : std::vector<std::pair<std::string, std::string>>{
             {"drawing", "snap threshold"}, {"drawing", "minimum zoom"}}) {
        SCOPED_TRACE(key + ": " + start);
        EXPECT_NE(help_search_text(lesson(key)).find(start), std::string::npos);
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.starts_with(start); }))
            << "no Preferences row starts with it";
    }
    window->close();
}

}  // namespace
}  // namespace quorrin
