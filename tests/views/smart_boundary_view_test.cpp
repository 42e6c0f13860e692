// The smart boundary tool: the controller's refusals and staleness checks, applying with one
// undo entry, and the dialog's hints, debounced re-analysis and decisions through its widgets.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "app/application_controllers.h"
#include "controllers/smart_boundary_controller.h"
#include "platform/free_text_spin_box.h"
#include "qt_support/program_look.h"
#include "qt_support/test_app.h"
#include "views/smart_boundary_preview.h"
#include "views/smart_boundary_view.h"

namespace quorrin {
namespace {

// Pixels within radius + 0.5 of the centre: a round disc without the one-pixel tips of a
// drawn circle, which a primitive fit would rightly see as notches.
void paint_disc(cv::Mat& image, cv::Point2d centre, double radius, cv::Vec3b colour) {
    // The extra half pixel widens the outermost rows: at radius 30 the offset (5, 30) is 30.41
    // from the centre and painted, (6, 30) is 30.59 and not. The top row is therefore 11 pixels
    // wide instead of a single one.
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            if (std::hypot(x - centre.x, y - centre.y) <= radius + 0.5) image.at<cv::Vec3b>(y, x) = colour;
        }
    }
}

// 160 x 120, light grey with a dark disc of radius 30 at (80, 60) and a light hole of 9.
cv::Mat disc_image() {
    // cv::Mat takes rows before columns, so 120 is the height and 160 the width.
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(205, 200, 190));
    paint_disc(image, {80, 60}, 30, {40, 45, 70});
    // Painted after the dark disc and in the background colour, which makes it a hole; in the
    // other order the disc would cover it.
    paint_disc(image, {80, 60}, 9, {205, 200, 190});
    return image;
}

