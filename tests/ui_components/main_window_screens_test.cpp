// The main window on the screens people use (tests/CMakeLists.txt runs these once on each of
// 1280 x 720, 1366 x 768, 1600 x 1000 and 1920 x 1080): a loaded image shows whole in the
// canvas, or the window is maximised, and every toolbar button is whole and takes a click at
// every window size the fit or the user gives.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/project_payloads.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "qt_support/qt_wait.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

std::string screens_rect_text(QRect r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class ScreenSizesMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qgetenv("QT_QPA_PLATFORM").contains("configfile=")) {
            GTEST_SKIP() << "needs one of the qt_support/screen_*.json screens (run through ctest)";
        }
        available = QGuiApplication::primaryScreen()->availableGeometry();
        std::string pattern = (fs::temp_directory_path() / "main-window-screens-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        close_window();
        if (!folder.empty()) fs::remove_all(folder);
    }

    // A new main window, maximised as the program starts.
    void fresh_window() {
        close_window();
        root = new QMainWindow;
        root->showMaximized();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
        ASSERT_TRUE(testing::process_events_until([&] { return root->isMaximized(); }));
        QCoreApplication::processEvents();
    }
    void close_window() {
        app.reset();
        delete root;
    }
    void settle() {
        // The fit waits for the window to be restored, then keeps the panes for a while.
        testing::process_events_until([] { return false; }, 450);
        QCoreApplication::processEvents();
    }

    bool load_image(int width, int height) {
        const fs::path path = folder / "scan.png";
        atomic_write_bytes(path, encode_png_rgb(cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 140))));
        prompts.script(std::optional<fs::path>(path));
        return app->_ensure_controllers().project.load_image();
    }
    bool load_project(int width, int height) {
        const cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 90, 140));
        return app->_ensure_controllers().project.load_project_payload(
            build_project_payload(AnnotationState(), encode_png_rgb(image), "plain.png", width, height, 0));
    }

    QWidget* viewport() const { return app->canvas_view()->viewport(); }
    // The image's rectangle in viewport pixels (shown at zoom 1 from the top-left corner).
    QRect image_in_viewport(int width, int height) const {
        const QPoint top_left = app->canvas_view()->mapFromScene(QPointF(0, 0));
        const QPoint bottom_right = app->canvas_view()->mapFromScene(QPointF(width - 1, height - 1));
        return QRect(top_left, bottom_right);
    }

    // Every toolbar button whole inside the toolbar and the window, apart from the others, and
    // the widget a click at its centre reaches.
    void expect_toolbar_whole(const char* when) {
        SCOPED_TRACE(when);
        ToolbarFrame* toolbar = app->toolbar();
        ASSERT_NE(toolbar, nullptr);
        const std::vector<QToolButton*> buttons = toolbar->buttons();
        ASSERT_EQ(buttons.size(), 20u);
        std::vector<QRect> taken;
        for (QToolButton* button : buttons) {
            const std::string name = button->objectName().toStdString();
            const QRect in_window(button->mapTo(root, QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisibleTo(root)) << name;
            EXPECT_TRUE(toolbar->rect().contains(button->geometry())) << name << " " << screens_rect_text(button->geometry())
                                                                      << " in toolbar " << screens_rect_text(toolbar->rect());
            EXPECT_TRUE(root->rect().contains(in_window)) << name << " " << screens_rect_text(in_window);
            EXPECT_GE(button->width(), button->iconSize().width()) << name;
            EXPECT_GE(button->height(), button->iconSize().height()) << name;
            EXPECT_GE(button->iconSize().width(), 16) << name;
            for (const QRect& other : taken) EXPECT_FALSE(other.intersects(in_window)) << name << " overlaps";
            taken.push_back(in_window);
            EXPECT_EQ(root->childAt(in_window.center()), button) << name << " does not take the click";
        }
    }

    QRect available;
    fs::path folder;
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root;
    std::unique_ptr<OstrealApp> app;
};

