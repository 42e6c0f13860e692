// Right click per tool, vertex insertion by double click, and the hover feedback: status line,
// previews, live texts and the eraser cursor.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/occupancy.h"
#include "app/application_controllers.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CanvasItemKind;
using testing::FakeCanvasSurface;
using testing::RecordedItem;
using testing::TestApp;

// The image is 100 by 80 pixels while the fake canvas is built as 400 by 400, so a pointer at
// (150, 12) can be on the canvas and still outside the image. The hover tests below depend on that
// gap.
constexpr int kPointerWidth = 100;
constexpr int kPointerHeight = 80;

PointerEvent at(double x, double y) { return PointerEvent{x, y}; }

// The extra keys are merged after the points, so a key given twice takes its value from the extra
// data. The pixels start out null; a test that finds them set later knows that the application
// filled them in.
ShapeRecord shape_of(Json points, Json extra = Json::object()) {
    Json data{{"points", std::move(points)}};
    data.update(extra);
    return ShapeRecord{std::move(data), nullptr};
}

// Corners run top left, top right, bottom right, bottom left, so the left side is the closing
// edge, from the last point back to the first. The square at (10, 10) with side 20 has its left
// side running from (10, 30) up to (10, 10).
ShapeRecord pointer_square(double x, double y, double side, Json extra = Json::object()) {
    return shape_of({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}},
                    std::move(extra));
}

// Stored points as plain numbers, whatever JSON kind they were written as.
std::vector<std::vector<double>> points_of(const ShapeRecord& shape) {
    std::vector<std::vector<double>> result;
    for (const Json& point : shape.data["points"])
        result.push_back({point[0].get<double>(), point[1].get<double>()});
    return result;
}

// Runs the real controllers against a recording canvas and a black image, with the polygon tool
// chosen. Tests set up state through the application, send a pointer event through events() or
// hover(), then read back the document, the history, the shown boxes or the recorded canvas items.
class PointerFeedback : public ::testing::Test {
protected:
    PointerFeedback() {
        // Must stay a FakeCanvasSurface: canvas() below casts to that type without a check at run
        // time.
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 400);
        app.set_working_image(cv::Mat(kPointerHeight, kPointerWidth, CV_8UC3, cv::Scalar::all(0)));
        app.set_current_tool("polygon");
    }
    FakeCanvasSurface& canvas() { return static_cast<FakeCanvasSurface&>(*app.canvas); }
    DrawingEvents& events() { return testing::drawing_events(app); }
    std::string last_history() { return app.history.history().back().description; }
    // Tests compare this with a count taken just before the action, because the setup may leave
    // history entries of its own.
    std::size_t history_size() { return app.history.history().size(); }
    void hover(double x, double y) {
        // The update takes a pointer to the event, so the event needs a name and must live until
        // the call returns.
        const PointerEvent event = at(x, y);
        events().update_cursor_coordinates(&event);
    }
    std::vector<RecordedItem> tagged(const std::string& tag) {
        return canvas().items_with_tag(tag);
    }
    // The ratio is image pixels per unit: with 2.0 and "mm", a distance of 10 pixels reads "5.0
    // mm". The point list stays empty because the tests need the ratio and the unit alone.
    void calibrate(double ratio, const std::string& unit) {
        app.set_measurement_calibration(
            Json{{"points", Json::array()}, {"ratio", ratio}, {"unit", unit}});
    }

    // Declared before the reference below, which binds to a member of it; members are initialized
    // in the order of their declaration.
    TestApp fixture;
    OstrealApp& app = fixture.app;
};

// --- point to segment ----------------------------------------------------------------------

TEST(PointSegmentDistance, ClosestPointAndClampedPosition) {
    struct Case {
        double px, py, x1, y1, x2, y2;
        PointSegmentDistance expected;
    };
    // Expected values are distance, closest x, closest y and t, the position along the segment
    // from 0 at the start to 1 at the end. For (-3, 4) against (0, 0) to (10, 0) the raw t is
    // -0.3; it is clamped to 0, so the closest point is the start, and the distance is the 5 of a
    // 3-4-5 triangle.
    const Case cases[] = {
        {5, 5, 0, 0, 10, 0, {5, 5, 0, 0.5}},
        {-3, 4, 0, 0, 10, 0, {5, 0, 0, 0}},     // before the start
        {13, -4, 0, 0, 10, 0, {5, 10, 0, 1}},   // past the end
        {2, 6, 0, 0, 0, 10, {2, 0, 6, 0.6}},    // vertical segment
        {0, 2, 0, 0, 2, 2, {std::sqrt(2.0), 1, 1, 0.5}},
        {3, 4, 1, 1, 1, 1, {std::sqrt(13.0), 1, 1, 0}},  // zero length: the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.px << ", " << c.py << ")");
        const PointSegmentDistance d =
            DrawingEvents::_point_segment_distance(c.px, c.py, c.x1, c.y1, c.x2, c.y2);
        // Compared with a small tolerance because two of the cases have square roots as their
        // distance, and 0.6 has no exact binary form.
        EXPECT_NEAR(d.distance, c.expected.distance, 1e-12);
        EXPECT_NEAR(d.x, c.expected.x, 1e-12);
        EXPECT_NEAR(d.y, c.expected.y, 1e-12);
        EXPECT_NEAR(d.t, c.expected.t, 1e-12);
    }
}