// The four corners in order around the square, without repeating the first.
Json boundary_square(double x0, double y0, double x1, double y1) {
    return Json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// 32 points, 11.25 degrees apart, around (80, 60), the centre of the disc in the image. The same
// helper gives the guide's outline and its hole.
Json boundary_ring(double radius) {
    Json points = Json::array();
    for (int i = 0; i < 32; ++i) {
        points.push_back({80 + radius * std::cos(i * M_PI / 16), 60 + radius * std::sin(i * M_PI / 16)});
    }
    return points;
}

// Fixture with the test image, a selected guide at index 0 and an unrelated shape at index 1. The
// tests run the controller against fake prompts and a scheduler whose time moves when they advance
// it.
class SmartBoundaryTool : public ::testing::Test {
protected:
    SmartBoundaryTool() {
        app.set_working_image(disc_image());
        // A rough ring around the disc whose eroded interior lies inside it; its own hole is
        // smaller than the disc's, so the result's hole is the image's.
        commands().add_shape(ShapeRecord{
            Json{
                {"name", "Guide"}, {"points", boundary_ring(33)}, {"holes", Json::array({boundary_ring(6)})}},
            nullptr});
        // This square ends at (20, 20), well clear of the disc, so changing it cannot touch what
        // the guide's analysis looks at.
        commands().add_shape(
            ShapeRecord{Json{{"name", "Other"}, {"points", boundary_square(2, 2, 20, 20)}}, nullptr});
        // The history is replaced after the shapes were added, so it starts with one entry for the
        // loaded state and the tests can count from there.
        app.history = HistoryManager(100, [this] { return app._history_document_state(); });
        app.history.log_action("Loaded project", app.polygons());
        app.set_selected_polygon_index(0);
    }
    DocumentCommandService& commands() { return app._ensure_document_commands(); }
    // Edits a copy of the group table and sets it back whole. The fixture's shapes name no group,
    // yet locking this one is enough for the guide to be refused.
    void lock_default_group() {
        Json groups = app.group_meta();
        groups["Default"]["locked"] = true;
        app.set_group_meta(groups);
    }
    SmartBoundaryController& controller() { return app._ensure_controllers().smart_boundary; }
    // Turns the outcome into a string, so a table can list refusals and successes in one column.
    // An exception of another type is not caught and fails the test.
    std::string refusal(const std::function<void()>& action) {
        try {
            action();
        } catch (const ValueError& error) {
            return error.what();
        }
        return "(accepted)";
    }
    // Runs the task polls until the background analysis has come back, bounded in time.
    bool finish_analysis() {
        // The limit is measured in real time because the worker runs in real time; the scheduler's
        // own clock moves solely through advance().
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (controller().analysis_running()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // Without advancing, the polls that fetch the worker's result would not run and the
            // loop would end at the time limit. Other timers that fall due within these 40 ms
            // steps fire as well.
            scheduler.advance(40);
            QApplication::processEvents();
        }
        return true;
    }

    // The scheduler and the prompts are declared before the app that is built from them, so they
    // are constructed first and destroyed last.
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    OstrealApp app{nullptr, ApplicationPorts{scheduler, prompts}};
};

// Each case spoils one precondition and expects its message. Index 2 is the first invalid one, as
// the fixture holds two shapes.
TEST_F(SmartBoundaryTool, AnalysisRefusesWithoutSelectionImageOrUnlockedShape) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"no selection", [&] { app.set_selected_polygon_index(std::nullopt); },
         "Draw and select one closed guide shape around the object first."},
        {"index past the list", [&] { app.set_selected_polygon_index(2); },
         "Draw and select one closed guide shape around the object first."},
        {"no image", [&] { app.cv_image = cv::Mat(); }, "Load an image before using Smart Boundary."},
        {"locked shape", [&] { commands().update_shape(0, Json{{"locked", true}}); },
         "The selected shape or its group is locked."},
        {"locked group", [&] { lock_default_group(); },
         "The selected shape or its group is locked."},
    };
    for (const Case& c : cases) {
        // Copying a cv::Mat shares its pixels, which is enough here: the case without an image
        // replaces the app's Mat by an empty one and does not write into the pixels.
        const cv::Mat image = app.cv_image;
        const Json groups = app.group_meta();
        const auto shapes = app.polygons();
        c.arrange();
        EXPECT_EQ(refusal([&] { controller().analyze_selected(); }), c.message) << c.what;
        // Everything is put back after each case. Otherwise the locked shape, for instance, would
        // still cause the refusal that the locked group is meant to cause, since both give the
        // same message.
        app.cv_image = image;
        app.set_group_meta(groups);
        commands().set_shapes(shapes);
        app.set_selected_polygon_index(0);
    }
}

