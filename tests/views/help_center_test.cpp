// The Help Center over a shown main window: search, the position line and buttons, the
// highlight, the screenshots' fit and re-fit, the full view, and reopening and closing.
#include "views/help_center.h"

#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QGraphicsView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "qt_support/layout_check.h"
#include "qt_support/window_app.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// The static helpers read the window only through its public widgets, so they see the text and
// colours the user sees. They take the window as an argument because some tests build or replace
// it themselves.
class HelpCenterTest : public testing::WindowAppTest {
protected:
    HelpCenter* open() { return show_help_center(*app); }
    // Focus comes first, and its event is delivered, so that the hint is gone before the first
    // key. The keys are added to what the entry already holds: a second call extends the query
    // instead of replacing it.
    static void type(HelpCenter* help, const QString& text) {
        help->search_entry()->setFocus();
        QApplication::processEvents();
        QTest::keyClicks(help->search_entry(), text);
    }
    // The pane's text in the pieces that carry one foreground and background.
    struct Piece {
        QString text;
        QColor foreground, background;
    };
    // Walks the document block by block and, inside a block, fragment by fragment, a fragment
    // being a run of text with one character format. Text without a background reports the default
    // brush's black, which cannot be mistaken for the search colour.
    static std::vector<Piece> pieces(HelpCenter* help) {
        std::vector<Piece> found;
        for (QTextBlock block = help->pane()->document()->begin(); block.isValid();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                found.push_back({fragment.text(), fragment.charFormat().foreground().color(),
                                 fragment.charFormat().background().color()});
            }
        }
        return found;
    }
    // How many pieces carry the search colours.
    static int highlighted(HelpCenter* help) {
        int count = 0;
        // Each comparison adds 0 or 1.
        for (const Piece& piece : pieces(help)) count += piece.background == QColor("#8A6D1D");
        return count;
    }
    // Every occurrence of `query` on the page is highlighted, in whatever case it is written.
    static void expect_highlights(HelpCenter* help, const QString& query) {
        // The expected number of matches comes from the page's plain text, the number found from
        // the coloured pieces. A highlight that is missing, doubled or split in two therefore
        // shows up as a different count.
        const auto ranges = help_highlight_ranges(page(help).toStdU16String(), query.toStdU16String());
        // Without this a query absent from the page would pass with zero pieces against zero
        // ranges. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_FALSE(ranges.empty());
        int count = 0;
        for (const Piece& piece : pieces(help)) {
            if (piece.background != QColor("#8A6D1D")) continue;
            ++count;
            EXPECT_EQ(piece.text.compare(query, Qt::CaseInsensitive), 0) << piece.text.toStdString();
        }
        EXPECT_EQ(count, static_cast<int>(ranges.size()));
    }
    // The labels come back as shown, with their two leading blanks and lesson number.
    static QStringList rows(HelpCenter* help) {
        QStringList labels;
        for (int i = 0; i < help->lesson_list()->count(); ++i) {
            labels << help->lesson_list()->item(i)->text();
        }
        return labels;
    }
    static QString page(HelpCenter* help) { return help->pane()->toPlainText(); }
};