// --- double click --------------------------------------------------------------------------

TEST_F(PointerFeedback, DoubleClickNearAnEdgeInsertsOneVertexThere) {
    // At zoom 2 the reach of 5 screen pixels is 2.5 image pixels. The first click, (40, 26), is
    // image point (20, 13), 3 pixels from the edge at y 10; the second, (41.5, 24), is (20.75,
    // 12), 2 pixels from it.
    app.zoom = 2.0;
    app.set_polygons({pointer_square(10, 10, 20, {{"name", "Sq"}})});
    app.set_selected_polygon_index(0);
    // A leftover clicked point and the selection above are planted here so that the checks at the
    // end can see the insertion clear both.
    app.set_current_points({{50, 50}});
    const std::size_t entries = history_size();

    // 6 screen pixels below the top edge's middle is beyond the reach of 5.
    EXPECT_EQ(events().handle_double_click(at(40, 26)), EventResult::pass);
    // A refused click must leave this flag down, or the release after it would be swallowed
    // although nothing had happened.
    EXPECT_FALSE(app.gesture.double_click_handled);
    EXPECT_EQ(app.polygons()[0].data["points"].size(), 4u);
    EXPECT_EQ(history_size(), entries);

    // 4 screen pixels (2 image pixels at zoom 2) below it; the point is cut to whole pixels.
    EXPECT_EQ(events().handle_double_click(at(41.5, 24)), EventResult::claim);
    // The closest point on the top edge is (20.75, 10), which is cut, not rounded, to (20, 10). It
    // goes between the two ends of that edge, so the order of the other corners is kept.
    const ShapeRecord& shape = app.polygons()[0];
    EXPECT_EQ(points_of(shape), (std::vector<std::vector<double>>{
                                    {10, 10}, {20, 10}, {30, 10}, {30, 30}, {10, 30}}));
    // points_of() turns every coordinate into a double, so the comparison above would also accept
    // 20.0. This looks at the stored JSON kind itself.
    EXPECT_TRUE(shape.data["points"][1][0].is_number_integer());
    // The square was handed over with null pixels, so the edit has to leave computed ones behind.
    // The assertion stops the test before the next line would dereference a null pointer.
    ASSERT_TRUE(shape.pixels);
    EXPECT_FALSE(shape.pixels->empty());
    EXPECT_EQ(history_size(), entries + 1);
    EXPECT_EQ(last_history(), "Added vertex to Sq");
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_TRUE(app.gesture.double_click_handled) << "the release that follows must do nothing";
    EXPECT_THAT(app.current_points(), IsEmpty());
    EXPECT_FALSE(app.selected_polygon_index().has_value());
    // OpenCV takes the row first and then the column. Pixel (20, 20) is well inside the square,
    // which spans 10 to 30 on both axes, so the mask must be marked there after the edit.
    EXPECT_EQ(app.used_mask.mask().at<uchar>(20, 20), 255);
}

