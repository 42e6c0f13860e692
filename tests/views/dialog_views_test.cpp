// The calibration, class and image-adjustment dialogs through the dialog controller, driven
// through their widgets; message boxes and the colour chooser answer from the script.
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "annotation_core/document/document_command_service.h"
#include "app/application_controllers.h"
#include "qt_support/side_panel_fixture.h"
#include "views/image_adjustments_window.h"

namespace quorrin {
namespace {

// The text must match exactly, and the first match in the window's widget tree is returned. A miss
// is recorded with ADD_FAILURE rather than ASSERT, because ASSERT macros need a function that
// returns void and this one returns a pointer.
QPushButton* button(QWidget* window, const QString& text) {
    for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
        if (candidate->text() == text) return candidate;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Base fixture for the dialog tests. Its helpers set up state through the command service and then
// work the real widgets, so a check on the application's state covers the path from widget to
// controller to document.
class Dialogs : public testing::SidePanelTest {
protected:
    DialogController& dialogs() { return app->_ensure_controllers().dialogs; }
    // Takes the newest entry with back(), so the history must not be empty when this is called.
    std::string history_top() { return app->history.history().back().description; }
    std::size_t history_size() { return app->history.history().size(); }

    // Runs `steps` on the modal dialog that `open` shows, once it is up; the steps must close
    // it. Fails when no dialog appears.
    void with_modal(const std::function<void()>& open, const std::function<void(QDialog&)>& steps) {
        bool ran = false;
        // The timer has to be queued before open() runs. A modal dialog blocks its caller in a
        // nested event loop, and that loop is what fires the timer, so the steps run while open()
        // is still waiting.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // ASSERT inside a lambda leaves just the lambda. The flag then stays false, and the
            // check after open() reports that the steps did not run.
            ASSERT_NE(dialog, nullptr);
            ran = true;
            steps(*dialog);
            if (dialog->isVisible()) dialog->reject();  // a failed step must not hang the test
        });
        open();
        EXPECT_TRUE(ran);
    }
    static void type(QDialog& dialog, const char* field, const QString& text) {
        // setText replaces the whole content and emits textChanged, so two calls in a row act like
        // two successive states of the field, not like appended characters.
        dialog.findChild<QLineEdit*>(field)->setText(text);
    }
    static QString field(QDialog& dialog, const char* name) {
        return dialog.findChild<QLineEdit*>(name)->text();
    }
    void classes(const Json& list) {
        // The list is set in the document first and the tree rebuilt from it afterwards. Without
        // the refresh, select_class_row would pick from rows that don't match the document.
        commands().set_label_classes(list);
        app->refresh_classes_list();
    }
    void select_class_row(int row) {
        auto* tree = widget<QTreeWidget>("classes_tree");
        // Clearing first leaves exactly one selected row, whatever an earlier step had selected.
        // The row must exist, because topLevelItem gives null when the index is out of range.
        tree->clearSelection();
        tree->topLevelItem(row)->setSelected(true);
    }

