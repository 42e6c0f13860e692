// Point placement with grid and vertex snap, auto-close, the curve samplers, the open contour,
// the polygon commit against the occupancy mask and the attributes of new shapes.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;
using testing::EventRecorder;
using testing::FakeCanvasSurface;
using testing::TestApp;

// Valid pixels run from x 0 to 59 and y 0 to 39. The sides differ, so a check that mixed up width
// and height would show.
constexpr int kCurveWidth = 60;
constexpr int kCurveHeight = 40;

// The coordinates are stored as floating-point JSON numbers. They still compare equal to integers
// of the same value, so a test that cares about the number type has to check it separately.
Json ring(std::initializer_list<std::pair<double, double>> points) {
    Json table = Json::array();
    for (auto [x, y] : points) table.push_back(Json::array({x, y}));
    return table;
}

// The extra keys are written after "points", so an extra "points" entry would replace the first
// argument. The record carries no pixel list, unlike one stored by a commit.
ShapeRecord curve_shape(Json points, Json extra = Json::object()) {
    Json data{{"points", std::move(points)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return ShapeRecord{std::move(data), nullptr};
}

void expect_point(cv::Point2d actual, double x, double y) {
    EXPECT_NEAR(actual.x, x, 1e-9);
    EXPECT_NEAR(actual.y, y, 1e-9);
}

// Holds an app with a fake canvas and a black image. Both thresholds are set to 3, and the
// distances in the snap and auto-close cases are chosen around that number, so changing it here
// means working those cases out again.
class CurveTools : public ::testing::Test {
protected:
    CurveTools() {
        app.canvas = std::make_unique<FakeCanvasSurface>(20, 20);
        app.set_working_image(cv::Mat(kCurveHeight, kCurveWidth, CV_8UC3, cv::Scalar(0, 0, 0)));
        app.snap_threshold.set(3);
        app.auto_close_threshold.set(3);
    }
    // The cast is unchecked and holds because the constructor put a FakeCanvasSurface into the
    // app. A test that swaps in another kind of surface must not call this.
    FakeCanvasSurface& canvas() { return static_cast<FakeCanvasSurface&>(*app.canvas); }
    // A pointer event at window position (x, y), located by the canvas as the router does.
    PointerEvent at(double x, double y) { return app.locate_pointer(PointerEvent{x, y}); }
    // Oldest entry first, so back() is the latest edit.
    std::vector<std::string> history_descriptions() {
        std::vector<std::string> result;
        for (const HistoryEntry& entry : app.history.history()) result.push_back(entry.description);
        return result;
    }
    // Commits the clicked outline and returns the new shape, failing when none was stored.
    const ShapeRecord& commit(PointList outline) {
        const std::size_t before = app.polygons().size();
        app.set_current_points(std::move(outline));
        app.close_polygon();
        // EXPECT rather than ASSERT, since an ASSERT returns without a value and so cannot be used
        // in a function that returns one.
        EXPECT_EQ(app.polygons().size(), before + 1);
        // The reference points into the app's own shape list. Read what is needed from it before
        // the next commit or set_polygons, which can move or drop the record.
        return app.polygons().back();
    }

    // Must stay declared before `app`, which is bound to a member of it: members are initialised
    // in the order of their declaration.
    TestApp fixture;
    OstrealApp& app = fixture.app;
};

// --- pointer to image pixel --------------------------------------------------------------

TEST_F(CurveTools, EventImagePointTruncatesSnapsAndChecksTheImage) {
    struct Case {
        double zoom;
        double scroll_x, scroll_y;  // canvas position of the window's top left
        double x, y;                // window position
        bool snap;
        long long density;
        std::optional<cv::Point2d> expected;
    };
    // The position is scroll plus window position, divided by the zoom, cut to whole pixels and
    // only then snapped. With zoom 2, (25, 27) gives 12.5 and 13.5, so (12, 13). With a grid of 5,
    // 12 / 5 = 2.4 goes to 10 and 13 / 5 = 2.6 to 15. In the last case 58 / 5 = 11.6 snaps to 60,
    // one past the last column, so the image check has to follow the snapping.
    const Case cases[] = {
        {2.0, 0, 0, 25, 27, false, 1, cv::Point2d(12, 13)},
        {1.0, 0, 0, 12, 13, true, 5, cv::Point2d(10, 15)},
        // Halfway between two multiples: the even quotient wins (3 -> 4, 5 -> 4).
        {1.0, 0, 0, 3, 5, true, 2, cv::Point2d(4, 4)},
        {1.0, 0, 0, 12.9, 13.7, true, 0, cv::Point2d(12, 13)},  // a step below 1 counts as 1
        {1.0, 30, 10, 5.9, 3.2, false, 1, cv::Point2d(35, 13)},
        {0.5, 0, 0, 29.8, 19.9, false, 1, cv::Point2d(59, 39)},
        {1.0, 0, 0, 60, 5, false, 1, std::nullopt},
        {1.0, 0, 0, 5, 40, false, 1, std::nullopt},
        // Inside before snapping, but the snapped point lies on the image's right edge.
        {1.0, 0, 0, 58, 5, true, 5, std::nullopt},
    };
    // The view is moved by fractions of this region, which is why the scroll positions are divided
    // by 200 below: 30 becomes 0.15 and brings the window's left edge back to 30.
    canvas().set_scroll_region({0, 0}, {200, 200});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x) + "," + ::testing::PrintToString(c.y));
        app.zoom = c.zoom;
        canvas().x_view_moveto(c.scroll_x / 200.0);
        canvas().y_view_moveto(c.scroll_y / 200.0);
        app.snap_to_grid.set(c.snap);
        app.grid_density.set(c.density);
        // The zoom and the scroll must be set before this line, because at() locates the event on
        // the canvas as it stands at the call.
        const std::optional<cv::Point2d> point = app._event_image_point(at(c.x, c.y));
        if (!c.expected) {
            EXPECT_FALSE(point.has_value());
            continue;
        }
        ASSERT_TRUE(point.has_value());
        expect_point(*point, c.expected->x, c.expected->y);
    }
}