TEST_F(HelpCenterTest, OpensOnTheFirstLessonAndReopeningRaisesTheSameWindowUnchanged) {
    HelpCenter* help = open();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(app->help_center.data(), help);
    EXPECT_EQ(help->windowTitle(), "Quorrin Studio Help");
    testing::expect_opens_at_least(*help, QSize(1120, 720));
    // Its minimum, but never wider than the screen (this test's is 800 pixels wide).
    EXPECT_EQ(help->minimumSize().expandedTo(QSize(860, 560).boundedTo(help->size())), help->minimumSize());
    EXPECT_EQ(help->search_entry()->text(), "Search help");
    // The rows are read by position below, so a wrong count ends the test here.
    ASSERT_EQ(help->lesson_list()->count(), 27);
    EXPECT_EQ(rows(help).front(), "  01 \u2014 Start here");
    EXPECT_EQ(help->lesson_list()->currentRow(), 0);
    EXPECT_EQ(help->position_label()->text(), "Lesson 1 of 27  \u2022  01 \u2014 Start here");
    EXPECT_TRUE(page(help).startsWith("Learn Quorrin Studio 2.2.0 from the beginning\n"));
    EXPECT_FALSE(help->previous_button()->isEnabled());
    EXPECT_TRUE(help->next_button()->isEnabled());

    // Query, chosen row and scroll position are all moved away from their opening values, so a
    // reopening that reset any of them would be noticed.
    type(help, "rollback");
    help->lesson_list()->setCurrentRow(2);
    help->pane()->verticalScrollBar()->setValue(help->pane()->verticalScrollBar()->maximum());
    const int scrolled = help->pane()->verticalScrollBar()->value();
    EXPECT_EQ(open(), help);
    EXPECT_EQ(help->search_entry()->text(), "rollback");
    // Three lessons match "rollback", which makes row 2 the last one.
    EXPECT_EQ(help->filtered_topics().size(), 3u);
    EXPECT_EQ(help->lesson_list()->currentRow(), 2);
    EXPECT_EQ(help->pane()->verticalScrollBar()->value(), scrolled);

    // A window destroyed behind the application's back is replaced by a new one.
    delete help;
    // The application must not hand back the deleted window. The new one starts with the hint and
    // not with "rollback", so no search state outlives the window.
    HelpCenter* again = open();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(again->search_entry()->text(), "Search help");
    again->close();
}

// Regression: the window gave the search entry the keyboard when it opened, which emptied its
// "Search help" before the user typed anything.
TEST_F(HelpCenterTest, TheSearchHintStaysUntilTheUserGoesToTheEntry) {
    HelpCenter* help = open();
    ASSERT_NE(help, nullptr);
    help->activateWindow();
    // Qt reports a focus widget only for an active window. Without the wait the check below could
    // pass simply because nothing had the focus yet.
    ASSERT_TRUE(QTest::qWaitForWindowActive(help));
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), help->search_entry());
    EXPECT_EQ(help->search_entry()->text(), "Search help");
    QTest::mouseClick(help->search_entry(), Qt::LeftButton);
    // Setting the focus directly as well makes the check independent of whether the simulated
    // click moves it.
    help->search_entry()->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(help->search_entry()->text(), "");
    help->close();
}

// Regression: the fixed-width sidebar cut the longer lesson titles and scrolled sideways.
TEST_F(HelpCenterTest, EveryLessonTitleShowsWholeInTheSidebarWithoutASidewaysScroll) {
    HelpCenter* help = open();
    ASSERT_NE(help, nullptr);
    // Lets the layout settle first, since the widths and row heights below are measured from the
    // shown list.
    QApplication::processEvents();
    QListWidget* list = help->lesson_list();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // The viewport is the area left for rows, without the frame and scroll bars.
    const int width = list->viewport()->width();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* row = list->item(i);
        const QRect shown = list->visualItemRect(row);
        // Item views keep a margin of the focus frame's width plus one on each side of a text.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        // Wraps the title in the row's width less a margin on both sides. The height of 10000 is
        // only room to spare, so the result is the height the wrapped lines really need.
        const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, width - 2 * margin, 10000),
                                                              Qt::TextWordWrap, row->text());
        SCOPED_TRACE(row->text().toStdString());
        // The right edge of a QRect is its left plus its width minus one, so a row that fills the
        // viewport from 0 ends at width - 1.
        EXPECT_LE(shown.right(), width);
        EXPECT_GE(shown.height(), needed.height());
    }
    help->close();
}

