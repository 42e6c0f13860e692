// The main window over a small workspace of two disc pictures with two rectangles drawn on the
// open item (the first selected), and helpers to find the feature windows it opens.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "core_support/disc_pictures.h"
#include "qt_support/window_app.h"

namespace quorrin::testing {

class FeatureWindowFixture : public WindowAppTest {
public:
    // For the openers of the layout table's cases.
    OstrealApp& application() { return *app; }
    QMainWindow* main_window() { return root; }

protected:
    void open_workspace_with_shapes() {
        const std::filesystem::path sources = file("sources");
        app->create_workspace_at(file("set"), {write_disc_picture(sources / "a.png", {{60, 60}}),
                                               write_disc_picture(sources / "b.png", {{80, 70}})});
        app->zoom = 1.0;
        app->draw_overlay();
        QApplication::processEvents();
        drag_rectangle(20, 20, 90, 80);
        drag_rectangle(110, 30, 150, 70);
        ASSERT_EQ(app->polygons().size(), 2u);
        app->_ensure_controllers().inspector.focus(ShapeIndex{0}, true, true);
        QApplication::processEvents();
    }

    // The one shown top-level window of that title that is not the main window.
    QWidget* window_titled(const QString& title) {
        QWidget* found = nullptr;
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != root && window->isVisible() && window->windowTitle() == title) {
                found = window;
                ++count;
            }
        }
        EXPECT_LE(count, 1) << title.toStdString() << " is open more than once";
        return found;
    }

    QPushButton* button_of(QWidget* window, const QString& text) {
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == text) return button;
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
};

// A preview or table of a window and the size it must have when the window opens with room
// for it: a table's rows, or a preview's height.
struct OpeningSize {
    const char* name;  // the widget's object name
    int rows = 0;
    int height = 0;
};

// Where a window opens: centred over the main window unless a rule of its own places it,
// always inside the screen; or not checked.
enum class Placement { over_main_window, its_own, not_checked };

// One window of the layout table: how to open it, and the longest texts it can show (each
// setter puts one set in place; the window is checked once with each).
struct LayoutCase {
    std::string name;  // the test's name: letters and digits
    std::function<QWidget*(FeatureWindowFixture&)> open;
    std::vector<std::function<void(QWidget&)>> longest_texts = {};
    int table_rows = 3;  // the rows each table must show
    std::vector<OpeningSize> opening_sizes = {};
    Placement placement = Placement::over_main_window;
};

inline void PrintTo(const LayoutCase& layout, std::ostream* out) { *out << layout.name; }

class WindowLayout : public FeatureWindowFixture, public ::testing::WithParamInterface<LayoutCase> {
public:
    // Opens through the menu entry and returns the window of `title`.
    static std::function<QWidget*(FeatureWindowFixture&)> by_menu(MenuId menu, std::string_view label,
                                                                  const char* title) {
        return [menu, label, title](FeatureWindowFixture& fixture) -> QWidget* {
            static_cast<WindowLayout&>(fixture).choose(menu, label);
            return static_cast<WindowLayout&>(fixture).window_titled(QString::fromUtf8(title));
        };
    }
};

inline std::string layout_case_name(const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; }

}  // namespace quorrin::testing