TEST_F(PointerFeedback, WhereADoubleClickInsertsAVertex) {
    // Four points a quarter turn apart on a circle of radius 10 around (20, 20). The straight edge
    // from (30, 20) to (20, 30) has (25, 25) as its exact middle, which is where the circle case
    // clicks.
    const Json circle_points = {{30, 20}, {20, 30}, {10, 20}, {20, 10}};
    // The closing edge of these three points runs from (30, 30) back to (10, 10). A click at (20,
    // 20.5) projects onto it at (20.25, 20.25), is cut to (20, 20), and the new point lands at the
    // end of the list.
    const Json curve_points = {{10, 10}, {30, 10}, {30, 30}};
    struct Case {
        const char* what;
        ShapeRecord shape;
        PointerEvent click;
        // Expected points afterwards; empty: unchanged.
        std::vector<std::vector<double>> points;
    };
    // The top edge of the square is 20 long, so a click at x 11.2 has t 0.06 and is accepted,
    // while x 10.4 has t 0.02 and is too close to the corner. On the closing edge, (11, 20.7)
    // projects to (10, 20.7) and is stored as (10, 20).
    const Case cases[] = {
        // t is about 0.02 on the top edge and 0.98 on the left one.
        {"near a vertex", pointer_square(10, 10, 20), at(10.4, 10.5), {}},
        {"just inside the end margin", pointer_square(10, 10, 20), at(11.2, 11),
         {{10, 10}, {11, 10}, {30, 10}, {30, 30}, {10, 30}}},
        {"closing edge", pointer_square(10, 10, 20), at(11, 20.7),
         {{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 20}}},
        {"circle", shape_of(circle_points, {{"shape_type", "circle"}, {"center", {20, 20}},
                                            {"radius", 10.0}, {"radii", {10.0, 10.0}}}),
         at(25, 25), {{30, 20}, {25, 25}, {20, 30}, {10, 20}, {20, 10}}},
        // Every type has the same edges, the closing one included.
        {"angle, first arm", shape_of(curve_points, {{"shape_type", "angle"}}), at(20, 10),
         {{10, 10}, {20, 10}, {30, 10}, {30, 30}}},
        {"angle, closing edge", shape_of(curve_points, {{"shape_type", "angle"}}), at(20, 20.5),
         {{10, 10}, {30, 10}, {30, 30}, {20, 20}}},
        {"open curve, inner edge", shape_of(curve_points, {{"shape_type", "bspline"}}),
         at(30, 20), {{10, 10}, {30, 10}, {30, 20}, {30, 30}}},
        {"B-spline, closing edge", shape_of(curve_points, {{"shape_type", "bspline"}}),
         at(20, 20.5), {{10, 10}, {30, 10}, {30, 30}, {20, 20}}},
        {"three-point curve, closing edge",
         shape_of(curve_points, {{"shape_type", "three_point_curve"}}), at(20, 20.5),
         {{10, 10}, {30, 10}, {30, 30}, {20, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole list is replaced for each case, so a vertex inserted by one case cannot change
        // the edges of the next.
        app.set_polygons({c.shape});
        // Cleared by hand because an accepted click leaves it set, and the unchanged case would
        // then read the result of an earlier one.
        app.gesture.double_click_handled = false;
        // Read back from the application after the shapes were handed over, so the unchanged case
        // compares the document with itself before and after the click.
        const std::vector<std::vector<double>> before = points_of(app.polygons()[0]);
        events().handle_double_click(c.click);
        const ShapeRecord& shape = app.polygons()[0];
        if (c.points.empty()) {
            EXPECT_EQ(points_of(shape), before);
            EXPECT_FALSE(app.gesture.double_click_handled);
        } else {
            EXPECT_EQ(points_of(shape), c.points);
            EXPECT_TRUE(app.gesture.double_click_handled);
        }
    }
    // The circle became a plain polygon on the way.
    app.set_polygons({shape_of(circle_points, {{"shape_type", "circle"}, {"center", {20, 20}},
                                               {"radius", 10.0}})});
    events().handle_double_click(at(25, 25));
    // With a vertex at (25, 25), about 7.1 from the center, the outline no longer fits a radius of
    // 10. The type therefore turns to polygon and the center and radius keys go, since they would
    // describe a different shape from the points.
    EXPECT_EQ(app.polygons()[0].data["shape_type"], "polygon");
    EXPECT_FALSE(app.polygons()[0].data.contains("center"));
    EXPECT_FALSE(app.polygons()[0].data.contains("radius"));
}

// The occupancy is brought up to date only where the shape was and is now; it must still be
// what a rebuild over the whole image gives, next to the shapes around it too.
TEST_F(PointerFeedback, DoubleClickLeavesTheOccupancyAWholeRebuildWouldGive) {
    const Json circle_points = {{30, 20}, {20, 30}, {10, 20}, {20, 10}};
    // The first square overlaps the right end of the circle, from x 25 to 30, so an update that
    // clears the circle's old area must also put back the pixels the square shares with it. The
    // second square is far away and must come through untouched.
    app.set_polygons({shape_of(circle_points, {{"shape_type", "circle"}, {"center", {20, 20}},
                                               {"radius", 10.0}}),
                      pointer_square(25, 5, 20), pointer_square(60, 40, 10)});
    app.rebuild_used_mask();
    // Cloned because copying a cv::Mat shares its pixels; a plain copy would change along with the
    // mask if that is updated in place, and the comparison below would lose its old state.
    const cv::Mat before = app.used_mask.mask().clone();
    ASSERT_EQ(events().handle_double_click(at(25, 25)), EventResult::claim);
    const cv::Mat rebuilt =
        build_used_mask(app.polygons(), cv::Size(kPointerWidth, kPointerHeight));
    // Shows first that the edit really altered the mask. Without this, an update that did nothing
    // could pass the equality check on the next line.
    EXPECT_GT(cv::countNonZero(before != rebuilt), 0) << "the circle became a polygon";
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != rebuilt), 0);
}

TEST_F(PointerFeedback, DoubleClickPassesOverShapesThatCannotBeEditedToTheOneBelow) {
    // Group "Top" is hidden, but it matters in the second case alone, where the upper square names
    // it. The other cases leave both squares without a group and block the upper one by a lock or
    // by its own visibility.
    const Json groups = {{"Default", {{"visible", true}, {"locked", false}}},
                         {"Top", {{"visible", false}, {"locked", false}}}};
    struct Case {
        const char* what;
        Json top_extra;
        bool top_visible;
    };
    const Case cases[] = {
        {"locked shape", {{"locked", true}}, true},
        {"hidden group", {{"group", "Top"}}, true},
        {"hidden shape", Json::object(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both share the top edge; the second is drawn above the first.
        Json top{{"name", "Top"}};
        top.update(c.top_extra);
        // The squares coincide, so the click at (20, 11) is 1 pixel from the top edge of both.
        // Distance cannot decide between them; what decides is the draw order and whether the
        // shape may be edited.
        app.set_polygons({pointer_square(10, 10, 20, {{"name", "Below"}}), pointer_square(10, 10, 20, top)});
        app.set_group_meta(groups);
        app.set_layer_order({"Default", "Top"});
        // Set in every case, also when the value is true, so that a case does not inherit the
        // visibility of index 1 from the one before it.
        app._ensure_document_commands().set_visibility(1, c.top_visible);
        events().handle_double_click(at(20, 11));
        EXPECT_EQ(app.polygons()[0].data["points"].size(), 5u);
        EXPECT_EQ(app.polygons()[1].data["points"].size(), 4u);
        // The history names the shape that was edited, which confirms that the vertex went to the
        // lower square and not to the one drawn above it.
        EXPECT_EQ(last_history(), "Added vertex to Below");
    }
    // Both editable: the one drawn on top gets the vertex.
    app.set_polygons(
        {pointer_square(10, 10, 20, {{"name", "Below"}}), pointer_square(10, 10, 20, {{"name", "Top"}})});
    // The last case hid index 1, so both squares are made visible again; otherwise the lower one
    // would win for the wrong reason.
    app.set_polygon_visibility({true, true});
    events().handle_double_click(at(20, 11));
    EXPECT_EQ(app.polygons()[0].data["points"].size(), 4u);
    EXPECT_EQ(app.polygons()[1].data["points"].size(), 5u);

    // With nothing editable underneath nothing changes.
    app.set_polygons({pointer_square(10, 10, 20, {{"locked", true}})});
    app.gesture.double_click_handled = false;
    EXPECT_EQ(events().handle_double_click(at(20, 11)), EventResult::pass);
    EXPECT_EQ(app.polygons()[0].data["points"].size(), 4u);
    EXPECT_FALSE(app.gesture.double_click_handled);
}

TEST_F(PointerFeedback, DoubleClickRefusalsAndTheNodeEditor) {
    app.set_polygons({pointer_square(10, 10, 20)});
    // The click at (20, 11) is 1 pixel from the top edge, close enough to insert a vertex in the
    // earlier tests. A refusal here therefore comes from the document state, the tool or the
    // image, not from the position.
    app.set_document_read_only(true);
    EXPECT_EQ(events().handle_double_click(at(20, 11)), EventResult::pass);
    EXPECT_FALSE(app.gesture.double_click_handled);
    app.set_document_read_only(false);

    // The Node Editor inserts its own nodes; the release that follows is swallowed either way.
    app.set_current_tool("node_editor");
    EXPECT_EQ(events().handle_double_click(at(20, 11)), EventResult::claim);
    EXPECT_TRUE(app.gesture.double_click_handled);
    EXPECT_EQ(app.polygons()[0].data["points"].size(), 4u);

    app.gesture.double_click_handled = false;
    app.set_current_tool("polygon");
    // An empty matrix stands for having no image loaded. The tool and the shape are as in an
    // accepted click, which leaves the image as the cause of the refusal.
    app.set_working_image(cv::Mat());
    EXPECT_EQ(events().handle_double_click(at(20, 11)), EventResult::pass);
    EXPECT_FALSE(app.gesture.double_click_handled);
}

// --- right click ---------------------------------------------------------------------------

TEST_F(PointerFeedback, RightClickBoxesPerTool) {
    struct Case {
        const char* tool;
        PointList points;
        // Shape indices in the order they were picked. For the subtract tool that order carries
        // meaning: the first is the Base and the rest are Cutters, so {0, 1} reports the second
        // square, "Polygon 2", as the one that does not overlap.
        std::vector<ShapeIndex> boolean_order;
        // The ordinary single selection. The subtract and split cases with drawn points use it as
        // the shape to cut.
        std::optional<ShapeIndex> primary;
        const char* title;  // nullptr: no box
        const char* text;
    };
    // Kept in a named string that outlives the table, because the cases store the bare pointer
    // from c_str().
    const std::string subtract_text =
        "Select the Base polygon first. Then either select an overlapping Cutter polygon or draw "
        "a cutter shape, and right-click to finish.";
    const char* const split_text = "Select a polygon, then draw a line across it.";
    const Case cases[] = {
        {"polygon", {{5, 5}, {20, 5}}, {}, {}, "Error",
         "Need at least 3 points to form a polygon."},
        {"polygon", {}, {}, {}, nullptr, nullptr},
        {"merge_tool", {}, {0}, {}, "Merge", "Select at least 2 polygons first."},
        // Past the dispatch, the operations refuse the two squares, which are apart.
        {"merge_tool", {}, {0, 1}, {}, "Merge",
         "None of the selected polygons are adjacent. Nothing to merge."},
        {"subtract_tool", {}, {}, {}, "Subtract", subtract_text.c_str()},
        {"subtract_tool", {{1, 1}, {9, 1}}, {}, 0, "Subtract", subtract_text.c_str()},
        {"subtract_tool", {{1, 1}, {9, 1}, {9, 9}}, {}, 0, "Subtract",
         "The cutter does not overlap the selected Base polygon."},
        {"subtract_tool", {}, {0, 1}, {}, "Subtract",
         "Every Cutter polygon must overlap the Base polygon. These Cutters do not overlap: "
         "Polygon 2"},
        {"bspline", {{5, 5}}, {}, {}, "B-Spline", "Add at least two control points first."},
        {"split_tool", {{1, 1}, {9, 9}}, {}, {}, "Split", split_text},
        {"split_tool", {{1, 1}}, {}, 0, "Split", split_text},
        // The line's extension runs along the first square's diagonal: it is split.
        {"split_tool", {{1, 1}, {9, 9}}, {}, 0, nullptr, nullptr},
        {"select", {{5, 5}}, {}, {}, nullptr, nullptr},
    };
    // Set once for the whole table: the squares span x 40 to 50 and 60 to 70, 10 pixels apart, and
    // the drawn points lie between 1 and 9, away from both. The one case that changes the shapes
    // is the successful split, so it has to come after the cases that count on two squares.
    app.set_polygons({pointer_square(40, 40, 10), pointer_square(60, 40, 10)});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tool << " with " << c.points.size() << " points");
        app.set_current_tool(c.tool);
        app.set_current_points(c.points);
        app.set_boolean_selection(c.boolean_order);
        app.set_selected_polygon_index(c.primary);
        // Boxes pile up over the loop, so the count before the click is what tells whether this
        // case added exactly one or none.
        const std::size_t shown = fixture.prompts.calls().size();
        events().handle_right_click_dispatch(at(0, 0));
        if (c.title == nullptr) {
            EXPECT_EQ(fixture.prompts.calls().size(), shown);
            // Without a box there is no title or text to compare, and the last recorded call would
            // belong to an earlier case.
            continue;
        }
        ASSERT_EQ(fixture.prompts.calls().size(), shown + 1);
        EXPECT_EQ(fixture.prompts.calls().back().title, c.title);
        EXPECT_EQ(fixture.prompts.calls().back().text, c.text);
    }
}

TEST_F(PointerFeedback, RightClickFinishesOrDropsTheToolsInput) {
    // Polygon: clicked points are committed.
    app.set_current_points({{10, 10}, {40, 10}, {40, 40}});
    EXPECT_EQ(events().handle_right_click_dispatch(at(0, 0)), EventResult::claim);
    ASSERT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(last_history(), "Added polygon");

    // Polygon with an open contour: closed with a straight line back to its start.
    app.set_contour_segments({{{60, 10}, {90, 10}}, {{90, 10}, {90, 40}}});
    // The start and end are set by hand to match the outer ends of the two runs. The closing line
    // from (90, 40) to (60, 10) then makes a triangle of them.
    app.set_contour_start(cv::Point2d(60, 10));
    app.set_contour_end(cv::Point2d(90, 40));
    events().handle_right_click_dispatch(at(0, 0));
    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_THAT(app.contour_segments(), IsEmpty());

    // B-spline: two control points become a run of the open contour.
    app.set_current_tool("bspline");
    app.set_current_points({{10, 60}, {30, 70}});
    events().handle_right_click_dispatch(at(0, 0));
    // The polygon step emptied the contour, so this single run can come from nothing but the two
    // control points. It is left in place for the next step, which has to drop it.
    EXPECT_EQ(app.contour_segments().size(), 1u);
    EXPECT_THAT(app.current_points(), IsEmpty());

    // Three-point curve: the whole open contour, the clicked points and the selection go.
    app.set_current_tool("three_point_curve");
    app.set_current_points({{30, 70}, {50, 70}});
    app.set_three_point_stage(2);
    app.set_selected_polygon_index(0);
    events().handle_right_click_dispatch(at(0, 0));
    EXPECT_THAT(app.contour_segments(), IsEmpty());
    EXPECT_FALSE(app.contour_start().has_value());
    EXPECT_THAT(app.current_points(), IsEmpty());
    EXPECT_EQ(app.three_point_stage(), 0);
    EXPECT_FALSE(app.selected_polygon_index().has_value());

    // Rectangle: only the pending rectangle goes.
    app.set_current_tool("rectangle");
    // A contour run and a selection unrelated to the rectangle are planted here. The curve tool's
    // right click above cleared both kinds; the rectangle's must leave them alone, as the last two
    // checks show.
    app.set_contour_segments({{{1, 1}, {5, 5}}});
    app.set_selected_polygon_index(1);
    app.set_rectangle_stage(1);
    app.set_rectangle_start(cv::Point2d(10, 10));
    app.set_rectangle_base_end(cv::Point2d(30, 10));
    app.set_rectangle_rotated(true);
    app.set_current_points({{10, 10}, {30, 10}});
    EXPECT_EQ(events().handle_right_click_dispatch(at(0, 0)), EventResult::claim);
    EXPECT_EQ(app.rectangle_stage(), 0);
    EXPECT_FALSE(app.rectangle_start().has_value());
    EXPECT_FALSE(app.rectangle_base_end().has_value());
    EXPECT_FALSE(app.rectangle_rotated());
    EXPECT_THAT(app.current_points(), IsEmpty());
    EXPECT_EQ(app.contour_segments().size(), 1u);
    EXPECT_EQ(app.selected_polygon_index(), std::optional<ShapeIndex>(1));
}

TEST_F(PointerFeedback, RightClickDoesNothingOnAReadOnlyDocument) {
    app.set_document_read_only(true);
    // On a writable document these three points would become a polygon, so an empty shape list
    // shows that the click was turned away and not that input was missing.
    app.set_current_points({{10, 10}, {40, 10}, {40, 40}});
    EXPECT_EQ(events().handle_right_click_dispatch(at(0, 0)), EventResult::pass);
    app.set_current_tool("merge_tool");
    events().handle_right_click_dispatch(at(0, 0));
    EXPECT_THAT(app.polygons(), IsEmpty());
    // Refused without a message: the merge click shows no box here, whereas on a writable document
    // a merge with too few shapes picked explains itself.
    EXPECT_THAT(fixture.prompts.calls(), IsEmpty());
}

// --- hover ---------------------------------------------------------------------------------

TEST_F(PointerFeedback, LiveDistanceInCalibratedUnits) {
    // The pointer (40.9, 21) is divided by zoom 2 to (20.45, 10.5) and cut to pixel (20, 10). That
    // is 10 pixels from the last point (10, 10), and 10 divided by the ratio 2.0 gives "5.0 mm".
    calibrate(2.0, "mm");
    app.zoom = 2.0;
    app.set_current_points({{10, 10}});

    hover(40.9, 21);  // pixel (20, 10): 10 pixels from the last point
    const std::vector<RecordedItem> texts = tagged("live_measure_text");
    // Eight black copies, each shifted by one pixel, form an outline, and the colored text comes
    // last so that it is drawn over them.
    ASSERT_EQ(texts.size(), 9u);
    // The order in which the shifted copies are drawn: the four diagonals, then the four sides.
    // Index 8 has no entry and is checked below with a shift of zero.
    const std::pair<int, int> offsets[] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1},
                                           {0, 1},   {0, -1}, {1, 0},  {-1, 0}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordedItem& text = texts[i];
        EXPECT_EQ(text.text, "5.0 mm");
        EXPECT_EQ(text.anchor, Anchor::w);
        EXPECT_EQ(text.text_style.font.family, "Segoe UI");
        EXPECT_EQ(text.text_style.font.size, 10);
        EXPECT_TRUE(text.text_style.font.bold);
        const auto [dx, dy] = i < 8 ? offsets[i] : std::pair<int, int>{0, 0};
        // Placed 15 pixels right of and 15 above the raw pointer position, not the cut pixel, so
        // the text follows the pointer smoothly at high zoom.
        EXPECT_EQ(text.points[0], (CanvasPoint{40.9 + 15 + dx, 21.0 - 15 + dy}));
        EXPECT_EQ(text.text_style.color, i < 8 ? "black" : "#FFFF00");
    }
    const std::vector<RecordedItem> band = tagged("rubber_band_line");
    ASSERT_EQ(band.size(), 1u);
    // The band starts at the last point scaled by the zoom, (10, 10) to (20, 20), and ends at the
    // unrounded pointer.
    EXPECT_EQ(band[0].points, (std::vector<CanvasPoint>{{20, 20}, {40.9, 21}}));
    EXPECT_EQ(band[0].line.color, "red");
    EXPECT_EQ(band[0].line.width, 2);

    // Divided by 2 this is (10.5, 10.5), which is cut to the last point (10, 10), so the distance
    // to show is zero.
    hover(21, 21);  // the last point itself: no text, the band stays
    EXPECT_THAT(tagged("live_measure_text"), IsEmpty());
    EXPECT_EQ(tagged("rubber_band_line").size(), 1u);

    app.show_live_measure.set(false);
    hover(40.9, 21);
    EXPECT_THAT(tagged("live_measure_text"), IsEmpty());
}