TEST_F(CurveTools, WithoutAnImageThereIsNoPointAndClicksAreIgnored) {
    // An empty matrix stands for no image. The click must then be dropped without leaving a point
    // behind.
    app.set_working_image(cv::Mat());
    EXPECT_FALSE(app._event_image_point(at(5, 5)).has_value());
    app.add_point(at(5, 5));
    EXPECT_TRUE(app.current_points().empty());
}

// --- vertex snap and auto-close ----------------------------------------------------------

TEST_F(CurveTools, VertexSnapTakesTheFirstStoredPointInReachOverAllShapes) {
    // The order of the shapes matters: the search stops at the first stored point in reach, not at
    // the nearest. The last two shapes lie close together to show this.
    app.set_polygons({
        curve_shape(ring({{50, 30}, {55, 30}, {55, 35}})),
        curve_shape(ring({{10, 10}, {14, 10}, {14, 14}}), {{"locked", true}}),
        curve_shape(ring({{20.5, 20.25}, {26, 20}, {26, 26}})),
        curve_shape(ring({{40, 5}, {45, 5}, {45, 9}})),
        curve_shape(ring({{41, 6}, {46, 6}, {46, 9}})),
    });
    app.polygon_visibility()[3] = false;  // a hidden shape still snaps
    struct Case {
        double x, y;
        cv::Point2d expected;
    };
    // Reach is a box, not a circle: (13, 13) is about 4.24 from (10, 10) and still snaps, since
    // neither axis differs by more than 3. (12, 12) is 2 away on both axes from (10, 10) and from
    // (14, 14), and the earlier vertex wins.
    const Case cases[] = {
        {12, 12, {10, 10}},       // locked shape; both axes within 3, box edges included
        {13, 13, {10, 10}},       // (10, 10) at 3 on both axes wins over the later (14, 14)
        {22, 22, {20.5, 20.25}},  // fractions of the stored vertex are kept
        {42, 6, {40, 5}},         // hidden, earlier shape wins over the closer (41, 6)
        {30, 30, {30, 30}},       // nothing within reach
        {10, 6, {10, 6}},         // 4 away on one axis: outside the box
    };
    app.set_current_tool("split_tool");  // no auto-close in the way
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x) + "," + ::testing::PrintToString(c.y));
        // Emptied for each case, so that the click is the only point and index 0 is the one under
        // test.
        app.set_current_points({});
        app.add_point(at(c.x, c.y));
        ASSERT_EQ(app.current_points().size(), 1u);
        expect_point(app.current_points()[0], c.expected.x, c.expected.y);
    }
    // Clicked points of the outline being drawn are no snap targets.
    app.set_current_points({{30, 30}});
    // One pixel from (30, 30) on both axes, well inside the box, yet the click stays where it is.
    app.add_point(at(31, 31));
    ASSERT_EQ(app.current_points().size(), 2u);
    expect_point(app.current_points()[1], 31, 31);
}

