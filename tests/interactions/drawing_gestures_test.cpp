// Press, drag and release on the canvas through the pointer struct: polygon clicks and
// freehand strokes, contour runs, the three-point chord, split points, vertex drags, and the
// rectangle, circle, ellipse, ruler, angle, perspective and pan gestures.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/geometry/occupancy.h"
#include "app/application_controllers.h"
#include "interactions/drawing_events.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::FakeCanvasSurface;
using testing::TestApp;

// Calls the drawing event handlers directly, without a window, and checks what each gesture leaves
// in the application state. The fixture sets up a fake canvas, a black image and a history with
// one entry. Its helpers turn positions into start, motion and end events, and the tests then read
// back the shape records, the history, the occupancy mask and the half-finished gesture fields.
// Shapes put in by the fixture are not recorded, so a test that needs to undo back to them must
// log an entry first. A history size of 1 therefore means that the gesture recorded nothing.
constexpr int kGestureWidth = 160;
constexpr int kGestureHeight = 120;

// Corners run from (x, y) along the top edge, then down and back. Index 2 is the corner diagonally
// opposite the start: square_points(10, 10, 20) puts (30, 30) there, the vertex that several drag
// tests grab.
Json square_points(double x, double y, double side) {
    return Json::array({Json::array({x, y}), Json::array({x + side, y}),
                        Json::array({x + side, y + side}), Json::array({x, y + side})});
}

