// Main-window fixtures over scripted ports (prompts, scheduler, links): a shown main window
// with helpers to click, drag and press keys on it, and the same with a 160 x 120 image loaded
// and its baseline history entry, with helpers to draw on the canvas and use the menus.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "qt_support/fake_link_opener.h"
#include "qt_support/test_app.h"

namespace quorrin::testing {

// A shown 1200 x 800 main window with the application object built on it.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        root->resize(1200, 800);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts, &links});
        QApplication::processEvents();
    }
    ~MainWindowTest() override {
        app.reset();
        delete root;
    }

    // A plain 160 x 120 image shown at zoom 1, with the journal's baseline entry.
    void load_plain_image() {
        app->set_working_image(cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 80, 120)));
        app->history = HistoryManager(100, [this] { return app->_history_document_state(); });
        app->history.log_action("Loaded image", app->polygons(),
                                std::make_shared<const cv::Mat>(app->cv_image_raw.clone()),
                                app->measurement_calibration());
        app->zoom = 1.0;
    }

    // A file of that name in the test's own folder.
    std::filesystem::path file(const char* name) const {
        return std::filesystem::path(folder.path().toStdString()) / name;
    }
    QWidget* viewport() { return app->canvas_view()->viewport(); }
    // The viewport position that shows image pixel (x, y) at the current zoom.
    QPoint at(double x, double y) {
        return app->canvas_view()->mapFromScene(QPointF(x * app->zoom, y * app->zoom));
    }
    // Clicks the toolbar button of that object name, which must be enabled.
    void tool(const char* button) {
        auto* b = root->findChild<QToolButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        ASSERT_TRUE(b->isEnabled()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void click(double x, double y) { QTest::mouseClick(viewport(), Qt::LeftButton, {}, at(x, y)); }
    void right_click(double x, double y) {
        QTest::mouseClick(viewport(), Qt::RightButton, {}, at(x, y));
    }
    // A left-button drag on the viewport in four moves.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step) {
            const QPointF position = from + (to - from) * step / 4.0;
            QMouseEvent move(QEvent::MouseMove, position, viewport()->mapToGlobal(position),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport(), &move);
        }
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, to);
    }
    // Control and the key, where the user's keys go.
    void key(Qt::Key k) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : root.data();
        QTest::keyClick(target, k, Qt::ControlModifier);
    }

    FakeUiScheduler scheduler;
    FakePrompts prompts;
    FakeLinkOpener links;
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;
    QTemporaryDir folder;
};

// The main window with the plain image loaded, the access mode applied and the canvas drawn.
class WindowAppTest : public MainWindowTest {
protected:
    WindowAppTest() {
        load_plain_image();
        app->_apply_document_access_mode();
        app->draw_overlay();
        QApplication::processEvents();
    }

    // A rectangle dragged on the canvas from (x0, y0) to (x1, y1) in image pixels at zoom 1.
    void drag_rectangle(int x0, int y0, int x1, int y1) {
        app->set_tool("rectangle");
        QGraphicsView* view = app->canvas_view();
        drag(view->mapFromScene(QPointF(x0, y0)), view->mapFromScene(QPointF(x1, y1)));
    }

    // Runs a menu entry as a click would; false when the entry is disabled.
    bool choose(MenuId menu, std::string_view label) {
        QAction* action = app->menu_registry().action(menu, label);
        if (!action->isEnabled()) return false;
        action->trigger();
        QApplication::processEvents();
        return true;
    }

    // The open top-level windows of one kind, in no particular order.
    template <class Window>
    std::vector<Window*> open_windows() {
        std::vector<Window*> found;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* match = dynamic_cast<Window*>(window); match && match->isVisible()) {
                found.push_back(match);
            }
        }
        return found;
    }
};

}  // namespace quorrin::testing