// The distance here is the straight line to the first clicked point, unlike the box used for
// vertex snap. The click that closes is not added to the outline.
TEST_F(CurveTools, AutoCloseIsStrictlyBelowTheThresholdAndOnlyForThePolygonTool) {
    struct Case {
        const char* tool;
        double x, y;
        bool closes;
    };
    const Case cases[] = {
        {"polygon", 12, 12, true},       // 2.83 < 3
        {"polygon", 13, 10, false},      // exactly 3
        {"split_tool", 12, 12, false},   // the split line never closes
        {"polygon", 10, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x) + "," + c.tool);
        // Both closing cases draw the same triangle, so a shape left over from the first would
        // cover the last one's outline. The mask is rebuilt from the emptied list.
        app.set_polygons({});
        app.rebuild_used_mask();
        app.set_current_tool(c.tool);
        app.set_current_points({{10, 10}, {40, 10}, {40, 30}});
        app.add_point(at(c.x, c.y));
        EXPECT_EQ(app.polygons().size(), c.closes ? 1u : 0u);
        // A closing click stores the shape and empties the outline. Any other click becomes the
        // fourth point.
        EXPECT_EQ(app.current_points().size(), c.closes ? 0u : 4u);
    }
    // Two clicked points never close, even on the first point.
    app.set_current_tool("polygon");
    app.set_current_points({{10, 10}, {40, 10}});
    app.add_point(at(10, 10));
    EXPECT_EQ(app.current_points().size(), 3u);
}

// --- samplers ----------------------------------------------------------------------------