    // The ruler's press: the calibration before it kept, both points on the press point, and
    // the release's length handed to the dialog.
    QWidget* ruler(const Json& before, double length) {
        // The order matters: the old calibration is set, then saved as the one to return to, and
        // only then overwritten by the measuring state. Saving later would make Cancel restore the
        // ruler being drawn.
        commands().set_calibration(before);
        app->_ruler_previous_calibration = app->measurement_calibration();
        // A copy, so the ratio and unit of the earlier calibration carry over and just the points
        // change. With INCHES and a length of 50 the state is points (0,0) and (50,0), ratio 2.0,
        // unit "in".
        Json measuring = app->measurement_calibration();
        measuring["points"] = Json::array({{0.0, 0.0}, {length, 0.0}});
        commands().set_calibration(measuring);
        return dialogs().calibration(length);
    }
};

// The starting calibration differs from what the dialog offers (10.0 and mm), so a restored
// calibration can't be mistaken for an applied one.
const Json INCHES = {{"points", Json::array({{1.0, 1.0}, {3.0, 1.0}})}, {"ratio", 2.0}, {"unit", "in"}};

TEST_F(Dialogs, CalibrationStoresTheRatioAsOneUndoEntry) {
    struct Case {
        double pixels;
        QString length;
        int unit;
        double ratio;
        std::string entry;
    };
    // The ratio is pixels divided by the typed length: 50 / 10 = 5, 123.456789 / 10 = 12.3456789
    // and 7.5 / 0.0025 = 3000. The second case also shows that spaces around the number are
    // accepted and that the history text shortens the ratio to 12.3457 while the stored value
    // keeps its precision.
    const std::vector<Case> cases = {
        {50.0, "10", 0, 5.0, "Calibrated ruler to 5 pixels per mm"},
        {123.456789, " 10.0 ", 1, 12.3456789, "Calibrated ruler to 12.3457 pixels per cm"},
        {7.5, "2.5e-3", 5, 3000.0, "Calibrated ruler to 3000 pixels per px"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the later check proves that this Apply set the flag and not
        // the one before.
        app->set_unsaved_changes(false);
        QWidget* window = ruler(INCHES, c.pixels);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), "Calibrate Ruler");
        EXPECT_TRUE(window->isModal());
        // The dialog opens with the same length and unit in each round, although the current
        // calibration is in inches and the previous round may have chosen another unit.
        EXPECT_EQ(window->findChild<QLineEdit*>("calibration_length")->text(), "10.0");
        auto* units = window->findChild<QComboBox*>("calibration_unit");
        ASSERT_EQ(units->count(), 6);
        EXPECT_EQ(units->currentText(), "mm");
        window->findChild<QLineEdit*>("calibration_length")->setText(c.length);
        units->setCurrentIndex(c.unit);
        // Read before the click, because Apply may destroy the window together with its combo box.
        const std::string unit = units->currentText().toStdString();
        // QPointer turns null when the widget is deleted, so the check after the click works
        // whether Apply deletes the window or merely hides it.
        QPointer<QWidget> alive(window);
        button(window, "Apply Scale")->click();
        EXPECT_TRUE(!alive || !alive->isVisible());
        const Json& stored = app->measurement_calibration();
        EXPECT_DOUBLE_EQ(stored["ratio"].get<double>(), c.ratio);
        EXPECT_EQ(stored["unit"], unit);
        // Comparing the dumped text is stricter than comparing values: an integer 0 in place of
        // 0.0 would show as a difference.
        EXPECT_EQ(stored["points"].dump(), Json::array({{0.0, 0.0}, {c.pixels, 0.0}}).dump());
        EXPECT_EQ(history_top(), c.entry);
        EXPECT_TRUE(app->unsaved_changes());
        EXPECT_FALSE(app->_ruler_previous_calibration);
    }
}

TEST_F(Dialogs, RefusedLengthsKeepTheDialogAndCancelRestoresTheCalibration) {
    app->set_unsaved_changes(false);
    // Counted before the ruler is set up, so the later comparison covers both the calibrations set
    // by the helper and the refused attempts: none of them may add an undo entry.
    const std::size_t entries = history_size();
    QWidget* window = ruler(INCHES, 50.0);
    auto* length = window->findChild<QLineEdit*>("calibration_length");
    // Zero and -1 are numbers but not positive, "nan" and "inf" are spellings many number parsers
    // accept, and the rest are no numbers at all. All of them must end in the same message.
    for (const char* text : {"0", "-1", "abc", "nan", "inf", ""}) {
        length->setText(text);
        button(window, "Apply Scale")->click();
        // Stops the test here if no prompt appeared, since back() on an empty list is undefined.
        ASSERT_FALSE(prompts.calls().empty()) << text;
        EXPECT_EQ(prompts.calls().back().kind, "error");
        EXPECT_EQ(prompts.calls().back().title, "Error");
        EXPECT_EQ(prompts.calls().back().text, "Please enter a valid positive number.");
        EXPECT_TRUE(window->isVisible()) << text;
        EXPECT_EQ(length->text(), text);
        EXPECT_EQ(app->measurement_calibration()["ratio"], 2.0);
    }
    EXPECT_EQ(history_size(), entries);
    button(window, "Cancel")->click();
    // The ratio was 2.0 throughout, so the whole calibration is compared: the points must return
    // from (0,0) and (50,0) to (1,1) and (3,1).
    EXPECT_EQ(app->measurement_calibration().dump(), Json(INCHES).dump());
    EXPECT_FALSE(app->_ruler_previous_calibration);
    EXPECT_FALSE(app->unsaved_changes());

    // The close box cancels too.
    window = ruler(INCHES, 40.0);
    window->close();
    EXPECT_EQ(app->measurement_calibration().dump(), Json(INCHES).dump());
}

