// The Transform tool on a window-less application: what each shape type becomes, presses that
// select before they drag, handles over shapes, locked shapes, one undo entry per drag, a drag
// whose shapes an undo replaced, the numeric apply and its refusals, the overlay, and the
// panel's transforms of a polygon with a hole against python3-shapely.
#include <cmath>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/json/json_io.h"
#include "app/application_controllers.h"
#include "core_support/python_oracle.h"
#include "interactions/drawing_events.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"
#include "views/transform_panels_view.h"

namespace quorrin {
namespace {

using testing::CanvasItemKind;
using testing::FakeCanvasSurface;
using testing::TestApp;

// Plays pointer events and numeric transform calls on a test application and compares outlines,
// selection and history with values worked out by hand or by shapely. The helpers build shapes as
// JSON records, and the fixture's load puts them into the app, clears the selection and logs a
// starting history entry. A test therefore calls load first, then select or press, and counts
// history entries relative to that point. Drags run through DrawingEvents, while apply, flip and
// quarter-turn calls go to the app directly; both work on the same selection.
constexpr int kTransformWidth = 200;
constexpr int kTransformHeight = 150;

// The ring stays open: the first point is not repeated at the end, and expected rings in the tests
// are written the same way.
Json transform_ring(std::initializer_list<std::pair<double, double>> points) {
    Json out = Json::array();
    for (auto [x, y] : points) out.push_back({x, y});
    return out;
}

// Corners run from (x0, y0) along the top, then down the right side. The first point of an
// unturned box is thus its top-left corner, which many checks use as the shape's position: box(10,
// 10, 40, 40) moved by (5, 0) starts at (15, 10).
Json box(double x0, double y0, double x1, double y1) {
    return transform_ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Fields in extra are written last, so they add to name and points or replace them. The record
// carries no pixel list yet; load has it computed.
ShapeRecord transform_record(Json points, const std::string& name, Json extra = Json::object()) {
    Json data{{"name", name}, {"points", std::move(points)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return ShapeRecord{std::move(data), nullptr};
}

// The 64 points lie 5.625° apart, starting at (cx + rx, cy); k = 16 gives 90° and so (cx, cy +
// ry), the lowest point on screen because y grows downwards.
Json outline(double cx, double cy, double rx, double ry) {
    Json points = Json::array();
    for (int k = 0; k < 64; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 64;
        points.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return points;
}

// A circle stores its size twice, as radius and as two equal radii, next to the outline sampled
// from the same numbers.
ShapeRecord transform_circle(double cx, double cy, double r, const std::string& name) {
    return transform_record(outline(cx, cy, r, r), name,
                 {{"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", r}, {"radii", {r, r}}});
}

// Unlike the circle there is no radius field. The outline, centre and radii come from the same
// arguments, so they agree before a transform.
ShapeRecord ellipse(double cx, double cy, double rx, double ry, const std::string& name) {
    return transform_record(outline(cx, cy, rx, ry), name,
                 {{"shape_type", "ellipse"}, {"center", {cx, cy}}, {"radii", {rx, ry}}});
}

// Each test gets its own app with a black image of 200 x 150 and a fake canvas whose drawn items
// can be read back. The history takes its document state from this same app through the callback.
class TransformTools : public ::testing::Test {
protected:
    TransformTools() {
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        // cv::Mat takes rows before columns, so the height comes first here.
        app.set_working_image(cv::Mat(kTransformHeight, kTransformWidth, CV_8UC3, cv::Scalar::all(0)));
        app.history = HistoryManager(100, [this] { return app._history_document_state(); });
    }
    // The order matters: pixel lists are filled while the records are still local, the occupancy
    // is rebuilt from the stored shapes, and the history entry is logged once shapes and selection
    // are settled. That entry is what an undo of the first edit goes back to.
    void load(std::vector<ShapeRecord> shapes) {
        for (ShapeRecord& s : shapes) app._refresh_polygon_pixels(s);
        app.set_polygons(std::move(shapes));
        app.rebuild_used_mask();
        // Indices left from an earlier load would point at unrelated shapes, since some tests load
        // more than once.
        app.set_selected_polygon_index(std::nullopt);
        app.set_selected_polygon_indices({});
        // Copying a cv::Mat shares its pixels, so the entry gets a clone that later changes to the
        // working image do not reach.
        app.history.log_action("Loaded image", app.polygons(),
                               std::make_shared<const cv::Mat>(app.cv_image_raw.clone()),
                               app.measurement_calibration());
        app.set_tool("transform");
    }
    // The last index given becomes the primary one: select({0, 1}) makes 1 primary. An empty list
    // clears both the primary index and the list.
    void select(std::vector<ShapeIndex> indices) {
        app.set_selected_polygon_indices(indices);
        app.set_selected_polygon_index(indices.empty() ? std::nullopt
                                                       : std::optional<ShapeIndex>(indices.back()));
    }
    DrawingEvents& events() { return testing::drawing_events(app); }
    // These three are the steps of one gesture; state carries the modifier keys, such as
    // CONTROL_MASK.
    void press(double x, double y, int state = 0) { events().on_draw_start(PointerEvent{x, y, state}); }
    void move(double x, double y, int state = 0) { events().on_draw_motion(PointerEvent{x, y, state}); }
    void release(double x, double y, int state = 0) { events().on_draw_end(PointerEvent{x, y, state}); }
    // Sends a stop halfway before the end point, so each drag has two motions. A test that then
    // finds one new history entry shows that motions are not recorded one by one.
    void drag(cv::Point2d from, cv::Point2d to, int state = 0) {
        press(from.x, from.y, state);
        move((from.x + to.x) / 2, (from.y + to.y) / 2, state);
        move(to.x, to.y, state);
        release(to.x, to.y, state);
    }
    // The count includes the entry logged by load, hence the comparisons with a count taken
    // beforehand.
    std::size_t entries() { return app.history.history().size(); }
    std::string last_entry() { return app.history.history().back().description; }
    // Refers into the app's live shapes, so a value needed after a later edit must be copied
    // first, as before and after_undo are.
    const Json& data(std::size_t index) { return app.polygons()[index].data; }
    Ring points(std::size_t index) { return shape_points(data(index)); }
    // Every live shape's pixel list and the occupancy agree with the stored outlines.
    void expect_consistent() {
        // cv::Size takes the width first, the reverse of the cv::Mat constructor above.
        const cv::Size size(kTransformWidth, kTransformHeight);
        // The comparison yields a mask that is non-zero wherever the two differ, so a count of 0
        // means they match at every pixel.
        EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != build_used_mask(app.polygons(), size)), 0);
        for (const ShapeRecord& s : app.polygons()) {
            // Stops before a null list is dereferenced. A fatal failure in a helper leaves the
            // helper only; the calling test goes on.
            ASSERT_TRUE(s.pixels);
            EXPECT_TRUE(*s.pixels == polygon_pixels(s.data, size)) << shape_name(s.data);
        }
    }
    // The cast relies on the constructor having installed a FakeCanvasSurface.
    FakeCanvasSurface& canvas() { return static_cast<FakeCanvasSurface&>(*app.canvas); }

    // Must be declared before app: members are initialized in declaration order, and app refers
    // into this object.
    TestApp fixture;
    OstrealApp& app = fixture.app;
};

// Through the selection's apply: the type each shape keeps or takes, and pixel lists and the
// occupancy rebuilt for the result.
TEST_F(TransformTools, WhatEachShapeTypeBecomes) {
    // The defaults mean no change, so {1, 30} only turns and {2, 0} only doubles the width.
    struct Step {
        double scale_x = 1;
        double angle = 0;
    };
    // Steps are applied one after another to the same shape. A nullopt in radii means the result
    // must have no radii at all.
    struct Case {
        const char* what;
        ShapeRecord record;
        std::vector<Step> steps;
        std::string type;
        std::optional<cv::Point2d> radii;  // of a circle or ellipse afterwards
    };
    std::vector<Case> cases;
    cases.push_back(
        {"circle rotated 30", transform_circle(50, 50, 20, "c"), {{1, 30}}, "circle", cv::Point2d(20, 20)});
    // Only x is scaled: radius 20 becomes 40 across and stays 20 down, which a circle cannot
    // express.
    cases.push_back({"circle at 200 % width", transform_circle(50, 50, 20, "c"), {{2, 0}}, "ellipse", cv::Point2d(40, 20)});
    // Stored radii run along the x and y axes, so an ellipse tilted by 30° can only be kept as its
    // outline.
    cases.push_back({"ellipse rotated 30", ellipse(50, 50, 30, 10, "e"), {{1, 30}}, "polygon", std::nullopt});
    // A quarter turn puts the axes back on x and y with the radii swapped: (30, 10) becomes (10,
    // 30).
    cases.push_back({"ellipse rotated 90", ellipse(50, 50, 30, 10, "e"), {{1, 90}}, "ellipse", cv::Point2d(10, 30)});
    cases.push_back({"rectangle rotated 30",
                     transform_record(box(40, 40, 80, 60), "r", {{"shape_type", "rectangle"}}),
                     {{1, 30}}, "rectangle", std::nullopt});
    // The turn alone keeps right angles. Stretching x afterwards breaks them: the sides (0.87,
    // 0.5) and (-0.5, 0.87) become (1.73, 0.5) and (-1, 0.87), which are no longer perpendicular.
    cases.push_back({"rotated rectangle scaled unevenly",
                     transform_record(box(40, 40, 80, 60), "r", {{"shape_type", "rectangle"}}), {{1, 30}, {2, 0}},
                     "polygon", std::nullopt});
    // This case has to stay last, because the hole check after the loop reads the shape it leaves
    // loaded.
    cases.push_back({"polygon with a hole mirrored",
                     transform_record(box(20, 20, 80, 80), "p", {{"holes", Json::array({box(40, 40, 50, 50)})}}),
                     {{-1, 0}}, "polygon", std::nullopt});
    for (Case& c : cases) {
        // Moves the record out of the case, so it can be loaded only once; the other fields are
        // still intact for the checks.
        load({std::move(c.record)});
        select({0});
        for (const Step& step : c.steps) {
            ASSERT_TRUE(app.apply_transform_to_selection(0, 0, step.scale_x, 1, step.angle)) << c.what;
        }
        EXPECT_EQ(shape_type(data(0)), c.type) << c.what;
        const std::optional<cv::Point2d> radii = shape_radii(data(0));
        // Compares presence first and reads values only if both sides have them, so a lost or
        // unexpected pair of radii fails here without reading an empty optional.
        EXPECT_EQ(radii.has_value(), c.radii.has_value()) << c.what;
        if (c.radii && radii) {
            EXPECT_NEAR(radii->x, c.radii->x, 1e-6) << c.what;
            EXPECT_NEAR(radii->y, c.radii->y, 1e-6) << c.what;
        }
        EXPECT_EQ(last_entry(), "Transform shapes") << c.what;
        expect_consistent();
    }
    // The mirrored hole stays inside its outline, mirrored about the outline's centre.
    EXPECT_EQ(shape_holes(data(0)).front(), (Ring{{60, 40}, {50, 40}, {50, 50}, {60, 50}}));
}

// Follows one selection through several gestures, so each block depends on the positions and
// selection the one before it left.
TEST_F(TransformTools, APressSelectsFirstAndTheNextOneMoves) {
    load({transform_record(box(10, 10, 40, 40), "A"), transform_record(box(100, 10, 140, 40), "B")});
    const std::size_t before = entries();
    press(20, 20);  // unselected: selects only
    EXPECT_EQ(app.selected_polygon_index(), 0);
    EXPECT_FALSE(app._transform_drag);
    // Motion after a press that only selected must have no effect, or a click meant to pick a
    // shape would shift it.
    move(30, 25);
    release(30, 25);
    EXPECT_EQ(points(0).front(), cv::Point2d(10, 10));
    EXPECT_EQ(entries(), before);

    press(20, 20);  // press and release without motion: nothing recorded
    release(20, 20);
    EXPECT_EQ(entries(), before);

    // The offset is (10.5, 5), taking the first corner from (10, 10) to (20.5, 15). B is not
    // selected and stays.
    drag({20, 20}, {30.5, 25});  // two motions, one entry; not truncated to whole pixels
    EXPECT_EQ(points(0).front(), cv::Point2d(20.5, 15));
    EXPECT_EQ(points(1).front(), cv::Point2d(100, 10));
    EXPECT_EQ(entries(), before + 1);
    EXPECT_EQ(last_entry(), "Interactive transform");
    EXPECT_TRUE(app.unsaved_changes());
    expect_consistent();

    // Ctrl adds B without dragging; then a drag on B moves both.
    press(110, 20, CONTROL_MASK);
    EXPECT_EQ(app.selected_polygon_indices(), (std::vector<ShapeIndex>{0, 1}));
    EXPECT_FALSE(app._transform_drag);
    // This press has no Ctrl, yet both shapes stay selected because B already belongs to the
    // selection. The offset (0, 10) moves A from y 15 to 25 and B from 10 to 20.
    drag({110, 20}, {110, 30});
    EXPECT_EQ(points(0).front(), cv::Point2d(20.5, 25));
    EXPECT_EQ(points(1).front(), cv::Point2d(100, 20));
    // A press on empty canvas clears the selection.
    press(190, 140);
    EXPECT_FALSE(app.selected_polygon_index());
    EXPECT_TRUE(app.selected_polygon_indices().empty());
}

// Pressing (40, 25) hits both A's handle and B's area. Were shapes tested before handles, the
// press would select B and A could not be resized there.
TEST_F(TransformTools, HandlesBeatTheShapesUnderThemAndScaleFromTheOppositeSide) {
    // B lies under A's "e" handle at (40, 25).
    load({transform_record(box(10, 10, 40, 40), "A"), transform_record(box(38, 20, 60, 30), "B")});
    select({0});
    // The left side at x 10 stays fixed, so the width goes from 30 to 60 and the points at x 40
    // move to 70.
    drag({40, 25}, {70, 25});  // "e" to x 70: twice the width from the left side
    EXPECT_EQ(app.selected_polygon_indices(), (std::vector<ShapeIndex>{0}));
    EXPECT_EQ(points(0), (Ring{{10, 10}, {70, 10}, {70, 40}, {10, 40}}));
    EXPECT_EQ(points(1).front(), cv::Point2d(38, 20));
    EXPECT_EQ(last_entry(), "Interactive transform");

    // Measured from x 10, the corner goes from +60 to -60, a factor of -1; y does not change. The
    // result reaches x -50, outside the image, and is not clamped.
    drag({70, 40}, {-50, 40});  // "se" past the left edge: mirrored across x 10
    EXPECT_EQ(points(0), (Ring{{10, 10}, {-50, 10}, {-50, 40}, {10, 40}}));

    // The rotate handle 28 px above the top centre; Ctrl snaps 80° to 75°.
    load({transform_record(box(40, 40, 80, 60), "R")});
    select({0});
    const cv::Point2d center(60, 50);
    // The handle is at y 12 and the centre at y 50, which gives a radius of 38.
    const double radius = 50 - (40 - 28);  // from the centre to the handle
    // The handle starts at -90°, straight up with y growing downwards; adding 80° ends the drag at
    // -10°.
    const double a = (-90 + 80) * std::numbers::pi / 180;
    drag({60, 12}, {center.x + radius * std::cos(a), center.y + radius * std::sin(a)}, CONTROL_MASK);
    const Ring turned = points(0);
    const double r = 75 * std::numbers::pi / 180;
    // The first corner is (-20, -10) from the centre. Turned by 75° it lands near (64.48, 28.09);
    // the raw 80° of the pointer would miss the tolerance.
    EXPECT_NEAR(turned[0].x, 60 + (-20) * std::cos(r) - (-10) * std::sin(r), 1e-6);
    EXPECT_NEAR(turned[0].y, 50 + (-20) * std::sin(r) + (-10) * std::cos(r), 1e-6);
}

// A shape can be locked by its own flag, as L, or by its group, as G. Both stay in the selection
// but are left out of what is transformed.
TEST_F(TransformTools, LockedShapesNeitherMoveNorCountForTheBounds) {
    load({transform_record(box(10, 10, 20, 20), "A"),
          transform_record(box(100, 100, 150, 140), "L", {{"locked", true}}),
          transform_record(box(30, 10, 40, 20), "G", {{"group", "Frozen"}}),
          transform_record(box(50, 50, 60, 60), "H")});
    // Works on a copy of the group data, which takes effect once it is set back.
    Json groups = app.group_meta();
    groups["Frozen"] = {{"visible", true}, {"locked", true}};
    app.set_group_meta(groups);
    app.set_polygon_visibility({true, true, true, false});  // hidden shapes are transformed
    select({0, 1, 2, 3});
    EXPECT_EQ(app._transform_selected_indices(), (std::vector<ShapeIndex>{0, 3}));
    // The box spans A at 10 to 20 and H at 50 to 60. Had L counted, it would reach (150, 140), and
    // scaling or turning would use a different centre.
    EXPECT_EQ(app._selection_bounds(app._transform_selected_indices()), (SelectionBounds{10, 10, 60, 60}));
    ASSERT_TRUE(app.apply_transform_to_selection(5, 0));
    EXPECT_EQ(points(0).front(), cv::Point2d(15, 10));
    EXPECT_EQ(points(1).front(), cv::Point2d(100, 100));
    EXPECT_EQ(points(2).front(), cv::Point2d(30, 10));
    EXPECT_EQ(points(3).front(), cv::Point2d(55, 50));
    // With nothing but locked shapes selected there is nothing to transform, and the call reports
    // false.
    select({1, 2});
    EXPECT_FALSE(app.apply_transform_to_selection(5, 0));
}

// The offset is rounded to the grid, not the shape's position, and a tie goes to the even
// multiple: 15 / 10 = 1.5 gives 2 and 25 / 10 = 2.5 also gives 2. Rounding halves up would make
// the last move 30.
TEST_F(TransformTools, MovesSnapTheirOffsetToTheGrid) {
    load({transform_record(box(10, 10, 60, 60), "A")});
    select({0});
    app.snap_to_grid.set(true);
    app.grid_density.set(10);
    drag({35, 35}, {49, 35});
    EXPECT_EQ(points(0).front(), cv::Point2d(20, 10));  // 14 -> 10
    drag({45, 35}, {60, 35});
    EXPECT_EQ(points(0).front(), cv::Point2d(40, 10));  // 15 -> 20
    drag({65, 35}, {90, 35});
    EXPECT_EQ(points(0).front(), cv::Point2d(60, 10));  // 25 -> 20
}

// Only the Node Editor has a double click of its own: with the Transform tool a double click
// on an edge inserts a vertex as with the other tools, and neither the first press's drag nor
// the second release moves anything.
TEST_F(TransformTools, ADoubleClickOnAnEdgeInsertsAVertexAndMovesNothing) {
    load({transform_record(box(10, 10, 50, 50), "A"), transform_record(box(100, 10, 140, 50), "B")});
    select({0});
    const std::size_t before = entries();
    press(30, 11);  // on the selected shape near its top edge: a move starts
    ASSERT_TRUE(app._transform_drag);
    // Released without motion, the drag ends and leaves no entry, so the one counted below is the
    // inserted vertex.
    release(30, 11);
    events().handle_double_click(PointerEvent{30, 11});
    // The release that follows a double click. It must not act as the end of a move.
    release(30, 11);
    // The click at (30, 11) is put onto the edge at (30, 10), between the two corners of that
    // edge.
    EXPECT_EQ(points(0), (Ring{{10, 10}, {30, 10}, {50, 10}, {50, 50}, {10, 50}}));
    EXPECT_EQ(points(1).front(), cv::Point2d(100, 10));
    EXPECT_EQ(entries(), before + 1);
    EXPECT_EQ(last_entry(), "Added vertex to A");
    EXPECT_FALSE(app._transform_drag);
    EXPECT_FALSE(app.gesture.double_click_handled);
    expect_consistent();

    // In the Node Editor the same double click inserts a node instead.
    app.set_tool("node_editor");
    select({1});
    events().handle_double_click(PointerEvent{120, 11});
    release(120, 11);
    EXPECT_EQ(points(1).size(), 5u);
    EXPECT_EQ(last_entry(), "Insert node");
    // A keeps the five points from the first double click, so the node went into B only.
    EXPECT_EQ(points(0).size(), 5u);
}

// An undo mid-drag replaces the shapes the drag recorded by index: the drag then ends without
// touching any shape and records nothing.
TEST_F(TransformTools, ADragWhoseShapesAnUndoReplacedEndsWithoutAChange) {
    load({transform_record(box(10, 10, 60, 60), "A"), transform_record(box(100, 10, 150, 60), "B")});
    select({0});
    // Gives the undo below something to take back: A moves from x 10 to 11 in an entry of its own.
    ASSERT_TRUE(app.apply_transform_to_selection(1, 0, 1, 1, 0, std::nullopt, "Numeric transform"));
    press(35, 35);
    move(45, 35);
    // Shows the drag has already changed the shape, from 11 to 21, before the undo comes in.
    ASSERT_EQ(points(0).front(), cv::Point2d(21, 10));
    ASSERT_TRUE(app.undo_last_polygon());
    // Copies, because data returns a reference to shapes that the rest of the drag might alter.
    const std::vector<Json> after_undo{data(0), data(1)};
    const std::size_t count = entries();
    // Applied to the outline the drag recorded at x 11, this offset of 20 would put the corner at
    // 31 and silently bring back the undone step.
    move(55, 35);
    release(55, 35);
    EXPECT_EQ(data(0), after_undo[0]);
    EXPECT_EQ(data(1), after_undo[1]);
    EXPECT_EQ(points(0).front(), cv::Point2d(10, 10));
    EXPECT_EQ(entries(), count);
    EXPECT_FALSE(app._transform_drag);
}

// Each refusal must leave shape and history untouched, which is checked once after all of them.
TEST_F(TransformTools, ApplyRefusesBadNumbersEmptySelectionsAndReadOnlyDocuments) {
    load({transform_record(box(10, 10, 20, 20), "A"), transform_record(Json::array(), "Empty")});
    const Json before = data(0);
    const std::size_t count = entries();
    select({0});
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // A zero scale would flatten the shape for good, and 1e-10 is refused as well. The calls after
    // these two cover a non-finite offset, angle and centre.
    EXPECT_FALSE(app.apply_transform_to_selection(0, 0, 0, 1));
    EXPECT_FALSE(app.apply_transform_to_selection(0, 0, 1, 1e-10));
    EXPECT_FALSE(app.apply_transform_to_selection(nan));
    EXPECT_FALSE(app.apply_transform_to_selection(0, 0, 1, 1, inf));
    EXPECT_FALSE(app.apply_transform_to_selection(0, 0, 1, 1, 0, cv::Point2d(nan, 0)));
    select({1});
    EXPECT_FALSE(app.apply_transform_to_selection(1));  // no points
    select({});
    EXPECT_FALSE(app.apply_transform_to_selection(1));
    select({0});
    app.set_document_read_only(true);
    EXPECT_FALSE(app.apply_transform_to_selection(1));
    EXPECT_FALSE(app.flip_selected_horizontal());
    // The point lies inside the selected shape, where a press would otherwise begin a drag, so the
    // refusal comes from the read-only state.
    EXPECT_FALSE(app._transform_on_start(app.locate_pointer(PointerEvent{15, 15})));
    EXPECT_EQ(data(0), before);
    EXPECT_EQ(entries(), count);
    app.set_document_read_only(false);

    // Flips and quarter turns about the bounds' centre, each its own entry.
    ASSERT_TRUE(app.flip_selected_vertical());
    EXPECT_EQ(last_entry(), "Flip shapes vertically");
    ASSERT_TRUE(app.rotate_selected_90(false));
    EXPECT_EQ(last_entry(), "Rotate shapes 90 degrees");
    // The flip sends y to 30 - y, so the first corner (10, 10) goes to (10, 20). The turn with
    // false is -90° about (15, 15) and takes it on to (20, 20).
    EXPECT_EQ(points(0), (Ring{{20, 20}, {20, 10}, {10, 10}, {10, 20}}));
}

TEST_F(TransformTools, OverlayDrawsTheBoxTheRotateLineAndNineHandles) {
    load({transform_record(box(10, 10, 40, 30), "A")});
    // Zoom doubles the box from 10..40 by 10..30 to 20..80 by 20..60 on the canvas, but not the
    // rotate handle's distance of 28 px, which stays in screen pixels.
    app.zoom = 2.0;
    select({0});
    app.draw_overlay();
    std::vector<testing::RecordedItem> box_items, squares, ovals, lines;
    for (const testing::RecordedItem& item : canvas().items()) {
        // Box and square handles share one colour; only the box is dashed, which tells them apart.
        if (item.kind == CanvasItemKind::rectangle && item.area.outline == "#00BFFF") {
            (item.area.dash.empty() ? squares : box_items).push_back(item);
        }
        if (item.kind == CanvasItemKind::oval && item.area.fill == "#FFD54F") ovals.push_back(item);
        if (item.kind == CanvasItemKind::line && item.line.color == "#00BFFF") lines.push_back(item);
    }
    ASSERT_EQ(box_items.size(), 1u);
    EXPECT_EQ(box_items[0].points, (std::vector<CanvasPoint>{{20, 20}, {80, 60}}));
    EXPECT_EQ(box_items[0].area.dash, (std::vector<int>{4, 2}));
    EXPECT_EQ(squares.size(), 8u);
    ASSERT_EQ(ovals.size(), 1u);
    // The circle's centre is (50, 20 - 28) = (50, -8), above the visible canvas. The connecting
    // line ends at that point.
    EXPECT_EQ(ovals[0].points, (std::vector<CanvasPoint>{{44, -14}, {56, -2}}));  // 28 px up, r 6
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].points, (std::vector<CanvasPoint>{{50, 20}, {50, -8}}));
    select({});
    // Drawing again with an empty selection must also take away the box drawn before.
    app.draw_overlay();
    for (const testing::RecordedItem& item : canvas().items()) EXPECT_NE(item.area.outline, "#00BFFF");
}

// The panel's Apply, flips and quarter turns of a polygon with a hole against shapely's affine
// transforms about the bounds' centre.
TEST_F(TransformTools, PanelTransformsMatchShapely) {
    // An uneven outline, so that a wrong centre or direction shows. Its bounds are 15..110 by
    // 25..110, which puts the centre at (62.5, 67.5).
    const Json outer = transform_ring({{20, 30}, {90, 25}, {110, 80}, {60, 110}, {15, 90}});
    const Json hole = transform_ring({{40, 50}, {70, 50}, {65, 75}, {45, 80}});
    struct Case {
        const char* name;
        std::array<const char*, 5> fields;  // empty: press the button instead
        const char* button;
        const char* python;  // shapely calls on p about c, the bounds' centre
    };
    // Order matters in the first case: the width is doubled before the turn, since doing it after
    // would stretch the other side of the shape. A left turn is -90 because y grows downwards.
    const Case cases[] = {
        {"width200_rot90", {"0", "0", "200", "100", "90"}, nullptr,
         "affinity.rotate(affinity.scale(p, 2, 1, origin=c), 90, origin=c)"},
        {"flip_h", {}, "Flip Horizontal", "affinity.scale(p, -1, 1, origin=c)"},
        {"flip_v", {}, "Flip Vertical", "affinity.scale(p, 1, -1, origin=c)"},
        {"rot_left", {}, "Rotate Left 90°", "affinity.rotate(p, -90, origin=c)"},
        {"move_x", {"10", "0", "100.0", "100.0", "0.0"}, nullptr, "affinity.translate(p, 10, 0)"},
    };
    std::ostringstream script;
    // err returns the largest coordinate difference between points paired by position, so the
    // vertex order has to match too. It also reports whether the result is valid and has the same
    // number of holes.
    script << "import json\nfrom shapely import affinity\nfrom shapely.geometry import Polygon\n"
           << "p = Polygon(" << outer.dump() << ", [" << hole.dump() << "])\n"
           << "b = p.bounds\nc = ((b[0] + b[2]) / 2, (b[1] + b[3]) / 2)\n"
           << "def err(g, got):\n"
           << "    q = Polygon(got['outer'], got['holes'])\n"
           << "    e = max(abs(a - b) for r1, r2 in [(g.exterior.coords, q.exterior.coords)] + "
              "list(zip([h.coords for h in g.interiors], [h.coords for h in q.interiors])) "
              "for p1, p2 in zip(r1, r2) for a, b in zip(p1, p2))\n"
           << "    return e, q.is_valid, len(g.interiors) == len(q.interiors)\n";
    for (const Case& c : cases) {
        // Loads the original outline for each case, since the script's p is the untransformed
        // polygon throughout.
        load({transform_record(outer, "P", {{"holes", Json::array({hole})}})});
        select({0});
        auto* panel = dynamic_cast<TransformPanel*>(app._ensure_controllers().transform.activate_transform());
        ASSERT_NE(panel, nullptr);
        if (c.button) {
            panel->button(QString::fromUtf8(c.button))->click();
        } else {
            // The fields are, in order, x offset, y offset, width and height in percent, and
            // angle.
            for (std::size_t i = 0; i < 5; ++i) panel->field(i)->set_text_value(c.fields[i]);
            panel->apply();
        }
        ASSERT_TRUE(fixture.prompts.calls().empty()) << c.name;
        const Json got{{"outer", data(0)["points"]}, {"holes", data(0)["holes"]}};
        // The result travels as JSON inside a Python string literal and is parsed there again.
        script << "e, valid, holes = err(" << c.python << ", json.loads(" << oracle::python_literal(got.dump())
               << "))\nprint('" << c.name << "', e < 1e-6, valid, holes)\n";
        delete panel;
    }
    std::ostringstream expected;
    for (const Case& c : cases) expected << c.name << " True True True\n";
    // One Python run covers all cases; it prints in the order they were added, which the expected
    // text follows.
    EXPECT_EQ(oracle::run_python(script.str()), expected.str());
}

}  // namespace
}  // namespace quorrin
