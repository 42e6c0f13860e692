// The angle tool's stored shape and the perspective flattening with its guide grid, on a
// window-less application.
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "app/application_controllers.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::FakeCanvasSurface;
using testing::RecordedItem;
using testing::TestApp;

// Checks angle measurement, perspective flattening and its guide grid by calling the application
// and reading back its document, history, prompts and canvas. A flattening takes three steps: the
// corners are stored, apply_perspective_warp starts a background task and returns its handle, and
// a poll on the fake scheduler hands the finished result to the document. Tests that want just the
// outcome go through flatten(), while those about the time between the task's end and the poll
// take the steps themselves.
constexpr int kMeasureWidth = 120;
constexpr int kMeasureHeight = 100;

// The seed is fixed, so repeated calls give the same pixels and separate flattenings can be
// compared byte for byte. Noise also makes a shifted, turned or mirrored result differ, which a
// plain colour would hide. The upper bound of 256 is exclusive.
cv::Mat pattern_image() {
    cv::Mat image(kMeasureHeight, kMeasureWidth, CV_8UC3);
    cv::RNG rng(117);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// GoogleTest builds a new fixture, and so a new application, for each test. Within one test the
// history and the prompts keep growing, which is why several checks compare with a count taken
// beforehand.
class MeasurementTools : public ::testing::Test {
protected:
    MeasurementTools() {
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        app.set_working_image(pattern_image());
    }
    FakeCanvasSurface& canvas() { return static_cast<FakeCanvasSurface&>(*app.canvas); }
    std::size_t entries() { return app.history.history().size(); }
    std::string last_entry() { return app.history.history().back().description; }
    const testing::PromptCall& last_prompt() { return fixture.prompts.calls().back(); }
    // Waits for the flattening's task to end, then lets the next poll deliver it.
    void finish(const std::optional<BackgroundTaskHandle>& task) {
        // A failed ASSERT leaves this helper but not the test that called it, so the test's later
        // checks still run. An empty handle means that no task was started.
        ASSERT_TRUE(task);
        // Sixty seconds is a limit, not a delay: the wait ends with the task, and a stuck task
        // fails the test instead of hanging it.
        ASSERT_TRUE(task->future->wait_for(std::chrono::seconds(60)));
        // The fake clock moves by one poll interval, enough for the poll to see the ended task.
        // Without the wait above, the poll could come too early and the result would still be
        // pending.
        fixture.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    }
    void flatten(const PointList& corners) {
        app.set_perspective_pts(corners);
        finish(app.apply_perspective_warp());
    }

    TestApp fixture;
    // Bound to a member of fixture, so fixture has to be declared first: members are initialised
    // in declaration order.
    OstrealApp& app = fixture.app;
};

// --- angle -------------------------------------------------------------------------------

TEST_F(MeasurementTools, AngleIsStoredUnroundedWithTheVertexInTheMiddle) {
    struct Case {
        PointList clicks;  // vertex, first arm, second arm
        double degrees;
        const char* entry;
    };
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {0, 10}}, 90.0, "Measured Angle: 90.0°"},
        {{{0, 0}, {10, 0}, {10, -10}}, 45.0, "Measured Angle: 45.0°"},
        // Nearly straight: the smaller side, just under 180 and not rounded to it.
        {{{0, 0}, {10, 0}, {-10, 0.0001}}, 180.0 - std::atan2(0.0001, 10.0) * 180.0 / M_PI,
         "Measured Angle: 180.0°"},
        // The other arm first: the same angle.
        {{{50, 50}, {50, 80}, {80, 50}}, 90.0, "Measured Angle: 90.0°"},
    };
    // The cases run in one document without a reset, so the shapes pile up; the checks after the
    // loop rely on this for P1 and P2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::size_t count = app.polygons().size();
        app.set_angle_pts(c.clicks);
        app.set_unsaved_changes(false);
        EXPECT_EQ(app.calculate_and_save_angle(), true);
        ASSERT_EQ(app.polygons().size(), count + 1);
        const Json& angle = app.polygons().back().data;
        EXPECT_EQ(angle["shape_type"], "angle");
        // The third case tells the stored value from the printed one: atan2(0.0001, 10) is about
        // 0.00001 radians or 0.00057 degrees, so 179.99943 is stored while the history entry, with
        // one decimal, reads 180.0.
        EXPECT_DOUBLE_EQ(angle["angle_value"].get<double>(), c.degrees);
        // The clicks come vertex first, but the shape keeps the vertex between its arms: clicks
        // (0,0), (10,0), (0,10) are stored as (10,0), (0,0), (0,10).
        EXPECT_EQ(shape_points(angle), (Ring{c.clicks[1], c.clicks[0], c.clicks[2]}));
        EXPECT_EQ(angle["locked"], false);
        EXPECT_EQ(angle["group"], "Default");
        EXPECT_EQ(last_entry(), c.entry);
        EXPECT_TRUE(app.unsaved_changes());
    }
    // New-shape names and colours, as for every drawn shape.
    EXPECT_EQ(app.polygons()[0].data["name"], "P1");
    EXPECT_EQ(app.polygons()[1].data["name"], "P2");
    EXPECT_NE(app.polygons()[0].data["color"], app.polygons()[1].data["color"]);
    // The strokes are in the occupancy mask, as a rebuild puts them there.
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask() !=
                               build_used_mask(app.polygons(), cv::Size(kMeasureWidth, kMeasureHeight))),
              0);
}