TEST(CurveSamplers, BsplineCountsEndsAndMidpoints) {
    // By default there are 24 samples for each step between control points, plus the end: 2 points
    // give 25, 3 give 49, 4 give 73 and 5 give 97. The samples are evenly spaced in the curve's
    // parameter, so index 24 of 97 is t = 0.25 and index 48 is t = 0.5.
    struct Case {
        PointList control;
        std::size_t count;
        std::size_t probe;
        cv::Point2d expected;
    };
    // Midpoints by hand: with three control points the weights are 1/4, 1/2, 1/4, so y = 20 / 2 =
    // 10. With four they are 1/8, 3/8, 3/8, 1/8, so x = (3 * 10 + 10) / 8 = 5 and y = (3 * 10 + 3
    // * 10) / 8 = 7.5.
    const std::vector<Case> cases = {
        {{{0, 0}, {24, 0}}, 25, 7, {7, 0}},  // a straight line, one pixel a sample
        {{{0, 0}, {10, 20}, {20, 0}}, 49, 24, {10, 10}},
        {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 73, 36, {5, 7.5}},  // a cubic Bezier curve
        // One interior knot at 0.5; expected values from the Cox-de Boor basis.
        {{{0, 0}, {10, 30}, {20, 0}, {30, 30}, {40, 0}}, 97, 24, {11.875, 18.75}},
        {{{0, 0}, {10, 30}, {20, 0}, {30, 30}, {40, 0}}, 97, 48, {20, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control.size());
        const PointList curve = CurveToolsMixin::_sample_bspline(c.control);
        ASSERT_EQ(curve.size(), c.count);
        // The curve starts and ends exactly on the outer control points, which lets finished
        // curves join the contour without a gap.
        expect_point(curve.front(), c.control.front().x, c.control.front().y);
        expect_point(curve.back(), c.control.back().x, c.control.back().y);
        expect_point(curve[c.probe], c.expected.x, c.expected.y);
    }
    EXPECT_EQ(CurveToolsMixin::_sample_bspline({{0, 0}, {24, 0}}, 5).size(), 25u);  // floor 24
    // Above the floor the requested number counts: 30 for each of two steps, plus the end, is 61.
    EXPECT_EQ(CurveToolsMixin::_sample_bspline({{0, 0}, {9, 0}, {9, 9}}, 30).size(), 61u);
    EXPECT_THAT(CurveToolsMixin::_sample_bspline({{3.5, 4}}), ElementsAre(cv::Point2d(3.5, 4)));
    EXPECT_TRUE(CurveToolsMixin::_sample_bspline({}).empty());
}

TEST(CurveSamplers, ThreePointCurvePassesThroughItsMiddlePoint) {
    // The arguments are start, end and then the point to pass through, not the order along the
    // curve.
    const auto curve = CurveToolsMixin::_sample_three_point_curve({0, 0}, {20, 0}, {10, 10});
    ASSERT_EQ(curve.points.size(), 73u);
    expect_point(curve.points.front(), 0, 0);
    expect_point(curve.points[36], 10, 10);
    expect_point(curve.points.back(), 20, 0);
    // The control point follows from asking for the middle point at t = 0.5: twice the middle less
    // the mean of the ends, here 2 * (10, 10) - (10, 0) = (10, 20). The curve does not touch it.
    expect_point(curve.control, 10, 20);
    // At t = 0.25 of the quadratic curve through control (10, 20).
    expect_point(curve.points[18], 5.0, 7.5);
    // The last argument is the number of steps, so the points are one more.
    EXPECT_EQ(CurveToolsMixin::_sample_three_point_curve({0, 0}, {8, 8}, {4, 0}, 8).points.size(), 9u);
}

// --- the open contour --------------------------------------------------------------------

TEST_F(CurveTools, AdoptedPolygonPointsBecomeTheOpenContour) {
    app._adopt_polygon_points_as_contour(PointList{});
    EXPECT_FALSE(app.contour_start().has_value());

    app._adopt_polygon_points_as_contour(PointList{{5, 5}});
    // A single point opens a contour whose start and end coincide, but there is no run yet.
    EXPECT_TRUE(app.contour_segments().empty());
    expect_point(*app.contour_start(), 5, 5);
    expect_point(*app.contour_end(), 5, 5);

    app.set_current_points({{1, 2}, {3, 4}, {5, 6}});
    // Without an argument the outline being drawn is taken, and all of its points become one run.
    app._adopt_polygon_points_as_contour();
    ASSERT_EQ(app.contour_segments().size(), 1u);
    EXPECT_EQ(app.contour_segments()[0], (PointList{{1, 2}, {3, 4}, {5, 6}}));
    expect_point(*app.contour_start(), 1, 2);
    expect_point(*app.contour_end(), 5, 6);
}

TEST_F(CurveTools, RunsJoinAtTheContourEndAndKeepTheContourOpenWhenFar) {
    // A run needs two points. The result is false here because nothing was taken, and false below
    // because the contour is still open: only true tells the caller that the contour was closed.
    EXPECT_FALSE(app._commit_contour_segment({{4, 4}}));  // refused
    EXPECT_FALSE(app.contour_start().has_value());
    EXPECT_TRUE(app.contour_segments().empty());

    // Leftovers of a half-finished curve, put here to show that committing a run clears both the
    // clicked points and the stage.
    app.set_current_points({{9, 9}, {20, 9}});
    app.set_three_point_stage(2);
    EXPECT_FALSE(app._commit_contour_segment({{10, 10}, {30, 10}}));
    EXPECT_FALSE(app._commit_contour_segment({{31, 12}, {30, 30}}));  // starts off the joint
    ASSERT_EQ(app.contour_segments().size(), 2u);
    // The run's first point (31, 12) was replaced by the contour's end (30, 10), so neighbouring
    // runs share their joint exactly.
    EXPECT_EQ(app.contour_segments()[1], (PointList{{30, 10}, {30, 30}}));
    expect_point(*app.contour_start(), 10, 10);
    expect_point(*app.contour_end(), 30, 30);
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_EQ(app.three_point_stage(), 0);
    // The shared joint appears once: two runs of two points combine to three.
    EXPECT_EQ(app._combined_contour_points(), (PointList{{10, 10}, {30, 10}, {30, 30}}));
    EXPECT_TRUE(app.polygons().empty());
}

TEST_F(CurveTools, ARunEndingWithinTwoPixelsOfTheStartClosesEvenBelowThatThreshold) {
    app.auto_close_threshold.set(1);
    // The Boolean tools leave close_polygon inert, so the handed-over outline stays visible.
    app.set_current_tool("merge_tool");
    app._commit_contour_segment({{10, 10}, {40, 10}});
    app._commit_contour_segment({{40, 10}, {40, 30}});
    // (12, 10) is exactly 2 from the start and closes. The reach is the larger of 2 and the
    // threshold, and a distance equal to it counts, whereas auto-close on a click needs a distance
    // strictly below its threshold.
    EXPECT_TRUE(app._commit_contour_segment({{40, 30}, {12, 10}}));
    EXPECT_TRUE(app.contour_segments().empty());
    EXPECT_FALSE(app.contour_start().has_value());
    EXPECT_FALSE(app.contour_end().has_value());
    // The last run ended on the start exactly, which the closed outline then repeats.
    EXPECT_EQ(app.current_points(), (PointList{{10, 10}, {40, 10}, {40, 30}, {10, 10}}));

    // With the polygon tool the closed contour is committed.
    app.set_current_tool("polygon");
    app.set_current_points({});
    app._commit_contour_segment({{10, 10}, {40, 10}});
    app._commit_contour_segment({{40, 10}, {40, 30}});
    app._commit_contour_segment({{40, 30}, {10, 30}});
    EXPECT_FALSE(app._commit_contour_segment({{10, 30}, {10, 13}}));  // 3 > max(2, 1)
    // (11, 11) is about 1.41 from the start, so this run closes the contour and hands it to
    // close_polygon.
    EXPECT_TRUE(app._commit_contour_segment({{10, 13}, {11, 11}}));
    ASSERT_EQ(app.polygons().size(), 1u);
    // Compared without order, since the stored outline is traced again and need not start at the
    // first click. The joint at (10, 13) lies on a straight edge and drops out.
    EXPECT_THAT(app.polygons()[0].data["points"],
                ::testing::UnorderedElementsAreArray(ring({{10, 10}, {40, 10}, {40, 30}, {10, 30}})));
    EXPECT_TRUE(app.contour_segments().empty());
}

TEST_F(CurveTools, ClosingWithALineAndFinalisingNeedThreeJoinedPoints) {
    app.set_current_tool("merge_tool");
    app._adopt_polygon_points_as_contour(PointList{{10, 10}, {30, 10}});
    app._close_active_contour_with_line();
    // The closing line adds the start once more, so a single run of two points gives the three
    // points needed.
    EXPECT_EQ(app.current_points(), (PointList{{10, 10}, {30, 10}, {10, 10}}));
    EXPECT_TRUE(app.contour_segments().empty());

    // A contour of a start alone has no run: closing does nothing.
    app.set_current_points({});
    app._adopt_polygon_points_as_contour(PointList{{5, 5}});
    app._close_active_contour_with_line();
    EXPECT_TRUE(app.contour_start().has_value());
    // Finalising is as inert as closing here: the lone start stays and no outline is handed over.
    app._finalize_active_contour();
    EXPECT_TRUE(app.contour_start().has_value());
    EXPECT_TRUE(app.current_points().empty());

    // With the polygon tool the degenerate outline reaches close_polygon, which refuses it.
    app.set_current_tool("polygon");
    // Three points, but they run out and back along one row and enclose no area, so the point
    // count alone does not stop them.
    app._adopt_polygon_points_as_contour(PointList{{10, 10}, {30, 10}});
    app._close_active_contour_with_line();
    ASSERT_EQ(fixture.prompts.calls().size(), 1u);
    EXPECT_EQ(fixture.prompts.calls()[0].title, "Invalid");
    // The refusal leaves no trace: both the outline and the contour are gone, so the next click
    // starts afresh.
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_FALSE(app.contour_start().has_value());
}

TEST_F(CurveTools, FinishedCurvesBecomeRunsFromTheContourEnd) {
    app.set_current_tool("bspline");
    app.set_current_points({{10, 10}});
    app.finish_bspline();  // one control point: nothing
    EXPECT_TRUE(app.contour_segments().empty());
    // The single control point is kept, so the curve can still be continued.
    EXPECT_EQ(app.current_points().size(), 1u);

    app.set_current_points({{10, 10}, {20, 30}, {30, 10}});
    app.finish_bspline();
    ASSERT_EQ(app.contour_segments().size(), 1u);
    // Two steps between three control points at 24 samples each, plus the end.
    EXPECT_EQ(app.contour_segments()[0].size(), 49u);
    expect_point(*app.contour_end(), 30, 10);

    app.set_current_tool("three_point_curve");
    // The clicked points hold the start and the end, while the point to pass through comes as the
    // argument. The run from the spline is still there, so a contour can mix tools.
    app.set_current_points({{30, 10}});
    app.finish_three_point_curve({40, 20});  // only the start: nothing
    EXPECT_EQ(app.contour_segments().size(), 1u);

    app.set_current_points({{31, 11}, {50, 10}});
    // The clicked start (31, 11) is one pixel off the contour's end on both axes. The run has to
    // begin at (30, 10) and still pass through (40, 20) at its middle sample.
    app.finish_three_point_curve({40, 20});
    ASSERT_EQ(app.contour_segments().size(), 2u);
    const PointList& run = app.contour_segments()[1];
    ASSERT_EQ(run.size(), 73u);
    expect_point(run.front(), 30, 10);  // moved onto the joint
    expect_point(run[36], 40, 20);
    expect_point(*app.contour_end(), 50, 10);
    EXPECT_TRUE(app.current_points().empty());
}

// --- polygon commit ----------------------------------------------------------------------

TEST_F(CurveTools, TooFewPointsKeepTheOutlineAndThePalette) {
    app.set_current_points({{1, 1}, {20, 1}});
    app.close_polygon();
    ASSERT_EQ(fixture.prompts.calls().size(), 1u);
    EXPECT_EQ(fixture.prompts.calls()[0].kind, "error");
    EXPECT_EQ(fixture.prompts.calls()[0].title, "Error");
    EXPECT_EQ(fixture.prompts.calls()[0].text, "Need at least 3 points to form a polygon.");
    // This refusal comes before the new shape's attributes are worked out, so the outline stays
    // and neither a colour nor a number is used up. Outlines refused later, against the occupancy
    // mask, behave differently.
    EXPECT_EQ(app.current_points().size(), 2u);
    EXPECT_EQ(app.color_index, 0);
    EXPECT_EQ(app.polygon_counter, 1);

    for (const char* tool : {"merge_tool", "subtract_tool", "split_tool"}) {
        app.set_current_tool(tool);
        app.set_current_points({{1, 1}, {20, 1}, {20, 20}});
        app.close_polygon();
        EXPECT_TRUE(app.polygons().empty());
        EXPECT_EQ(app.current_points().size(), 3u);
    }
    // Still the one message from above: under the Boolean and split tools close_polygon returns
    // silently, even with enough points.
    EXPECT_EQ(fixture.prompts.calls().size(), 1u);
}

TEST_F(CurveTools, CommitStoresTheTracedOutlineWithItsPixelsHistoryAndEvents) {
    // Made before the commit so that it hears all events of it.
    EventRecorder recorder(app._ensure_event_bus());
    const std::size_t entries = app.history.history().size();
    // A closed contour arrives with its first point repeated.
    const ShapeRecord& stored = commit({{10, 5}, {30, 5}, {30, 20}, {10, 20}, {10, 5}});

    std::vector<std::string> keys;
    for (auto it = stored.data.begin(); it != stored.data.end(); ++it) keys.push_back(it.key());
    // A subset check, so further keys may be stored without breaking it.
    EXPECT_THAT(keys, ::testing::IsSupersetOf(
                          {"points", "color", "name", "group", "locked", "class_id"}));
    EXPECT_FALSE(stored.data.contains("shape_type"));
    EXPECT_THAT(stored.data["points"],
                ::testing::UnorderedElementsAreArray(ring({{10, 5}, {10, 20}, {30, 20}, {30, 5}})));
    // The coordinates come back as integers although the clicked points were floating-point
    // numbers. The comparison above would not notice a change of type.
    EXPECT_TRUE(stored.data["points"][0][0].is_number_integer());
    EXPECT_EQ(stored.data["locked"], false);
    EXPECT_EQ(stored.data["class_id"], -1);
    EXPECT_EQ(stored.data["group"], "Default");

    ASSERT_TRUE(stored.pixels);
    // Both edges count: x 10 to 30 is 21 columns and y 5 to 20 is 16 rows, 336 pixels in all.
    EXPECT_EQ(stored.pixels->size(), 21u * 16u);
    // A pixel is row first and then column, the reverse of the x, y order of the points.
    EXPECT_EQ(stored.pixels->front(), (PixelCoord{5, 10}));
    EXPECT_EQ(stored.pixels->back(), (PixelCoord{20, 30}));
    // Row by row, and from left to right within a row.
    EXPECT_TRUE(std::is_sorted(stored.pixels->begin(), stored.pixels->end(),
                               [](PixelCoord a, PixelCoord b) {
                                   return a.row != b.row ? a.row < b.row : a.column < b.column;
                               }));
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask()), 21 * 16);

    EXPECT_EQ(app.history.history().size(), entries + 1);
    EXPECT_EQ(history_descriptions().back(), "Added polygon");
    EXPECT_EQ(app.history.history().back().snapshot.size(), 1u);
    // The last of the two change events carries the dirty flag, so a listener has to read the
    // payload and not just the name.
    EXPECT_THAT(recorder.names(),
                ElementsAre("document.command", "document.changed", "document.changed"));
    EXPECT_EQ(recorder.events()[0].payload["action"], "add_shape");
    EXPECT_EQ(recorder.events()[2].payload["dirty"], true);
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_TRUE(fixture.prompts.calls().empty());
}