TEST_F(PointerFeedback, HoverOutsideTheImage) {
    QLabel label;
    app._set_status_label(&label);
    app.show_crosshair.set(true);
    app.set_current_points({{10, 10}});
    // Items of the four hover tags are replaced at each update; other items stay.
    for (const char* tag : {"live_measure_text", "cursor_crosshair", "wand_preview",
                            "rubber_band_line", "unrelated"})
        canvas().create_line({{0, 0}, {1, 1}}, LineStyle{}, {tag});

    hover(30, 12);
    EXPECT_EQ(label.text(), "Zoom: 100% | X: 30, Y: 12 | Grid: 1px | Snap: Off");
    EXPECT_EQ(app._last_hover_xy, std::optional<cv::Point2d>(cv::Point2d(30, 12)));
    EXPECT_EQ(tagged("live_measure_text").size(), 9u);
    // The item planted under this tag is gone although the polygon tool draws no wand preview: old
    // hover items are removed whether or not new ones take their place.
    EXPECT_THAT(tagged("wand_preview"), IsEmpty());
    EXPECT_EQ(tagged("unrelated").size(), 1u);

    hover(150, 12);  // right of the image
    EXPECT_EQ(label.text(), "Zoom: 100% | X: -, Y: - | Grid: 1px | Snap: Off");
    EXPECT_FALSE(app._last_hover_xy.has_value());
    EXPECT_THAT(tagged("live_measure_text"), IsEmpty());
    const std::vector<RecordedItem> crosshair = tagged("cursor_crosshair");
    ASSERT_EQ(crosshair.size(), 2u);
    // The crosshair spans the image and not the canvas: the vertical line runs from 0 to 80 at the
    // pointer's x, the horizontal one from 0 to 100 at its y. Both are drawn even with the pointer
    // at x 150.
    EXPECT_EQ(crosshair[0].points, (std::vector<CanvasPoint>{{150, 0}, {150, kPointerHeight}}));
    EXPECT_EQ(crosshair[1].points, (std::vector<CanvasPoint>{{0, 12}, {kPointerWidth, 12}}));
    EXPECT_EQ(crosshair[0].line.color, "#999999");
    EXPECT_EQ(crosshair[0].line.dash, (std::vector<int>{4, 4}));
    const std::vector<RecordedItem> band = tagged("rubber_band_line");
    ASSERT_EQ(band.size(), 1u);
    EXPECT_EQ(band[0].points.back(), (CanvasPoint{150, 12}));

    // The right edge itself is outside; without an image nothing is hovered.
    hover(kPointerWidth, 5);
    // Columns run from 0 to 99, so x 100 is already one past the last of them.
    EXPECT_FALSE(app._last_hover_xy.has_value());
    // Hovers inside once more so that a pixel is remembered; the check after the image is removed
    // then sees it being cleared.
    hover(30, 12);
    app.set_working_image(cv::Mat());
    hover(30, 12);
    EXPECT_FALSE(app._last_hover_xy.has_value());
    EXPECT_EQ(label.text(), "Zoom: 100% | X: -, Y: - | Grid: 1px | Snap: Off");
}

