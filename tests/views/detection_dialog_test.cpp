// "Refine Detection Parameters" over a window-less application: the question before it, its
// labels, sliders and tooltips, Detect Polygons on its worker, Keep and Cancel with the dirty
// flag and history, the failure and empty-result boxes; and the whole road through a real
// main window's menu, canvas and toolbar to a saved project read back by Python's json.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "app/application_controllers.h"
#include "core_support/chart_image.h"
#include "core_support/python_oracle.h"
#include "platform/ui_helpers.h"
#include "ports/menu_labels.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/window_app.h"
#include "views/detection_dialog.h"

namespace quorrin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using chart_image::chart;
using chart_image::HEIGHT;
using chart_image::WIDTH;
using chart_image::white_run;

// Tests polygon detection from the opening question to the kept shapes, first on an application
// without a window and then in a real main window. A yes to the question opens the dialog; a run
// computes on a worker, and a poll on the scheduler brings the shapes into a preview group. The
// scheduler is a fake that moves only when told to, so finish_detection() has to follow each run
// before shapes or prompts are read. Keep turns the preview into the "Auto Detected" group as one
// history entry, while Cancel and closing take it away and leave the document as it was.
constexpr const char* QUESTION =
    "This feature uses edge detection to automatically outline shapes.\n"
    "It works best for charts and diagrams with clear lines.\n"
    "It may not work well for colorful photos.\n\nProceed?";

// A dialog that has been closed can stay among the top-level widgets until Qt deletes it, so only
// visible ones count as open.
std::vector<DetectionDialog*> open_dialogs() {
    std::vector<DetectionDialog*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<DetectionDialog*>(window); dialog && dialog->isVisible()) {
            found.push_back(dialog);
        }
    }
    return found;
}

// A tooltip is a child object of the widget it explains, so looking at the direct children is
// enough. Null means that the widget has none.
const Tooltip* tip_of(const QObject* widget) {
    for (const QObject* child : widget->children()) {
        if (const auto* tip = dynamic_cast<const Tooltip*>(child)) return tip;
    }
    return nullptr;
}

// Lets the detection's worker end and its poll deliver the outcome.
void finish_detection(testing::FakeUiScheduler& scheduler, QPointer<DetectionDialog> dialog) {
    // The wait comes before the clock moves, because fake time runs faster than the worker and the
    // hundred polls could be used up while it is still computing. The pointer is guarded since the
    // dialog may go away while a result is delivered. A failed assertion leaves only this helper,
    // not the test that called it.
    for (int polls = 0; polls < 100 && dialog && dialog->detection_task(); ++polls) {
        ASSERT_TRUE(dialog->detection_task()->future->wait_for(10s));
        scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    }
    // Done means that the dialog has either gone or let go of its task.
    ASSERT_TRUE(!dialog || !dialog->detection_task());
}

class Detection : public ::testing::Test {
protected:
    Detection() {
        app.canvas = std::make_unique<testing::FakeCanvasSurface>(400, 300);
        app.set_working_image(chart());
    }
    // A failed assertion can leave a test with its dialog still open. This body runs before the
    // members are destroyed, so the dialog goes while the application still exists. The list is
    // complete before the first delete, so deleting does not disturb the search.
    ~Detection() override {
        for (DetectionDialog* dialog : open_dialogs()) delete dialog;
    }
    // The dialog after a yes to the question.
    DetectionDialog* open() {
        // The answer has to be waiting before the call, which asks the question at once.
        fixture.prompts.script(true);
        app.auto_detect_polygons();
        const std::vector<DetectionDialog*> dialogs = open_dialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
    // Starts the run directly instead of clicking the button, then sees it through, so the shapes
    // and the closing prompt are there on return.
    void detect(DetectionDialog* dialog) {
        dialog->_run_detection();
        finish_detection(fixture.scheduler, dialog);
    }
    std::vector<std::string> groups_of_shapes() {
        std::vector<std::string> result;
        for (const ShapeRecord& s : app.polygons()) result.push_back(shape_group(s.data));
        return result;
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ShapeRecord& s : app.polygons()) result.push_back(shape_name(s.data));
        return result;
    }
    const testing::PromptCall& last_prompt() { return fixture.prompts.calls().back(); }
    // Used as a baseline: tests compare the count before and after, and so do not depend on
    // entries made earlier.
    std::size_t entries() { return app.history.history().size(); }

    testing::TestApp fixture;
    // Declared after the fixture it refers into, since members are initialised in the order of
    // their declaration.
    OstrealApp& app = fixture.app;
};

