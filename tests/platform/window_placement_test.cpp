#include "platform/window_placement.h"

#include <gtest/gtest.h>

namespace quorrin {
namespace {

// A tool window goes right of the main window where the screen has room, else into the
// canvas's top-right corner, and in every case stays on the screen.
TEST(WindowPlacement, AToolWindowGoesBesideTheMainWindowElseIntoItsCanvas) {
    const QRect screen(0, 0, 1920, 1040);
    const QSize panel(360, 380);
    struct Case {
        const char* what;
        QRect owner;
        QRect canvas;
        int below;
        QPoint expected;
    };
    const Case cases[] = {
        {"room on the right", {100, 50, 1200, 800}, {140, 120, 900, 600}, 0, {1312, 132}},
        {"stacked lower", {100, 50, 1200, 800}, {140, 120, 900, 600}, 392, {1312, 524}},
        {"maximised", screen, {40, 70, 1500, 800}, 0, {1168, 82}},
        {"no canvas", screen, {}, 0, {1548, 12}},
        {"past the screen's foot", screen, {40, 70, 1500, 800}, 700, {1168, 660}},
    };
    for (const Case& c : cases) {
        const QPoint at = beside_window(c.owner, c.canvas, panel, c.below, screen);
        EXPECT_EQ(at, c.expected) << c.what;
        EXPECT_TRUE(screen.contains(QRect(at, panel))) << c.what;
    }
}

}  // namespace
}  // namespace quorrin
