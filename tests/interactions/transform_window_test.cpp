// The Transform tool and the Node Editor end to end in a real main window: a project opened
// from its file, the select tool's click, Ctrl+T, a handle drag on the canvas viewport, Ctrl+Z,
// the Transform panel's Apply, the node editor's drag, Delete key and double-click, and the
// shapes read back after a save and a reload.
#include <filesystem>
#include <memory>
#include <optional>

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "qt_support/window_app.h"
#include "views/transform_panels_view.h"

namespace quorrin {
namespace {

class TransformWindow : public testing::MainWindowTest {
protected:
    // A drag between two image pixels.
    void drag(double x0, double y0, double x1, double y1) {
        MainWindowTest::drag(at(x0, y0), at(x1, y1));
    }
    // A key press where the user's keys go: the focused widget of the main window.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        root->activateWindow();
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = focus && focus->window() == root ? focus : root.data();
        QTest::keyClick(target, k, modifiers);
    }
    Ring points(std::size_t index) { return shape_points(app->polygons()[index].data); }
    std::string last_entry() { return app->history.history().back().description; }
};

TEST_F(TransformWindow, DragUndoApplyAndNodeEditsThroughTheWindowSurviveASave) {
    // A project of two polygons on its own file.
    atomic_write_bytes(file("scan.png"),
                       encode_png_rgb(cv::Mat(200, 300, CV_8UC3, cv::Scalar(40, 80, 120))));
    prompts.script(std::optional<std::filesystem::path>(file("scan.png")));
    ASSERT_TRUE(app->_ensure_controllers().project.load_image());
    DocumentCommandService& commands = app->_ensure_document_commands();
    const auto square = [](double x0, double y0, double x1, double y1) {
        return Json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    };
    commands.add_shape(ShapeRecord{Json{{"name", "A"}, {"points", square(40, 40, 100, 100)}}, nullptr});
    commands.add_shape(ShapeRecord{Json{{"name", "B"}, {"points", square(180, 40, 240, 100)}}, nullptr});
    prompts.script(std::optional<std::filesystem::path>(file("two.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.save_project(true));
    prompts.script(std::optional<std::filesystem::path>(file("two.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.load_project());
    QApplication::processEvents();
    ASSERT_EQ(app->polygons().size(), 2u);
    const std::size_t loaded_entries = app->history.history().size();

    tool("btn_select");
    click(70, 70);
    ASSERT_EQ(app->selected_polygon_index(), 0);
    key(Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(app->current_tool(), "transform");
    auto* panel = dynamic_cast<TransformPanel*>(app->_transform_panel.data());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The selection box once the idle refresh has redrawn for the new tool: dashes of 4 and
    // gaps of 2 pixels are 2 and 1 widths of its 2-pixel pen.
    scheduler.run_idle();
    int boxes = 0;
    for (QGraphicsItem* item : app->canvas_view()->scene()->items()) {
        auto* rect = dynamic_cast<QGraphicsRectItem*>(item);
        if (!rect || rect->pen().color() != QColor("#00BFFF") || rect->pen().style() == Qt::SolidLine) {
            continue;
        }
        ++boxes;
        EXPECT_EQ(rect->pen().widthF(), 2.0);
        EXPECT_EQ(rect->pen().dashPattern(), (QList<qreal>{2, 1}));
    }
    EXPECT_EQ(boxes, 1);

    drag(100, 100, 130, 120);  // the "se" handle
    const Ring scaled = points(0);
    EXPECT_NEAR(scaled[2].x, 130, 1.0);
    EXPECT_NEAR(scaled[2].y, 120, 1.0);
    EXPECT_EQ(scaled[0], cv::Point2d(40, 40));
    EXPECT_EQ(last_entry(), "Interactive transform");
    EXPECT_EQ(app->history.history().size(), loaded_entries + 1);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(points(0), (Ring{{40, 40}, {100, 40}, {100, 100}, {40, 100}}));

    panel->field(0)->set_text_value("10");
    panel->button("Apply")->click();
    panel->button("Apply")->click();
    EXPECT_EQ(points(0).front(), cv::Point2d(60, 40));
    const auto history = app->history.history();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 1].description, "Numeric transform");
    EXPECT_EQ(history[history.size() - 2].description, "Numeric transform");
    EXPECT_EQ(points(1).front(), cv::Point2d(180, 40));

    // The node editor: drag the top-left node, then delete the top-right one with the key.
    tool("btn_node_editor");
    ASSERT_EQ(app->current_tool(), "node_editor");
    ASSERT_TRUE(app->_node_panel);
    drag(60, 40, 50, 30);
    EXPECT_EQ(points(0).front(), cv::Point2d(50, 30));
    EXPECT_EQ(last_entry(), "Move nodes");
    click(120, 40);
    ASSERT_EQ(app->node_selection(), (std::set<NodeRef>{{NodeKind::outer, -1, 1}}));
    EXPECT_EQ(static_cast<NodeEditorPanel*>(app->_node_panel.data())->summary()->text().toStdString(),
              "A  •  1 node(s) selected");
    key(Qt::Key_Delete);
    EXPECT_EQ(points(0), (Ring{{50, 30}, {120, 100}, {60, 100}}));
    EXPECT_EQ(last_entry(), "Delete nodes");
    // Double-click the bottom edge's middle.
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, at(90, 100));
    QApplication::processEvents();
    ASSERT_EQ(points(0).size(), 4u);
    EXPECT_NEAR(points(0)[2].x, 90, 1.0);
    EXPECT_EQ(points(0)[2].y, 100);
    EXPECT_EQ(last_entry(), "Insert node");

    const Ring edited = points(0);
    prompts.script(std::optional<std::filesystem::path>(file("edited.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.save_project(true));
    prompts.script(std::optional<std::filesystem::path>(file("edited.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.load_project());
    ASSERT_EQ(app->polygons().size(), 2u);
    EXPECT_EQ(points(0), edited);
    EXPECT_EQ(points(1), (Ring{{180, 40}, {240, 40}, {240, 100}, {180, 100}}));
    const Json stored = read_json(file("edited.quorproj"))["polygons"];
    EXPECT_EQ(stored[0]["points"].size(), 4u);
}

}  // namespace
}  // namespace quorrin
