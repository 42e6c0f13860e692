// A shown main window over scripted ports (prompts, scheduler, links) with a 160 x 120 image
// loaded and its baseline history entry, and helpers to draw on the canvas and use the menus.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "qt_support/fake_link_opener.h"
#include "qt_support/test_app.h"

namespace quorrin::testing {

class WindowAppTest : public ::testing::Test {
protected:
    WindowAppTest() {
        root->resize(1200, 800);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts, &links});
        QApplication::processEvents();
        app->set_working_image(cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 80, 120)));
        app->history = HistoryManager(100, [this] { return app->_history_document_state(); });
        app->history.log_action("Loaded image", app->polygons(),
                                std::make_shared<const cv::Mat>(app->cv_image_raw.clone()),
                                app->measurement_calibration());
        app->zoom = 1.0;
        app->_apply_document_access_mode();
        app->draw_overlay();
        QApplication::processEvents();
    }
    ~WindowAppTest() override {
        app.reset();
        delete root;
    }

    // A rectangle dragged on the canvas from (x0, y0) to (x1, y1) in image pixels.
    void drag_rectangle(int x0, int y0, int x1, int y1) {
        app->set_tool("rectangle");
        QWidget* viewport = app->canvas_view()->viewport();
        const QPoint from = app->canvas_view()->mapFromScene(QPointF(x0, y0));
        const QPoint to = app->canvas_view()->mapFromScene(QPointF(x1, y1));
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step) {
            const QPointF position = from + (to - from) * step / 4.0;
            QMouseEvent move(QEvent::MouseMove, position, viewport->mapToGlobal(position),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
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

    FakeUiScheduler scheduler;
    FakePrompts prompts;
    FakeLinkOpener links;
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;
};

}  // namespace quorrin::testing
