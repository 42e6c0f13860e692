// The Quality Control window over the shown main window: Ctrl+Shift+Q and the Tools entry open
// it, Go to Issue frames the shape on the canvas, and safe fixes reach the layers tree; then the
// Inspection Twin's recipe manager and process-control dashboard on the repaired drawing.
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/json_files.h"
#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/annotation_qa_window.h"
#include "views/inspection_recipe_window.h"
#include "views/inspection_view.h"
#include "views/spc_dashboard_window.h"
#include "platform/window_placement.h"

namespace quorrin {
namespace {

using testing::WindowAppTest;

// Drives the Quality Control window, then the Inspection Twin's recipe manager and dashboard,
// through the buttons, keys and menu entries a user has. add() puts squares into the document,
// window() finds the one open window, select() picks the finding that Go to Issue acts on, and
// press() clicks a button by its text. Boxes and file choosers are recorded in prompts, so a test
// reads the last call after the click that caused it. A chooser's answer has to be scripted before
// that click.
class AnnotationQAWindowTest : public WindowAppTest {
protected:
    // (x, y) is the smallest corner and the others follow in order round the square, so
    // add("tiny", 100, 80, 1) reaches (101, 81) and has its centre at (100.5, 80.5). The shape
    // goes in through the document's command service, not straight into the list.
    void add(const std::string& name, double x, double y, double side) {
        const Json points = Json::array({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
        app->_ensure_document_commands().add_shape(app->_deserialize_polygon(Json{{"name", name}, {"points", points}}));
    }
    // Null means none or more than one, so a non-null result also shows that no second window was
    // opened.
    AnnotationQAWindow* window() {
        const auto windows = open_windows<AnnotationQAWindow>();
        return windows.size() == 1 ? windows.front() : nullptr;
    }
    // The first button with exactly this text gets the click, and pending events run before the
    // helper returns. A missing button records a failure but does not stop the test, so the lines
    // after it still run.
    void press(QWidget* window, const char* text) {
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                QTest::mouseClick(b, Qt::LeftButton);
                QApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << text;
    }
    // Selects the first row whose Issue column reads `label`.
    void select(AnnotationQAWindow* w, const char* label) {
        QTreeWidget* table = w->table();
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            if (table->topLevelItem(i)->text(1) == label) {
                table->setCurrentItem(table->topLevelItem(i));
                return;
            }
        }
        ADD_FAILURE() << label;
    }
    // The iterator also visits nested rows, so a shape listed below a group is found. The whole
    // cell has to match: "part" does not answer for "part_2".
    bool tree_shows(const QString& text) {
        for (QTreeWidgetItemIterator it(app->polygon_tree()); *it; ++it) {
            for (int c = 0; c < (*it)->columnCount(); ++c) {
                if ((*it)->text(c) == text) return true;
            }
        }
        return false;
    }
};

TEST_F(AnnotationQAWindowTest, SafeFixesReachTheLayersTreeThenTheTwinRunsARecipeAndOpensProcessControl) {
    // The squares span 10 to 40 and 60 to 90 across, so they don't touch. The names differ only in
    // case, which gives the single finding that the safe fix clears by renaming one to part_2.
    add("Part", 10, 10, 30);
    add("part", 60, 10, 30);
    // keyClick needs a widget to send to, and without any focused widget the main window takes the
    // key.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : root.data();
    QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    AnnotationQAWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->table()->topLevelItemCount(), 1);
    press(w, "Apply Safe Fixes");
    // An assertion, because back() on an empty list of calls is undefined.
    ASSERT_FALSE(prompts.calls().empty());
    EXPECT_EQ(prompts.calls().back().text, "Applied 1 safe repair(s).");
    EXPECT_TRUE(tree_shows("part_2"));
    EXPECT_EQ(w->table()->topLevelItemCount(), 0);
    // Closed first, so that the window found after the menu choice was opened by the menu and not
    // left over from the shortcut.
    w->close();
    QApplication::processEvents();
    EXPECT_TRUE(choose(MenuId::Tools, menu_labels::QUALITY_CONTROL));
    EXPECT_NE(window(), nullptr);

