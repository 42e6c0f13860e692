#include "ports/prompts.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qt_support/fake_canvas_surface.h"
#include "qt_support/fake_prompts.h"
#include "platform/window_placement.h"
#include "qt_support/qt_wait.h"

namespace quorrin {
namespace {

TEST(Prompts, FilterStringListsEveryPattern) {
    EXPECT_EQ(qt_filter_string({{"Images", {"*.png", "*.jpg"}}, {"All files", {"*"}}}),
              "Images (*.png *.jpg);;All files (*)");
    EXPECT_EQ(qt_filter_string({}), "");
}

// Answers the next message box the way a user would: a button by its text, or Escape.
void prompt_answer_next_box(const QString& button_text, QString* seen_title, QString* seen_text) {
    QTimer::singleShot(0, [=] {
        QMessageBox* box = nullptr;
        testing::process_events_until([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr;
        });
        if (!box) return;
        *seen_title = box->windowTitle();
        *seen_text = box->text();
        if (button_text.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        if (button_text == "<close>") {  // the box's own close button
            box->close();
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text().remove('&') == button_text) {
                button->click();
                return;
            }
        }
    });
}

// The application's own port asks over the window the user works in; a bound port over its
// window; a task's outcome over the window that started it. Another program's window (one
// not descending from the main window) never owns a box.
TEST(QtPrompts, TheOwnerIsTheWindowTheQuestionBelongsTo) {
    QWidget main;
    main.resize(400, 300);
    main.show();
    auto* feature = new QWidget(&main, transient_window_flags());
    feature->resize(200, 100);
    QWidget stranger;
    QtPrompts application(&main, /*follow_user=*/true);
    const std::unique_ptr<Prompts> bound = application.bound_to(feature);

    EXPECT_EQ(application.owner(), &main);
    feature->show();
    feature->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(feature));
    EXPECT_EQ(application.owner(), feature);
    EXPECT_EQ(QtPrompts(&main).owner(), &main);  // a port that does not follow the user
    EXPECT_EQ(static_cast<QtPrompts&>(*bound).owner(), feature);
    {
        const PromptOwnerScope outcome(&main);
        EXPECT_EQ(application.owner(), &main);
        {
            const PromptOwnerScope inner(feature);
            EXPECT_EQ(application.owner(), feature);
        }
        EXPECT_EQ(application.owner(), &main);
    }
    stranger.show();
    stranger.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&stranger));
    EXPECT_EQ(application.owner(), &main);
    // A scope whose window has gone leaves the choice to the working window.
    auto* gone = new QWidget(&main, transient_window_flags());
    const PromptOwnerScope scope(gone);
    delete gone;
    EXPECT_EQ(application.owner(), &main);
}

// Regression: the file dialog of a feature window's command had closed and the window system
// had not yet given the activation back, so the progress window of the command that followed
// opened over the main window instead of the window the user was working in.
TEST(QtPrompts, AfterADialogClosesTheWorkingWindowIsTheOneLastClicked) {
    QWidget main;
    main.resize(400, 300);
    main.show();
    const QtPrompts application(&main, /*follow_user=*/true);  // watches the input from here on
    auto* feature = new QWidget(&main, transient_window_flags());
    feature->resize(200, 100);
    feature->show();
    QTest::mouseClick(feature, Qt::LeftButton);
    {
        QWidget dialog(&main, transient_window_flags());
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_A);  // a modal dialog's own input does not count
        EXPECT_EQ(working_window(&main), &dialog);
    }
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(working_window(&main), feature);
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    EXPECT_EQ(working_window(&main), &main);
}

TEST(QtPrompts, YesNoCancelMapsTheButtonsAndEscapeCancels) {
    QWidget parent;
    QtPrompts prompts(&parent);
    struct Case {
        QString press;
        YesNoCancel expected;
    };
    for (const Case& c : {Case{"Yes", YesNoCancel::yes}, Case{"No", YesNoCancel::no},
                          Case{"Cancel", YesNoCancel::cancel}, Case{"", YesNoCancel::cancel}}) {
        QString title, text;
        prompt_answer_next_box(c.press, &title, &text);
        EXPECT_EQ(prompts.ask_yes_no_cancel("Unsaved Changes", "Save first?"), c.expected)
            << c.press.toStdString();
        EXPECT_EQ(title, "Unsaved Changes");
        EXPECT_EQ(text, "Save first?");
    }
    QString title, text;
    prompt_answer_next_box("", &title, &text);
    EXPECT_FALSE(prompts.ask_yes_no("Workspace Save Failed", "Continue?"));
    prompt_answer_next_box("Yes", &title, &text);
    EXPECT_TRUE(prompts.ask_yes_no("Workspace Save Failed", "Continue?"));
}

TEST(QtPrompts, OkCancelIsTrueOnlyForOk) {
    QWidget parent;
    QtPrompts prompts(&parent);
    for (const auto& [press, expected] :
         {std::pair{QString("OK"), true}, std::pair{QString("Cancel"), false},
          std::pair{QString(""), false}}) {
        QString title, text;
        prompt_answer_next_box(press, &title, &text);
        EXPECT_EQ(prompts.ask_ok_cancel("Create Support Bundle", "Go on?"), expected)
            << press.toStdString();
        EXPECT_EQ(title, "Create Support Bundle");
        EXPECT_EQ(text, "Go on?");
    }
}