// An analysis is a snapshot, and applying it checks that the selection, guide, image and locks
// still allow it. A refusal must change neither the shape nor the history.
TEST_F(SmartBoundaryTool, ApplyRefusesStaleOrLockedAnalysesAndAcceptsHarmlessChanges) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string message;
    };
    // A new name or colour counts as a change of the guide although its points stay the same. The
    // image is compared by content: one differing pixel is refused, while a new image with equal
    // pixels is accepted.
    const Case cases[] = {
        {"another shape selected", [&] { app.set_selected_polygon_index(1); },
         "The shape selection changed; analyze it again before applying."},
        {"guide moved", [&] { commands().update_shape(0, Json{{"points", boundary_square(53, 32, 109, 88)}}); },
         "The guide geometry changed; analyze it again before applying."},
        {"guide renamed", [&] { commands().update_shape(0, Json{{"name", "Renamed"}}); },
         "The guide geometry changed; analyze it again before applying."},
        {"guide recoloured", [&] { commands().update_shape(0, Json{{"color", "#00ff00"}}); },
         "The guide geometry changed; analyze it again before applying."},
        {"pixels changed", [&] {
             cv::Mat changed = disc_image();
             // at() takes row and column. The pixel lies in the plain background far from the
             // guide, so the refusal cannot come from a different contour.
             changed.at<cv::Vec3b>(5, 5) = {0, 0, 0};
             app.set_working_image(changed);
         }, "The image changed; analyze the boundary again before applying."},
        {"no image", [&] { app.cv_image = cv::Mat(); }, "The image changed; analyze the boundary again before applying."},
        {"group locked after analysis", [&] { lock_default_group(); },
         "The selected shape or its group is locked."},
        {"read-only document", [&] { app.set_document_read_only(true); }, DOCUMENT_READ_ONLY_MESSAGE},
        {"equal pixels, new image", [&] { app.set_working_image(disc_image()); }, "(accepted)"},
        {"other shape changed", [&] { commands().update_shape(1, Json{{"points", boundary_square(3, 3, 25, 25)}}); },
         "(accepted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shapes = app.polygons();
        const Json groups = app.group_meta();
        const std::size_t entries = app.history.history().size();
        // Taken afresh for each case before its change, so that this change alone can make it
        // stale.
        const SmartBoundaryAnalysis analysis = controller().analyze_selected();
        c.change();
        // Read after the change, because the change may itself alter the guide; what matters is
        // that the refused apply adds nothing to it.
        const Json before = app.polygons()[0].data;
        EXPECT_EQ(refusal([&] { controller().apply_analysis(analysis); }), c.message);
        if (c.message == "(accepted)") {
            EXPECT_EQ(shape_type(app.polygons()[0].data), "polygon");
            EXPECT_EQ(app.polygons()[0].data["points"], analysis.proposed_shape["points"]);
            // The count was taken before the analysis and the change, so this also shows that
            // neither of them adds an entry of its own.
            EXPECT_EQ(app.history.history().size(), entries + 1);
        } else {
            EXPECT_EQ(app.polygons()[0].data, before);
            EXPECT_EQ(app.history.history().size(), entries);
        }
        // Back to the fixture's state for the next case.
        app.set_document_read_only(false);
        // A fresh image undoes both the changed pixel and the removed image.
        app.set_working_image(disc_image());
        app.set_group_meta(groups);
        commands().set_shapes(shapes);
        // Selected last, so that the index refers to the restored list.
        app.set_selected_polygon_index(0);
    }
}

// Applies the plain contour, undoes it, then analyses the restored guide again and applies the
// recognised primitive. In both cases the hole found in the image has to survive.
TEST_F(SmartBoundaryTool, AcceptingRecordsOneUndoEntryAndThePrimitiveKeepsTheHoles) {
    const std::size_t entries = app.history.history().size();
    // Copied before applying, to compare the outline after the undo.
    const Json guide = app.polygons()[0].data;
    const SmartBoundaryAnalysis analysis = controller().analyze_selected();
    ASSERT_EQ(analysis.boundary.holes.size(), 1U);
    // Without a second argument the refined contour is applied; passing true, as further down,
    // applies the recognised primitive instead.
    const ShapeRecord applied = controller().apply_analysis(analysis);
    EXPECT_EQ(app.history.history().size(), entries + 1);
    EXPECT_EQ(app.history.history().back().description, "Applied Smart Boundary to Guide");
    EXPECT_EQ(applied.data["name"], "Guide");
    EXPECT_EQ(applied.data["holes"].size(), 1U);
    ASSERT_NE(applied.pixels, nullptr);
    EXPECT_FALSE(applied.pixels->empty());
    EXPECT_TRUE(app.unsaved_changes());
    // One image is hashed once, however often it is analysed and checked.
    EXPECT_EQ(controller().image_hash_count(), 1);
    app.undo_last_polygon();
    // The undo must bring back the guide's old outline and keep both shapes, not remove one.
    ASSERT_EQ(app.polygons().size(), 2U);
    EXPECT_EQ(app.polygons()[0].data["points"], guide["points"]);

    // The recognised primitive carries the refined hole. A coarser simplification smooths the
    // pixel staircase, which the fit would otherwise count as notches of 1 % of the size.
    app.set_selected_polygon_index(0);
    SmartBoundarySettings coarse;
    coarse.simplification_percent = 1.0;
    const SmartBoundaryAnalysis again = controller().analyze_selected(coarse);
    // Checks that there is a fit before looking into it; the lines below read the fit without
    // another check.
    ASSERT_TRUE(again.primitive_fit && again.primitive_fit->accepted());
    const std::string type = again.primitive_fit->shape_type;
    const ShapeRecord primitive = controller().apply_analysis(again, true);
    // Either type suits a disc drawn in pixels, so the test does not fix which one wins, but the
    // stored type and the history text must agree with it.
    EXPECT_TRUE(type == "circle" || type == "ellipse") << type;
    EXPECT_EQ(shape_type(primitive.data), type);
    ASSERT_EQ(primitive.data["holes"].size(), 1U);
    EXPECT_EQ(primitive.data["holes"], again.proposed_shape["holes"]);
    EXPECT_EQ(app.history.history().back().description, "Applied Smart Boundary + " + type + " to Guide");
}