TEST_F(PointerFeedback, HoverPixelFollowsScrollAndZoom) {
    canvas().set_scroll_region({0, 0}, {1000, 1000});
    canvas().x_view_moveto(0.1);  // window x 0 shows canvas x 100
    app.zoom = 4.0;
    // The pointer x 19 plus the scroll of 100 is canvas x 119, and 119 / 4 = 29.75 is cut to 29.
    // For y, 7.9 / 4 = 1.975 is cut to 1.
    hover(19, 7.9);
    EXPECT_EQ(app._last_hover_xy, std::optional<cv::Point2d>(cv::Point2d(29, 1)));
}

TEST_F(PointerFeedback, LiveAngleText) {
    struct Case {
        cv::Point2d vertex, second;
        double x, y;  // pointer, window pixels at zoom 1
        const char* text;
    };
    // The angle is measured at the vertex, between the second point and the pointer. In the third
    // case the two directions are about 174.3° and -174.3°; their plain difference of 348.6° has
    // to be folded back to 11.4°.
    const Case cases[] = {
        {{20, 20}, {30, 20}, 20, 30, "90.0°"},
        {{20, 20}, {30, 20}, 10, 20, "180.0°"},
        {{20, 20}, {10, 21}, 10, 19, "11.4°"},  // across the ±180° seam
        {{5, 5}, {15, 5}, 5, -10, "90.0°"},     // the pointer may leave the image
    };
    app.set_current_tool("angle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        app.set_angle_pts({c.vertex, c.second});
        hover(c.x, c.y);
        const std::vector<RecordedItem> texts = tagged("live_measure_text");
        ASSERT_EQ(texts.size(), 9u);
        EXPECT_EQ(texts.back().text, c.text);
        EXPECT_EQ(texts.back().text_style.color, "yellow");
        EXPECT_EQ(texts.front().text_style.color, "black");
        // Offset by 15 to the right and 15 down from the vertex, so unlike the live distance the
        // text stays put while the pointer moves.
        EXPECT_EQ(texts.back().points[0], (CanvasPoint{c.vertex.x + 15, c.vertex.y + 15}));
        const std::vector<RecordedItem> lines = tagged("rubber_band_line");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].line.dash, (std::vector<int>{4, 2}));
        EXPECT_EQ(lines[0].points.back(), (CanvasPoint{c.x, c.y}));
        EXPECT_THAT(lines[1].line.dash, IsEmpty());
    }
    // With the vertex alone there is only the dashed line.
    app.set_angle_pts({{20, 20}});
    hover(40, 40);
    EXPECT_THAT(tagged("live_measure_text"), IsEmpty());
    EXPECT_EQ(tagged("rubber_band_line").size(), 1u);
}