TEST(QtPrompts, OnlyTheNoButtonAnswersNoWhenDismissalIsNoAnswer) {
    QWidget parent;
    QtPrompts prompts(&parent);
    struct Case {
        QString press;
        std::optional<bool> expected;
    };
    for (const Case& c : {Case{"Yes", true}, Case{"No", false}, Case{"", std::nullopt},
                          Case{"<close>", std::nullopt}}) {
        QString title, text;
        prompt_answer_next_box(c.press, &title, &text);
        EXPECT_EQ(prompts.ask_yes_no_or_dismiss("Save changes?", "Save first?"), c.expected)
            << c.press.toStdString();
        EXPECT_EQ(title, "Save changes?");
    }
    // The user sees Yes and No only.
    QTimer::singleShot(0, [] {
        QMessageBox* box = nullptr;
        testing::process_events_until([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr;
        });
        if (!box) return;
        QStringList visible;
        for (QAbstractButton* button : box->buttons())
            if (button->isVisible()) visible << button->text().remove('&');
        visible.sort();
        EXPECT_EQ(visible, QStringList({"No", "Yes"}));
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(prompts.ask_yes_no_or_dismiss("Save changes?", "Save first?"), false);
}

// Types `text` into the next number dialog and presses OK, or cancels it when `text` is empty;
// reports the start value as the dialog showed it.
void answer_next_number(const QString& text, QString* shown) {
    QTimer::singleShot(0, [=] {
        QInputDialog* dialog = nullptr;
        testing::process_events_until([&] {
            dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        });
        if (!dialog) return;
        auto* box = dialog->findChild<QDoubleSpinBox*>();
        *shown = box->text();
        if (text.isEmpty()) {
            dialog->reject();
            return;
        }
        auto* field = box->findChild<QLineEdit*>();
        field->selectAll();
        QTest::keyClicks(field, text);
        dialog->accept();
    });
}

TEST(QtPrompts, AskFloatReturnsTheTypedNumberInEveryLocaleAndNothingWhenCancelled) {
    QWidget parent;
    parent.setLocale(QLocale(QLocale::German));  // a comma-decimal user
    QtPrompts prompts(&parent);
    QString shown;
    answer_next_number("0.125", &shown);
    EXPECT_EQ(prompts.ask_float("Measurement Tolerance", "Allowed:", 0.5, 0.0), 0.125);
    EXPECT_EQ(shown, "0.500000");
    answer_next_number("", &shown);
    EXPECT_EQ(prompts.ask_float("Measurement Tolerance", "Allowed:", std::nullopt, 0.0), std::nullopt);
    EXPECT_EQ(shown, "0.000000");  // no start value: the minimum
}

TEST(FakePrompts, AnswersInOrderRecordsAndRefusesUnscriptedQuestions) {
    testing::FakePrompts prompts;
    prompts.script(YesNoCancel::no);
    prompts.script(std::optional<std::filesystem::path>("/tmp/a.json"));
    prompts.show_error("Save Failed", "Could not save.");
    EXPECT_EQ(prompts.ask_yes_no_cancel("Unsaved Changes", "Save?"), YesNoCancel::no);
    EXPECT_EQ(prompts.ask_save_filename("Save Drawing", {}, ".json"), std::filesystem::path("/tmp/a.json"));
    EXPECT_THROW(prompts.ask_yes_no("Extra", "?"), std::logic_error);
    prompts.script(true);
    EXPECT_THROW(prompts.ask_color("Colour", "#ff0000"), std::logic_error);  // wrong kind
    ASSERT_EQ(prompts.calls().size(), 5u);
    EXPECT_EQ(prompts.calls()[0].kind, "error");
    EXPECT_EQ(prompts.calls()[0].text, "Could not save.");
    EXPECT_EQ(prompts.calls()[1].title, "Unsaved Changes");
}

TEST(FakeCanvasSurface, TagsAndScrollingBehaveLikeAScrolledCanvas) {
    testing::FakeCanvasSurface canvas(200, 100);
    canvas.create_rectangle({0, 0}, {10, 10}, {}, {"shape", "p::0"});
    canvas.create_text({5, 5}, "P1", {}, {"label"});
    canvas.create_line({{0, 0}, {4, 4}}, {}, {"shape", "p::1"});
    canvas.delete_tag("shape");
    ASSERT_EQ(canvas.items().size(), 1u);
    EXPECT_EQ(canvas.items()[0].text, "P1");

    canvas.set_scroll_region({0, 0}, {800, 400});
    EXPECT_EQ(canvas.x_view(), (std::pair<double, double>(0.0, 0.25)));
    canvas.x_view_moveto(0.5);
    EXPECT_EQ(canvas.canvas_point({10, 10}), (CanvasPoint{410, 10}));
    canvas.scan_mark({100, 50});
    canvas.scan_dragto({0, 0});  // pointer travels up-left: the view moves down-right
    EXPECT_EQ(canvas.origin(), (CanvasPoint{500, 50}));
    canvas.x_view_moveto(2.0);  // past the end: clamped to the last full view
    EXPECT_EQ(canvas.x_view(), (std::pair<double, double>(0.75, 1.0)));
}

}  // namespace
}  // namespace quorrin