TEST_F(CurveTools, ClippingKeepsTheLargerFreePieceAndNoOccupiedPixel) {
    // A vertical bar at x 20..24 over the whole height.
    app.set_polygons({curve_shape(ring({{20, 0}, {24, 0}, {24, 39}, {20, 39}}))});
    app.rebuild_used_mask();
    // Copying a cv::Mat shares its pixels. Without clone() this would follow the mask through the
    // commit, and the check for occupied pixels would compare against the new state.
    const cv::Mat before = app.used_mask.mask().clone();
    const int bar = cv::countNonZero(before);

    // Crosses the bar: 12 free columns to its left (8..19), 5 to its right (25..29).
    const ShapeRecord& stored = commit({{8, 10}, {29, 10}, {29, 20}, {8, 20}});
    // The larger free piece is 12 columns by 11 rows, 132 pixels, against 5 by 11, 55 pixels, on
    // the right. Only one piece is stored, and the smaller one is dropped.
    const Ring outline = shape_points(stored.data);
    ASSERT_GE(outline.size(), 3u);
    for (const cv::Point2d& point : outline) {
        EXPECT_GE(point.x, 8);
        EXPECT_LE(point.x, 19);
    }
    ASSERT_TRUE(stored.pixels);
    EXPECT_EQ(stored.pixels->size(), 12u * 11u);
    for (const PixelCoord& pixel : *stored.pixels) {
        // The matrix is addressed by row and column, in the same order as the pixel record.
        ASSERT_EQ(before.at<uchar>(pixel.row, pixel.column), 0);
    }
    // The occupancy now covers the bar and the new shape, and nothing else.
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask()), bar + 12 * 11);
    // The mask the commit updated has to match one built afresh from the stored outlines. The
    // comparison marks each differing pixel, so a count of 0 means the two agree everywhere.
    cv::Mat rebuilt = build_used_mask(app.polygons(), cv::Size(kCurveWidth, kCurveHeight));
    EXPECT_EQ(cv::countNonZero(rebuilt != app.used_mask.mask()), 0);
}