TEST_F(PointerFeedback, RotatedRectanglePreviewWithItsSize) {
    calibrate(2.0, "mm");
    app.zoom = 2.0;
    app.set_current_tool("rectangle");
    app.set_rectangle_rotated(true);
    app.set_rectangle_start(cv::Point2d(10, 10));
    app.set_rectangle_base_end(cv::Point2d(30, 30));
    // At stage 1 the base line is fixed and the pointer sets the height, so the base end has to be
    // present before the hover.
    app.set_rectangle_stage(1);

    hover(21, 61);  // pixel (10, 30)
    const std::vector<RecordedItem> items = tagged("rubber_band_line");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, CanvasItemKind::polygon);
    // The pointer pixel (10, 30) projects onto the base line at (20, 20), which gives a height
    // offset of (-10, 10). Added to both base ends it makes (20, 40) and (0, 20), or (40, 80) and
    // (0, 40) at zoom 2.
    EXPECT_EQ(items[0].points, (std::vector<CanvasPoint>{{20, 20}, {60, 60}, {40, 80}, {0, 40}}));
    EXPECT_EQ(items[0].area.outline, "#00BFFF");
    EXPECT_EQ(items[0].area.dash, (std::vector<int>{4, 2}));
    EXPECT_EQ(items[0].area.fill, "");
    EXPECT_EQ(items[1].kind, CanvasItemKind::text);
    // The base is 20√2, about 28.3 pixels, and the height 10√2, about 14.1. Divided by the ratio
    // 2.0 they read 14.1 and 7.1 mm; the base rises equally on both axes, hence 45.0°.
    EXPECT_EQ(items[1].text, "14.1 × 7.1 mm  |  45.0°");
    EXPECT_EQ(items[1].anchor, Anchor::nw);
    EXPECT_EQ(items[1].points[0], (CanvasPoint{33, 73}));
    EXPECT_EQ(items[1].text_style.color, "#FFFF00");

    hover(41, 41);  // on the base line: no rectangle
    EXPECT_THAT(tagged("rubber_band_line"), IsEmpty());
    app.show_live_measure.set(false);
    hover(21, 61);
    // Switching the live measure off removes the size text but keeps the outline, so one item is
    // left of the two.
    EXPECT_EQ(tagged("rubber_band_line").size(), 1u);
    app.set_rectangle_stage(0);
    hover(21, 61);
    EXPECT_THAT(tagged("rubber_band_line"), IsEmpty());
}