TEST_F(Dialogs, DialogsThatEditOpenNothingWithoutAnEditableImage) {
    // The two obstacles are tried one at a time: first a read-only document, then an editable one
    // whose image is empty.
    app->set_document_read_only(true);
    EXPECT_EQ(dialogs().calibration(50.0), nullptr);
    EXPECT_FALSE(dialogs().add_class());
    EXPECT_FALSE(dialogs().edit_class());
    EXPECT_FALSE(dialogs().rename_class());
    EXPECT_EQ(dialogs().image_adjustments(), nullptr);
    EXPECT_EQ(app->adjustment_window, nullptr);
    app->set_document_read_only(false);
    app->set_working_image(cv::Mat());
    EXPECT_EQ(dialogs().calibration(50.0), nullptr);
    EXPECT_FALSE(dialogs().add_class());
    EXPECT_EQ(dialogs().image_adjustments(), nullptr);
    // The refusals are silent; none of the calls above may show a message box.
    EXPECT_TRUE(prompts.calls().empty());
}

TEST_F(Dialogs, NewClassFollowsTheNameRefusesExactDuplicatesAndMakesTheClassActive) {
    classes(Json::array({{{"name", "Car"}, {"color", "#0000ff"}}}));
    app->auto_create_class_layer.set(true);
    app->set_unsaved_changes(false);
    // Queued before the dialog opens, because the colour button's click handler asks the chooser
    // and needs its answer while the modal steps are running.
    prompts.script(std::optional<std::string>("#00ff00"));
    with_modal([&] { EXPECT_TRUE(dialogs().add_class()); }, [&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "New Class");
        // Two names in turn show that the pattern keeps following the name and isn't just filled
        // in once.
        type(dialog, "class_name", "Ca");
        type(dialog, "class_name", "Car");
        EXPECT_EQ(field(dialog, "class_pattern"), "Car_#");
        button(&dialog, "Create")->click();
        EXPECT_EQ(prompts.calls().back().title, "Duplicate");
        EXPECT_EQ(prompts.calls().back().text, "Class name already exists.");
        EXPECT_TRUE(dialog.isVisible());
        type(dialog, "class_name", "");
        button(&dialog, "Create")->click();  // an empty name does nothing, silently
        // The one call counted is the earlier duplicate message, so the empty name added none.
        EXPECT_EQ(prompts.calls().size(), 1u);
        // Trimmed, this is "car", which differs from the existing "Car" in case alone and is
        // therefore allowed.
        type(dialog, "class_name", " car ");
        EXPECT_EQ(field(dialog, "class_pattern"), " car _#");  // from the untrimmed name
        dialog.findChild<QPushButton*>("class_color")->click();
        button(&dialog, "Create")->click();
        EXPECT_FALSE(dialog.isVisible());
    });
    ASSERT_EQ(app->label_classes().size(), 2u);
    const Json& created = app->label_classes()[1];
    EXPECT_EQ(created["name"], "car");
    EXPECT_EQ(created["color"], "#00ff00");
    // Trimming takes the outer space from " car _#" but leaves the one before the underscore.
    EXPECT_EQ(created["pattern"], "car _#");
    EXPECT_TRUE(created["id"].is_string());
    EXPECT_EQ(app->active_class_index(), 1);
    EXPECT_TRUE(app->group_meta().contains("car"));
    EXPECT_EQ(history_top(), "Created class car");
    EXPECT_TRUE(app->unsaved_changes());
    EXPECT_TRUE(widget<QTreeWidget>("classes_tree")->topLevelItem(1)->isSelected());
}

TEST_F(Dialogs, NewClassPatternsAndTheMatchingLayerSetting) {
    struct Case {
        bool auto_layer;
        std::vector<QString> names;  // typed in turn
        QString pattern_typed;       // before the last name; empty for none
        std::string pattern;
        bool group_made;
    };
    // The pattern follows the name until it contains a #. "C-##" therefore survives typing
    // "Washer", while "Pin" is replaced by "Pin_#".
    const std::vector<Case> cases = {
        {false, {"Bolt"}, "", "Bolt_#", false},
        {true, {"Nut"}, "", "Nut_#", true},
        {true, {"Default"}, "", "Default_#", false},  // the group exists already
        {false, {"Washer"}, "C-##", "C-##", false},    // a pattern with # elsewhere stays
        {false, {"Pin"}, "Pin", "Pin_#", false},         // one without # follows the name
    };
    for (const Case& c : cases) {
        app->auto_create_class_layer.set(c.auto_layer);
        with_modal([&] { dialogs().add_class(); }, [&](QDialog& dialog) {
            // Typed ahead of the name, because it is the name's change that decides whether the
            // pattern is kept or replaced.
            if (!c.pattern_typed.isEmpty()) type(dialog, "class_pattern", c.pattern_typed);
            for (const QString& name : c.names) type(dialog, "class_name", name);
            button(&dialog, "Create")->click();
        });
        // The classes of earlier cases stay in the list, so the new one is found at the end.
        const Json& made = app->label_classes().back();
        EXPECT_EQ(made["pattern"], c.pattern) << c.pattern;
        EXPECT_EQ(made["color"], "#FF0000");
        // One group is Default alone; two means that a group was made for the class.
        EXPECT_EQ(app->group_meta().size(), c.group_made ? 2u : 1u) << c.pattern;
        // Removes the new group so that the next case again starts with Default alone.
        if (c.group_made) commands().remove_group(made["name"].get<std::string>());
    }
}