TEST_F(Detection, TheQuestionComesFirstAndRefusalsOpenNothing) {
    // No answer on a read-only document: nothing is asked.
    app.set_document_read_only(true);
    // No answer is scripted, and the empty list of calls shows that the read-only state stops the
    // request before the question.
    app.auto_detect_polygons();
    EXPECT_THAT(fixture.prompts.calls(), IsEmpty());
    app.set_document_read_only(false);

    fixture.prompts.script(false);
    app.auto_detect_polygons();
    EXPECT_EQ(last_prompt().kind, "yes_no");
    EXPECT_EQ(last_prompt().title, "Auto Detect Polygons");
    EXPECT_EQ(last_prompt().text, QUESTION);
    EXPECT_THAT(open_dialogs(), IsEmpty());

    DetectionDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Refine Detection Parameters");
    EXPECT_EQ(dialog->size(), QSize(400, 450));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    // Ends this dialog so that the next request starts without one open.
    dialog->cancel_preview();

    // Without an image the request ends in an error box, so again no answer is scripted.
    app.cv_image.release();
    app.auto_detect_polygons();
    EXPECT_EQ(last_prompt().kind, "error");
    EXPECT_EQ(last_prompt().title, "Error");
    EXPECT_EQ(last_prompt().text, "No image loaded. Load an image first.");
}

TEST_F(Detection, LabelsFollowEveryWriteAndTheBlurSliderSettlesOnOddKernels) {
    DetectionDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    const auto label = [&](const char* name) {
        return dialog->findChild<QLabel*>(QString(name) + "_label")->text().toStdString();
    };
    const auto slider = [&](const char* name) {
        return dialog->findChild<QSlider*>(QString(name) + "_slider");
    };
    EXPECT_EQ(label("canny_low"), "Canny Low Threshold (0-255): 50");
    EXPECT_EQ(label("canny_high"), "Canny High Threshold (0-255): 150");
    EXPECT_EQ(label("blur_kernel"), "Gaussian Blur Kernel (odd, 1-9): 3");
    EXPECT_EQ(label("min_area"), "Min Contour Area (50-1000): 100");
    EXPECT_EQ(label("epsilon_mult"), "Epsilon Multiplier (0.005-0.05): 0.010");

    // The positions are set one after another on the same slider. An even one moves up to the next
    // odd kernel: 4 gives 5 and 2 gives 3. Position 8 is tried while the slider stands on 9, and
    // it goes back up to 9. Both the stored value and the slider itself have to end on the kernel.
    for (const auto& [position, kernel] : {std::pair{4, 5}, {2, 3}, {9, 9}, {8, 9}, {1, 1}}) {
        slider("blur_kernel")->setValue(position);
        EXPECT_EQ(dialog->blur_kernel.get(), kernel) << position;
        EXPECT_EQ(slider("blur_kernel")->value(), kernel) << position;
        EXPECT_EQ(label("blur_kernel"), "Gaussian Blur Kernel (odd, 1-9): " + std::to_string(kernel));
    }
    // The keys step from kernel to kernel both ways, not back onto the kernel they left.
    slider("blur_kernel")->setValue(7);
    struct Step {
        Qt::Key key;
        int kernel;
    };
    // Starting from 7, each key moves by one whole kernel, page keys included. Rounding up alone
    // would trap the downward keys: Left would go from 7 to 6 and be sent back to 7.
    for (const Step& step : {Step{Qt::Key_Left, 5}, {Qt::Key_Left, 3}, {Qt::Key_Right, 5},
                             {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 5}, {Qt::Key_Down, 3},
                             {Qt::Key_Up, 5}}) {
        QTest::keyClick(slider("blur_kernel"), step.key);
        EXPECT_EQ(dialog->blur_kernel.get(), step.kernel) << step.key;
        EXPECT_EQ(slider("blur_kernel")->value(), step.kernel) << step.key;
    }
    slider("canny_low")->setValue(12);
    EXPECT_EQ(dialog->canny_low.get(), 12);
    EXPECT_EQ(label("canny_low"), "Canny Low Threshold (0-255): 12");
    // The slider holds whole numbers, in thousandths of the multiplier, so position 37 stands for
    // 0.037. The label prints three decimals, which is why 0.02 appears below as 0.020.
    slider("epsilon_mult")->setValue(37);
    EXPECT_DOUBLE_EQ(dialog->epsilon_mult.get(), 0.037);
    EXPECT_EQ(label("epsilon_mult"), "Epsilon Multiplier (0.005-0.05): 0.037");
    // A write from elsewhere rewrites the label and moves the slider.
    dialog->min_area.set(640);
    EXPECT_EQ(label("min_area"), "Min Contour Area (50-1000): 640");
    EXPECT_EQ(slider("min_area")->value(), 640);
    dialog->epsilon_mult.set(0.02);
    EXPECT_EQ(label("epsilon_mult"), "Epsilon Multiplier (0.005-0.05): 0.020");

    // Each label and its slider carry the same tip.
    for (const char* name : {"canny_low", "canny_high", "blur_kernel", "min_area", "epsilon_mult"}) {
        const Tooltip* on_label = tip_of(dialog->findChild<QLabel*>(QString(name) + "_label"));
        const Tooltip* on_slider = tip_of(slider(name));
        // Checked before either tip is read, as tip_of() gives null for a widget without one.
        ASSERT_TRUE(on_label && on_slider) << name;
        EXPECT_EQ(on_label->text(), on_slider->text());
        EXPECT_FALSE(on_label->text().isEmpty());
    }
    EXPECT_EQ(tip_of(slider("blur_kernel"))->text(),
              "Smooths the image to reduce noise. Larger (odd) values blur more, good for noisy "
              "diagrams but may lose fine details.");
    dialog->cancel_preview();
}