TEST_F(PointerFeedback, PreviewsOfThreePointCurveAndPerspectiveCorners) {
    app.set_current_tool("three_point_curve");
    app.set_current_points({{10, 10}, {50, 10}});
    // At stage 2 both ends of the curve are set and the pointer supplies the point it must pass
    // through.
    app.set_three_point_stage(2);
    hover(30, 30);
    std::vector<RecordedItem> items = tagged("rubber_band_line");
    ASSERT_EQ(items.size(), 1u);
    // 73 points make 72 steps, so index 36 is the exact middle, where the curve meets the pointer.
    ASSERT_EQ(items[0].points.size(), 73u);
    EXPECT_EQ(items[0].points.front(), (CanvasPoint{10, 10}));
    EXPECT_EQ(items[0].points[36], (CanvasPoint{30, 30}));  // through the pointer
    EXPECT_EQ(items[0].points.back(), (CanvasPoint{50, 10}));
    EXPECT_EQ(items[0].line.cap, CapStyle::round);
    hover(300, 30);
    EXPECT_THAT(tagged("rubber_band_line"), IsEmpty()) << "no curve outside the image";

    struct Case {
        PointList corners;
        CanvasItemKind kind;
        std::size_t points;
        double width;
        std::vector<int> dash;
    };
    // The pointer stands in for the next corner: one placed corner gives a line, two give a
    // triangle, three give the full quadrilateral. The style changes along with them, from dashed
    // to solid for the last.
    const Case cases[] = {
        {{{10, 10}}, CanvasItemKind::line, 2, 2, {4, 2}},
        {{{10, 10}, {50, 10}}, CanvasItemKind::polygon, 3, 1, {2, 2}},
        {{{10, 10}, {50, 10}, {50, 50}}, CanvasItemKind::polygon, 4, 2, {}},
    };
    app.set_current_tool("perspective");
    app.perspective_guide_color.set("#123456");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners.size());
        app.set_perspective_pts(c.corners);
        hover(150, 60);  // guides follow the pointer outside the image too
        items = tagged("rubber_band_line");
        // With three corners the guide grid may follow the outline.
        if (c.corners.size() < 3) {
            ASSERT_EQ(items.size(), 1u);
        }
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].kind, c.kind);
        EXPECT_EQ(items[0].points.size(), c.points);
        EXPECT_EQ(items[0].points.back(), (CanvasPoint{150, 60}));
        // Recorded lines keep their style in one field and polygons in another, so the checks
        // below pick the field that fits the kind.
        const bool line = c.kind == CanvasItemKind::line;
        EXPECT_EQ(line ? items[0].line.color : items[0].area.outline, "#123456");
        EXPECT_EQ(line ? items[0].line.width : items[0].area.width, c.width);
        EXPECT_EQ(line ? items[0].line.dash : items[0].area.dash, c.dash);
        if (!line) {
            EXPECT_EQ(items[0].area.fill, "");
        }
    }
}

