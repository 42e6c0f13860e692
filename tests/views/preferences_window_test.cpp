// The Preferences window through its widgets: live bindings, the close validation, the
// settings file written at close and the wheel that scrolls instead of changing values.
#include <filesystem>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "app/application_services.h"
#include "platform/free_text_spin_box.h"
#include "qt_support/side_panel_fixture.h"
#include "runtime/config.h"
#include "views/preferences_window.h"

namespace quorrin {
namespace {

// Drives the window through its own widgets, which are found by object name, mostly the label of
// their row. Values typed or clicked reach the application's settings at once; closing the window
// then checks them, reports corrections in a warning and writes the settings file. The tests
// therefore look at three places: the live settings, the recorded prompts and the file at
// CONFIG_PATH.
class Preferences : public testing::SidePanelTest {
protected:
    PreferencesWindow* open() {
        auto* window = dynamic_cast<PreferencesWindow*>(app->_ensure_controllers().dialogs.preferences());
        EXPECT_NE(window, nullptr);
        return window;
    }
    FreeTextSpinBox* spin(QWidget* window, const char* label) {
        auto* box = window->findChild<FreeTextSpinBox*>(label);
        EXPECT_NE(box, nullptr) << label;
        return box;
    }
    // Takes any text, also what is not a number, so a test can leave an entry for the check at
    // close to deal with.
    void type(QWidget* window, const char* label, const QString& text) {
        spin(window, label)->set_text_value(text);
    }
    // The window closes on this click, so its pointer should not be used afterwards.
    void done(QWidget* window) {
        QPushButton* button = window->findChild<QPushButton*>("preferences_done");
        ASSERT_NE(button, nullptr);
        button->click();
    }
    // Filters by kind, since the prompt log also holds other calls, such as the colour choosers.
    std::vector<testing::PromptCall> warnings() {
        std::vector<testing::PromptCall> found;
        for (const testing::PromptCall& call : prompts.calls()) {
            if (call.kind == "warning") found.push_back(call);
        }
        return found;
    }
};

// Gives nearly every field a bad value and closes once. Text that is no number goes back to the
// last good value, a number out of range goes to the nearest limit, and one warning names the
// fields concerned.
TEST_F(Preferences, ClosingRestoresOrLimitsNumbersAndListsEachNameOnce) {
    app->min_zoom_for_grid.set(5000);  // loaded from the file, beyond the window's range
    app->snap_threshold.set(5);
    PreferencesWindow* window = open();
    EXPECT_EQ(window->windowTitle(), "Preferences");
    EXPECT_EQ(spin(window, "Minimum zoom for grid (%)")->text_value(), "5000");
    type(window, "Grid spacing (px)", "250");
    EXPECT_EQ(app->grid_density.get(), 250);  // applied at once, limited at close
    type(window, "Snap threshold (px)", "abc");
    // A fraction is cut, not rounded, so 7.9 becomes 7. This counts as valid, and the field is
    // missing from the warning.
    type(window, "Auto-close distance", "7.9");
    type(window, "Minimum zoom for grid (%)", "zoom");  // restored to 5000, then limited
    type(window, "Autosave interval (seconds)", "inf");
    type(window, "Boundary points per shape", "123456789012345678901234567890");
    // Blanks alone count as an empty pattern, which falls back to "P#".
    window->findChild<QLineEdit*>("Naming pattern")->setText("  ");
    done(window);

    EXPECT_EQ(app->settings_window, nullptr);
    EXPECT_EQ(app->grid_density.get(), 100);
    EXPECT_EQ(app->snap_threshold.get(), 5);
    EXPECT_EQ(app->auto_close_threshold.get(), 7);
    // Two corrections in a row: "zoom" goes back to 5000, which is above the limit and becomes
    // 1000. The field is still named only once.
    EXPECT_EQ(app->min_zoom_for_grid.get(), 1000);
    EXPECT_EQ(app->autosave_interval_seconds.get(), 120);
    EXPECT_EQ(app->shape_point_count.get(), 512);
    EXPECT_EQ(app->naming_pattern.get(), "P#");
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].title, "Preferences");
    // The window is hidden by then: the box stands over the main window.
    EXPECT_EQ(warnings()[0].owner, root.data());
    EXPECT_TRUE(warnings()[0].owner->isVisible());
    // The order of the names does not follow the order of typing: the autosave interval was
    // entered fifth and is listed first.
    EXPECT_EQ(warnings()[0].text,
              "Invalid values were restored or limited to their supported range:\n"
              "• Autosave interval\n• Grid spacing\n• Minimum grid zoom\n• Snap threshold\n"
              "• Boundary point count\n• Naming pattern");
}

TEST_F(Preferences, ValidValuesCloseSilentlyWriteTheFileAndRestartTheAutosaveTimer) {
    app->magic_wand_tolerance.set(200);  // beyond the slider: kept until the slider moves
    PreferencesWindow* window = open();
    EXPECT_TRUE(window->isModal());
    EXPECT_EQ(open(), window);  // a second call raises the same window
    type(window, "Autosave interval (seconds)", "300");
    window->findChild<QCheckBox*>("Show grid and enable freehand guidance")->setChecked(true);
    EXPECT_TRUE(app->show_grid.get());
    // Escape has to close the window with the same saving as the Done button.
    QTest::keyClick(window, Qt::Key_Escape);

    EXPECT_TRUE(prompts.calls().empty());
    EXPECT_EQ(app->settings_window, nullptr);
    EXPECT_EQ(app->magic_wand_tolerance.get(), 200);
    const std::vector<long long> timers = scheduler.pending_delays();
    // 300 seconds are 300000 milliseconds. The delay is searched for among all pending ones, as
    // other timers may be waiting too.
    EXPECT_NE(std::find(timers.begin(), timers.end(), 300000), timers.end());
    // Read back from the file, so this proves the write and not just the values in memory.
    const Json stored = read_json(CONFIG_PATH.str())["settings"];
    EXPECT_EQ(stored["autosave_interval_seconds"], 300);
    EXPECT_EQ(stored["show_grid"], true);
    EXPECT_EQ(stored["magic_wand_tolerance"], 200);

    window = open();
    // Moving the slider is what finally replaces the 200 that it could not show.
    window->findChild<QSlider*>("Tolerance")->setValue(40);
    EXPECT_EQ(app->magic_wand_tolerance.get(), 40);
    EXPECT_EQ(window->findChild<QLabel*>("Tolerance value")->text(), "40");
    window->close();
    EXPECT_EQ(read_json(CONFIG_PATH.str())["settings"]["magic_wand_tolerance"], 40);
}