// Opens the tool without a selection, then goes on in the same window to bad settings and a fit
// that finds nothing. The window must remain usable throughout.
TEST_F(SmartBoundaryTool, DialogRefusalsShowInABoxAndKeepItOpen) {
    app.set_selected_polygon_index(std::nullopt);
    QWidget* window = controller().show();
    ASSERT_TRUE(finish_analysis());
    // The cast is to a reference, so a view of another type throws here instead of giving a null
    // pointer.
    auto* dialog = dynamic_cast<SmartBoundaryView&>(controller().view()).window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(prompts.calls().empty());
    EXPECT_EQ(prompts.calls().back().title, "Smart Boundary");
    EXPECT_EQ(prompts.calls().back().text, "Draw and select one closed guide shape around the object first.");
    EXPECT_EQ(dialog->metrics_line()->text(), "Not analyzed");
    EXPECT_EQ(controller().show(), window);  // raised, not opened anew

    // The arrows step by 0.05 within 0.01 to 5.0 without binary noise in the text.
    FreeTextSpinBox* simplification = dialog->simplification_box();
    // Two steps of 0.05 from the opening value of 0.2 give 0.3. From 4.99 a step would reach 5.04
    // and stops at the upper end.
    simplification->stepBy(1);
    simplification->stepBy(1);
    EXPECT_EQ(simplification->text_value(), "0.3");
    simplification->set_text_value("4.99");
    simplification->stepBy(1);
    EXPECT_EQ(simplification->text_value(), "5.0");

    // A typed 0.005 % reaches the engine unclamped; a 0.05 % fit threshold makes the fit refuse.
    app.set_selected_polygon_index(0);
    // Typed text is not clamped as the arrows are: 0.005 lies below the lower end of 0.01 and has
    // to come back as a refusal.
    dialog->simplification_box()->set_text_value("0.005");
    QTest::mouseClick(dialog->analyze_button(), Qt::LeftButton);
    ASSERT_TRUE(finish_analysis());
    EXPECT_EQ(prompts.calls().back().text, "Boundary simplification must be between 0.01% and 5%.");
    // A legal simplification is set first; otherwise the same refusal would return before the fit
    // threshold mattered.
    dialog->simplification_box()->set_text_value("0.2");
    dialog->threshold_box()->set_text_value("0.05");
    QTest::mouseClick(dialog->analyze_button(), Qt::LeftButton);
    ASSERT_TRUE(finish_analysis());
    EXPECT_EQ(dialog->geometry_line()->text(), "Recognized geometry: no supported proposal");
    // With no proposal the button falls back to its general text and is disabled, while the
    // contour itself can still be accepted.
    EXPECT_EQ(dialog->primitive_button()->text(), "Apply Recognized Geometry");
    EXPECT_FALSE(dialog->primitive_button()->isEnabled());
    EXPECT_TRUE(dialog->accept_button()->isEnabled());
    dialog->close();
}