TEST_F(HelpCenterTest, SearchFiltersOnEachKeyReleaseAndDrivesThePositionLineAndButtons) {
    HelpCenter* help = open();
    // The hint goes on the first focus and does not come back.
    help->search_entry()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(help->search_entry()->text(), "");
    help->search_entry()->clearFocus();
    QApplication::processEvents();
    EXPECT_EQ(help->search_entry()->text(), "");

    // The blanks around the word and its capitals must not matter: this has to find the same
    // lessons as "transform".
    type(help, "  TRANSFORM ");
    ASSERT_EQ(rows(help), QStringList({"  02 \u2014 Workspace tour",
                                       "  09 \u2014 Selection, editing, transform",
                                       "  26 \u2014 Keyboard and mouse"}));
    EXPECT_EQ(help->lesson_list()->currentRow(), 0);
    // The position counts within the results, so lesson 02 is number 1 of 3 here.
    EXPECT_EQ(help->position_label()->text(), "Lesson 1 of 3  \u2022  02 \u2014 Workspace tour");
    // The first result is shown and highlighted without anyone choosing its row.
    expect_highlights(help, "transform");

    // Choosing a row highlights the query in any letter case; the buttons follow the row.
    help->lesson_list()->setCurrentRow(1);
    EXPECT_EQ(help->position_label()->text(),
              "Lesson 2 of 3  \u2022  09 \u2014 Selection, editing, transform");
    EXPECT_TRUE(help->previous_button()->isEnabled());
    EXPECT_TRUE(help->next_button()->isEnabled());
    expect_highlights(help, "transform");

    // Next moves the selection and shows the lesson without highlighting; at the end it
    // does nothing.
    QTest::mouseClick(help->next_button(), Qt::LeftButton);
    EXPECT_EQ(help->lesson_list()->currentRow(), 2);
    EXPECT_EQ(help->position_label()->text(), "Lesson 3 of 3  \u2022  26 \u2014 Keyboard and mouse");
    EXPECT_EQ(highlighted(help), 0);
    EXPECT_FALSE(help->next_button()->isEnabled());
    // Called directly because the button is now disabled and would swallow a click, leaving the
    // method's own check at the end of the list untested.
    help->next();
    EXPECT_EQ(help->lesson_list()->currentRow(), 2);
    EXPECT_EQ(help->position_label()->text(), "Lesson 3 of 3  \u2022  26 \u2014 Keyboard and mouse");
    QTest::mouseClick(help->previous_button(), Qt::LeftButton);
    EXPECT_EQ(help->lesson_list()->currentRow(), 1);

    // No match: the empty page and both buttons off.
    type(help, "zzq");
    EXPECT_EQ(help->lesson_list()->count(), 0);
    // The entry still held "  TRANSFORM " when "zzq" was typed, so the query is both words. The
    // page quotes it trimmed and in lower case.
    EXPECT_EQ(page(help), "No results\nNo help topic contains \u201ctransform zzq\u201d. Try a tool "
                          "name, export format, or action.");
    EXPECT_EQ(help->position_label()->text(), "No matching lessons");
    EXPECT_FALSE(help->previous_button()->isEnabled());
    EXPECT_FALSE(help->next_button()->isEnabled());

    // Escape empties the entry and lists everything again.
    QTest::keyClick(help->search_entry(), Qt::Key_Escape);
    EXPECT_EQ(help->search_entry()->text(), "");
    EXPECT_EQ(help->lesson_list()->count(), 27);
    // Emptying the entry also puts the position back on the first lesson.
    EXPECT_EQ(help->position_label()->text(), "Lesson 1 of 27  \u2022  01 \u2014 Start here");

    // The hint typed back in any letter case is no query.
    type(help, "sEARCH hELP");
    // An ordinary query would have cut the list down, so all 27 rows show that the typed hint was
    // not searched for.
    EXPECT_EQ(help->lesson_list()->count(), 27);
    EXPECT_EQ(highlighted(help), 0);
    help->close();
}

