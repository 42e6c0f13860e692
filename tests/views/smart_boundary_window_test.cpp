// Smart Boundary end to end in a real main window: a project opened from its file, the guide's
// row clicked in the layers tree, the Tools entry, a left and a right click on the preview, the
// re-analysis timer, "Accept Green Contour", Ctrl+Z and Ctrl+Y, and the saved polygon read back
// by an independent geometry library.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "core_support/python_oracle.h"
#include "ports/menu_labels.h"
#include "qt_support/test_app.h"
#include "views/smart_boundary_preview.h"
#include "views/smart_boundary_view.h"

namespace quorrin {
namespace {

// Runs one Smart Boundary session through a shown main window, with file prompts answered from a
// script and time moved by hand. The fixture builds the app on a heap-allocated window over the
// fake scheduler and prompts, and the test queues each file path just before the call that asks
// for it. Background analysis needs real time, so the test alternates between advancing the fake
// clock and pumping Qt events until the controller goes idle. Two JSON copies, the guide as loaded
// and the refined shape, are the reference values for undo and redo.
class SmartBoundaryWindowRoad : public ::testing::Test {
protected:
    SmartBoundaryWindowRoad() {
        root->resize(1200, 800);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
        QApplication::processEvents();
    }
    ~SmartBoundaryWindowRoad() override {
        // The app was built on the window, so it goes first. Deleting through the QPointer does
        // nothing if the window is already gone.
        app.reset();
        delete root;
    }
    std::filesystem::path file(const char* name) {
        return std::filesystem::path(folder.path().toStdString()) / name;
    }
    // The key goes to the focused widget if that belongs to the main window; with no focus, or
    // focus left in another window, it goes to the main window itself.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
        root->activateWindow();
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = focus && focus->window() == root ? focus : root.data();
        QTest::keyClick(target, k, modifiers);
    }
    // Waits for a running analysis, false after 20 real seconds. Each round moves the fake clock
    // by 40 and handles pending Qt events. With nothing running it returns true at once, so a
    // timer that has yet to start the analysis must be advanced first.
    bool finish_analysis() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app->_ensure_controllers().smart_boundary.analysis_running()) {
            if (std::chrono::steady_clock::now() > end) return false;
            scheduler.advance(40);
            QApplication::processEvents();
        }
        return true;
    }

    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;
    QTemporaryDir folder;
};

TEST_F(SmartBoundaryWindowRoad, RefinesTheGuideThroughTheWindowAndSavesAValidPolygon) {
    // cv::Mat takes rows before columns, so the picture is 160 wide and 120 high. The dark disc at
    // (80, 60) with radius 30 covers x 50 to 110 and y 30 to 90.
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(205, 200, 190));
    cv::circle(image, {80, 60}, 30, cv::Scalar(40, 45, 70), cv::FILLED);
    atomic_write_bytes(file("disc.png"), encode_png_rgb(image));
    prompts.script(std::optional<std::filesystem::path>(file("disc.png")));
    ASSERT_TRUE(app->_ensure_controllers().project.load_image());
    // The guide is a square whose sides run 28 from the disc's centre, 2 inside the edge, while
    // its corners lie about 39.6 away, well outside. It overlaps the disc at roughly 0.83
    // intersection over union, so an unchanged guide would miss the 0.9 asked for at the end.
    app->_ensure_document_commands().add_shape(ShapeRecord{
        Json{{"name", "Disc"}, {"points", Json::array({{52, 32}, {108, 32}, {108, 88}, {52, 88}})}}, nullptr});
    prompts.script(std::optional<std::filesystem::path>(file("guide.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.save_project(true));
    prompts.script(std::optional<std::filesystem::path>(file("guide.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.load_project());
    QApplication::processEvents();
    // Copied after the reload, so the later comparisons are against what came out of the file and
    // not the shape added above.
    const Json guide = app->polygons().at(0).data;

    QTreeWidget* tree = app->polygon_tree();
    QTreeWidgetItem* row = nullptr;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        for (int k = 0; k < tree->topLevelItem(g)->childCount(); ++k) {
            QTreeWidgetItem* child = tree->topLevelItem(g)->child(k);
            // Top-level items are groups and the shapes are their children. A shape's row carries
            // its id in the user role, with "p::0" for polygon 0.
            if (child->data(0, Qt::UserRole).toString() == "p::0") row = child;
        }
    }
    ASSERT_NE(row, nullptr);
    // The item's rectangle is in viewport coordinates, so the row is scrolled into view first and
    // the click is sent to the viewport.
    tree->scrollToItem(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row).center());
    ASSERT_EQ(app->selected_polygon_index(), 0);

    QAction* entry = app->menu_registry().action(MenuId::Tools, menu_labels::SMART_BOUNDARY);
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    QApplication::processEvents();
    auto* dialog =
        dynamic_cast<SmartBoundaryView&>(app->_ensure_controllers().smart_boundary.view()).window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Smart Boundary from Image");
    ASSERT_TRUE(finish_analysis());
    ASSERT_TRUE(dialog->accept_button()->isEnabled());

    // Maps picture coordinates to preview pixels as origin plus coordinate times scale. It is read
    // once the first analysis has finished, and both hint clicks use this copy.
    const PreviewTransform t = *dialog->preview()->transform();
    const auto at = [&](double x, double y) {
        return QPoint(static_cast<int>(t.origin_x + x * t.scale), static_cast<int>(t.origin_y + y * t.scale));
    };
    // (80, 45) is 15 from the centre and so on the disc. (106, 34) is about 36.8 away, on the
    // background, yet still within the guide square.
    QTest::mouseClick(dialog->preview(), Qt::LeftButton, {}, at(80, 45));
    QTest::mouseClick(dialog->preview(), Qt::RightButton, {}, at(106, 34));
    EXPECT_EQ(dialog->foreground_hints().size(), 1U);
    EXPECT_EQ(dialog->background_hints().size(), 1U);
    // The new hints make the contour on show out of date, so it can't be accepted until the
    // re-analysis is done. Advancing by 180 lets the delayed re-analysis start; without it the
    // wait below would find nothing running.
    EXPECT_FALSE(dialog->accept_button()->isEnabled());
    scheduler.advance(180);
    ASSERT_TRUE(finish_analysis());
    ASSERT_TRUE(dialog->accept_button()->isEnabled());
    QTest::mouseClick(dialog->accept_button(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(app->history.history().back().description, "Applied Smart Boundary to Disc");
    const Json refined = app->polygons().at(0).data;
    EXPECT_NE(refined["points"], guide["points"]);

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(app->polygons().at(0).data["points"], guide["points"]);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->polygons().at(0).data["points"], refined["points"]);

    prompts.script(std::optional<std::filesystem::path>(file("refined.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.save_project(true));
    // Shapely compares the saved polygon, holes included, with a disc approximated by 64 segments
    // per quarter circle. The two printed values are validity and an overlap of at least 0.9.
    const std::string read = oracle::run_python(fmt::format(R"PY(
import json
from shapely.geometry import Point, Polygon
shape = json.load(open({}))['polygons'][0]
polygon = Polygon(shape['points'], shape.get('holes', []))
disc = Point(80, 60).buffer(30, 64)
print(polygon.is_valid, round(polygon.intersection(disc).area / polygon.union(disc).area, 3) >= 0.9)
)PY", oracle::python_literal(file("refined.quorproj").string())));
    EXPECT_EQ(read, "True True\n");
}

}  // namespace
}  // namespace quorrin