TEST_F(CurveTools, RefusedOutlinesClearTheOutlineButStillTakeAPaletteColour) {
    // Covers x and y from 0 to 30, so the first outline below has no free pixel at all.
    app.set_polygons({curve_shape(ring({{0, 0}, {30, 0}, {30, 30}, {0, 30}}))});
    const std::size_t entries = app.history.history().size();

    // Entirely inside the existing shape.
    app.set_current_points({{5, 5}, {20, 5}, {20, 20}});
    app.close_polygon();
    // Its free part is the single column x = 31: a sliver that simplifies to two points.
    app.set_current_points({{10, 5}, {31, 5}, {31, 20}, {10, 20}});
    app.close_polygon();

    ASSERT_EQ(fixture.prompts.calls().size(), 2u);
    EXPECT_EQ(fixture.prompts.calls()[0].kind, "info");
    EXPECT_EQ(fixture.prompts.calls()[0].title, "Skipped");
    EXPECT_EQ(fixture.prompts.calls()[0].text, "Polygon overlaps entirely with existing polygons.");
    EXPECT_EQ(fixture.prompts.calls()[1].kind, "warning");
    EXPECT_EQ(fixture.prompts.calls()[1].title, "Invalid");
    EXPECT_EQ(fixture.prompts.calls()[1].text, "Resulting polygon is too small.");
    EXPECT_EQ(app.polygons().size(), 1u);
    EXPECT_TRUE(app.current_points().empty());
    // Neither refusal adds an undo step or marks the document as changed.
    EXPECT_EQ(app.history.history().size(), entries);
    EXPECT_FALSE(app.unsaved_changes());

    // Two refused outlines used up red and green.
    EXPECT_EQ(commit({{40, 5}, {55, 5}, {55, 20}}).data["color"], "blue");
}