TEST_F(HelpCenterTest, LaterTagsWinOverTheSearchColoursAndShortcutKeysKeepTheirBlanks) {
    HelpCenter* help = open();
    type(help, "history viewer");
    ASSERT_EQ(rows(help).back(), "  26 \u2014 Keyboard and mouse");
    // Choosing the row is what highlights the query; stepping there with Next would show the
    // lesson without it.
    help->lesson_list()->setCurrentRow(help->lesson_list()->count() - 1);
    // Lesson 26's caption names the History Viewer: the highlight keeps the caption's muted
    // text on the search background.
    int highlights = 0;
    for (const Piece& piece : pieces(help)) {
        if (piece.background != QColor("#8A6D1D")) continue;
        ++highlights;
        EXPECT_EQ(piece.text, "History Viewer");
        // The background is the search colour while the text keeps the caption's grey: the
        // caption's format is laid over the highlight and replaces only the foreground.
        EXPECT_EQ(piece.foreground, QColor("#5F6368"));
    }
    // The exact count also keeps the loop from passing without having met a highlight.
    EXPECT_EQ(highlights, 1);
    int keys = 0;
    for (const Piece& piece : pieces(help)) {
        // The texts are compared with their outer blanks. A key that lost them would no longer
        // match, and the count below would fall short of two.
        if (piece.text != " Ctrl+Shift+Q " && piece.text != " F1 ") continue;
        ++keys;
        EXPECT_EQ(piece.background, QColor("#EEF1F5"));
    }
    EXPECT_EQ(keys, 2);
    help->close();
}

TEST_F(HelpCenterTest, WithoutTheScreenshotFolderEveryLessonOpensWithWarningLines) {
    QTemporaryDir empty;
    // Built directly because show_help_center takes no folder. The temporary folder exists but has
    // no help_assets inside, so no picture can be found.
    auto* help = new HelpCenter(*app, root, fs::path(empty.path().toStdString()) / "help_assets");
    // Registers the window where show_help_center would keep it.
    app->help_center = help;
    for (std::size_t lesson = 0; lesson < HELP_TOPICS.size(); ++lesson) {
        help->show_lesson(lesson);
        for (const HelpBlock& block : HELP_TOPICS[lesson].blocks) {
            if (block.kind != HelpBlockKind::image) continue;
            const QString line =
                "Screenshot unavailable: " + QString::fromStdString(block.pairs[0].first);
            // The line break in the search makes the file name end its line.
            EXPECT_TRUE(page(help).contains(line + "\n")) << lesson;
            bool warned = false;
            for (const Piece& piece : pieces(help)) {
                // The piece must equal the whole line, so a warning only partly in the warning
                // colour does not count.
                if (piece.text == line) warned = piece.foreground == QColor("#B3261E");
            }
            EXPECT_TRUE(warned) << lesson;
        }
        // A picture that could not be loaded leaves no entry behind, so a later re-fit has nothing
        // to work on.
        EXPECT_TRUE(help->screenshots().empty());
    }
    help->close();
}

