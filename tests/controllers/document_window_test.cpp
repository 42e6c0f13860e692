// The main window after an image or a project opens: sized to the image, then kept wholly on
// its screen (frame inside the available geometry), or maximised when it cannot fit there.
// Runs on the 1600 x 1000 offscreen screen at (160, 90) that tests/CMakeLists.txt sets up.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "app/application_entry.h"
#include "app/ostreal_app.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "qt_support/qt_wait.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

const QRect LARGE_SCREEN(160, 90, 1600, 1000);

cv::Mat plain_image(int width, int height) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 140));
}

Json project_payload(int width, int height) {
    return build_project_payload(AnnotationState(), encode_png_rgb(plain_image(width, height)),
                                 "plain.png", width, height, 0);
}

class LargeScreenDocumentWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qgetenv("QT_QPA_PLATFORM").contains("configfile=")) {
            GTEST_SKIP() << "needs the screen of qt_support/large_screen.json (run through ctest)";
        }
        ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), LARGE_SCREEN);
        std::string pattern = (fs::temp_directory_path() / "document-window-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        fresh_window();
    }
    void TearDown() override {
        close_window();
        if (!folder.empty()) fs::remove_all(folder);
    }

    // A new main window and application object: the last fit may still be keeping the old
    // window on the screen.
    void fresh_window() {
        close_window();
        root = new QMainWindow;
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
    }
    void close_window() {
        app.reset();
        delete root;
    }

    // Where the window stands before the document opens: the program starts maximised, and
    // a window manager may put a restored window anywhere.
    void place_window(std::optional<QPoint> position) {
        if (!position) {
            root->showMaximized();
        } else {
            root->showNormal();
            root->move(*position);
        }
        ASSERT_TRUE(testing::process_events_until([&] {
            return position ? root->pos() == *position : root->isMaximized();
        }));
    }

    bool load_image(int width, int height) {
        const fs::path path = folder / "scan.png";
        atomic_write_bytes(path, encode_png_rgb(plain_image(width, height)));
        prompts.script(std::optional<fs::path>(path));
        return app->_ensure_controllers().project.load_image();
    }
    bool open_on_command_line(int width, int height) {
        const fs::path path = folder / "plain.quorproj";
        atomic_write_json(path, project_payload(width, height));
        return open_command_line_document(*app, path);
    }
    bool load_payload(int width, int height) {
        return app->_ensure_controllers().project.load_project_payload(
            project_payload(width, height));
    }

    fs::path folder;
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root;
    std::unique_ptr<OstrealApp> app;
};