TEST_F(MeasurementTools, AngleWithoutAnArmLengthOrThreePointsIsNotStored) {
    const std::size_t before = entries();
    app.set_angle_pts({{20, 20}, {40, 20}, {20, 20}});  // the third click on the vertex
    EXPECT_EQ(app.calculate_and_save_angle(), false);
    EXPECT_EQ(last_prompt().kind, "warning");
    EXPECT_EQ(last_prompt().title, "Invalid Angle");
    EXPECT_EQ(last_prompt().text, "Each angle arm must have a non-zero length.");
    app.set_angle_pts({{20, 20}, {20, 20}, {40, 20}});
    EXPECT_EQ(app.calculate_and_save_angle(), false);
    app.set_angle_pts({{20, 20}, {40, 20}});
    // The result has three states: true for a stored angle, false for a refused one, and no value
    // when, as here, a point is missing.
    EXPECT_EQ(app.calculate_and_save_angle(), std::nullopt);
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_EQ(entries(), before);
}

// --- perspective -------------------------------------------------------------------------

TEST_F(MeasurementTools, CornersInAnyOrderFlattenToTheSameImage) {
    const cv::Point2d tl(20, 10), tr(100, 15), br(95, 90), bl(15, 80);
    // The same four corners in different orders, one of them starting at the bottom right. The
    // warp has to bring them into one order by position, or these lists would give turned,
    // mirrored or crossed images.
    const std::vector<PointList> orders = {
        {tl, tr, br, bl},  // clockwise from the top left
        {tl, bl, br, tr},
        {tl, br, tr, bl},  // crossing: only the preview looks crossed
        {br, tl, bl, tr},
    };
    std::optional<cv::Mat> first;
    for (const PointList& corners : orders) {
        app.set_working_image(pattern_image());
        flatten(corners);
        ASSERT_EQ(last_prompt().text, "Image flattened.");
        if (!first) {
            first = app.cv_image.clone();
            // The size follows the longer of two opposite sides, cut to whole pixels. The top is
            // about 80.2 long and the bottom 80.6, giving 80; the left is about 70.2 and the right
            // 75.2, giving 75.
            EXPECT_EQ(first->size(), cv::Size(80, 75));
            continue;
        }
        ASSERT_EQ(app.cv_image.size(), first->size());
        EXPECT_EQ(cv::norm(app.cv_image, *first, cv::NORM_INF), 0.0);
    }
}

