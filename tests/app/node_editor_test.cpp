// The Node Editor on a window-less application: deletes with their minimums, insertion on
// edges, picking and multi-selection, drags with grid snapping, nudges, the overlay of circles,
// and node references that an undo or another primary shape made stale.
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "app/application_controllers.h"
#include "interactions/drawing_events.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::CanvasItemKind;
using testing::FakeCanvasSurface;
using testing::TestApp;

Json ring_of(const std::vector<cv::Point2d>& points) {
    Json out = Json::array();
    for (const cv::Point2d& p : points) out.push_back({p.x, p.y});
    return out;
}

// Lists the corners from (x0, y0) along the top edge, then down and back, so nodes 0 to 3 are top
// left, top right, bottom right and bottom left. The closing edge from node 3 to node 0 is
// implied, not stored.
Json node_box(double x0, double y0, double x1, double y1) {
    return ring_of({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Point k lies at the angle 2πk/count, starting at the right, at (cx + r, cy). With 64 points, the
// indices 0, 16, 32 and 48 therefore fall on the axes, which the circle tests rely on.
Json node_outline(double cx, double cy, double r, int count = 64) {
    Json points = Json::array();
    for (int k = 0; k < count; ++k) {
        const double a = 2.0 * std::numbers::pi * k / count;
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return points;
}

// Entries in extra replace the defaults of the same key. The pixels stay null here; load() fills
// them in.
ShapeRecord node_shape(Json points, Json extra = Json::object()) {
    Json data{{"name", "P01"}, {"points", std::move(points)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return ShapeRecord{std::move(data), nullptr};
}

ShapeRecord node_circle(double cx, double cy, double r, Json extra = Json::object()) {
    // The circle's own keys are written over whatever extra held, so a caller can add holes but
    // cannot change the type, centre or radius this way.
    extra.update(Json{{"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", r}, {"radii", {r, r}}});
    return node_shape(node_outline(cx, cy, r), extra);
}

// Only hole references carry a ring number; outer and control references hold -1 there. Set
// comparisons in the tests depend on that same form.
NodeRef outer(long long index) { return {NodeKind::outer, -1, index}; }
NodeRef hole(long long ring, long long index) { return {NodeKind::hole, ring, index}; }
NodeRef control(long long index) { return {NodeKind::control, -1, index}; }

// Drives the editor through the same press, move and release events as the canvas, but on a fake
// surface. Tests read the result back through the small accessors below.
class NodeEditor : public ::testing::Test {
protected:
    NodeEditor() {
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        // cv::Mat takes rows before columns, so the image is 200 wide and 150 high. Every
        // coordinate used in the tests lies inside it.
        app.set_working_image(cv::Mat(150, 200, CV_8UC3, cv::Scalar::all(0)));
        app.history = HistoryManager(100, [this] { return app._history_document_state(); });
    }
    // Replaces the whole document with the given shapes. Pixels are made before the shapes go in
    // and the mask is rebuilt from them afterwards. The logged entry is the state that an undo of
    // the first edit returns to. A test may call this several times, so history lengths are
    // compared with a count taken after the load, not with fixed numbers.
    void load(std::vector<ShapeRecord> shapes, std::optional<ShapeIndex> primary = 0) {
        for (ShapeRecord& s : shapes) app._refresh_polygon_pixels(s);
        app.set_polygons(std::move(shapes));
        app.rebuild_used_mask();
        app.history.log_action("Loaded image", app.polygons(),
                               std::make_shared<const cv::Mat>(app.cv_image_raw.clone()),
                               app.measurement_calibration());
        app.set_tool("node_editor");
        app._ensure_selection_service().focus(primary);
    }
    DrawingEvents& events() { return testing::drawing_events(app); }
    void press(double x, double y, int state = 0) { events().on_draw_start(PointerEvent{x, y, state}); }
    void move(double x, double y) { events().on_draw_motion(PointerEvent{x, y}); }
    void release(double x, double y) { events().on_draw_end(PointerEvent{x, y}); }
    // Goes straight to the insertion command with a located pointer; no press or release is sent,
    // so no drag can start.
    bool double_click(double x, double y) {
        return app.insert_node_at_event(app.locate_pointer(PointerEvent{x, y}));
    }
    std::size_t entries() { return app.history.history().size(); }
    std::string last_entry() { return app.history.history().back().description; }
    // Returns a reference into the live shape list. A test that wants to compare with an earlier
    // state has to copy the value first.
    const Json& data(std::size_t index = 0) { return app.polygons()[index].data; }
    Ring points(std::size_t index = 0) { return shape_points(data(index)); }
    // Returns a copy, whereas app.node_selection() is the live set that tests assign to.
    std::set<NodeRef> selected() { return app.node_selection(); }

    TestApp fixture;
    OstrealApp& app = fixture.app;
    TransformController& controller = app._ensure_controllers().transform;
};

// Each case gives the nodes to delete and what must be left: the type, the number of outer points
// and the number of points in each hole. A refused deletion must change neither the data, the
// history nor the selection.
TEST_F(NodeEditor, DeletesKeepEachCollectionsMinimumAndConvertOnlyForOuterNodes) {
    const Json six = ring_of({{10, 10}, {50, 10}, {90, 10}, {90, 50}, {50, 50}, {10, 50}});
    struct Case {
        const char* what;
        ShapeRecord record;
        std::set<NodeRef> nodes;
        bool deleted;
        std::string type;
        std::size_t outer_count;
        std::vector<std::size_t> hole_counts;
    };
    std::vector<Case> cases;
    // An outline keeps at least three points, so of the five selected nodes only three go and 6 -
    // 3 = 3 remain. The call still counts as a deletion.
    cases.push_back({"five of six outer nodes", node_shape(six), {outer(0), outer(1), outer(2), outer(3), outer(4)},
                     true, "polygon", 3, {}});
    cases.push_back({"a triangle's node", node_shape(ring_of({{10, 10}, {50, 10}, {50, 50}})), {outer(0)}, false,
                     "polygon", 3, {}});
    // With three corners left the shape can no longer be a rectangle, so its type turns to
    // polygon.
    cases.push_back({"a rectangle's corner", node_shape(node_box(10, 10, 50, 50), {{"shape_type", "rectangle"}}), {outer(0)},
                     true, "polygon", 3, {}});
    // Two of the hole's four nodes are selected, but a hole also keeps three, so just one goes.
    // The outline is untouched, and so the shape remains a circle.
    cases.push_back({"hole nodes of a circle",
                     node_circle(60, 60, 40, {{"holes", Json::array({node_box(50, 50, 70, 70)})}}), {hole(0, 1), hole(0, 2)},
                     true, "circle", 64, {3}});
    // The second hole has only two points before the deletion. Removing an outer node rewrites the
    // shape and leaves that hole out, while the four-point hole stays.
    cases.push_back({"an outer node drops holes already too short",
                     node_shape(six, {{"holes", Json::array({node_box(20, 20, 30, 30), ring_of({{40, 20}, {45, 25}})})}}),
                     {outer(5)}, true, "polygon", 5, {4}});
    for (Case& c : cases) {
        load({std::move(c.record)});
        const std::size_t count = entries();
        // A copy, since the deletion below changes the record that data() refers to.
        const Json before = data();
        app.node_selection() = c.nodes;
        EXPECT_EQ(controller.delete_nodes(), c.deleted) << c.what;
        EXPECT_EQ(shape_type(data()), c.type) << c.what;
        EXPECT_EQ(points().size(), c.outer_count) << c.what;
        std::vector<std::size_t> holes;
        for (const Ring& h : shape_holes(data())) holes.push_back(h.size());
        EXPECT_EQ(holes, c.hole_counts) << c.what;
        if (c.deleted) {
            EXPECT_EQ(entries(), count + 1) << c.what;
            EXPECT_EQ(last_entry(), "Delete nodes");
            EXPECT_TRUE(selected().empty()) << c.what;
        } else {
            EXPECT_EQ(data(), before) << c.what;
            EXPECT_EQ(entries(), count) << c.what;
            EXPECT_EQ(selected(), c.nodes) << c.what;
        }
    }
    // Of five selected nodes of six, the three highest go.
    load({node_shape(six)});
    app.node_selection() = {outer(0), outer(1), outer(2), outer(3), outer(4)};
    ASSERT_TRUE(controller.delete_nodes());
    // Nodes 4, 3 and 2 are removed, which leaves the old nodes 0, 1 and 5.
    EXPECT_EQ(points(), (Ring{{10, 10}, {50, 10}, {10, 50}}));
}

// For curves the control points are what is edited, and the outline points are computed from them.
// The minimum depends on the type: three for a three-point curve, two for a B-spline.
TEST_F(NodeEditor, CurvesKeepTheirControlMinimumAndAreSampledAgain) {
    const Json three = ring_of({{10, 10}, {90, 10}, {50, 40}});
    load({node_shape(ring_of({{10, 10}, {90, 10}}), {{"shape_type", "three_point_curve"}, {"control_points", three}})});
    app.node_selection() = {control(0)};
    // The curve already has just its three control points, so not even one can go.
    EXPECT_FALSE(controller.delete_nodes());

    const Json four = ring_of({{10, 10}, {40, 60}, {80, 60}, {110, 10}});
    // The outline starts as the two end points alone, so the 25 points found later can only come
    // from sampling the curve again.
    load({node_shape(ring_of({{10, 10}, {110, 10}}), {{"shape_type", "bspline"}, {"control_points", four}})});
    ASSERT_TRUE(controller.select_all_nodes());
    EXPECT_EQ(selected().size(), 4u);
    ASSERT_TRUE(controller.delete_nodes());
    // All four are selected and two must stay, so the highest two, 3 and 2, are removed.
    EXPECT_EQ(shape_control_points(data()), (Ring{{10, 10}, {40, 60}}));
    EXPECT_EQ(shape_type(data()), "bspline");
    // Two control points: a straight B-spline of 25 samples from the first to the last.
    const Ring sampled = points();
    ASSERT_EQ(sampled.size(), 25u);
    EXPECT_EQ(sampled.front(), cv::Point2d(10, 10));
    EXPECT_EQ(sampled.back(), cv::Point2d(40, 60));

    // A three-point curve's nudged control point moves its samples and Bezier control.
    load({node_shape(ring_of({{10, 10}, {90, 10}}), {{"shape_type", "three_point_curve"}, {"control_points", three}})});
    app.node_selection() = {control(2)};
    // Control point 2 is the middle point that the curve passes through, listed after the two
    // ends. The nudge takes it from (50, 40) to (50, 50). The midpoint of the ends is (50, 10),
    // which gives the Bezier control checked below.
    ASSERT_TRUE(controller.nudge_nodes(0, 10));
    EXPECT_EQ(points().size(), 73u);
    EXPECT_EQ(read_point(data()["bezier_control"]), cv::Point2d(50, 90));  // 2·(50, 50) − (50, 10)
    EXPECT_EQ(last_entry(), "Nudge nodes");
}

TEST_F(NodeEditor, InsertionTakesTheNearestEdgeAwayFromItsEnds) {
    load({node_shape(node_box(10, 10, 110, 110))});
    const std::size_t count = entries();
    // The return value says that the editor took the double click, not that a node was added: here
    // and at (60, 50) it is true although the shape keeps its points. False is for the refusals at
    // the end of this test.
    EXPECT_TRUE(double_click(13, 11));  // 3 % along the top edge: nothing
    EXPECT_EQ(points().size(), 4u);
    EXPECT_EQ(entries(), count);
    EXPECT_TRUE(double_click(60, 14));  // 4 px from the top edge's middle
    // The pointer was at (60, 14), but the node lands at (60, 10), its projection on the edge. It
    // gets index 1, and the nodes after it move up by one.
    EXPECT_EQ(points(), (Ring{{10, 10}, {60, 10}, {110, 10}, {110, 110}, {10, 110}}));
    EXPECT_EQ(selected(), (std::set<NodeRef>{outer(1)}));
    EXPECT_EQ(last_entry(), "Insert node");
    // This edge runs from the last node (10, 110) to the first (10, 10). Appending keeps the ring
    // in order and node 0 in its place.
    EXPECT_TRUE(double_click(10, 70));  // the closing edge: appended
    EXPECT_EQ(points().back(), cv::Point2d(10, 70));
    EXPECT_TRUE(double_click(60, 50));  // 40 px from every edge
    EXPECT_EQ(points().size(), 6u);

    // On a circle the point goes between two outline points and the circle becomes a polygon.
    load({node_circle(60, 60, 40)});
    const Ring before = points();
    // The middle of the chord between the first two points lies on the drawn edge, slightly inside
    // the true circle.
    const cv::Point2d middle = (before[0] + before[1]) / 2;
    EXPECT_TRUE(double_click(middle.x, middle.y));
    EXPECT_EQ(shape_type(data()), "polygon");
    // Once a point is added by hand, the centre no longer describes the outline, so it must not
    // stay in the data.
    EXPECT_FALSE(data().contains("center"));
    ASSERT_EQ(points().size(), 65u);
    EXPECT_NEAR(points()[1].x, middle.x, 1e-9);
    // Another tool or a read-only document refuse; so does a locked shape.
    app.set_tool("transform");
    EXPECT_FALSE(double_click(middle.x, middle.y));
    // The tool is set back before the document is made read-only, and that is lifted before the
    // shape is locked, so each refusal has one cause only.
    app.set_tool("node_editor");
    app.set_document_read_only(true);
    EXPECT_FALSE(double_click(middle.x, middle.y));
    app.set_document_read_only(false);
    app._ensure_document_commands().update_shape(0, {{"locked", true}});
    EXPECT_FALSE(double_click(middle.x, middle.y));
}

TEST_F(NodeEditor, CirclesShowFourAxisNodesAndSelectAllTakesEveryPoint) {
    load({node_circle(60, 60, 40)});
    app.draw_overlay();
    // Counts the node marks by their kind and outline colour, so other items of the overlay do not
    // disturb the number.
    const auto node_squares = [this] {
        std::size_t squares = 0;
        for (const testing::RecordedItem& item : static_cast<FakeCanvasSurface&>(*app.canvas).items()) {
            if (item.kind == CanvasItemKind::rectangle && item.area.outline == "#00BFFF") ++squares;
        }
        return squares;
    };
    EXPECT_EQ(node_squares(), 4u);
    // The four shown nodes are a quarter of the outline apart: 64 / 4 = 16.
    EXPECT_EQ(app._shown_nodes(data()), (std::vector<NodeRef>{outer(0), outer(16), outer(32), outer(48)}));
    ASSERT_TRUE(controller.select_all_nodes());
    EXPECT_EQ(selected().size(), 64u);
    app.draw_overlay();
    // Still four after a second drawing and not eight, so each drawing has to replace the marks of
    // the one before.
    EXPECT_EQ(node_squares(), 4u);  // picking and drawing still use the four
}

// The steps build on each other: the selection and the positions left by one gesture are where the
// next one starts.
TEST_F(NodeEditor, PressesPickToggleAndDragAllSelectedNodes) {
    load({node_shape(node_box(10, 10, 60, 60)), node_shape(node_box(100, 10, 150, 60))});
    press(12, 11);  // within 8 px of (10, 10)
    release(12, 11);
    EXPECT_EQ(selected(), (std::set<NodeRef>{outer(0)}));
    // One pixel from (60, 10), the second node. With Ctrl it joins the selection instead of
    // replacing it.
    press(61, 10, CONTROL_MASK);
    release(61, 10);
    EXPECT_EQ(selected(), (std::set<NodeRef>{outer(0), outer(1)}));
    // A plain press on a selected node keeps both and drags both.
    press(10, 10);
    move(13, 14);
    move(15, 20);
    release(15, 20);
    // The offset is measured from the press: (15, 20) - (10, 10) = (5, 10). The earlier move to
    // (13, 14) leaves nothing behind, and both selected nodes take the same offset.
    EXPECT_EQ(points(), (Ring{{15, 20}, {65, 20}, {60, 60}, {10, 60}}));
    EXPECT_EQ(last_entry(), "Move nodes");
    // Ctrl on a selected node takes it out.
    press(65, 20, CONTROL_MASK);
    release(65, 20);
    EXPECT_EQ(selected(), (std::set<NodeRef>{outer(0)}));
    // Inside the other shape away from its nodes: it becomes primary, no node, no drag.
    const std::size_t count = entries();
    // The centre of the second box is about 35 pixels from each of its corners, far outside the 8
    // pixel reach of a node.
    press(125, 35);
    move(130, 40);
    release(130, 40);
    EXPECT_EQ(app.selected_polygon_index(), 1);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(entries(), count);
    EXPECT_EQ(points(1).front(), cv::Point2d(100, 10));
    // Empty canvas clears both selections.
    press(190, 140);
    EXPECT_FALSE(app.selected_polygon_index());
}

TEST_F(NodeEditor, DragsSnapTheirOffsetAndNudgesDoNot) {
    load({node_circle(60, 60, 40)});
    app.snap_to_grid.set(true);
    app.grid_density.set(5);
    press(100, 60);  // the right axis node, outline point 0
    move(107, 60);
    release(107, 60);
    // With a grid of 5, the offset of 7 is rounded to 5 and added to the start at 100. A single
    // moved point breaks the circle, hence the change to polygon below.
    EXPECT_EQ(points()[0], cv::Point2d(105, 60));  // 7 -> 5
    EXPECT_EQ(shape_type(data()), "polygon");
    const std::size_t count = entries();
    // Shift+Right: ten pixels, one entry, no snapping.
    ASSERT_TRUE(controller.nudge_nodes(10, 0));
    EXPECT_EQ(points()[0], cv::Point2d(115, 60));
    EXPECT_EQ(entries(), count + 1);
    EXPECT_EQ(last_entry(), "Nudge nodes");
    // Nudging and deleting belong to the node editor, so both are refused under another tool.
    app.set_tool("select");
    EXPECT_FALSE(controller.nudge_nodes(1, 0));
    EXPECT_FALSE(controller.delete_nodes());
}

// References into a shape that an undo changed, or into a shape that is no longer primary, are
// never used; a node drag whose shape list an undo changed ends without a change.
TEST_F(NodeEditor, StaleReferencesAreNeverUsed) {
    load({node_shape(node_box(10, 10, 60, 60)), node_shape(node_box(100, 10, 150, 60))});
    ASSERT_TRUE(double_click(35, 10));  // five nodes, the new one selected
    ASSERT_TRUE(controller.select_all_nodes());
    ASSERT_EQ(selected().size(), 5u);
    ASSERT_TRUE(app.undo_last_polygon());  // four nodes again
    ASSERT_EQ(points().size(), 4u);
    const Json undone = data();
    // The selection may be emptied or cut down to the nodes that still exist; what must not remain
    // is index 4, since the shape has only nodes 0 to 3 again.
    for (const NodeRef& ref : selected()) EXPECT_LT(ref.index, 4) << ref.index;
    // The result is not checked, because either outcome is accepted as long as the nudge keeps
    // four points and the deletion leaves at least three.
    controller.nudge_nodes(1, 1);
    EXPECT_EQ(points().size(), 4u);
    controller.delete_nodes();
    EXPECT_GE(points().size(), 3u);

    load({node_shape(node_box(10, 10, 60, 60)), node_shape(node_box(100, 10, 150, 60))});
    ASSERT_TRUE(controller.select_all_nodes());
    // Both boxes have nodes 0 to 3, so old references would look valid in the second one. Clearing
    // them on the change of primary shape keeps the nudge below from moving the wrong box.
    app._ensure_controllers().inspector.focus(1);
    EXPECT_TRUE(selected().empty());
    EXPECT_FALSE(controller.nudge_nodes(1, 0));
    EXPECT_EQ(points(1).front(), cv::Point2d(100, 10));

    // Undo mid-drag.
    load({node_shape(node_box(10, 10, 60, 60))});
    ASSERT_TRUE(controller.select_all_nodes());
    ASSERT_TRUE(controller.nudge_nodes(1, 0));
    // The nudge gave the undo something to take back, and it also moved the first node to (11,
    // 10), which is why the press is there.
    press(11, 10);
    move(21, 10);
    ASSERT_TRUE(app.undo_last_polygon());
    // Taken after the undo, while the drag is still open. The remaining move and the release must
    // add nothing to it: the node stays at (10, 10) and no history entry appears.
    const Json before = data();
    const std::size_t count = entries();
    move(31, 10);
    release(31, 10);
    EXPECT_EQ(data(), before);
    EXPECT_EQ(points().front(), cv::Point2d(10, 10));
    EXPECT_EQ(entries(), count);
}

}  // namespace
}  // namespace quorrin