TEST_F(Detection, EachRunReplacesThePreviewAndKeepMakesItOneUndoStep) {
    // A loaded group of the preview's name is left alone: the dialog takes suffix 2.
    app._ensure_document_commands().update_group("Auto-Detect Preview");
    // Starting values that are easy to recognise later: the first kept shape has to be named P7
    // and take the colour at index 2.
    app.naming_pattern.set("P#");
    app.polygon_counter = 7;
    app.color_index = 2;
    DetectionDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->preview_group(), "Auto-Detect Preview (2)");
    // Taken before the first run. The two runs, the rename between them and Keep may together add
    // only one entry to this count.
    const std::size_t history = entries();

    detect(dialog);
    const std::size_t found = app.polygons().size();
    // Only a lower bound is fixed. The exact number depends on the edge detection, so later checks
    // compare against what this run found.
    ASSERT_GE(found, 3u);
    EXPECT_EQ(last_prompt().title, "Preview Updated");
    EXPECT_EQ(last_prompt().text, "Previewing " + std::to_string(found) +
                                      " polygons in the 'Preview' group. Adjust parameters and "
                                      "detect again if needed.");
    EXPECT_EQ(groups_of_shapes(), std::vector<std::string>(found, "Auto-Detect Preview (2)"));
    EXPECT_EQ(app.polygons()[0].data["color"], app.available_colors[2]);
    // A preview is not yet a change to the document, so it must not mark it as unsaved.
    EXPECT_FALSE(app.unsaved_changes());

    // A second run with other values: no shape of the first run survives.
    app._ensure_document_commands().update_shape(0, {{"name", "Touched"}});
    // The rename above marks a shape of the first run, and the name would survive if the new run
    // added to the old shapes instead of replacing them. The area is set to the top of its
    // slider's range, which the chart's largest outlines still pass.
    dialog->min_area.set(1000);
    detect(dialog);
    for (const std::string& name : names()) EXPECT_NE(name, "Touched");
    // The loaded group has nearly the same name but does not belong to the dialog, so neither a
    // new run nor Keep may remove it.
    EXPECT_TRUE(app.group_meta().contains("Auto-Detect Preview"));
    const std::size_t kept = app.polygons().size();
    ASSERT_GE(kept, 1u);

    // Keep may destroy the dialog, so it is watched through a guarded pointer; being gone and
    // being hidden both count as closed.
    QPointer<DetectionDialog> alive(dialog);
    dialog->keep_preview();
    QApplication::processEvents();
    EXPECT_FALSE(alive && alive->isVisible());
    EXPECT_EQ(groups_of_shapes(), std::vector<std::string>(kept, "Auto Detected"));
    // Numbering still begins at 7 although two runs came before, so previews use up neither
    // numbers nor colours. Only Keep moves the counters on: with 4 shapes kept, the counter would
    // go from 7 to 11 and the colour index from 2 to 6.
    EXPECT_EQ(names().front(), "P7");
    EXPECT_EQ(app.polygon_counter, 7 + static_cast<long long>(kept));
    EXPECT_EQ(app.color_index, 2 + static_cast<long long>(kept));
    EXPECT_FALSE(app.group_meta().contains("Auto-Detect Preview (2)"));
    EXPECT_EQ(entries(), history + 1);
    EXPECT_EQ(app.history.history().back().description,
              "Kept " + std::to_string(kept) + " auto-detected polygons");
    EXPECT_TRUE(app.unsaved_changes());

    // One undo takes away all the kept shapes together, as they went in with a single entry.
    app.undo_last_polygon();
    EXPECT_THAT(app.polygons(), IsEmpty());
}

