// Drawing in a real main window: mouse events on the canvas viewport, Ctrl+Z and Ctrl+Y through
// the window's key router, and the shapes read back from the saved project file.
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "qt_support/window_app.h"

namespace quorrin {
namespace {

class GestureWindow : public testing::MainWindowTest {
protected:
    GestureWindow() {
        load_plain_image();
        app->draw_overlay();
        QApplication::processEvents();
    }

    // Saves through the project controller's Save dialog and returns the file's shapes.
    Json save_and_read_shapes() {
        const std::filesystem::path drawn = file("drawn.quorproj");
        prompts.script(std::optional<std::filesystem::path>(drawn));
        EXPECT_TRUE(app->_ensure_controllers().project.save_project());
        return read_json(drawn)["polygons"];
    }
};

TEST_F(GestureWindow, ClickedPolygonClosesUndoesRedoesAndIsSaved) {
    app->set_tool("polygon");
    click(20, 20);
    click(80, 20);
    click(80, 70);
    click(20, 70);
    EXPECT_EQ(app->current_points().size(), 4u);
    click(20, 20);  // back on the first point: auto-close
    ASSERT_EQ(app->polygons().size(), 1u);
    EXPECT_EQ(app->history.history().back().description, "Added polygon");

    key(Qt::Key_Z);
    EXPECT_TRUE(app->polygons().empty());
    key(Qt::Key_Y);
    ASSERT_EQ(app->polygons().size(), 1u);

    const Json shapes = save_and_read_shapes();
    ASSERT_EQ(shapes.size(), 1u);
    const Ring outline = shape_points(shapes[0]);
    ASSERT_GE(outline.size(), 4u);
    for (const cv::Point2d& p : outline) {
        EXPECT_TRUE(p.x >= 20 && p.x <= 80 && p.y >= 20 && p.y <= 70) << p;
    }
    EXPECT_EQ(shape_name(shapes[0]), shape_name(app->polygons()[0].data));
}

TEST_F(GestureWindow, DraggedRectangleCircleAndEllipseAreSavedInTheirStoredForms) {
    app->set_tool("rectangle");
    drag(at(10, 10), at(40, 30));
    app->set_tool("circle");
    drag(at(80, 40), at(92, 40));
    app->set_tool("ellipse");
    drag(at(120, 80), at(135, 90));

    const Json shapes = save_and_read_shapes();
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0]["shape_type"], "rectangle");
    EXPECT_EQ(shapes[0]["points"].dump(), "[[10.0,10.0],[40.0,10.0],[40.0,30.0],[10.0,30.0]]");
    EXPECT_EQ(shapes[1]["shape_type"], "circle");
    EXPECT_EQ(shapes[1]["center"].dump(), "[80,40]");
    EXPECT_EQ(shapes[1]["radius"].dump(), "12.0");
    EXPECT_EQ(shapes[1]["radii"].dump(), "[12.0,12.0]");
    EXPECT_EQ(shapes[1]["points"].size(), static_cast<std::size_t>(app->shape_point_count.get()));
    EXPECT_EQ(shapes[2]["shape_type"], "ellipse");
    EXPECT_EQ(shapes[2]["center"].dump(), "[120,80]");
    // The live record holds a null radius; the file leaves null values out.
    EXPECT_TRUE(shapes[2].value("radius", Json()).is_null()) << shapes[2].dump();
    EXPECT_EQ(shapes[2]["radii"].dump(), "[15,10]");
}

}  // namespace
}  // namespace quorrin