// Keys come back in the object's own iteration order, not sorted here, so comparing them with a
// list checks both which members a record has and the order they are stored in.
std::vector<std::string> gesture_keys(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

class DrawingGestures : public ::testing::Test {
protected:
    DrawingGestures() {
        app.canvas = std::make_unique<FakeCanvasSurface>(kGestureWidth, kGestureHeight);
        // cv::Mat takes rows before columns, so the height comes first here, while the canvas
        // above takes the width first.
        app.set_working_image(cv::Mat(kGestureHeight, kGestureWidth, CV_8UC3, cv::Scalar(0, 0, 0)));
        // The callback captures this fixture, so the history must not call it after the fixture is
        // gone.
        app.history = HistoryManager(100, [this] { return app._history_document_state(); });
        app.history.log_action("Loaded image", app.polygons());
        app.rebuild_used_mask();
        // Cleared as the last step of the set-up, so a test that later reads true knows that
        // something after the constructor set it.
        app.set_unsaved_changes(false);
    }

    DrawingEvents& events() { return testing::drawing_events(app); }
    // The state holds the modifier bits of the press; CONTROL_MASK, for example, makes a rectangle
    // press start the rotated form.
    void press(double x, double y, int state = 0) { events().on_draw_start({x, y, state}); }
    void drag(double x, double y) { events().on_draw_motion({x, y}); }
    void release(double x, double y) { events().on_draw_end({x, y}); }
    // No motion event is sent between the two, so a click never crosses a drag threshold.
    void click(double x, double y, int state = 0) {
        press(x, y, state);
        release(x, y);
    }
    void use(const std::string& tool) { app.set_current_tool(tool); }

    // A shape added as a load would: with its pixels, unrecorded.
    void add_shape(Json data) {
        ShapeRecord shape{std::move(data), nullptr};
        app._refresh_polygon_pixels(shape);
        // The record is moved into the document, so its pixels have to be filled in before this
        // call. The mask is rebuilt afterwards because it has to include the new shape.
        app._ensure_document_commands().add_shape(std::move(shape));
        app.rebuild_used_mask();
    }
    // back() needs a non-empty history; the entry logged in the constructor provides it.
    std::string last_history() { return app.history.history().back().description; }
    std::size_t history_size() { return app.history.history().size(); }
    // Returns a copy, so a value kept from before an undo or a drag still holds the old points.
    // at() throws on a missing index instead of reading past the list.
    Json stored(std::size_t index) { return app.polygons().at(index).data; }
    std::vector<Json> shape_data() {
        std::vector<Json> data;
        for (const ShapeRecord& shape : app.polygons()) data.push_back(shape.data);
        return data;
    }

    TestApp fixture;
    // Bound to a member of the fixture object, so it must stay declared after it: members are
    // initialised in declaration order.
    OstrealApp& app = fixture.app;
};

// --- vertex gestures -------------------------------------------------------------------------

TEST_F(DrawingGestures, PolygonPressOnAVertexAppendsItsStoredPointUnlessDraggedPastTwoPixels) {
    add_shape({{"points", square_points(10, 10, 20)}});
    // Grid snap would move a clicked point to (8, 12); the grabbed vertex is taken as stored.
    app.snap_to_grid.set(true);
    app.grid_density.set(4);
    use("polygon");
    press(10, 10);
    // The press only marks the vertex as a possible drag. Whether it becomes a clicked point or a
    // move is settled by the motion that follows, so nothing is appended yet.
    EXPECT_TRUE(app.current_points().empty());
    drag(12, 12);  // exactly 2 pixels on both axes: still a click
    release(12, 12);
    ASSERT_EQ(app.current_points().size(), 1u);
    EXPECT_EQ(app.current_points()[0], cv::Point2d(10, 10));
    EXPECT_EQ(stored(0)["points"], square_points(10, 10, 20));
    // Neither adding the shape nor clicking its vertex makes a history entry.
    EXPECT_EQ(history_size(), 1u);
}

TEST_F(DrawingGestures, VertexDragMovesThePointRecordsItAndUndoesAndRedoes) {
    add_shape({{"points", square_points(10, 10, 20)}});
    // This entry holds the square before the move and is the state that the undo below returns to.
    app.history.log_action("Added polygon", app.polygons());
    use("select");
    press(30, 30);
    drag(33, 30);  // 3 pixels: the drag starts here
    drag(40, 36);
    EXPECT_EQ(stored(0)["points"][2], Json::array({40, 36}));
    EXPECT_EQ(history_size(), 2u);  // nothing recorded until the release
    release(40, 36);
    EXPECT_EQ(last_history(), "Moved vertex");
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_FALSE(app.gesture.dragging_vertex);
    // The pixel list and the occupancy follow the moved vertex.
    EXPECT_EQ(app.polygons()[0].pixels->size(), polygon_pixels(stored(0), app.image_size()).size());
    // NORM_INF gives the largest difference at any pixel, so 0 means the mask kept up during the
    // drag equals one built from scratch out of the shape list.
    EXPECT_EQ(cv::norm(app.used_mask.mask(), build_used_mask(app.polygons(), *app.image_size()),
                       cv::NORM_INF),
              0);
    // at() takes the row first, so this is the point x = 37, y = 33. It lies outside the old
    // square, which ends at 30, and inside the new outline: at y = 33 the right edge from (30, 10)
    // to (40, 36) is at about x = 38.8.
    EXPECT_EQ(app.used_mask.mask().at<uchar>(33, 37), 255);

    ASSERT_TRUE(app.undo_last_polygon());
    EXPECT_EQ(stored(0)["points"][2], Json::array({30.0, 30.0}));
    EXPECT_EQ(app.used_mask.mask().at<uchar>(33, 37), 0);
    ASSERT_TRUE(app.redo_polygon());
    EXPECT_EQ(stored(0)["points"][2], Json::array({40, 36}));
}

// A select click, a vertex release, undo and redo each drew the canvas (and the layers tree)
// twice: once themselves and again at idle for the events they had published; a click on a
// shape of the active class also published a change of the document.
TEST_F(DrawingGestures, SelectClickVertexReleaseUndoAndRedoDrawTheCanvasOnce) {
    // Both squares belong to class 0, which is also made the active class, so selecting either one
    // leaves the active class as it is.
    app._ensure_document_commands().set_label_classes(Json::array({{{"name", "A"}}}), 0);
    add_shape({{"points", square_points(10, 10, 20)}, {"class_id", 0}});
    add_shape({{"points", square_points(60, 10, 20)}, {"class_id", 0}});
    app.history.log_action("Added polygons", app.polygons());
    use("select");
    ASSERT_EQ(app.active_class_index(), 0);
    struct Case {
        const char* name;
        std::function<void()> gesture;
    };
    // The order matters, as the cases share one document: the release moves a vertex of the first
    // square, the undo takes that move back and the redo applies it again. The check after the
    // loop relies on this.
    const std::vector<Case> cases = {
        {"select click", [&] { click(70, 20); }},
        {"vertex release", [&] { release(40, 36); }},
        {"undo", [&] { EXPECT_TRUE(app.undo_last_polygon()); }},
        {"redo", [&] { EXPECT_TRUE(app.redo_polygon()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The press and the drags are made before the draw counter is read, so only the release
        // itself is counted.
        if (std::string(c.name) == "vertex release") {
            press(30, 30);
            drag(33, 30);
            drag(40, 36);
        }
        // Draws still waiting from the set-up or the previous case are run first; otherwise they
        // would be added to this gesture's count.
        fixture.scheduler.run_idle();
        testing::EventRecorder recorder(app._ensure_event_bus());
        const std::uint64_t draws = app.overlay_draw_count();
        c.gesture();
        // A draw may be put off until idle, so the idle queue has to run before the counter is
        // read again.
        fixture.scheduler.run_idle();
        EXPECT_EQ(app.overlay_draw_count() - draws, 1u);
        if (std::string(c.name) == "select click") {
            // (70, 20) lies inside the second square, which spans 60 to 80 across and 10 to 30
            // down, and away from its corners.
            EXPECT_EQ(app.selected_polygon_index(), 1);
            EXPECT_EQ(app.active_class_index(), 0);
            EXPECT_THAT(recorder.names(), ::testing::Not(::testing::Contains("document.changed")));
        }
    }
    EXPECT_EQ(stored(0)["points"][2], Json::array({40, 36}));
}

TEST_F(DrawingGestures, DraggingACircleHandleTurnsItIntoAPolygonAtTheFirstStep) {
    use("circle");
    press(80, 60);
    // The drag from the centre (80, 60) to (100, 60) gives a radius of 20, which puts the handle
    // grabbed below at (100, 60).
    drag(100, 60);
    release(100, 60);
    ASSERT_EQ(app.polygons().size(), 1u);
    use("select");
    press(100, 60);  // the right axis end
    drag(105, 60);
    // Read before any release, so the change of type must have happened on the motion event. The
    // centre and radii go because they no longer describe an outline with one point pulled out.
    const Json shape = stored(0);
    EXPECT_EQ(shape["shape_type"], "polygon");
    EXPECT_FALSE(shape.contains("center"));
    EXPECT_FALSE(shape.contains("radius"));
    EXPECT_FALSE(shape.contains("radii"));
    EXPECT_EQ(shape["points"][0], Json::array({105, 60}));
}

TEST_F(DrawingGestures, DraggingAnAngleArmRecomputesItsValue) {
    // The middle point is the apex. From (20, 20) the arms point along (30, 0) and (30, 30), which
    // is 45 degrees. Dragging the last point to (20, 50) turns the second arm to (0, 30), which
    // makes 90.
    add_shape({{"points", Json::array({Json::array({50, 20}), Json::array({20, 20}),
                                       Json::array({50, 50})})},
               {"shape_type", "angle"},
               {"angle_value", 45.0}});
    use("select");
    press(50, 50);
    drag(20, 50);
    EXPECT_NEAR(stored(0)["angle_value"].get<double>(), 90.0, 1e-9);
}

// A drag holds shape and point indices; a shape list replaced under it (undo, a load, a
// workspace switch) must not have another shape's vertex moved or a stale index read.
TEST_F(DrawingGestures, AVertexDragEndsUntouchedWhenTheShapeListChangesDuringIt) {
    enum class Change { replace_document, undo };
    for (const Change change : {Change::replace_document, Change::undo}) {
        SCOPED_TRACE(static_cast<int>(change));
        // Both rounds use the same application, so the shapes of the first are removed here. The
        // history is not reset, which is why its size is taken afresh below.
        app._ensure_document_commands().set_shapes({});
        add_shape({{"points", square_points(100, 60, 20)}});
        add_shape({{"points", square_points(10, 10, 20)}});
        app.history.log_action("Added polygon", app.polygons());
        add_shape({{"points", square_points(130, 10, 10)}});
        app.history.log_action("Added polygon", app.polygons());
        const std::size_t recorded = history_size();
        use("select");
        // Grabs a corner of the shape at index 1. It is neither first nor last, so the index stays
        // in range after either change and a range check alone would not end the drag.
        press(10, 10);
        drag(16, 16);
        ASSERT_TRUE(app.gesture.dragging_vertex);
        if (change == Change::replace_document) {
            DocumentReplacement other;
            // As many shapes as before, so the held index still exists in the new list.
            for (double corner : {40.0, 60.0, 80.0}) {
                other.shapes.push_back(
                    ShapeRecord{{{"points", square_points(corner, corner, 10)}}, nullptr});
            }
            app._ensure_document_commands().replace_document(std::move(other));
        } else {
            // Goes back from three shapes to two. The dragged square is still at index 1, so a
            // drag that carried on would move its corner again.
            ASSERT_TRUE(app.undo_last_polygon());
        }
        // Taken after the list has changed and before the next motion, so any difference later
        // comes from the drag that should have ended.
        const std::vector<Json> before = shape_data();
        drag(25, 25);
        release(25, 25);
        EXPECT_EQ(shape_data(), before);
        EXPECT_FALSE(app.gesture.dragging_vertex);
        EXPECT_FALSE(app.gesture._start_drag_candidate);
        // An undo may shorten the history, so the check is only that the ended drag added no
        // entry.
        EXPECT_LE(history_size(), recorded);
    }
}

TEST_F(DrawingGestures, ReadOnlyDocumentDragsNoVertex) {
    add_shape({{"points", square_points(10, 10, 20)}});
    app.set_document_read_only(true);
    use("select");
    press(10, 10);
    // Ten pixels on both axes is well past the two-pixel limit, so only the read-only state keeps
    // the vertex in place.
    drag(20, 20);
    release(20, 20);
    EXPECT_EQ(stored(0)["points"], square_points(10, 10, 20));
    EXPECT_EQ(history_size(), 1u);
}

// A stored tool identifier no tool has (a newer version's settings) must leave every
// event to the bindings after the canvas, and the vertex drag still works under it.
TEST_F(DrawingGestures, AToolIdentifierNoToolHasPassesEveryEvent) {
    add_shape({{"points", square_points(10, 10, 20)}});
    use("polygon");
    press(30, 30);  // grabs a vertex; the tool then changes under the held button
    use("wand_of_the_future");
    // The drag in progress owns the events whatever the tool is now, so motion and release are
    // claimed and the move is recorded.
    EXPECT_EQ(events().on_draw_motion({100, 100}), EventResult::claim);
    EXPECT_EQ(events().on_draw_end({100, 100}), EventResult::claim);
    EXPECT_EQ(stored(0)["points"][2], Json::array({100, 100}));
    EXPECT_EQ(last_history(), "Moved vertex");

    app.set_current_points({{50, 50}});
    // (70, 70) is not near a vertex, so no drag starts and the unknown tool decides the result.
    // The point set above must also survive all four events.
    EXPECT_EQ(events().on_draw_start({70, 70}), EventResult::pass);
    EXPECT_EQ(events().on_draw_motion({72, 72}), EventResult::pass);
    EXPECT_EQ(events().on_draw_end({72, 72}), EventResult::pass);
    EXPECT_EQ(events().handle_right_click_dispatch({72, 72}), EventResult::pass);
    EXPECT_EQ(app.current_points(), PointList({cv::Point2d(50, 50)}));
    EXPECT_EQ(app.polygons().size(), 1u);
}

// --- polygon clicks, freehand strokes and contour runs ---------------------------------------

TEST_F(DrawingGestures, WithTheGridShownReleasesPlacePointsAndALongStrokeIsThePolygon) {
    app.show_grid.set(true);
    use("polygon");
    for (double x : {120.0, 130.0, 140.0}) click(x, 100);
    ASSERT_EQ(app.current_points().size(), 3u);  // each release a short stroke, so a point
    press(10, 10);
    // Nineteen motions zigzag between y = 10 and y = 40 while x runs from 13 to 67. The stroke
    // stays left of x = 100 and the clicked points lie at 120 and beyond, so the two can be told
    // apart in the outline.
    for (int i = 1; i < 20; ++i) drag(10 + i * 3, i % 2 == 0 ? 10 : 40);
    release(67, 40);
    ASSERT_EQ(app.polygons().size(), 1u);
    // Only the stroke's positions make the outline; the three clicked points are dropped.
    for (const cv::Point2d& p : shape_points(stored(0))) EXPECT_LT(p.x, 100);
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_TRUE(app.freehand_points().empty());
    EXPECT_FALSE(app.drawing_freehand());

    // A stroke of two positions is a click at the release position.
    press(50, 80);
    drag(51, 80);
    release(52, 81);
    EXPECT_EQ(app.current_points(), PointList({cv::Point2d(52, 81)}));
}

TEST_F(DrawingGestures, AHandledDoubleClickLeavesItsSecondReleaseWithoutEffect) {
    app.show_grid.set(true);
    use("polygon");
    press(20, 20);
    // Set by hand to the state a double click leaves between its second press and release. The
    // release uses the flag up, so that the next ordinary release counts again.
    app.gesture.double_click_handled = true;
    release(20, 20);
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_FALSE(app.gesture.double_click_handled);
}

TEST_F(DrawingGestures, ContourPressesContinueFromTheOpenContoursEnd) {
    use("polygon");
    app.set_contour_start(cv::Point2d(5, 5));
    app.set_contour_end(cv::Point2d(20, 5));
    app.set_contour_segments({{cv::Point2d(5, 5), cv::Point2d(20, 5)}});
    // The press alone adds the segment from the old end (20, 5) to (20, 30) and moves the contour
    // end there; no release is needed.
    press(20, 30);
    EXPECT_EQ(app.contour_segments().size(), 2u);
    EXPECT_EQ(app.contour_end(), cv::Point2d(20, 30));
    use("bspline");
    // With the other tool, the point list opens with the contour's end (20, 30), so the new curve
    // joins it without a gap.
    press(40, 40);
    EXPECT_EQ(app.current_points(), PointList({cv::Point2d(20, 30), cv::Point2d(40, 40)}));
}

TEST_F(DrawingGestures, ThreePointChordOfOnePixelIsDroppedAndOfTwoAwaitsTheCurvePoint) {
    use("three_point_curve");
    struct Case {
        double end_x;
        int stage;
        std::size_t points;
    };
    // Each chord starts at x = 30. Ending at 31 gives one pixel and returns to stage 0; ending at
    // 32 gives two pixels and waits at stage 2 with both ends kept. The longer chord must come
    // last, because the press after the loop needs its stage.
    for (const Case& c : {Case{31, 0, 0}, Case{32, 2, 2}}) {
        SCOPED_TRACE(c.end_x);
        app.set_three_point_stage(0);
        app.set_current_points({});
        press(30, 30);
        EXPECT_EQ(app.three_point_stage(), 1);
        drag(c.end_x, 30);
        release(c.end_x, 30);
        EXPECT_EQ(app.three_point_stage(), c.stage);
        EXPECT_EQ(app.current_points().size(), c.points);
    }
    press(31, 50);  // the curve point uses the chord up
    EXPECT_EQ(app.three_point_stage(), 0);
    EXPECT_TRUE(app.current_points().empty());
}

TEST_F(DrawingGestures, SplitPressesPlaceLinePointsWithOrWithoutASelection) {
    add_shape({{"points", square_points(10, 10, 20)}});
    use("split_tool");
    press(100, 100);  // empty canvas, nothing selected: the line starts
    EXPECT_EQ(app.current_points().size(), 1u);
    app.set_selected_polygon_index(0);
    // (20, 40) is below the selected square, which ends at y = 30; the point is placed all the
    // same.
    press(20, 40);
    EXPECT_EQ(app.current_points().size(), 2u);
    // Points are placed by the press only. If the release placed one as well, every click would
    // count twice.
    release(20, 40);
    EXPECT_EQ(app.current_points().size(), 2u);
}

// --- rectangle, circle and ellipse -----------------------------------------------------------

TEST_F(DrawingGestures, RectangleGesturesStoreTheirCornersOrNothing) {
    struct Step {
        char kind;  // 'p' press, 'd' drag, 'r' release
        double x, y;
        int state = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Json corners;  // null: nothing stored
    };
    const Json axis = Json::array({Json::array({10.0, 10.0}), Json::array({30.0, 10.0}),
                                   Json::array({30.0, 20.0}), Json::array({10.0, 20.0})});
    // The base runs from (10, 10) to (30, 10). The depth press at (0, 25) is 15 pixels from that
    // line, and only this distance counts, not its x, so the far corners are (30, 25) and (10,
    // 25).
    const Json rotated = Json::array({Json::array({10.0, 10.0}), Json::array({30.0, 10.0}),
                                      Json::array({30.0, 25.0}), Json::array({10.0, 25.0})});
    const std::vector<Case> cases = {
        {"axis-aligned", {{'p', 10, 10}, {'d', 20, 15}, {'d', 30, 20}, {'r', 30, 20}}, axis},
        {"side of one pixel", {{'p', 10, 10}, {'d', 11, 20}, {'r', 11, 20}}, nullptr},
        {"no movement", {{'p', 10, 10}, {'r', 10, 10}}, nullptr},
        {"released outside", {{'p', 10, 10}, {'d', 30, 20}, {'r', 500, 20}}, nullptr},
        {"rotated, depth on the base line first",
         {{'p', 10, 10, CONTROL_MASK},
          {'d', 30, 10},
          {'r', 30, 10},
          {'p', 20, 10},
          {'r', 20, 10},
          {'p', 0, 25},
          {'r', 0, 25}},
         rotated},
    };
    use("rectangle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so a case that stores nothing can be checked with an empty list.
        app._ensure_document_commands().set_shapes({});
        for (const Step& step : c.steps) {
            if (step.kind == 'p') press(step.x, step.y, step.state);
            if (step.kind == 'd') drag(step.x, step.y);
            if (step.kind == 'r') release(step.x, step.y);
        }
        if (c.corners.is_null()) {
            EXPECT_TRUE(app.polygons().empty());
            continue;
        }
        ASSERT_EQ(app.polygons().size(), 1u);
        const Json shape = stored(0);
        EXPECT_EQ(shape["points"], c.corners);
        EXPECT_EQ(gesture_keys(shape), (std::vector<std::string>{"points", "color", "name", "group",
                                                            "locked", "class_id", "shape_type"}));
        EXPECT_EQ(shape["shape_type"], "rectangle");
        EXPECT_EQ(last_history(), "Added rectangle");
        // The stage, the start corner and the preview points must all be reset, or the next press
        // would carry on with this rectangle.
        EXPECT_EQ(app.rectangle_stage(), 0);
        EXPECT_FALSE(app.rectangle_start());
        EXPECT_TRUE(app.current_points().empty());
    }
}

TEST_F(DrawingGestures, RotatedBaseEdgeWaitsAtStageOneForTheDepth) {
    use("rectangle");
    press(10, 10, CONTROL_MASK);
    drag(30, 10);
    release(30, 10);
    // With Control held at the press, the release ends only the base edge. The shape is stored
    // once a later press gives a depth other than zero.
    EXPECT_EQ(app.rectangle_stage(), 1);
    EXPECT_EQ(app.current_points(), PointList({cv::Point2d(10, 10), cv::Point2d(30, 10)}));
    press(20, 10);  // on the base line: refused, still waiting
    EXPECT_EQ(app.rectangle_stage(), 1);
    EXPECT_TRUE(app.polygons().empty());
}

TEST_F(DrawingGestures, CircleAndEllipseStoreTheirExactRecords) {
    // With 64 points, index 16 is a quarter turn. For the circle that is (50, 50 + 10) and for the
    // ellipse (100, 60 + 5), since y grows downwards.
    app.shape_point_count.set(64);
    use("circle");
    press(50, 50);
    drag(55, 50);
    drag(60, 50);
    release(60, 50);
    use("ellipse");
    press(100, 60);
    drag(110, 65);
    release(110, 65);
    ASSERT_EQ(app.polygons().size(), 2u);
    const std::vector<std::string> keys = {"points", "color",      "name",   "group",  "locked",
                                           "class_id", "shape_type", "center", "radius", "radii"};

    const Json circle = stored(0);
    EXPECT_EQ(gesture_keys(circle), keys);
    EXPECT_EQ(circle["shape_type"], "circle");
    // Comparing the dumped text also checks the number type, which a value comparison would not:
    // the centre is stored as integers, the circle's radius as a floating-point number.
    EXPECT_EQ(circle["center"].dump(), "[50,50]");
    EXPECT_EQ(circle["radius"].dump(), "10.0");
    EXPECT_EQ(circle["radii"].dump(), "[10.0,10.0]");
    EXPECT_EQ(circle["points"].size(), 64u);
    EXPECT_EQ(circle["points"][0].dump(), "[60,50]");
    EXPECT_EQ(circle["points"][16].dump(), "[50,60]");

    const Json ellipse = stored(1);
    EXPECT_EQ(gesture_keys(ellipse), keys);
    EXPECT_EQ(ellipse["shape_type"], "ellipse");
    EXPECT_EQ(ellipse["center"].dump(), "[100,60]");
    EXPECT_TRUE(ellipse["radius"].is_null());
    // The distances dragged on each axis, 110 - 100 and 65 - 60. The two differ, so the single
    // radius above is null.
    EXPECT_EQ(ellipse["radii"].dump(), "[10,5]");
    EXPECT_EQ(ellipse["points"][16].dump(), "[100,65]");
    EXPECT_EQ(last_history(), "Added ellipse");
    EXPECT_EQ(app.history.history()[history_size() - 2].description, "Added circle");
    EXPECT_TRUE(app.unsaved_changes());
}

TEST_F(DrawingGestures, RoundShapesWithoutADragOrReleasedOutsideStoreNothing) {
    use("circle");
    click(50, 50);
    use("ellipse");
    press(50, 50);
    drag(60, 60);
    // During the drag the current points hold the preview outline. The release outside the image
    // has to clear it along with the centre.
    EXPECT_EQ(app.current_points().size(), 64u);
    release(500, 60);
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_FALSE(app.shape_center);
    EXPECT_EQ(history_size(), 1u);
}

TEST_F(DrawingGestures, NewPrimitivesJoinTheOccupancySoALaterPolygonLeavesThemOut) {
    use("rectangle");
    press(20, 20);
    drag(60, 60);
    release(60, 60);
    use("circle");
    press(120, 40);
    drag(130, 40);
    release(130, 40);
    ASSERT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(cv::norm(app.used_mask.mask(), build_used_mask(app.polygons(), *app.image_size()),
                       cv::NORM_INF),
              0);
    // A polygon over the rectangle's right half keeps only the free part.
    app.set_current_points({{40, 30}, {90, 30}, {90, 50}, {40, 50}});
    app.close_polygon();
    ASSERT_EQ(app.polygons().size(), 3u);
    // The rectangle takes x from 20 to 60 and the polygon spans 40 to 90, so what is left starts
    // at 60. The circle begins at x = 110 and does not touch it.
    for (const cv::Point2d& p : shape_points(stored(2))) EXPECT_GE(p.x, 60);
}

TEST_F(DrawingGestures, UndoAndRedoOfARectangleCommit) {
    use("rectangle");
    press(10, 10);
    drag(30, 20);
    release(30, 20);
    const Json shape = stored(0);
    ASSERT_TRUE(app.undo_last_polygon());
    EXPECT_TRUE(app.polygons().empty());
    // Row 15, column 20 is the point (20, 15), inside the rectangle from (10, 10) to (30, 20).
    EXPECT_EQ(app.used_mask.mask().at<uchar>(15, 20), 0);
    ASSERT_TRUE(app.redo_polygon());
    ASSERT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(stored(0)["points"], shape["points"]);
    EXPECT_EQ(app.used_mask.mask().at<uchar>(15, 20), 255);
}

// --- ruler, angle, perspective and pan -------------------------------------------------------

TEST_F(DrawingGestures, ShortRulerLineRestoresTheCalibrationAndALongOneKeepsItForTheDialog) {
    const Json earlier = {{"points", Json::array({Json::array({1.0, 1.0}), Json::array({3.0, 3.0})})},
                          {"ratio", 2.5},
                          {"unit", "mm"}};
    app._ensure_document_commands().set_calibration(earlier);
    use("ruler");
    press(10, 10);
    drag(14, 10);
    release(14, 10);
    // A line of 4 pixels is too short to measure with, so the calibration set aside at the start
    // of the gesture is put back and the saved copy is dropped.
    EXPECT_EQ(app.measurement_calibration(), earlier);
    EXPECT_FALSE(app._ruler_previous_calibration);

    press(0, 10);
    drag(100, 10);
    release(100, 10);
    const Json& measured = app.measurement_calibration();
    EXPECT_EQ(measured["points"], Json::array({Json::array({0.0, 10.0}), Json::array({100.0, 10.0})}));
    // Only the points are replaced at this stage; the ratio and unit are carried over from the
    // earlier calibration.
    EXPECT_EQ(measured["ratio"], 2.5);
    EXPECT_EQ(measured["unit"], "mm");
    // The calibration dialog reads the earlier calibration to put back on Cancel.
    ASSERT_TRUE(app._ruler_previous_calibration);
    EXPECT_EQ(*app._ruler_previous_calibration, earlier);
    EXPECT_FALSE(app.unsaved_changes());
}

TEST_F(DrawingGestures, AnglePointsAreEmptiedAtTheThirdPress) {
    use("angle");
    click(20, 20);
    click(40, 20);
    EXPECT_EQ(app.angle_pts().size(), 2u);
    click(20, 40);
    // The third press completes the angle and empties the list, so the next click would begin a
    // new one.
    EXPECT_TRUE(app.angle_pts().empty());
    click(500, 20);  // outside the image: nothing
    EXPECT_TRUE(app.angle_pts().empty());
}

TEST_F(DrawingGestures, PerspectiveTakesFourDistinctCornersAndSchedulesTheWarp) {
    use("perspective");
    click(10, 10);
    click(10, 10);  // the same pixel again
    EXPECT_EQ(app.perspective_pts().size(), 1u);
    // Other timers may already be waiting, so the number of 50 ms delays is compared before and
    // after. The difference of one shows that the fourth corner starts the timer and the fifth
    // does not start another.
    const auto delays_before = fixture.scheduler.pending_delays();
    click(100, 10);
    click(100, 100);
    click(10, 100);
    click(50, 50);  // a fifth corner is ignored
    EXPECT_EQ(app.perspective_pts(),
              PointList({{10, 10}, {100, 10}, {100, 100}, {10, 100}}));
    const auto delays = fixture.scheduler.pending_delays();
    EXPECT_EQ(std::count(delays.begin(), delays.end(), 50) -
                  std::count(delays_before.begin(), delays_before.end(), 50),
              1);
}

TEST_F(DrawingGestures, PanScrollsByThePointersTravel) {
    // The cast holds because the fixture's constructor put a FakeCanvasSurface there.
    auto& canvas = static_cast<FakeCanvasSurface&>(*app.canvas);
    canvas.resize(80, 60);  // half the image in view
    canvas.set_scroll_region({0, 0}, {kGestureWidth, kGestureHeight});
    app.set_document_read_only(true);  // panning is allowed on read-only documents
    use("pan");
    press(100, 100);
    drag(90, 95);
    // The origin moves against the pointer: going from (100, 100) to (90, 95) shifts it by (10,
    // 5). The next position, (70, 80), gives (30, 20), the whole travel since the press.
    EXPECT_EQ(canvas.origin(), (CanvasPoint{10, 5}));
    drag(70, 80);
    EXPECT_EQ(canvas.origin(), (CanvasPoint{30, 20}));
    release(70, 80);
    EXPECT_EQ(canvas.origin(), (CanvasPoint{30, 20}));
}

}  // namespace
}  // namespace quorrin