TEST_F(MeasurementTools, FlatteningReplacesTheImageAndItsShapesUntilUndone) {
    app._ensure_document_commands().update_group("Parts", Json::object());
    app.set_label_classes(Json::array({{{"name", "Cat"}, {"color", "#ff0000"}}}));
    app.set_measurement_calibration(Json{{"points", {{0.0, 0.0}, {10.0, 0.0}}}, {"ratio", 2.5}, {"unit", "mm"}});
    ShapeRecord square{Json{{"points", {{30, 30}, {60, 30}, {60, 60}, {30, 60}}}, {"name", "Sq"},
                            {"group", "Parts"}}, nullptr};
    // The pixels are filled in before set_polygons because the braced list there copies the
    // record; a later refresh of this local would not reach the document's copy.
    app._refresh_polygon_pixels(square);
    app.set_polygons({square});
    app.rebuild_used_mask();
    // Undo needs an entry to return to, and this one records the image, the shape and the
    // calibration together. The image is cloned because copying a cv::Mat shares its pixels, so
    // the entry keeps its own.
    app.history.log_action("Loaded", app.polygons(), std::make_shared<const cv::Mat>(app.cv_image.clone()),
                           app.measurement_calibration());
    const cv::Mat original = app.cv_image.clone();
    const std::size_t before = entries();
    // The tool and both selections are set so that their reset can be seen. A selection that
    // outlived the flattening would point at index 0 of an empty shape list.
    app.set_current_tool("perspective");
    app.set_selected_polygon_index(0);
    app.set_boolean_selection({0});

    flatten({{10, 10}, {110, 10}, {110, 90}, {10, 90}});
    EXPECT_EQ(last_prompt().title, "Success");
    EXPECT_TRUE(app.perspective_pts().empty());
    EXPECT_EQ(app.cv_image.size(), cv::Size(100, 80));
    EXPECT_EQ(app.cv_image_raw.size(), cv::Size(100, 80));
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_TRUE(app.group_meta().contains("Parts"));
    EXPECT_EQ(app.label_classes().size(), 1u);
    EXPECT_EQ(app.measurement_calibration(),
              (Json{{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}}));
    EXPECT_EQ(app.current_tool(), "select");
    EXPECT_EQ(app.selected_polygon_index(), std::nullopt);
    EXPECT_TRUE(app.boolean_selection().empty());
    EXPECT_TRUE(app.used_mask.matches(cv::Size(100, 80)));
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask()), 0);
    EXPECT_TRUE(app.unsaved_changes());
    ASSERT_EQ(entries(), before + 1);
    EXPECT_EQ(last_entry(), "Applied Perspective Warp");

    // Undo: the earlier image, its shape and its calibration; redo flattens again.
    ASSERT_TRUE(app.undo_last_polygon());
    EXPECT_EQ(app.cv_image.size(), original.size());
    EXPECT_EQ(cv::norm(app.cv_image, original, cv::NORM_INF), 0.0);
    ASSERT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(app.polygons()[0].data["name"], "Sq");
    EXPECT_EQ(app.measurement_calibration()["unit"], "mm");
    ASSERT_TRUE(app.redo_polygon());
    EXPECT_EQ(app.cv_image.size(), cv::Size(100, 80));
    EXPECT_TRUE(app.polygons().empty());
}

TEST_F(MeasurementTools, AnAreaThatCannotBeFlattenedChangesNothingButTheCorners) {
    ShapeRecord square{Json{{"points", {{30, 30}, {60, 30}, {60, 60}, {30, 60}}}}, nullptr};
    app.set_polygons({square});
    const cv::Mat original = app.cv_image.clone();
    const std::size_t before = entries();
    // Size is not the sole ground for refusal. In the second list (50,40) lies inside the triangle
    // of the other three, and the third list has just three distinct points, so neither forms a
    // convex four-sided area.
    const std::vector<PointList> refused = {
        {{10, 10}, {110, 10}, {110, 15}, {10, 15}},  // 100 x 5
        {{10, 10}, {100, 10}, {50, 90}, {50, 40}},   // one corner inside the other three
        {{10, 10}, {10, 10}, {50, 90}, {90, 10}},    // two corners on one point
    };
    for (const PointList& corners : refused) {
        app.set_perspective_pts(corners);
        EXPECT_FALSE(app.apply_perspective_warp());  // refused before any task starts
        EXPECT_EQ(last_prompt().kind, "warning");
        EXPECT_EQ(last_prompt().title, "Invalid Area");
        EXPECT_EQ(last_prompt().text, "The selected area is too small. Please try again.");
        // A refusal clears the four corners so that placing can start again, whereas the three
        // corners at the end of this test are kept and can still be completed.
        EXPECT_TRUE(app.perspective_pts().empty());
        EXPECT_EQ(cv::norm(app.cv_image, original, cv::NORM_INF), 0.0);
        EXPECT_EQ(app.polygons().size(), 1u);
        EXPECT_EQ(entries(), before);
    }
    // A 100 x 6 area is enough.
    flatten({{10, 10}, {110, 10}, {110, 16}, {10, 16}});
    EXPECT_EQ(app.cv_image.size(), cv::Size(100, 6));
    // Fewer than four corners: nothing, and the corners stay.
    app.set_perspective_pts({{1, 1}, {5, 1}, {5, 5}});
    EXPECT_FALSE(app.apply_perspective_warp());
    EXPECT_EQ(app.perspective_pts().size(), 3u);
}

// The resampling of a large image must not hold the user-interface thread, and the document
// must not change under it: the work runs behind a modal progress window, and nothing of it
// reaches the document before the poll that sees the task end.
TEST_F(MeasurementTools, FlatteningRunsBehindAModalWindowAndAppliesOnlyOnceItHasEnded) {
    ShapeRecord square{Json{{"points", {{30, 30}, {60, 30}, {60, 60}, {30, 60}}}}, nullptr};
    app.set_polygons({square});
    app.set_current_tool("perspective");
    const std::size_t before = entries();
    const std::size_t prompts = fixture.prompts.calls().size();

    app.set_perspective_pts({{10, 10}, {110, 10}, {110, 90}, {10, 90}});
    const std::optional<BackgroundTaskHandle> task = app.apply_perspective_warp();
    ASSERT_TRUE(task);
    EXPECT_TRUE(app.perspective_pts().empty());
    const QWidget* progress = QApplication::activeModalWidget();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), "Perspective Warp");
    // Waiting on the future does not move the fake clock, so the task is done here but not
    // delivered, and the image, shapes, history and tool must still be as they were before the
    // start.
    ASSERT_TRUE(task->future->wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(app.cv_image.size(), cv::Size(kMeasureWidth, kMeasureHeight));
    EXPECT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(app.current_tool(), "perspective");
    EXPECT_EQ(fixture.prompts.calls().size(), prompts);

    fixture.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(app.cv_image.size(), cv::Size(100, 80));
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_EQ(last_entry(), "Applied Perspective Warp");
    EXPECT_EQ(last_prompt().text, "Image flattened.");
}

