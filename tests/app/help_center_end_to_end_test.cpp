// One road through the real widgets: F1 opens the Help Center, a search for "transform", lesson
// 09 chosen in the list, its screenshot clicked open full size and closed, Next, Escape in the
// search entry, and the window closed.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <gtest/gtest.h>

#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/help_center.h"

namespace quorrin {
namespace {

using HelpCenterRoad = testing::WindowAppTest;

TEST_F(HelpCenterRoad, SearchChooseEnlargeStepAndClose) {
    QTest::keyClick(app->canvas_view()->viewport(), Qt::Key_F1);
    QApplication::processEvents();
    auto* help = dynamic_cast<HelpCenter*>(app->help_center.data());
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisible());
    // The menu entry raises the same window.
    ASSERT_TRUE(choose(MenuId::Help, menu_labels::HELP_CENTER));
    EXPECT_EQ(app->help_center.data(), help);

    QTest::mouseClick(help->search_entry(), Qt::LeftButton);
    help->search_entry()->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(help->search_entry(), "transform");
    ASSERT_EQ(help->lesson_list()->count(), 3);

    QListWidget* list = help->lesson_list();
    QListWidgetItem* lesson = list->item(1);
    ASSERT_EQ(lesson->text(), "  09 \u2014 Selection, editing, transform");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(lesson).center());
    EXPECT_EQ(help->position_label()->text(),
              "Lesson 2 of 3  \u2022  09 \u2014 Selection, editing, transform");
    scheduler.run_idle();
    ASSERT_EQ(help->screenshots().size(), 1u);

    // Click in the middle of the shown picture.
    const HelpCenter::Screenshot& shot = help->screenshots()[0];
    QTextCursor at(help->pane()->document());
    at.setPosition(shot.position);
    const QRect caret = help->pane()->cursorRect(at);
    const QPoint middle(caret.left() + shot.size.width / 2, caret.top() + caret.height() / 2);
    QTest::mouseClick(help->pane()->viewport(), Qt::LeftButton, {}, middle);
    QApplication::processEvents();
    QPointer<QWidget> full;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->parentWidget() == help) full = window;
    }
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->windowTitle(), QString::fromStdString(HELP_TOPICS[8].blocks[1].pairs[0].second));
    // The page stays: the click opened a window instead of following a link.
    EXPECT_TRUE(help->pane()->toPlainText().startsWith("Correct geometry without starting over"));
    QPushButton* close = full->findChild<QPushButton*>("screenshot_close");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(full.isNull() || !full->isVisible());

    QTest::mouseClick(help->next_button(), Qt::LeftButton);
    EXPECT_EQ(help->position_label()->text(), "Lesson 3 of 3  \u2022  26 \u2014 Keyboard and mouse");
    EXPECT_FALSE(help->next_button()->isEnabled());

    QTest::keyClick(help->search_entry(), Qt::Key_Escape);
    EXPECT_EQ(help->search_entry()->text(), "");
    EXPECT_EQ(help->lesson_list()->count(), 27);

    help->close();
    QApplication::processEvents();
    EXPECT_TRUE(app->help_center.isNull());
}

}  // namespace
}  // namespace quorrin