// --- new-shape attributes ----------------------------------------------------------------

TEST_F(CurveTools, ShapesWithoutAClassTakeThePaletteAndTheGlobalCounter) {
    std::vector<std::string> names, colors;
    // The triangles span x 2 to 12, 20 to 30 and 40 to 50, so none is clipped by another.
    for (double x : {2.0, 20.0, 40.0}) {
        const ShapeRecord& stored = commit({{x, 2}, {x + 10, 2}, {x + 10, 12}});
        names.push_back(stored.data["name"]);
        colors.push_back(stored.data["color"]);
    }
    EXPECT_THAT(names, ElementsAre("P1", "P2", "P3"));
    EXPECT_THAT(colors, ElementsAre("red", "green", "blue"));
    // The counter holds the next number to hand out, not the last one used.
    EXPECT_EQ(app.polygon_counter, 4);

    app.set_polygons({});
    app.rebuild_used_mask();
    // Emptying the document does not restart the numbering.
    EXPECT_EQ(commit({{2, 2}, {12, 2}, {12, 12}}).data["name"], "P4");

    // Existing names count: one more than the highest number in the pattern's place.
    app.set_polygons({curve_shape(ring({{50, 30}, {55, 30}, {55, 35}}), {{"name", "Part-009"}}),
                      curve_shape(ring({{50, 20}, {55, 20}, {55, 25}}), {{"name", "Poly12"}}),
                      curve_shape(ring({{50, 10}, {55, 10}, {55, 15}}))});
    app.naming_pattern.set("Part-###");
    // Only "Part-009" fits the pattern, so the next number is 10, padded to the three places of
    // "###". The name "Poly12" is higher but does not count here.
    EXPECT_EQ(app._determine_new_polygon_attributes().name, "Part-010");
    app.naming_pattern.set("Q#");  // no name fits: the "Poly" numbers count
    EXPECT_EQ(app._determine_new_polygon_attributes().name, "Q13");
    app.color_index = 41;
    // The index wraps round the palette when the colour is looked up, while the stored index
    // itself goes on to 42. Working out the attributes is what takes the colour, so calling this
    // merely to look has a side effect.
    EXPECT_EQ(app._determine_new_polygon_attributes().color, PALETTE_COLOR_NAMES[1]);
    EXPECT_EQ(app.color_index, 42);
}