// Regression: the window was sized to the image's width and the side panel kept its fifth of
// the screen, so a 640 x 400 image got a canvas about 200 px wide; the Part's size counted the
// window, not the canvas.
TEST_F(ScreenSizesMainWindow, ALoadedImageShowsWholeInTheCanvasOrTheWindowIsMaximised) {
    fresh_window();
    // The largest canvas the screen allows: the maximised window's, the table at its least.
    QWidget* table = app->vertical_pane()->widget(1);
    const QSize largest = viewport()->size() +
                          QSize(0, table->height() - table->minimumSizeHint().expandedTo(table->minimumSize()).height());
    // What a fitted window's frame and a maximised window's missing borders may take.
    constexpr int SLACK = 40;
    struct Case {
        std::string what;
        int width;
        int height;
    };
    const std::vector<Case> cases = {
        {"1 x 1", 1, 1},
        {"320 x 240", 320, 240},
        {"640 x 400", 640, 400},
        {"1200 x 800", 1200, 800},
        {"just under the screen", largest.width() - SLACK, largest.height() - 50 - SLACK},
        {"wider than the screen", available.width() + 100, 300},
    };
    bool by_project = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " on " + screens_rect_text(available));
        fresh_window();
        by_project = !by_project;
        ASSERT_TRUE(by_project ? load_project(c.width, c.height) : load_image(c.width, c.height));
        settle();
        const bool fits = c.width <= largest.width() - SLACK && c.height + 50 <= largest.height() - SLACK;
        const bool beyond = c.width > largest.width() || c.height + 50 > largest.height();
        const QRect image = image_in_viewport(c.width, c.height);
        const QRect shown = viewport()->rect();
        if (fits || !root->isMaximized()) {
            // A fitted window never cuts the image it was fitted to.
            EXPECT_TRUE(shown.contains(image.topLeft()) && shown.contains(image.bottomRight()) &&
                        shown.contains(image.topRight()) && shown.contains(image.bottomLeft()))
                << "image " << screens_rect_text(image) << " in viewport " << screens_rect_text(shown)
                << (root->isMaximized() ? " (maximised)" : " (fitted)");
            // Room for the image and the 50 pixels below it.
            EXPECT_GE(shown.height(), c.height + 50);
        }
        if (beyond) EXPECT_TRUE(root->isMaximized());
        if (!root->isMaximized()) {
            EXPECT_TRUE(available.contains(root->frameGeometry())) << screens_rect_text(root->frameGeometry());
        }
        // The layout fills the window it has: nothing is left unlaid at the right or bottom.
        EXPECT_EQ(app->vertical_pane()->width(), root->centralWidget()->width());
        EXPECT_EQ(app->main_area()->geometry().right(), app->vertical_pane()->width() - 1);
    }
}

TEST_F(ScreenSizesMainWindow, TheWindowKeepsItsPlaceAndSizeWhenTheNextImageIsAsLarge) {
    fresh_window();
    ASSERT_TRUE(load_image(320, 240));
    settle();
    ASSERT_FALSE(root->isMaximized());
    const QRect before = root->frameGeometry();
    ASSERT_TRUE(load_project(320, 240));
    settle();
    EXPECT_EQ(root->frameGeometry(), before);
}

// Regression: at 1366 x 768 the column ended at the Ruler button, the rest behind a thin
// scroll bar; at 1600 x 1000 only 5 px of Perspective Correction took clicks.
TEST_F(ScreenSizesMainWindow, EveryToolbarButtonIsWholeAndTakesAClickMaximisedFittedAndAtTheLeast) {
    fresh_window();
    expect_toolbar_whole("maximised at start");
    for (const QSize image : {QSize(1, 1), QSize(320, 240), QSize(640, 400)}) {
        ASSERT_TRUE(load_image(image.width(), image.height()));
        settle();
        expect_toolbar_whole(("fitted to " + std::to_string(image.width()) + " x " +
                              std::to_string(image.height()))
                                 .c_str());
    }
    root->showNormal();
    root->resize(root->minimumSizeHint());
    settle();
    expect_toolbar_whole("at the window's least size");
    root->showMaximized();
    ASSERT_TRUE(testing::process_events_until([&] { return root->isMaximized(); }));
    settle();
    expect_toolbar_whole("maximised again");

    // A click there reaches the tool.
    QTest::mouseClick(app->toolbar()->btn_perspective, Qt::LeftButton);
    EXPECT_EQ(app->current_tool(), "perspective");
}

}  // namespace
}  // namespace quorrin
