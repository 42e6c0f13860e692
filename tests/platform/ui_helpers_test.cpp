/*
 * Checks the window styling helpers and the hover tooltip against real Qt widgets. The styling
 * tests read results back from what the helpers leave behind: the returned palette, a property on
 * the root widget, and the style sheets. The tooltip test drives its widget with hand-sent enter
 * and leave events, so no real pointer is needed.
 */
#include "platform/ui_helpers.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QVariantMap>
#include <QWidget>
#include <gtest/gtest.h>

namespace quorrin {
namespace {

TEST(UiHelpers, WindowsServicesDoNothingHereAndTheLightPaletteApplies) {
    EXPECT_FALSE(is_windows_dark_mode());
    QWidget root;
    QWidget window;
    enable_hidpi();
    // Neither this call nor the one before has a result to compare; they only have to return.
    set_dark_titlebar(&window, true);
    const ModernPalette palette = style_modern_window(&window, &root);
    EXPECT_EQ(palette.surface, "#FFFFFF");
    EXPECT_EQ(palette.accent, "#1769AA");
    const QVariantMap stored = root.property("modern_palette").toMap();
    EXPECT_EQ(stored.value("window").toString(), "#F3F4F6");
    EXPECT_EQ(stored.size(), 9);
    EXPECT_TRUE(window.styleSheet().contains("Toolbar.TLabel"));
    EXPECT_EQ(modern_palette(true).window, "#202124");
}

TEST(UiHelpers, ThemeFallsBackToFusionWithTheDefaultFontAndPaddings) {
    auto* application = dynamic_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    // The test run's own look comes back afterwards: the windows tested later choose theirs.
    const QString sheet_before = application->styleSheet();
    const QFont font_before = QApplication::font();
    const QString style_before = QApplication::style()->name();
    // From here the checks are EXPECT, not ASSERT, so a failure still reaches the lines that
    // restore the look.
    EXPECT_EQ(apply_modern_theme(*application), "Fusion");
    EXPECT_EQ(QApplication::font().family(), "Segoe UI");
    EXPECT_EQ(QApplication::font().pointSize(), 10);
    EXPECT_TRUE(application->styleSheet().contains("QPushButton { padding: 8px; }"));
    EXPECT_TRUE(application->styleSheet().contains("QTabBar::tab { padding: 6px 12px; }"));
    application->setStyleSheet(sheet_before);
    QApplication::setFont(font_before);
    QApplication::setStyle(QStyleFactory::create(style_before));
}

void send(QWidget* widget, QEvent::Type type) {
    // sendEvent delivers before it returns, so the event can live on the stack and its effect can
    // be checked at once.
    QEvent event(type);
    QCoreApplication::sendEvent(widget, &event);
}

TEST(Tooltip, ShowsOnceOnEnterAndGoesOnLeave) {
    QWidget widget;
    widget.resize(40, 30);
    widget.move(100, 200);
    widget.show();
    auto* tip = new Tooltip(&widget, "Polygon (P)");
    send(&widget, QEvent::Enter);
    // A QPointer turns null if the label is destroyed, so a tip replaced on the second enter could
    // not pass as the same one.
    QPointer<QLabel> first = tip->tip_window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), "Polygon (P)");
    // Half the width of 40 across, and 5 below the height of 30.
    EXPECT_EQ(first->pos(), widget.mapToGlobal(QPoint(20, 35)));
    send(&widget, QEvent::Enter);
    EXPECT_EQ(tip->tip_window(), first.data());  // still the one tip
    send(&widget, QEvent::Leave);
    EXPECT_EQ(tip->tip_window(), nullptr);

    QWidget silent;
    auto* empty = new Tooltip(&silent, "");
    send(&silent, QEvent::Enter);
    EXPECT_EQ(empty->tip_window(), nullptr);
}

}  // namespace
}  // namespace quorrin
