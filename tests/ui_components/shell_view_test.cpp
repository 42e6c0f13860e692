// The main window as setup_ui builds it, its resize handling and the key router's rules.
#include <algorithm>

#include <QApplication>
#include <QLineEdit>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <gtest/gtest.h>

#include "ports/qt_canvas_surface.h"
#include "qt_support/test_app.h"
#include "ui_components/key_router.h"

namespace quorrin {
namespace {

// Each test starts from a shown window with the program built into it, but with no image loaded.
// Time stands still unless a test calls advance() on the fake scheduler, so callbacks can be
// counted while they wait.
class ShellView : public ::testing::Test {
protected:
    ShellView() {
        // The window gets its size and is shown before the program is built, so the layout starts
        // from real dimensions.
        root->resize(1200, 800);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
    }
    ~ShellView() override {
        // Without this reset the app would be destroyed with the members, after the body has
        // already deleted its window.
        app.reset();
        delete root;
    }

    template <class Widget>
    Widget* child(const char* name) const {
        // Gives null when no widget of this type has the name, so callers check the result before
        // they use it.
        return root->findChild<Widget*>(name);
    }
    std::size_t logo_items() const {
        // The cast to a reference throws std::bad_cast if the canvas is of another kind, instead
        // of quietly counting nothing.
        return dynamic_cast<QtCanvasSurface&>(*app->canvas).find_withtag("logo").size();
    }
    // Callbacks are told apart by their delay alone: 200 stands for the start-up layout pass, 60
    // for the redraw after a resize. Another callback with the same delay would be counted as
    // well.
    long long pending(long long delay) const {
        const auto delays = scheduler.pending_delays();
        return std::count(delays.begin(), delays.end(), delay);
    }

    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;
};

TEST_F(ShellView, StartsWithTheEmptyWindowLayout) {
    ASSERT_TRUE(app->canvas_view());
    ASSERT_TRUE(app->canvas);
    auto* status_label = child<QLabel>("status_label");
    auto* previous = child<QPushButton>("workspace_prev_btn");
    auto* next = child<QPushButton>("workspace_next_btn");
    auto* info = child<QLabel>("workspace_info_label");
    ASSERT_TRUE(status_label && previous && next && info);
    // The status line is rewritten once the workspace controls are refreshed.
    EXPECT_TRUE(status_label->text().startsWith("Zoom: 100% | X: -, Y: -"))
        << status_label->text().toStdString();
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(previous->text(), QString::fromUtf8("◀ Previous"));
    EXPECT_EQ(next->text(), QString::fromUtf8("Next ▶"));
    EXPECT_EQ(info->text(), "");
    EXPECT_TRUE(app->list_panel_visible());
    // Index 1 is the second place in the splitter, so the side panel follows the canvas side.
    EXPECT_EQ(app->main_area()->indexOf(app->side_panel()), 1);
    EXPECT_EQ(app->vertical_pane()->count(), 2);
    EXPECT_EQ(logo_items(), 1u);
    // The start-up layout pass is pending.
    EXPECT_EQ(pending(200), 1);
    app->cancel_scheduled_ui_callbacks();
    // Cancelling again with nothing left to cancel must do no harm.
    app->cancel_scheduled_ui_callbacks();
    EXPECT_EQ(pending(200), 0);
    EXPECT_EQ(pending(60), 0);
}

TEST_F(ShellView, ResizesMoveTheLogoOrScheduleOneRedraw) {
    PointerEvent resize;
    resize.width = 301;
    resize.height = 201;
    app->center_logo(resize);
    // Without an image the logo is moved at once and no redraw is scheduled.
    EXPECT_EQ(pending(60), 0);
    EXPECT_EQ(logo_items(), 1u);

    // OpenCV takes rows first: this image is 40 wide and 30 high.
    app->cv_image = cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    app->image = app->cv_image;
    // Clears whatever is waiting, so that the count below comes from the resizes alone.
    app->cancel_scheduled_ui_callbacks();
    // A burst of three resizes must leave one redraw waiting, not three.
    for (int i = 0; i < 3; ++i) app->center_logo(resize);
    EXPECT_EQ(pending(60), 1);  // the error poll also waits
    // Moves the fake clock by exactly the redraw's delay, which runs it.
    scheduler.advance(60);
    EXPECT_EQ(pending(60), 0);
    EXPECT_EQ(logo_items(), 0u);  // the redraw cleared the canvas
    // The redraw that ran is not cancelled again: a later resize schedules its own.
    app->center_logo(resize);
    EXPECT_EQ(pending(60), 1);
}

TEST_F(ShellView, LoadingAnImageRemovesTheLogo) {
    ASSERT_EQ(logo_items(), 1u);
    app->remove_logo();
    EXPECT_EQ(logo_items(), 0u);
    // Once gone, a resize without an image places no logo again.
    PointerEvent resize;
    resize.width = 301;
    resize.height = 201;
    // The same event that keeps the logo in place in the test above must not bring it back here.
    app->center_logo(resize);
    EXPECT_EQ(logo_items(), 0u);
}

TEST_F(ShellView, CtrlGTogglesTheGridThroughTheRouter) {
    // No widget may hold the focus when the test window is not active; the key then goes to the
    // main window itself.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : root.data();
    const bool before = app->show_grid.get();
    QTest::keyClick(target, Qt::Key_G, Qt::ControlModifier);
    EXPECT_NE(app->show_grid.get(), before);
    // Ctrl+Shift+G is the upper-case letter: not bound.
    QTest::keyClick(target, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    // A second toggle would have brought the old value back, so still differing from it means this
    // key press changed nothing.
    EXPECT_NE(app->show_grid.get(), before);
}

TEST(KeyRouterRules, LetterCaseTextFieldsAndModifiers) {
    std::vector<std::string> hits;
    // Makes a handler that notes its name. The name is captured by value, because the parameter is
    // gone when the handler runs; hits is captured by reference and must outlive the router.
    const auto record = [&hits](const char* name) {
        return [&hits, name](const PointerEvent&) {
            hits.push_back(name);
            return EventResult::pass;
        };
    };
    // Flags that are left out keep their defaults. Shift is then tolerated but Control is not:
    // Shift+Left still nudges, while Ctrl+Left finds no binding.
    KeyRouter router(nullptr, {
        {.key = Qt::Key_Z, .control = true, .letter_lower_only = true, .text_field_key = true,
         .handler = record("undo")},
        {.key = Qt::Key_Q, .control = true, .shift_required = true, .handler = record("quality")},
        {.key = Qt::Key_Backspace, .handler = record("step back")},
        {.key = Qt::Key_Left, .alt = true, .handler = record("previous image")},
        {.key = Qt::Key_Left, .text_field_key = true, .handler = record("nudge")},
    });
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool caps_lock;
        bool text_field;
        const char* expected;  // null: no binding
    };
    // For a lower-case-only letter, Shift and Caps Lock cancel each other out: one alone gives "Z"
    // and no match, both or neither give "z". The Ctrl+Shift+Q binding ignores Caps Lock.
    const Case cases[] = {
        {Qt::Key_Z, Qt::ControlModifier, false, false, "undo"},
        {Qt::Key_Z, Qt::ControlModifier, true, false, nullptr},             // Caps Lock: "Z"
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false, false, nullptr},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, true, false, "undo"},  // both: "z"
        {Qt::Key_Z, Qt::ControlModifier, false, true, nullptr},  // the text field undoes itself
        {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, false, false, "quality"},
        {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, true, false, "quality"},
        {Qt::Key_Q, Qt::ControlModifier, false, false, nullptr},
        {Qt::Key_Backspace, Qt::NoModifier, false, false, "step back"},
        {Qt::Key_Backspace, Qt::NoModifier, false, true, "step back"},  // passed on by the field
        {Qt::Key_Left, Qt::AltModifier, false, false, "previous image"},
        {Qt::Key_Left, Qt::ShiftModifier, false, false, "nudge"},
        {Qt::Key_Left, Qt::ControlModifier, false, false, nullptr},
    };
    for (const Case& c : cases) {
        // The lock state and the text field are passed in as arguments, so no real keyboard or
        // focus is needed.
        const KeyBinding* binding = router.match(c.key, c.modifiers, c.caps_lock, c.text_field);
        hits.clear();
        if (binding) binding->handler(PointerEvent{});
        if (c.expected == nullptr) {
            EXPECT_EQ(binding, nullptr) << c.key << " " << c.modifiers.toInt();
        } else {
            // Stops before hits[0] is read from an empty list when no binding matched.
            ASSERT_EQ(hits.size(), 1u) << c.expected;
            EXPECT_EQ(hits[0], c.expected);
        }
    }
}

}  // namespace
}  // namespace quorrin
