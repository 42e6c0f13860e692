// One key press runs its command once: every binding whose command opens a box, a dialog or a
// window, pressed in a shown main window whose boxes and file dialogs are real, each with its
// own event loop that a timer ends as the user's click would.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "ports/prompts.h"
#include "qt_support/qt_wait.h"
#include "qt_support/test_app.h"
#include "qt_support/window_app.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Every top-level window shown while it lives, in order: "title: text" for a message box, the
// title for any other. A timer closes each message box and file dialog from inside its loop.
class WindowLog final : public QObject {
public:
    WindowLog() {
        qApp->installEventFilter(this);
        QObject::connect(&closer_, &QTimer::timeout, this, [this] { close_box(); });
        closer_.start(5);
    }
    ~WindowLog() override { qApp->removeEventFilter(this); }
    const std::vector<std::string>& shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* window = static_cast<QWidget*>(watched);
        const Qt::WindowType kind = window->windowType();
        if (!window->isWindow() || kind == Qt::Popup || kind == Qt::ToolTip) return false;
        std::string entry = window->windowTitle().toStdString();
        if (auto* box = qobject_cast<QMessageBox*>(window)) entry += ": " + box->text().toStdString();
        shown_.push_back(entry);
        return false;
    }

private:
    void close_box() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            if (QAbstractButton* escape = box->escapeButton()) escape->click();
            else box->reject();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
            dialog->reject();
        }
    }

    QTimer closer_;
    std::vector<std::string> shown_;
};

using TextFieldKeys = testing::WindowAppTest;

struct KeyPressOnce;

struct BoxCase {
    const char* name;
    std::function<void(KeyPressOnce&)> setup;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // The beginnings of the windows' entries, in order.
    std::vector<std::string> shown;
    std::function<void(KeyPressOnce&)> check = {};
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

struct KeyPressOnce : ::testing::TestWithParam<BoxCase> {
    KeyPressOnce() {
        root->resize(1000, 700);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
        QApplication::processEvents();
    }
    ~KeyPressOnce() override {
        app->_close_workspace_manager_window();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != root && window->isVisible()) window->close();
        }
        app.reset();
        delete root;
    }

    fs::path path(const std::string& name) const { return fs::path(folder.path().toStdString()) / name; }
    void load_image() {
        app->set_working_image(cv::Mat(60, 80, CV_8UC3, cv::Scalar(40, 80, 120)));
        app->_apply_document_access_mode();
    }
    // A workspace of three images, the first one open.
    void open_workspace() {
        std::vector<fs::path> images;
        for (int i = 0; i < 3; ++i) {
            images.push_back(path(fmt::format("leaf{}.png", i)));
            cv::imwrite(images.back().string(), cv::Mat(60, 80, CV_8UC3, cv::Scalar(30 * i, 90, 200)));
        }
        app->create_workspace_at(path("set"), images);
        app->_close_workspace_manager_window();
        QApplication::processEvents();
    }
    // The press as the window system hands it over: to the main window, whose focus is on
    // the canvas.
    std::vector<std::string> press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        root->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(root));
        app->canvas_view()->setFocus();
        const WindowLog log;
        QTest::keyClick(root->windowHandle(), key, modifiers);
        // Whatever the press left queued runs too: a second command would show here.
        testing::process_events_until([] { return false; }, 50);
        return log.shown();
    }

    testing::FakeUiScheduler scheduler;
    QPointer<QMainWindow> root = new QMainWindow;
    QtPrompts prompts{root, true};
    std::unique_ptr<OstrealApp> app;
    QTemporaryDir folder;
};

TEST_P(KeyPressOnce, RunsItsCommandOnceAndOpensEachWindowOnce) {
    const BoxCase& c = GetParam();
    if (c.setup) c.setup(*this);
    const std::vector<std::string> shown = press(c.key, c.modifiers);
    ASSERT_EQ(shown.size(), c.shown.size()) << ::testing::PrintToString(shown);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].substr(0, c.shown[i].size()), c.shown[i]) << shown[i];
    }
    if (c.check) c.check(*this);
}