TEST_F(Dialogs, EditClassRecoloursItsShapesAndRenamesNone) {
    classes(Json::array({{{"name", "Car"}, {"color", "#0000ff"}, {"pattern", "C#"}},
                         {{"name", "Truck"}, {"color", "#ffff00"}}}));
    add_shape("Default", "C1", "#0000ff");
    add_shape("Default", "T1", "#ffff00");
    add_shape("Default", "C2", "#0000ff");
    // A shape refers to its class by index. The Truck shape sits between the two Car shapes, so
    // recolouring has to select by class and not by a run of neighbours.
    commands().update_shapes({0, 2}, Json{{"class_id", 0}});
    commands().update_shape(1, Json{{"class_id", 1}});

    // With no row selected the call shows a message, yet still returns true; false is what the
    // refusals without an editable image give.
    EXPECT_TRUE(dialogs().edit_class());
    EXPECT_EQ(prompts.calls().back().title, "Edit Class");
    EXPECT_EQ(prompts.calls().back().text, "Please select a class to edit.");

    select_class_row(0);
    prompts.script(std::optional<std::string>("#123456"));
    with_modal([&] { dialogs().edit_class(); }, [&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Edit Class");
        EXPECT_EQ(field(dialog, "class_name"), "Car");
        EXPECT_EQ(field(dialog, "class_pattern"), "C#");
        // A blank name gets a warning here, unlike in the New Class dialog, where an empty name is
        // ignored without a message.
        type(dialog, "class_name", "  ");
        button(&dialog, "Save Changes")->click();
        EXPECT_EQ(prompts.calls().back().kind, "warning");
        EXPECT_EQ(prompts.calls().back().title, "Invalid");
        EXPECT_EQ(prompts.calls().back().text, "Class name cannot be empty.");
        type(dialog, "class_name", "Truck");
        button(&dialog, "Save Changes")->click();
        EXPECT_EQ(prompts.calls().back().title, "Duplicate");
        EXPECT_TRUE(dialog.isVisible());
        type(dialog, "class_name", "Auto");
        // Emptied after the name was typed, so the stored "Auto_#" comes from the default for an
        // empty pattern, not from the field following the name.
        type(dialog, "class_pattern", "");
        dialog.findChild<QPushButton*>("class_color")->click();
        button(&dialog, "Save Changes")->click();
    });
    EXPECT_EQ(app->label_classes()[0]["name"], "Auto");
    EXPECT_EQ(app->label_classes()[0]["pattern"], "Auto_#");
    EXPECT_EQ(app->label_classes()[0]["color"], "#123456");
    // The shapes keep names made under the old pattern "C#"; the edit reaches their colour and
    // nothing else checked here.
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"C1", "T1", "C2"}));
    EXPECT_EQ(app->polygons()[0].data["color"], "#123456");
    EXPECT_EQ(app->polygons()[1].data["color"], "#ffff00");
    EXPECT_EQ(app->polygons()[2].data["color"], "#123456");
    EXPECT_EQ(history_top(), "Edited class Auto");
}