TEST_F(HelpCenterTest, ScreenshotsFitThePaneAndReFitOncePerIdleAfterASizeChange) {
    HelpCenter* help = open();
    help->show_lesson(18);  // lesson 19: two screenshots
    ASSERT_EQ(help->screenshots().size(), 2u);
    // Runs any re-fit left over from opening, so the limits below are taken from a settled pane.
    scheduler.run_idle();
    const HelpSize limits = help_fit_limits(help->pane()->width(), help->pane()->height());
    for (const HelpCenter::Screenshot& shot : help->screenshots()) {
        // The expected size is worked out from the source picture's own columns and rows. Here and
        // after the shrink below, a fit that started from an already scaled copy could round
        // differently and fail.
        EXPECT_EQ(shot.size, help_fit_size({shot.source.cols, shot.source.rows}, limits));
        EXPECT_LE(shot.size.width, limits.width);
    }
    EXPECT_FALSE(help->refit_pending());

    help->resize(900, 600);
    QApplication::processEvents();
    help->resize(880, 580);
    QApplication::processEvents();
    EXPECT_TRUE(help->refit_pending());
    // Two size changes came before the idle run, yet one call is queued: while a re-fit is
    // pending, a further change adds no other.
    EXPECT_EQ(scheduler.pending_idle(), 1u);
    scheduler.run_idle();
    EXPECT_FALSE(help->refit_pending());
    const HelpSize smaller = help_fit_limits(help->pane()->width(), help->pane()->height());
    for (const HelpCenter::Screenshot& shot : help->screenshots()) {
        EXPECT_EQ(shot.size, help_fit_size({shot.source.cols, shot.source.rows}, smaller));
    }
    // The shown picture follows: the fitted size plus its 1-pixel border.
    const HelpCenter::Screenshot& first = help->screenshots()[0];
    // The document finds the picture under the resource name kept with the screenshot, so this
    // reads what the pane draws and not the stored size again.
    const QImage shown = help->pane()->document()
                             ->resource(QTextDocument::ImageResource, QUrl(first.resource))
                             .value<QImage>();
    // The border adds one pixel on each side, hence two in each direction.
    EXPECT_EQ(shown.size(), QSize(first.size.width + 2, first.size.height + 2));

    // The same size again queues nothing; closing drops a pending re-fit.
    help->schedule_refit();
    EXPECT_FALSE(help->refit_pending());
    help->resize(1000, 700);
    QApplication::processEvents();
    // A re-fit has to be waiting when the window closes, or the last check would prove nothing.
    ASSERT_TRUE(help->refit_pending());
    help->close();
    QApplication::processEvents();
    EXPECT_TRUE(app->help_center.isNull());
    // A call left in the queue would run later for a window that is gone.
    EXPECT_EQ(scheduler.pending_idle(), 0u);
}

TEST_F(HelpCenterTest, FullViewOpensANewWindowPerClickAndHasNoCloseButtonWhenDecodingFails) {
    HelpCenter* help = open();
    help->show_lesson(0);
    ASSERT_EQ(help->screenshots().size(), 1u);
    // A QPointer turns null when its widget is deleted, so the view can still be asked about after
    // its Close button has been clicked.
    QPointer<QWidget> view = help->open_full_view(help->screenshots()[0].file, "Caption one");
    QWidget* second = help->open_full_view(help->screenshots()[0].file, "Caption one");
    // The same file and caption still give a separate window, with no reuse of the first.
    EXPECT_NE(view, second);
    EXPECT_EQ(view->parentWidget(), help);
    EXPECT_EQ(view->windowTitle(), "Caption one");
    testing::expect_opens_at_least(*view, QSize(1100, 760));
    auto* canvas = view->findChild<QGraphicsView*>("screenshot_canvas");
    ASSERT_NE(canvas, nullptr);
    // The scene has the source picture's full size, not the size fitted to the pane.
    EXPECT_EQ(canvas->sceneRect().size().toSize(),
              QSize(help->screenshots()[0].source.cols, help->screenshots()[0].source.rows));
    EXPECT_EQ(canvas->backgroundBrush().color(), QColor("#20242a"));
    auto* close = view->findChild<QPushButton*>("screenshot_close");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    QApplication::processEvents();
    // Closing may delete the view or only hide it; either counts as closed.
    EXPECT_TRUE(view.isNull() || !view->isVisible());

    // A file that cannot be read still gives a window, with the error label in place of the
    // picture.
    QWidget* broken = help->open_full_view("no-such-picture.png", "Broken");
    EXPECT_EQ(broken->findChild<QPushButton*>("screenshot_close"), nullptr);
    auto* message = broken->findChild<QLabel*>("screenshot_error");
    ASSERT_NE(message, nullptr);
    // Only the start is compared, since the rest of the message depends on the failure.
    EXPECT_TRUE(message->text().startsWith("Screenshot could not be opened: "));
    help->close();
}

}  // namespace
}  // namespace quorrin