TEST_F(CurveTools, AnActiveClassGivesItsNameColourAndIndexAndKeepsThePalette) {
    app.set_label_classes(Json::array({
        {{"name", "Tree"}, {"color", "#00AA00"}},
        {{"name", "Car"}, {"color", "#123456"}, {"pattern", "Car_#"}},
    }));
    app.set_active_class_index(1);
    app.set_polygons({curve_shape(ring({{50, 30}, {55, 30}, {55, 35}}), {{"name", "Car_1"}}),
                      curve_shape(ring({{50, 20}, {55, 20}, {55, 25}}), {{"name", "Car_7"}})});
    app.rebuild_used_mask();
    const ShapeRecord& stored = commit({{2, 2}, {12, 2}, {12, 12}});
    // One more than the highest number in use, 7. The gap from 2 to 6 is not filled.
    EXPECT_EQ(stored.data["name"], "Car_8");
    EXPECT_EQ(stored.data["color"], "#123456");
    EXPECT_EQ(stored.data["class_id"], 1);
    EXPECT_EQ(stored.data["class_uuid"], app.label_classes()[1]["id"]);
    // The class supplied both name and colour, so the palette and the global counter stand where
    // they were.
    EXPECT_EQ(app.color_index, 0);
    EXPECT_EQ(app.polygon_counter, 1);

    // A class without its own pattern names by "<name>_#"; in an empty document from 1.
    app.set_polygons({});
    app.set_active_class_index(0);
    EXPECT_EQ(app._determine_new_polygon_attributes().name, "Tree_1");
    // An index outside the class list is no active class.
    app.active_class_index() = 2;
    const auto attributes = app._determine_new_polygon_attributes();
    EXPECT_EQ(attributes.class_index, -1);
    EXPECT_EQ(attributes.color, "red");
}

TEST_F(CurveTools, TheFirstSelectedTreeRowChoosesTheGroup) {
    app.set_polygons({curve_shape(ring({{1, 1}, {5, 1}, {5, 5}})),
                      curve_shape(ring({{8, 1}, {12, 1}, {12, 5}}), {{"group", "Trees"}})});
    struct Case {
        std::optional<std::string> row;
        std::string group;
    };
    // A row id is "g::" with a group name or "p::" with a shape's index. A shape row gives the
    // group of that shape, so "p::1" leads to "Trees". A shape without a group, an index outside
    // the list, a part that is no number and an unknown prefix all end at "Default" rather than
    // failing.
    const Case cases[] = {
        {std::nullopt, "Default"}, {"g::Roads", "Roads"}, {"p::1", "Trees"},
        {"p::0", "Default"},       {"p::2", "Default"},   {"p::-1", "Default"},
        {"p::x", "Default"},       {"q::Roads", "Default"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app._group_for_tree_row(c.row), c.group) << c.row.value_or("(none)");
    }
    // No layers tree yet: new shapes go to "Default".
    EXPECT_EQ(app._determine_new_polygon_attributes().group, "Default");
}

}  // namespace
}  // namespace quorrin
