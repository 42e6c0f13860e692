// The Boolean, angle and perspective tools end to end in a real main window: the toolbar's
// buttons, mouse events on the canvas viewport, Ctrl+Z and Ctrl+Y through the key router, the
// perspective timer, and the shapes read back from the saved project file.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "qt_support/window_app.h"

namespace quorrin {
namespace {

class BooleanWindow : public testing::MainWindowTest {
protected:
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ShapeRecord& s : app->polygons()) result.push_back(shape_name(s.data));
        return result;
    }
    std::string last_entry() { return app->history.history().back().description; }
};

TEST_F(BooleanWindow, MergeUndoRedoSplitAngleAndFlatteningThroughTheToolbar) {
    atomic_write_bytes(file("scan.png"),
                       encode_png_rgb(cv::Mat(200, 300, CV_8UC3, cv::Scalar(40, 80, 120))));
    prompts.script(std::optional<std::filesystem::path>(file("scan.png")));
    ASSERT_TRUE(app->_ensure_controllers().project.load_image());
    QApplication::processEvents();

    // Two rectangles sharing the column x = 80, merged by picking both and a right click.
    tool("btn_rectangle");
    drag(at(20, 20), at(80, 70));
    drag(at(80, 20), at(140, 70));
    ASSERT_EQ(app->polygons().size(), 2u);
    const std::string first = shape_name(app->polygons()[0].data);
    tool("btn_merge");
    click(50, 45);
    click(110, 45);
    right_click(110, 45);
    ASSERT_EQ(names(), (std::vector<std::string>{first + "_merged"}));
    EXPECT_EQ(last_entry(), "Merge adjacent polygons");
    key(Qt::Key_Z);
    EXPECT_EQ(app->polygons().size(), 2u);
    key(Qt::Key_Y);
    ASSERT_EQ(names(), (std::vector<std::string>{first + "_merged"}));

    // Split: the first click selects the shape, the next two place the line.
    tool("btn_split");
    click(110, 45);
    EXPECT_EQ(app->selected_polygon_index(), 0);
    click(100, 5);
    click(100, 100);
    right_click(100, 100);
    EXPECT_EQ(names(), (std::vector<std::string>{first + "_merged_1", first + "_merged_2"}));

    // An angle of 90 degrees.
    tool("btn_angle");
    click(200, 150);
    click(260, 150);
    click(200, 100);
    ASSERT_EQ(app->polygons().size(), 3u);
    EXPECT_EQ(last_entry(), "Measured Angle: 90.0°");

    // Four corners, then the 50 ms timer flattens the image.
    tool("btn_perspective");
    click(10, 10);
    click(290, 10);
    click(290, 190);
    click(10, 190);
    EXPECT_EQ(app->cv_image.cols, 300);  // the fourth corner is shown first
    scheduler.advance(50);
    // The resampling runs on a worker; a poll after its end applies it.
    BackgroundTaskController& tasks = app->_ensure_controllers().tasks;
    for (int i = 0; i < 10000 && tasks.active_count() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    }
    EXPECT_EQ(app->cv_image.size(), cv::Size(280, 180));
    EXPECT_TRUE(app->polygons().empty());
    EXPECT_EQ(app->current_tool(), "select");
    EXPECT_EQ(prompts.calls().back().text, "Image flattened.");
    key(Qt::Key_Z);
    EXPECT_EQ(app->cv_image.size(), cv::Size(300, 200));
    ASSERT_EQ(app->polygons().size(), 3u);

    prompts.script(std::optional<std::filesystem::path>(file("traced.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.save_project());
    const Json shapes = read_json(file("traced.quorproj"))["polygons"];
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0]["name"], first + "_merged_1");
    EXPECT_EQ(shapes[1]["name"], first + "_merged_2");
    EXPECT_FALSE(shapes[0].contains("shape_type") && shapes[0]["shape_type"] != "polygon");
    for (const Json& point : shapes[0]["points"]) EXPECT_LE(point[0].get<double>(), 100.0);
    for (const Json& point : shapes[1]["points"]) EXPECT_GT(point[0].get<double>(), 100.0);
    EXPECT_EQ(shapes[2]["shape_type"], "angle");
    EXPECT_DOUBLE_EQ(shapes[2]["angle_value"].get<double>(), 90.0);
    EXPECT_EQ(shapes[2]["points"].dump(), "[[260.0,150.0],[200.0,150.0],[200.0,100.0]]");
}

}  // namespace
}  // namespace quorrin