TEST_F(Dialogs, RenameClassKeepsThePatternAndIgnoresItsOwnName) {
    classes(Json::array({{{"name", "Car"}, {"color", "#0000ff"}, {"pattern", "C#"}},
                         {{"name", "Truck"}, {"color", "#ffff00"}}}));
    EXPECT_TRUE(dialogs().rename_class());
    EXPECT_EQ(prompts.calls().back().text, "Please select a class to rename.");
    select_class_row(0);
    const std::size_t entries = history_size();
    with_modal([&] { dialogs().rename_class(); }, [&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Rename Class");
        EXPECT_EQ(dialog.size(), QSize(300, 140));
        // The old name is preselected, so a user's first keystroke replaces it.
        EXPECT_EQ(dialog.findChild<QLineEdit*>("class_name")->selectedText(), "Car");
        // Trimmed, this equals the class's present name. That counts neither as a duplicate nor as
        // a change: the dialog closes and the history keeps its length.
        type(dialog, "class_name", " Car ");
        button(&dialog, "Rename")->click();
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_EQ(history_size(), entries);

    select_class_row(0);
    with_modal([&] { dialogs().rename_class(); }, [&](QDialog& dialog) {
        type(dialog, "class_name", "Truck");
        button(&dialog, "Rename")->click();
        EXPECT_EQ(prompts.calls().back().title, "Duplicate");
        EXPECT_EQ(prompts.calls().back().text, "Name exists.");
        type(dialog, "class_name", "Sedan");
        button(&dialog, "Rename")->click();
    });
    EXPECT_EQ(app->label_classes()[0]["name"], "Sedan");
    // Renaming leaves the pattern alone, even though it no longer resembles the name.
    EXPECT_EQ(app->label_classes()[0]["pattern"], "C#");
    EXPECT_EQ(history_top(), "Renamed class Car to Sedan");
}

// Adds a small image of one colour to the dialog fixture. The three channels differ, so a mixed-up
// channel order would show in the expected pixels.
class Adjustments : public Dialogs {
protected:
    Adjustments() {
        app->set_working_image(cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 20, 30)));
        // Cleared after the image is set, so the flag tells the tests about their own actions
        // alone.
        app->set_unsaved_changes(false);
    }
    QSlider* slider(QWidget* window, const char* name) { return window->findChild<QSlider*>(name); }
    // The image is uniform and the adjustments work per pixel, so one pixel stands for the whole
    // picture.
    cv::Vec3b pixel(const cv::Mat& image) { return image.at<cv::Vec3b>(5, 5); }
};

TEST_F(Adjustments, ApplyWithoutAChangeRecordsNothing) {
    const std::size_t entries = history_size();
    QWidget* window = dialogs().image_adjustments();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Image Adjustments");
    EXPECT_EQ(window->size(), QSize(320, 230));
    EXPECT_EQ(app->adjustment_window, window);
    button(window, "Apply")->click();
    EXPECT_EQ(history_size(), entries);
    EXPECT_FALSE(app->unsaved_changes());
    // Apply must drop both the window pointer and the cancel callback even when nothing changed,
    // or the next call would find a preview still open.
    EXPECT_EQ(app->adjustment_window, nullptr);
    EXPECT_FALSE(app->_cancel_adjustment_preview);
}

TEST_F(Adjustments, ApplyBakesThePreviewInAndTheNextPreviewStartsFromIt) {
    QWidget* window = dialogs().image_adjustments();
    slider(window, "brightness_slider")->setValue(-100);
    // |20 - 100| = 80: the preview, not yet the raw image.
    EXPECT_EQ(pixel(app->cv_image), cv::Vec3b(90, 80, 70));
    EXPECT_EQ(pixel(app->image), cv::Vec3b(90, 80, 70));
    EXPECT_EQ(pixel(app->cv_image_raw), cv::Vec3b(10, 20, 30));
    button(window, "Apply")->click();
    EXPECT_EQ(pixel(app->cv_image_raw), cv::Vec3b(90, 80, 70));
    // The values return to neutral because the raw image now contains the change; keeping them
    // would apply the same adjustment twice.
    EXPECT_EQ(app->img_brightness.get(), 0.0);
    EXPECT_EQ(app->img_contrast.get(), 1.0);
    EXPECT_TRUE(app->unsaved_changes());
    const HistoryEntry entry = app->history.history().back();
    EXPECT_EQ(entry.description, "Applied image adjustments");
    // The entry carries its own pixels, since the image itself changed and undo can't rebuild it
    // from the shapes.
    ASSERT_TRUE(entry.image_snapshot);
    EXPECT_EQ(pixel(*entry.image_snapshot), cv::Vec3b(90, 80, 70));

    window = dialogs().image_adjustments();
    EXPECT_EQ(slider(window, "brightness_slider")->value(), 0);
    // The contrast slider counts in hundredths, so 100 is the neutral factor 1.0.
    EXPECT_EQ(slider(window, "contrast_slider")->value(), 100);
    slider(window, "brightness_slider")->setValue(-100);
    // Worked from the applied image: |90 - 100| = 10, |80 - 100| = 20 and |70 - 100| = 30.
    // Starting from the first raw image would give (90, 80, 70) again.
    EXPECT_EQ(pixel(app->cv_image), cv::Vec3b(10, 20, 30));
    button(window, "Reset Preview")->click();
    // Reset returns to the image as last applied, not to the one the test began with.
    EXPECT_EQ(pixel(app->cv_image), cv::Vec3b(90, 80, 70));
    EXPECT_EQ(slider(window, "brightness_slider")->value(), 0);
    button(window, "Cancel")->click();
}