    // The repaired drawing becomes the golden template, then a recipe in the Twin's manager.
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::INSPECTION_TWIN));
    ASSERT_EQ(open_windows<InspectionWindow>().size(), 1u);
    InspectionWindow* twin = open_windows<InspectionWindow>().front();
    press(twin, "Capture / Replace Golden Template");
    press(twin, "Inspection Recipe...");
    InspectionRecipeWindow* manager = twin->recipe_window();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isVisible());
    // Kept above the main window, not behind it with the Twin.
    EXPECT_TRUE(is_transient_to(*manager, *root));
    // The template had to be captured in the Twin before this, since the recipe takes over the
    // active template together with the quality policy. Its two features match the two squares of
    // the drawing.
    press(manager, "Capture / Update");
    EXPECT_EQ(prompts.calls().back().text, "The active template and quality policy were captured into the recipe.");
    EXPECT_EQ(manager->status_line()->text(),
              "Active: Inspection Recipe  |  Revision A  |  Saved sequence 1  |  2 feature(s)  |  Unit px");
    // Nothing was edited since the capture, so the drawing is measured against itself and both
    // halves of the result pass.
    press(manager, "Run Current");
    EXPECT_EQ(prompts.calls().back().title, "Inspection Recipe");
    EXPECT_EQ(prompts.calls().back().text,
              "Result: PASS\nDimensional inspection: PASS\nQuality Rules: PASS (0 error(s))");

    // No batch in memory: the dashboard asks for a batch report file and shows its series.
    Json items = Json::array();
    // The three rows agree in shape, occurrence and metric key and differ only in the measured
    // value, so they form one series of three samples. Occurrence 2 is what the table later shows
    // as "Bore [2]".
    for (double diameter : {10.0, 10.2, 9.9}) {
        const Json row = {{"shape", "Bore"}, {"shape_type", "circle"}, {"occurrence", 2},
                          {"metric_key", "diameter"}, {"actual", diameter}};
        items.push_back({{"id", "i"}, {"image", "a.png"}, {"report", {{"rows", Json::array({row})}}}});
    }
    const std::filesystem::path batch = file("batch.json");
    atomic_write_json(batch, Json{{"format", "QuorrinInspectionBatchReport"}, {"workspace_name", "Line"},
                                  {"items", items}});
    // Queued before the click, because the file chooser takes its answer while the click is being
    // handled.
    prompts.script(std::optional<std::filesystem::path>(batch));
    press(twin, "SPC Dashboard\u2026");
    EXPECT_EQ(prompts.calls().back().title, "Open Inspection Batch Report for SPC");
    ASSERT_EQ(open_windows<SpcDashboardWindow>().size(), 1u);
    SpcDashboardWindow* spc = open_windows<SpcDashboardWindow>().front();
    EXPECT_TRUE(is_transient_to(*spc, *root));
    EXPECT_EQ(spc->summary()->text(),
              "Line \u2014 3 samples, 1 measurement series, 0 out of control, 0 low capability");
    ASSERT_EQ(spc->table()->topLevelItemCount(), 1);
    EXPECT_EQ(spc->table()->topLevelItem(0)->text(0), "Bore [2]");
    EXPECT_EQ(spc->table()->topLevelItem(0)->text(2), "3");
}

TEST_F(AnnotationQAWindowTest, GoToIssueFramesTheShapeAndIgnoresDocumentFindings) {
    add("big", 10, 10, 60);
    add("tiny", 100, 80, 1);
    // Two shapes against a limit of one give a finding on the whole document, next to the one on
    // the tiny shape.
    app->save_annotation_quality_profile(Json{{"maximum_objects", 1}});
    app->show_annotation_quality_control();
    AnnotationQAWindow* w = window();
    ASSERT_NE(w, nullptr);

    select(w, "Too many objects");
    press(w, "Go to Issue");
    // This finding belongs to no single shape, so the zoom stays where it was and nothing gets
    // selected.
    EXPECT_EQ(app->zoom, 1.0);
    EXPECT_FALSE(app->selected_polygon_index());

    select(w, "Tiny shape");
    press(w, "Go to Issue");
    EXPECT_EQ(app->zoom, 6.0);
    // The index counts from zero in the order of adding: "big" is 0 and "tiny" is 1.
    EXPECT_EQ(app->selected_polygon_index(), 1);
    // The zoomed image exceeds the canvas: the tiny shape's centre is in view.
    const QRectF shown = app->canvas_view()->mapToScene(app->canvas_view()->viewport()->rect()).boundingRect();
    // Scene coordinates are image coordinates times the zoom, so the centre (100.5, 80.5) lies at
    // (603, 483) in the scene.
    EXPECT_TRUE(shown.contains(QPointF(100.5 * 6.0, 80.5 * 6.0)));
}

}  // namespace
}  // namespace quorrin