// A result that ended after a Cancel, or after the image or the document changed by another
// road, would overwrite that change: it is dropped and the change stays; a drop the user did
// not ask for is told, where it used to pass in silence.
TEST_F(MeasurementTools, AFlatteningOvertakenByACancelOrAChangeIsDropped) {
    // At 60 by 50 this differs from both the 120 by 100 pattern and the 100 by 80 result, so the
    // size alone tells which image the document ended up with.
    const cv::Mat other(50, 60, CV_8UC3, cv::Scalar(1, 2, 3));
    ShapeRecord square{Json{{"points", {{30, 30}, {60, 30}, {60, 60}, {30, 60}}}}, nullptr};
    struct Case {
        const char* name;
        std::function<void(const BackgroundTaskHandle&)> meanwhile;
        cv::Size image;
        std::size_t shapes;
        bool told;
    };
    const Case cases[] = {
        {"cancelled", [](const BackgroundTaskHandle& task) { task.cancel(); }, {kMeasureWidth, kMeasureHeight}, 0,
         false},
        {"shape added", [&](const BackgroundTaskHandle&) { app._ensure_document_commands().add_shape(square); },
         {kMeasureWidth, kMeasureHeight}, 1, true},
        {"image replaced", [&](const BackgroundTaskHandle&) { app.set_working_image(other); }, other.size(), 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.set_working_image(pattern_image());
        app.set_polygons({});
        const std::size_t before = entries();
        const std::size_t prompts = fixture.prompts.calls().size();
        app.set_perspective_pts({{10, 10}, {110, 10}, {110, 90}, {10, 90}});
        const std::optional<BackgroundTaskHandle> task = app.apply_perspective_warp();
        ASSERT_TRUE(task);
        ASSERT_TRUE(task->future->wait_for(std::chrono::seconds(60)));
        c.meanwhile(*task);
        fixture.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(app.cv_image.size(), c.image);
        EXPECT_EQ(app.polygons().size(), c.shapes);
        EXPECT_EQ(entries(), before);
        ASSERT_EQ(fixture.prompts.calls().size(), prompts + (c.told ? 1 : 0));
        if (c.told) {
            EXPECT_EQ(last_prompt().kind, "warning");
            EXPECT_EQ(last_prompt().title, "Perspective Warp");
            EXPECT_EQ(last_prompt().text,
                      "The document changed while the image was being flattened, so the flattened image "
                      "was not applied. Place the four corners again to flatten it.");
        }
    }
}

TEST_F(MeasurementTools, GuideGridCrossesTheSidesAtAThirdAndTwoThirdsRoundedDown) {
    app.perspective_grid_thickness.set(3);
    app._draw_perspective_grid({0, 0}, {90, 0}, {90, 60}, {0, 60}, "#00FFFF");
    const std::vector<RecordedItem> lines = canvas().items_with_tag("rubber_band_line");
    ASSERT_EQ(lines.size(), 4u);
    // The factors are 0.33 and 0.66, not exact thirds: on a side of 90 the lines sit at 29.7 and
    // 59.4, on a side of 60 at 19.8 and 39.6. The lines are compared by index, so their order
    // counts too: vertical and horizontal at 0.33, then both at 0.66.
    const std::vector<std::vector<CanvasPoint>> expected = {
        {{90 * 0.33, 0}, {90 * 0.33, 60}}, {{0, 60 * 0.33}, {90, 60 * 0.33}},
        {{90 * 0.66, 0}, {90 * 0.66, 60}}, {{0, 60 * 0.66}, {90, 60 * 0.66}}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].points.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_DOUBLE_EQ(lines[i].points[k].x, expected[i][k].x) << i;
            EXPECT_DOUBLE_EQ(lines[i].points[k].y, expected[i][k].y) << i;
        }
        EXPECT_EQ(lines[i].line.color, "#00FFFF");
        EXPECT_EQ(lines[i].line.width, 3);
        EXPECT_EQ(lines[i].line.dash, (std::vector<int>{1, 1}));
    }
}

}  // namespace
}  // namespace quorrin