TEST_F(LargeScreenDocumentWindow, TheFrameEndsInsideTheScreenOrTheWindowIsMaximised) {
    using Road = std::function<bool(int, int)>;
    const Road load_image = [this](int w, int h) { return this->load_image(w, h); };
    const Road load_payload = [this](int w, int h) { return this->load_payload(w, h); };
    const Road command_line = [this](int w, int h) { return open_on_command_line(w, h); };
    struct Case {
        const char* what;
        int width;
        int height;
        std::optional<QPoint> start;  // nothing: maximised
        Road road;
        bool maximised;
    };
    const Case cases[] = {
        // The window manager's placement that left the status bar below the screen.
        {"small image, window partly below and right of the screen", 300, 200, QPoint(1500, 900),
         load_image, false},
        {"small image, window partly above and left of the screen", 300, 200, QPoint(20, 10),
         load_payload, false},
        {"small image opened from the maximised start", 300, 200, std::nullopt,
         command_line, false},
        {"tall image whose window fits the screen's height", 400, 600, QPoint(700, 437),
         command_line, false},
        {"tall image whose canvas would be taller than the screen", 400, 960, QPoint(700, 437),
         load_image, true},
        {"image wider than the screen", 1700, 600, QPoint(700, 437),
         load_payload, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_window();
        place_window(c.start);
        ASSERT_TRUE(c.road(c.width, c.height));
        const auto settled = [&] {
            return c.maximised ? root->isMaximized()
                               : !root->isMaximized() && LARGE_SCREEN.contains(root->frameGeometry());
        };
        EXPECT_TRUE(testing::process_events_until(settled, 3000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(settled()) << "frame " << root->frameGeometry().x() << ","
                               << root->frameGeometry().y() << " "
                               << root->frameGeometry().width() << "x"
                               << root->frameGeometry().height();
        if (!c.maximised) {
            // The frame is more than the window: the check above is not a check of the
            // window's own rectangle.
            EXPECT_GT(root->frameGeometry().height(), root->height());
            // The canvas shows the image and the room below it.
            EXPECT_GE(app->canvas_view()->viewport()->width(), c.width);
            EXPECT_GE(app->canvas_view()->viewport()->height(), c.height + 50);
        }
    }
}

// Regression: a loupe stored at the screen's own size opened with its title bar's height below
// the screen.
TEST_F(LargeScreenDocumentWindow, ALoupeAsLargeAsTheScreenKeepsItsFrameOnTheScreen) {
    ASSERT_TRUE(load_image(300, 200));
    app->loupe_geometry = "1600x1000+160+90";
    ASSERT_TRUE(app->_ensure_controllers().loupe.toggle());
    QWidget* loupe = app->loupe_window;
    ASSERT_NE(loupe, nullptr);
    const auto on_screen = [&] { return loupe->isMaximized() || LARGE_SCREEN.contains(loupe->frameGeometry()); };
    EXPECT_TRUE(testing::process_events_until(on_screen, 3000));
    EXPECT_TRUE(on_screen()) << loupe->frameGeometry().height();
}

// Regression: About and a loupe without a stored place opened at the screen's top-left corner,
// over the main window's menu bar.
TEST_F(LargeScreenDocumentWindow, AboutAndALoupeWithoutAStoredPlaceOpenOverTheMainWindow) {
    place_window(QPoint(400, 200));
    root->resize(900, 700);
    ASSERT_TRUE(load_payload(300, 200));
    ASSERT_TRUE(testing::process_events_until([&] { return !root->isMaximized(); }));
    QCoreApplication::processEvents();
    const QPoint owner_centre = root->frameGeometry().center();
    const auto centred_over_owner = [&](const QWidget& window) {
        return (window.frameGeometry().center() - owner_centre).manhattanLength() <= 40;
    };

    app->show_about_window();
    QWidget* about = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle().startsWith("About ")) about = window;
    }
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(testing::process_events_until([&] { return centred_over_owner(*about); }, 2000))
        << about->frameGeometry().x() << "," << about->frameGeometry().y();
    about->close();

    app->loupe_geometry.reset();
    ASSERT_TRUE(app->_ensure_controllers().loupe.toggle());
    QWidget* loupe = app->loupe_window;
    ASSERT_NE(loupe, nullptr);
    EXPECT_TRUE(testing::process_events_until([&] { return centred_over_owner(*loupe); }, 2000))
        << loupe->frameGeometry().x() << "," << loupe->frameGeometry().y();
}

TEST_F(LargeScreenDocumentWindow, AWindowAlreadyInsideKeepsItsPlace) {
    place_window(QPoint(400, 95));
    ASSERT_TRUE(load_payload(300, 200));
    QCoreApplication::processEvents();
    EXPECT_EQ(root->pos(), QPoint(400, 95));
    EXPECT_FALSE(root->isMaximized());
}

// A window manager restores a window from maximised, and places it, only after the program's
// own resize: where it put the window (the (400, 477) on a 1600 x 1000 screen, there
// with a taller window) the status bar was off the screen.
TEST_F(LargeScreenDocumentWindow, ThePlacementOfTheWindowManagerAfterTheFitIsCorrected) {
    place_window(std::nullopt);
    ASSERT_TRUE(open_on_command_line(300, 200));
    QCoreApplication::processEvents();
    const int half_off = LARGE_SCREEN.height() - root->frameGeometry().height() / 2;
    root->move(LARGE_SCREEN.topLeft() + QPoint(400, half_off));
    EXPECT_TRUE(testing::process_events_until(
        [&] { return LARGE_SCREEN.contains(root->frameGeometry()); }, 3000));
    EXPECT_EQ(root->frameGeometry().bottom(), LARGE_SCREEN.bottom());
    EXPECT_EQ(root->frameGeometry().left(), LARGE_SCREEN.left() + 400);
}

}  // namespace
}  // namespace quorrin