// The analysis runs on a worker and takes seconds on a large guide: until it comes back the
// status line says it is analysing (it used to read as if nothing had started).
TEST_F(SmartBoundaryTool, TheStatusLineTellsWhileTheOpeningAndRepeatedAnalysesRun) {
    const QString analyzing = "Analyzing the guide shape against the image\u2026";
    controller().show();
    auto* dialog = dynamic_cast<SmartBoundaryView&>(controller().view()).window();
    ASSERT_NE(dialog, nullptr);
    // Nothing has advanced the scheduler since the window opened, so the result has not been
    // fetched yet and the running state can be observed reliably.
    ASSERT_TRUE(controller().analysis_running());
    EXPECT_EQ(dialog->status_line()->text(), analyzing);
    ASSERT_TRUE(finish_analysis());
    // Kept to show that a repeated analysis ends with the same line as the first.
    const QString done = dialog->status_line()->text();
    EXPECT_EQ(done, "Accept Green Contour applies exactly what is shown. Use recognized geometry only when "
                    "the cyan preview intentionally matches the part.");

    QTest::mouseClick(dialog->analyze_button(), Qt::LeftButton);
    ASSERT_TRUE(controller().analysis_running());
    EXPECT_EQ(dialog->status_line()->text(), analyzing);
    ASSERT_TRUE(finish_analysis());
    EXPECT_EQ(dialog->status_line()->text(), done);

    // A refusal ends it too: the box, and the line asks for a guide again.
    app.set_selected_polygon_index(std::nullopt);
    // The refusal must also end the running state, or finish_analysis() would run into its time
    // limit.
    QTest::mouseClick(dialog->analyze_button(), Qt::LeftButton);
    ASSERT_TRUE(finish_analysis());
    EXPECT_EQ(prompts.calls().back().text, "Draw and select one closed guide shape around the object first.");
    EXPECT_EQ(dialog->status_line()->text(), "Select a rough guide shape and click Analyze.");
    dialog->close();
}

// At the window's opening width every decision button shows its whole text, whichever
// primitive's name the primitive button takes.
TEST_F(SmartBoundaryTool, TheDecisionButtonsAreWholeAtTheOpeningWidth) {
    const testing::ProgramLook look;  // the program's font and button paddings
    controller().show();
    auto* dialog = dynamic_cast<SmartBoundaryView&>(controller().view()).window();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(finish_analysis());
    dialog->resize(650, 670);
    for (const char* type : {"circle", "ellipse", "rectangle"}) {
        // The text is set directly, which covers all three types without needing an image that
        // yields each of them.
        dialog->primitive_button()->setText(QString::fromStdString(smart_boundary_primitive_action(type)));
        QApplication::processEvents();
        // Applies the new size hint at once, so the widths measured below belong to this text and
        // not to the previous one.
        dialog->layout()->activate();
        // Guards the test itself: a window that had grown to fit its buttons would pass the checks
        // below without proving anything.
        ASSERT_EQ(dialog->width(), 650);
        for (QPushButton* button : {dialog->analyze_button(), dialog->reject_button(),
                                    dialog->primitive_button(), dialog->accept_button()}) {
            EXPECT_GE(button->width(), button->sizeHint().width())
                << type << ": \"" << button->text().toStdString() << "\" is cut";
            // A button may have its full width and still be pushed past the edge. Its position is
            // mapped to the window, since its own coordinates are relative to its parent.
            EXPECT_TRUE(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())))
                << type << ": \"" << button->text().toStdString() << "\" lies outside the window";
        }
    }
    dialog->close();
}