TEST_F(Detection, KeepBeforeAnyDetectionAndCancelLeaveTheDocumentAsItWas) {
    struct Case {
        const char* label;
        bool detect_first;
        bool keep;
        bool dirty;
    };
    // The flags are, in order, whether to detect first, whether to keep, and whether the document
    // is already unsaved. The cases share one application, so each has to leave it without shapes
    // or preview group for the next.
    for (const Case& c : {Case{"keep before detection", false, true, false},
                          Case{"cancel after detection, clean", true, false, false},
                          Case{"cancel after detection, dirty", true, false, true},
                          Case{"close button after detection", true, false, false}}) {
        SCOPED_TRACE(c.label);
        app.set_unsaved_changes(c.dirty);
        // Taken anew for each case, before its dialog opens.
        const std::size_t history = entries();
        DetectionDialog* dialog = open();
        ASSERT_NE(dialog, nullptr);
        if (c.detect_first) {
            detect(dialog);
            ASSERT_FALSE(app.polygons().empty());
        }
        if (c.keep) {
            // There is no preview to keep here, so Keep must neither create an "Auto Detected"
            // group nor add to the history.
            dialog->keep_preview();
        } else if (std::string(c.label).starts_with("close")) {
            // This case has the same flags as the clean cancel, so the start of its label picks
            // the branch. Closing the window has to act like Cancel.
            dialog->close();
        } else {
            dialog->cancel_preview();
        }
        QApplication::processEvents();
        EXPECT_THAT(open_dialogs(), IsEmpty());
        EXPECT_THAT(app.polygons(), IsEmpty());
        EXPECT_FALSE(app.group_meta().contains("Auto-Detect Preview"));
        EXPECT_FALSE(app.group_meta().contains("Auto Detected"));
        EXPECT_EQ(entries(), history);
        // The flag goes back to what it was before the dialog: cancelling neither marks a saved
        // document as changed nor hides changes that were there already.
        EXPECT_EQ(app.unsaved_changes(), c.dirty);
    }
}

TEST_F(Detection, FailuresAndEmptyResultsAreReportedAndTheDialogStays) {
    DetectionDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    detect(dialog);
    ASSERT_FALSE(app.polygons().empty());

    // A working image the edge detection refuses: OpenCV's error, the preview gone.
    const cv::Mat working = app.cv_image;
    // The size is the chart's own and only the channel count is wrong: two channels are something
    // the colour conversion refuses. The saved Mat still holds the old pixels, because this
    // assignment gives the application another image and does not write into the shared one.
    app.cv_image = cv::Mat(HEIGHT, WIDTH, CV_8UC2, cv::Scalar::all(0));
    detect(dialog);
    EXPECT_EQ(last_prompt().kind, "error");
    EXPECT_EQ(last_prompt().title, "Detection Error");
    EXPECT_THAT(last_prompt().text, ::testing::HasSubstr("Invalid number of channels"));
    // The first run had left shapes here, so the empty list shows that a failing run also clears
    // the earlier preview.
    EXPECT_THAT(app.polygons(), IsEmpty());
    EXPECT_FALSE(app.group_meta().contains("Auto-Detect Preview"));
    EXPECT_TRUE(dialog->isVisible());

    // Nothing found: the empty group stays until Keep or Cancel.
    app.cv_image = cv::Mat(HEIGHT, WIDTH, CV_8UC3, cv::Scalar::all(255));
    // A plain white image is valid input but has no edges to follow, so the run succeeds with
    // nothing found. Unlike a failure, this leaves the preview group in place, and the cancel at
    // the end has to remove it.
    detect(dialog);
    EXPECT_EQ(last_prompt().kind, "info");
    EXPECT_EQ(last_prompt().title, "No Polygons Detected");
    EXPECT_EQ(last_prompt().text,
              "No suitable polygons found with current parameters. Adjust and try again.");
    EXPECT_TRUE(app.group_meta().contains("Auto-Detect Preview"));
    EXPECT_TRUE(dialog->isVisible());
    app.cv_image = working;
    dialog->cancel_preview();
    EXPECT_FALSE(app.group_meta().contains("Auto-Detect Preview"));
}