// Preview steps reuse the working image's buffer for speed; pixels that anything else still
// holds (a worker's input, a history entry, a copy) must never change under it.
TEST_F(Adjustments, PreviewStepsLeavePixelsHeldElsewhereAlone) {
    app->img_brightness.set(5.0);
    app->apply_image_adjustments();
    // Remembers the buffer's address, which is how the test tells reuse from a new allocation.
    const uchar* first = app->cv_image.data;
    app->img_brightness.set(6.0);
    app->apply_image_adjustments();
    EXPECT_EQ(app->cv_image.data, first);  // only the working and displayed image held it
    EXPECT_EQ(app->image.data, first);
    EXPECT_EQ(pixel(app->image), cv::Vec3b(16, 26, 36));
    // Copying a cv::Mat shares its pixels and raises the reference count. The next step must see
    // this extra holder and write to a new buffer, leaving 16, 26, 36 here.
    const cv::Mat held = app->cv_image;
    app->img_brightness.set(7.0);
    app->apply_image_adjustments();
    EXPECT_EQ(pixel(held), cv::Vec3b(16, 26, 36));
    EXPECT_EQ(pixel(app->cv_image), cv::Vec3b(17, 27, 37));
    EXPECT_EQ(pixel(app->image), cv::Vec3b(17, 27, 37));
    EXPECT_EQ(pixel(app->cv_image_raw), cv::Vec3b(10, 20, 30));
    // Neutral values copy the raw image, also into a reused buffer.
    app->img_brightness.set(0.0);
    app->apply_image_adjustments();
    app->apply_image_adjustments();
    // The working image must not share the raw image's buffer, even when both hold the same
    // pixels: a later preview written in place would overwrite the source it is computed from.
    EXPECT_NE(app->cv_image.data, app->cv_image_raw.data);
    EXPECT_EQ(pixel(app->cv_image), cv::Vec3b(10, 20, 30));
}

TEST_F(Adjustments, ASecondCallOrTheCloseBoxCancelsThePreview) {
    app->img_contrast.set(1.5);
    app->apply_image_adjustments();
    // Shares the raw image's buffer, which keeps it alive so that its address can be compared
    // after the cancel.
    const cv::Mat raw = app->cv_image_raw;
    const cv::Vec3b opening = pixel(app->cv_image);
    EXPECT_EQ(opening, cv::Vec3b(15, 30, 45));
    // Both ways of cancelling run on the same state, so the second round also depends on the first
    // having restored everything.
    for (int road = 0; road < 2; ++road) {
        QWidget* window = dialogs().image_adjustments();
        slider(window, "contrast_slider")->setValue(300);
        slider(window, "brightness_slider")->setValue(10);
        // Contrast 3.0 and then brightness 10, taken from the raw image: 10 * 3 + 10 = 40, 20 * 3
        // + 10 = 70, 30 * 3 + 10 = 100.
        EXPECT_EQ(pixel(app->cv_image), cv::Vec3b(40, 70, 100));
        if (road == 0) {
            // While the window is open, asking for it again closes it and returns null instead of
            // opening another.
            EXPECT_EQ(dialogs().image_adjustments(), nullptr);
        } else {
            window->close();
        }
        EXPECT_EQ(app->adjustment_window, nullptr);
        EXPECT_EQ(pixel(app->cv_image), opening);
        EXPECT_EQ(pixel(app->image), opening);
        EXPECT_EQ(app->cv_image_raw.data, raw.data);
        // Cancel goes back to the values in force when the window opened, here contrast 1.5, and
        // not to the neutral 1.0.
        EXPECT_EQ(app->img_contrast.get(), 1.5);
        EXPECT_EQ(app->img_brightness.get(), 0.0);
        EXPECT_FALSE(app->unsaved_changes());
    }
}

}  // namespace
}  // namespace quorrin