TEST_F(Preferences, ColourRowsStoreUpperCaseAndClearStoresNone) {
    PreferencesWindow* window = open();
    prompts.script(std::optional<std::string>("#abcdef"));
    window->findChild<QPushButton*>("Ruler color swatch")->click();
    EXPECT_EQ(prompts.calls().back().title, "Choose Ruler color");
    EXPECT_EQ(app->ruler_color.get(), "#ABCDEF");
    EXPECT_EQ(window->findChild<QLabel*>("Ruler color value")->text(), "#ABCDEF");
    // An empty optional stands for a cancelled chooser, unlike an empty string, which as a setting
    // means no colour.
    prompts.script(std::optional<std::string>());  // cancelled: nothing changes
    window->findChild<QPushButton*>("Ruler color swatch")->click();
    EXPECT_EQ(app->ruler_color.get(), "#ABCDEF");

    app->wand_fill_color.set("#112233");
    window->close();
    // The colour was set behind the window's back, so the window is closed and opened again to
    // build its row from the new value.
    window = open();
    EXPECT_EQ(window->findChild<QLabel*>("Preview fill value")->text(), "#112233");
    window->findChild<QPushButton*>("Preview fill clear")->click();
    EXPECT_EQ(app->wand_fill_color.get(), "");
    EXPECT_EQ(window->findChild<QLabel*>("Preview fill value")->text(), "None");
    EXPECT_EQ(window->findChild<QPushButton*>("Preview fill swatch")->text(), "—");
    prompts.script(std::optional<std::string>("#00ff00"));
    window->findChild<QPushButton*>("Preview fill swatch")->click();
    // The chooser's starting colour is recorded as the text of the prompt call.
    EXPECT_EQ(prompts.calls().back().text, "#FFFFFF");  // an empty colour starts at white
    window->close();
}

TEST_F(Preferences, TheWheelScrollsThePageAndChangesNoValue) {
    app->shape_point_count.set(64);
    app->magic_wand_tolerance.set(30);
    PreferencesWindow* window = open();
    // Short enough that the page scrolls whatever the fonts.
    window->setMinimumSize(0, 0);
    window->resize(620, 300);
    window->notebook()->setCurrentIndex(2);  // Tools, the longest page
    // The page must be laid out before its scroll range means anything.
    QApplication::processEvents();
    auto* page = qobject_cast<QScrollArea*>(window->notebook()->currentWidget());
    ASSERT_NE(page, nullptr);
    // With nothing to scroll, the checks below could not tell a passed-on wheel from an ignored
    // one.
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0);
    FreeTextSpinBox* box = spin(window, "Boundary points per shape");
    const QPoint centre = box->rect().center();
    // An angle of 120 is one notch of an ordinary wheel, and the minus sign turns it downwards.
    QWheelEvent down(centre, box->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &down);
    EXPECT_EQ(box->text_value(), "64");
    // One notch moves the page by exactly one single step, so the single notch upwards below
    // brings it back to 0.
    EXPECT_EQ(page->verticalScrollBar()->value(), page->verticalScrollBar()->singleStep());
    QSlider* slider = window->findChild<QSlider*>("Tolerance");
    QWheelEvent up(QPoint(2, 2), slider->mapToGlobal(QPoint(2, 2)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &up);
    EXPECT_EQ(app->magic_wand_tolerance.get(), 30);
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
    // The arrows do step, within the range.
    box->stepBy(1);
    // A step is 16: 64 becomes 80, while 510 would become 526 and stops at the upper limit of 512.
    EXPECT_EQ(box->text_value(), "80");
    box->set_text_value("510");
    box->stepBy(1);
    EXPECT_EQ(box->text_value(), "512");
    window->close();
}

// The settings file cannot be written (a folder stands in its place, which stops root too):
// the window still closes, shows nothing about it and logs the failure.
TEST_F(Preferences, AFailedSettingsWriteIsLoggedNotShown) {
    const std::filesystem::path config(CONFIG_PATH.str());
    // A settings file already there has to go first, or the folder could not be created under the
    // same name.
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    PreferencesWindow* window = open();
    type(window, "Snap threshold (px)", "9");
    done(window);
    EXPECT_EQ(app->settings_window, nullptr);
    // The new value stays in force for the running application although it could not be stored.
    EXPECT_EQ(app->snap_threshold.get(), 9);
    // The text after << is evaluated only when the check fails, so the empty list is not indexed
    // on success.
    EXPECT_TRUE(warnings().empty()) << warnings()[0].text;
    const std::string log =
        read_file_bytes(app->_ensure_application_services().diagnostics.log_path());
    EXPECT_NE(log.find("Failed to save settings: "), std::string::npos) << log;
    // Takes the folder away again, so that later tests can write their settings file at this path.
    std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace quorrin