const auto CTRL = Qt::ControlModifier;
const auto CTRL_SHIFT = Qt::ControlModifier | Qt::ShiftModifier;

INSTANTIATE_TEST_SUITE_P(
    BoxOpeningBindings, KeyPressOnce,
    ::testing::Values(
        BoxCase{"CtrlSWithoutImage", nullptr, Qt::Key_S, CTRL,
                {"Error: No image is loaded to save in project."}},
        BoxCase{"CtrlSAsksForAPathOnce", [](KeyPressOnce& t) { t.load_image(); }, Qt::Key_S, CTRL,
                {"Save Project As"}},
        BoxCase{"CtrlSWritesTheProjectOnce",
                [](KeyPressOnce& t) {
                    t.load_image();
                    t.app->project_path = t.path("one.quorproj");
                },
                Qt::Key_S, CTRL, {"Save Project"},
                [](KeyPressOnce& t) { EXPECT_TRUE(fs::exists(t.path("one.quorproj"))); }},
        BoxCase{"CtrlSSaveErrorOnce",
                [](KeyPressOnce& t) {
                    t.load_image();
                    cv::imwrite(t.path("plain.png").string(), cv::Mat(2, 2, CV_8UC3));
                    t.app->project_path = t.path("plain.png") / "one.quorproj";
                },
                Qt::Key_S, CTRL, {"Save Project", "Save Project: Could not save project:"}},
        BoxCase{"CtrlSReadOnlyOnce",
                [](KeyPressOnce& t) {
                    t.load_image();
                    t.app->set_document_read_only(true);
                },
                Qt::Key_S, CTRL, {"Read-Only Document: "}},
        BoxCase{"CtrlSSavesTheWorkspaceOnce", [](KeyPressOnce& t) { t.open_workspace(); }, Qt::Key_S,
                CTRL, {"Workspace: Workspace saved successfully."}},
        BoxCase{"CtrlShiftWWithoutWorkspace", nullptr, Qt::Key_W, CTRL_SHIFT,
                {"Workspace: Open or create a workspace first."}},
        BoxCase{"CtrlShiftWOpensTheManagerOnce", [](KeyPressOnce& t) { t.open_workspace(); },
                Qt::Key_W, CTRL_SHIFT, {"Multi-Image Workspace Manager"}},
        BoxCase{"AltRightMovesOneImage", [](KeyPressOnce& t) { t.open_workspace(); }, Qt::Key_Right,
                Qt::AltModifier, {},
                [](KeyPressOnce& t) {
                    EXPECT_EQ(t.app->_ensure_workspace_service().current_index, 1);
                }},
        BoxCase{"F1OpensTheHelpCenterOnce", nullptr, Qt::Key_F1, Qt::NoModifier, {"Quorrin Studio Help"}},
        BoxCase{"CtrlTOpensTheTransformPanelOnce", [](KeyPressOnce& t) { t.load_image(); }, Qt::Key_T,
                CTRL, {"Transform"}},
        BoxCase{"CtrlShiftQOpensQualityControlOnce", [](KeyPressOnce& t) { t.load_image(); },
                Qt::Key_Q, CTRL_SHIFT, {"Annotation Quality Control"}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// A text field of the main window edits first: it keeps Ctrl+Z for its own undo and passes
// Backspace on to the binding once it has deleted its character.
TEST_F(TextFieldKeys, EditFirstThenPassBackspaceOn) {
    app->set_tool("polygon");
    click(20, 20);
    click(60, 20);
    click(60, 60);
    ASSERT_EQ(app->current_points().size(), 3u);
    QLineEdit* field = nullptr;
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (auto* group = qobject_cast<QGroupBox*>(edit->parentWidget()); group && group->title() == "Properties") {
            field = edit;
        }
    }
    ASSERT_NE(field, nullptr);
    field->setEnabled(true);
    field->setFocus();
    QTest::keyClicks(field, "ab");
    const std::size_t entries = app->history.history().size();

    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(app->current_points().size(), 2u);
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(app->history.history().size(), entries);
    EXPECT_EQ(app->current_points().size(), 2u);
    field->clearFocus();  // its focus-out commit runs while the application exists
}

}  // namespace
}  // namespace quorrin