// Adds an open window with its first analysis finished, so the tests start from a valid contour.
// The base constructor has already set up the image and the selected guide.
class SmartBoundaryDialog : public SmartBoundaryTool {
protected:
    SmartBoundaryDialog() {
        controller().show();
        dialog = dynamic_cast<SmartBoundaryView&>(controller().view()).window();
        dialog->resize(650, 670);
        QApplication::processEvents();
        // EXPECT is used because ASSERT returns from the function, which GoogleTest does not allow
        // in a constructor.
        EXPECT_TRUE(finish_analysis());
    }
    ~SmartBoundaryDialog() override {
        // This runs before the base class destroys the app, so the window closes while the app
        // still exists. The pointer is null if a test has already got rid of the window.
        if (dialog) dialog->close();
    }
    // The preview's widget point of an image point.
    QPointF at(double x, double y) {
        // The transform is read without a null check, so the preview must already have one; the
        // constructor sizes the window and finishes an analysis first.
        const PreviewTransform& t = *dialog->preview()->transform();
        // Scales first, then shifts: with an origin of (10, 20) and a scale of 2, image point (60,
        // 50) lands on (130, 120).
        return {t.origin_x + x * t.scale, t.origin_y + y * t.scale};
    }
    void click(double x, double y, Qt::MouseButton button = Qt::LeftButton) {
        dialog->preview_click(at(x, y), button);
    }

    // A QPointer becomes null by itself when the window is deleted, so closing it in a test leaves
    // no dangling pointer.
    QPointer<SmartBoundaryWindow> dialog;
};

TEST_F(SmartBoundaryDialog, ABurstOfClicksIsAnalysedOnceWithEveryHint) {
    ASSERT_TRUE(dialog->has_analysis());
    EXPECT_TRUE(dialog->accept_button()->isEnabled());
    EXPECT_EQ(dialog->primitive_button()->text(), "Apply Recognized Circle");
    // Noted before the clicks, to show that adding hints does not scale the image again.
    const long long resamples = dialog->preview()->resample_count();
    // Timers of the main window (a layout after a resize, the recovery tick) may be pending
    // already, with whatever is left of them after the analysis' polls: only new ones count.
    const std::vector<long long> before = scheduler.pending_delays();
    // A left click adds a foreground hint by default and a right click a background hint. Once the
    // background choice is checked, the left button adds background hints too, which makes one
    // foreground and two background hints in all.
    click(60, 50);
    click(100, 100, Qt::RightButton);
    dialog->background_choice()->setChecked(true);
    click(70, 60);
    EXPECT_EQ(dialog->preview()->resample_count(), resamples);  // the hints repaint overlays only
    EXPECT_EQ(dialog->status_line()->text(), "Refining boundary from your foreground/background hints\u2026");
    // The contour on show does not include the new hints yet, so it must not be applied until the
    // analysis is back.
    EXPECT_FALSE(dialog->accept_button()->isEnabled());
    EXPECT_FALSE(dialog->primitive_button()->isEnabled());
    EXPECT_TRUE(dialog->undo_button()->isEnabled());
    EXPECT_TRUE(dialog->clear_button()->isEnabled());
    // One timer, restarted by every click: nothing runs before 180 ms after the last.
    const std::vector<long long> now = scheduler.pending_delays();
    std::vector<long long> added;
    // std::set_difference needs both lists sorted, so this relies on the delays coming in
    // ascending order. Equal delays are matched one for one, so an older timer that also had 180
    // left would not hide the new one.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(added, std::vector<long long>{180});
    // 179 and then 1 more tests the exact edge: the analysis starts at 180, not earlier.
    scheduler.advance(179);
    EXPECT_FALSE(controller().analysis_running());
    scheduler.advance(1);
    EXPECT_TRUE(controller().analysis_running());
    ASSERT_TRUE(finish_analysis());
    // The count is written with the minus sign U+2212, so searching for an ordinary hyphen would
    // not find it.
    EXPECT_NE(dialog->metrics_line()->text().indexOf("Hints: +1 / \u22122"), -1) << dialog->metrics_line()->text().toStdString();
    EXPECT_TRUE(dialog->accept_button()->isEnabled());

    // Undo takes back the latest hint, the background one at (70, 60), and starts the same 180 ms
    // delay as a click does.
    QTest::mouseClick(dialog->undo_button(), Qt::LeftButton);
    EXPECT_EQ(dialog->foreground_hints().size(), 1U);
    EXPECT_EQ(dialog->background_hints().size(), 1U);
    scheduler.advance(180);
    ASSERT_TRUE(finish_analysis());
    EXPECT_NE(dialog->metrics_line()->text().indexOf("Hints: +1 / \u22121"), -1);
    QTest::mouseClick(dialog->clear_button(), Qt::LeftButton);
    EXPECT_TRUE(dialog->foreground_hints().empty());
    EXPECT_TRUE(dialog->background_hints().empty());
    EXPECT_FALSE(dialog->clear_button()->isEnabled());
}

