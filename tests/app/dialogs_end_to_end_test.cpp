// One road through the real widgets: load an image, draw a rectangle, calibrate a 50-pixel
// ruler line as 10 mm, read the rectangle's row in the measurement table, open and close the
// loupe, close Preferences, and read the settings file back with Python's json.
#include <filesystem>
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "core_support/python_oracle.h"
#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "runtime/config.h"
#include "ui_components/toolbar.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

using DialogsRoad = testing::WindowAppTest;

// Compares the whole visible text, so a changed label or an added mnemonic ampersand makes the
// lookup miss and return null.
QPushButton* button_of(QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

TEST_F(DialogsRoad, CalibrateMeasureMagnifyAndKeepTheSettings) {
    QTemporaryDir temporary;
    const fs::path image = fs::path(temporary.path().toStdString()) / "plate.png";
    // OpenCV takes rows before columns, so this plate is 200 wide and 120 high, which is why 200
    // columns are expected after loading.
    atomic_write_bytes(image, encode_png_rgb(cv::Mat(120, 200, CV_8UC3, cv::Scalar(30, 60, 90))));
    // The answer to the file prompt is queued first, because the menu command asks for it while it
    // runs.
    prompts.script(std::optional<fs::path>(image));
    ASSERT_TRUE(choose(MenuId::File, menu_labels::LOAD_IMAGE));
    ASSERT_EQ(app->cv_image.cols, 200);
    // At zoom 1 the 50 scene units of the ruler drag below stand for 50 image pixels, which the
    // calibration arithmetic relies on.
    app->zoom = 1.0;
    app->draw_overlay();

    drag_rectangle(20, 20, 70, 45);
    ASSERT_EQ(app->polygons().size(), 1u);

    // The ruler: a 50-pixel line, then 10 mm in the dialog it opens.
    app->set_tool("ruler");
    QWidget* viewport = app->canvas_view()->viewport();
    // Mouse events are delivered in viewport coordinates, so the scene points are converted first
    // and scrolling or centring cannot shift the line.
    const QPoint from = app->canvas_view()->mapFromScene(QPointF(10, 80));
    const QPoint to = app->canvas_view()->mapFromScene(QPointF(60, 80));
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // A move during a drag has no button that changed state, but it must list the left one as
    // still held.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QApplication::processEvents();
    QWidget* dialog = nullptr;
    // The release has to return while the dialog is still open; one that blocked in its own event
    // loop would stop the test before this search.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "calibration_dialog" && window->isVisible()) dialog = window;
    }
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("calibration_length")->setText("10");
    button_of(dialog, "Apply Scale")->click();
    QApplication::processEvents();
    // 50 pixels over 10 mm gives 5 pixels per mm.
    EXPECT_EQ(app->measurement_calibration()["ratio"], 5.0);
    EXPECT_EQ(app->measurement_calibration()["unit"], "mm");
    EXPECT_EQ(app->history.history().back().description, "Calibrated ruler to 5 pixels per mm");

    app->update_polygon_listbox();
    const QAbstractItemModel* table = app->data_tree()->model();
    const auto cell = [table](int column) { return table->index(0, column).data().toString().toStdString(); };
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(2), "Rectangle");
    // The rectangle spans 50 by 25 pixels, so its sides are 10 and 5 mm, and its area is 1250 / (5
    // * 5) = 50.
    EXPECT_EQ(cell(3), "50.00 mm\u00b2");
    EXPECT_EQ(cell(4), "W:10.0 | H:5.0 mm | \u03b8:0.0\u00b0");

    QToolButton* loupe = app->toolbar()->btn_loupe;
    ASSERT_TRUE(loupe->isEnabled());
    loupe->click();
    ASSERT_NE(app->loupe_window, nullptr);
    // The loupe is moved while open, so that the saved geometry read at the end must contain
    // +30+40.
    app->loupe_window->move(30, 40);
    // The same button is a toggle: this second click closes the window and clears the pointer.
    loupe->click();
    EXPECT_EQ(app->loupe_window, nullptr);

    ASSERT_TRUE(choose(MenuId::Settings, menu_labels::PREFERENCES));
    ASSERT_NE(app->settings_window, nullptr);
    app->settings_window->findChild<QPushButton*>("preferences_done")->click();
    QApplication::processEvents();
    EXPECT_EQ(app->settings_window, nullptr);

    // A separate Python process parses the file, so the check does not depend on the application's
    // own JSON reader.
    const std::string read = oracle::run_python(
        "import json\n"
        "with open(" + oracle::python_literal(CONFIG_PATH.str()) + ", encoding='utf-8') as f:\n"
        "    data = json.load(f)\n"
        "s = data['settings']\n"
        "print(data['format'], data['version'], len(s), s['loupe_zoom'], s['loupe_geometry'])\n");
    EXPECT_EQ(read, "QuorrinSettings 1 25 4 250x250+30+40\n");
}

}  // namespace
}  // namespace quorrin