TEST_F(PointerFeedback, EraserCursorTellsWhatAReleaseWouldErase) {
    app.set_current_tool("eraser");
    // A corner counts when it is at most 3 away on both axes, a square reach and not a round one.
    // (63, 13) is exactly 3 away on each axis and still counts, though its straight distance is
    // about 4.2.
    app.snap_threshold.set(3);
    // A locked square on top of an unlocked one, and a lone square at the right.
    app.set_polygons({pointer_square(10, 10, 30), pointer_square(5, 5, 40, {{"locked", true}}),
                      pointer_square(60, 10, 20)});
    struct Case {
        double x, y;
        const char* cursor;
    };
    // The dot stands for erasing a vertex, the X for erasing a whole shape and the arrow for
    // nothing to erase. At (6, 6) the unlocked corner (10, 10) is 4 away and the locked square is
    // skipped, so nothing is left.
    const Case cases[] = {
        {63, 13, "dot"},     // within 3 of (60, 10) on both axes
        {64, 10, "X_cursor"},  // 4 away on one axis: inside the shape instead
        {90, 5, "arrow"},
        {6, 6, "arrow"},     // the locked square's corner counts for nothing
        {12, 38, "dot"},     // the unlocked square's corner under the locked one
        {25, 25, "X_cursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        hover(c.x, c.y);
        EXPECT_EQ(canvas().cursor(), c.cursor);
    }
    // Inside the top shape beats a vertex of the shape below it.
    app.set_polygons({pointer_square(50, 50, 10), pointer_square(45, 45, 20)});
    // The lower square's corner (50, 50) is 1 pixel away, but the upper one, spanning 45 to 65,
    // contains the pointer with its nearest corner 6 away. The shape on top is settled before the
    // lower one gets a turn.
    hover(51, 51);
    EXPECT_EQ(canvas().cursor(), "X_cursor");

    hover(150, 25);  // outside the image the cursor stays
    EXPECT_EQ(canvas().cursor(), "X_cursor");
    app.set_current_tool("polygon");
    // No shape is here any more, so with the eraser active this spot would set the arrow. The
    // cursor left from before shows that the polygon tool does not touch it.
    hover(63, 13);
    EXPECT_EQ(canvas().cursor(), "X_cursor") << "only the eraser sets it";
}

}  // namespace
}  // namespace quorrin