// Two opposite hints at nearly the same place would contradict each other, so the newer one wins.
// The distance of exactly 5 still replaces, while 5.1 keeps both.
TEST_F(SmartBoundaryDialog, AHintReplacesHintsOfTheOtherKindWithinFivePixels) {
    const struct {
        double dx;
        std::size_t backgrounds_left;
    } cases[] = {{5.0, 0}, {5.1, 1}, {3.0, 0}};
    for (const auto& c : cases) {
        // Empties the hints of the previous case; on the first pass there are none yet.
        QTest::mouseClick(dialog->clear_button(), Qt::LeftButton);
        // The last argument chooses the kind: false adds a background hint, true a foreground
        // hint.
        dialog->add_hint({70, 60}, false);
        dialog->add_hint({70 + c.dx, 60}, true);
        EXPECT_EQ(dialog->background_hints().size(), c.backgrounds_left) << c.dx;
        EXPECT_EQ(dialog->foreground_hints().size(), 1U) << c.dx;
        EXPECT_EQ(dialog->foreground_hints()[0].x, 70 + c.dx);
    }
    // One pixel left of the image: the click is turned down with a message in the status line.
    click(-1, 60);
    EXPECT_EQ(dialog->status_line()->text(), "Click inside the displayed image to add a refinement hint.");
}

// An analysis started by a hint reports its failure in the status line, not in a box as the
// Analyze button does. The old contour stays visible but cannot be applied, as it does not reflect
// the latest hint.
TEST_F(SmartBoundaryDialog, AFailedSilentAnalysisKeepsThePreviousContourAndTheActionsOff) {
    const QString before = dialog->metrics_line()->text();
    // The count is compared at the end, so boxes shown earlier do not matter.
    const std::size_t boxes = prompts.calls().size();
    // The invalid value has no effect until the click below starts the delayed analysis.
    dialog->simplification_box()->set_text_value("0.005");
    click(60, 50);
    scheduler.advance(180);
    ASSERT_TRUE(finish_analysis());
    EXPECT_EQ(dialog->status_line()->text(),
              "Refinement could not be applied: Boundary simplification must be between 0.01% and 5%. "
              "Undo the last hint or try another point.");
    EXPECT_TRUE(dialog->has_analysis());
    EXPECT_EQ(dialog->metrics_line()->text(), before);
    EXPECT_FALSE(dialog->accept_button()->isEnabled());
    EXPECT_FALSE(dialog->primitive_button()->isEnabled());
    EXPECT_EQ(prompts.calls().size(), boxes);  // silent: no box

    // Rejecting and Escape leave the document as it was.
    const Json shapes = app.polygons()[0].data;
    QTest::keyClick(dialog, Qt::Key_Escape);
    QApplication::processEvents();
    // Either outcome counts as closed: the window may be deleted or just hidden. The null check
    // comes first, as isVisible() needs a live window.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    EXPECT_EQ(app.polygons()[0].data, shapes);
    // The analyses and hints alone must not mark the document as changed.
    EXPECT_FALSE(app.unsaved_changes());
}

}  // namespace
}  // namespace quorrin