// --- the whole road in a real main window --------------------------------------------------

class DetectionWindow : public testing::MainWindowTest {
protected:
    // The dialogs are looked up among Qt's living windows, so one that already went with its
    // parent window is not deleted twice.
    ~DetectionWindow() override {
        for (DetectionDialog* dialog : open_dialogs()) delete dialog;
    }
};

TEST_F(DetectionWindow, DetectKeepUndoThenWandAndEraserAndSave) {
    // The chart is written out as a PNG and loaded through the project controller, so this test
    // starts from a file and not from an image set in memory.
    atomic_write_bytes(file("chart.png"), encode_png_rgb(chart()));
    prompts.script(std::optional<std::filesystem::path>(file("chart.png")));
    ASSERT_TRUE(app->_ensure_controllers().project.load_image());
    QApplication::processEvents();

    QAction* entry = app->menu_registry().action(MenuId::Tools, menu_labels::AUTO_DETECT_POLYGONS);
    // Triggering a disabled action does nothing, so without this check the fault would only show
    // later as a missing dialog.
    ASSERT_TRUE(entry->isEnabled());
    prompts.script(true);
    entry->trigger();
    QApplication::processEvents();
    std::vector<DetectionDialog*> dialogs = open_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    QPointer<DetectionDialog> dialog(dialogs.front());
    // With a real main window present, the dialog has to belong to it.
    EXPECT_EQ(dialog->parentWidget(), root.data());
    QTest::mouseClick(dialog->findChild<QPushButton*>("detect_button"), Qt::LeftButton);
    // The click only starts the worker. The scheduler has to be moved on before the preview and
    // its prompt exist.
    finish_detection(scheduler, dialog);
    ASSERT_EQ(prompts.calls().back().title, "Preview Updated");
    const std::size_t found = app->polygons().size();
    ASSERT_GE(found, 3u);
    QTest::mouseClick(dialog->findChild<QPushButton*>("keep_button"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(dialog && dialog->isVisible());
    ASSERT_EQ(app->polygons().size(), found);
    EXPECT_EQ(shape_group(app->polygons()[0].data), "Auto Detected");

    // The undo key takes back the whole Keep, which leaves an empty document for the wand.
    key(Qt::Key_Z);
    ASSERT_THAT(app->polygons(), IsEmpty());

    // The wand fills the insides of two outlines; the eraser takes the second away again.
    tool("btn_wand");
    // The order of the clicks fixes the indices: the shape from (40, 40) is 0 and the one from
    // (120, 55) is 1.
    click(40, 40);
    click(120, 55);
    ASSERT_EQ(app->polygons().size(), 2u);
    EXPECT_EQ(app->history.history().back().description, "Magic Wand add");
    // Both names are copied before the eraser runs, because the second shape is gone by the time
    // its name is needed for the history text.
    const std::string kept = shape_name(app->polygons()[0].data);
    const std::string erased = shape_name(app->polygons()[1].data);
    tool("btn_eraser");
    // The same point as the second wand click, so it lies inside that shape and the eraser removes
    // it whole.
    click(120, 55);
    ASSERT_EQ(app->polygons().size(), 1u);
    EXPECT_EQ(app->history.history().back().description, "Erased whole polygon: " + erased);

    prompts.script(std::optional<std::filesystem::path>(file("traced.quorproj")));
    ASSERT_TRUE(app->_ensure_controllers().project.save_project());
    // A separate JSON reader opens the saved file, so the check does not lean on the application's
    // own loading code. It prints the number of shapes, then the name and the smallest and largest
    // x of the first.
    const std::string read_back = oracle::run_python(
        "import json, sys\n"
        "with open(" + oracle::python_literal(file("traced.quorproj").string()) + ") as f:\n"
        "    shapes = json.load(f)['polygons']\n"
        "xs = [p[0] for p in shapes[0]['points']]\n"
        "print(len(shapes), shapes[0]['name'], min(xs), max(xs))\n");
    // The expected extent comes from the chart itself, at the point where the wand was clicked,
    // and not from numbers written into the test. The leading 1 in the expected text shows that
    // the erased shape was not saved.
    const auto [first, last] = white_run(40, 40);
    EXPECT_EQ(read_back, fmt::format("1 {} {} {}\n", kept, first, last));
}

}  // namespace
}  // namespace quorrin
