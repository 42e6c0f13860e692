/*
 * Turns scenes of draw commands into recorded canvas items and checks the kind, place, look and
 * tags of the items. The scene tests fill a RenderScene, pass it with a FakeCanvasSurface through
 * render_into and read the items back by index. Items follow the order in which the commands were
 * added, and one command can give no item, one item or nine, so a change in how many items a
 * command makes shifts each index after it. The other tests call draw_stroked_text and
 * anchor_from_name directly, and the last one starts from shape records instead of hand-written
 * commands.
 */
#include "drawing_tools/canvas_renderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "qt_support/fake_canvas_surface.h"

namespace quorrin {
namespace {

using testing::CanvasItemKind;
using testing::FakeCanvasSurface;
using testing::RecordedItem;
using ::testing::ElementsAre;

// The address check pins that the renderer draws on the caller's surface itself, not on a copy.
// The list returned is a copy of all items on the surface, including those that were there before
// the call.
std::vector<RecordedItem> render_into(FakeCanvasSurface& canvas, const RenderScene& scene) {
    TkCanvasRenderer renderer(canvas);
    EXPECT_EQ(&renderer.canvas, &canvas);
    renderer.render(scene);
    return canvas.items();
}

TEST(TkCanvasRenderer, PathsBecomePolygonsOrLines) {
    RenderScene scene;
    scene.add(PathCommand{.points = {{0, 0}, {10, 0}, {10, 10}}, .stroke = "blue", .width = 3,
                          .dash = {2, 2}, .closed = true, .fill = "#00FF00", .rounded = true});
    // Without `closed`, three points give a line. The width is left out too, so the check for 2
    // further down reads the default.
    scene.add(PathCommand{.points = {{0, 0}, {5, 5}, {9, 1}}, .stroke = "red", .rounded = true});
    scene.add(PathCommand{.points = {{1, 1}, {2, 2}}, .stroke = "#123456", .dash = {3, 1}});
    scene.add(PathCommand{.points = {{1, 1}}, .stroke = "red"});  // too short for a line
    scene.add(PathCommand{.points = {}, .stroke = "red", .rounded = true});

    FakeCanvasSurface canvas;
    canvas.create_rectangle({0, 0}, {1, 1}, {}, {"earlier"});
    const std::vector<RecordedItem> items = render_into(canvas, scene);
    // One earlier item, one polygon and two lines. The one-point path and the empty path add
    // nothing, and `rounded` does not change that.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0].has_tag("earlier"));  // drawn on top of what was there

    const RecordedItem& polygon = items[1];
    EXPECT_EQ(polygon.kind, CanvasItemKind::polygon);
    EXPECT_THAT(polygon.points,
                ElementsAre(CanvasPoint{0, 0}, CanvasPoint{10, 0}, CanvasPoint{10, 10}));
    EXPECT_EQ(polygon.area.outline, "blue");
    EXPECT_EQ(polygon.area.width, 3);
    EXPECT_EQ(polygon.area.dash, (std::vector<int>{2, 2}));
    EXPECT_EQ(polygon.area.fill, "#00FF00");
    EXPECT_EQ(polygon.area.stipple, Stipple::none);
    EXPECT_TRUE(polygon.tags.empty());

    const RecordedItem& rounded = items[2];
    EXPECT_EQ(rounded.kind, CanvasItemKind::line);
    // The whole path is one line item with three points, not one item for each segment.
    EXPECT_EQ(rounded.points.size(), 3u);
    EXPECT_EQ(rounded.line.color, "red");
    EXPECT_EQ(rounded.line.width, 2);
    EXPECT_TRUE(rounded.line.dash.empty());
    EXPECT_EQ(rounded.line.cap, CapStyle::round);
    EXPECT_EQ(rounded.line.join, JoinStyle::round);

    // Without `rounded` the canvas's own line ends: butt caps, round joins.
    const RecordedItem& plain = items[3];
    EXPECT_EQ(plain.line.color, "#123456");
    EXPECT_EQ(plain.line.dash, (std::vector<int>{3, 1}));
    EXPECT_EQ(plain.line.cap, CapStyle::butt);
    EXPECT_EQ(plain.line.join, JoinStyle::round);
}

TEST(TkCanvasRenderer, EllipsesAndHandlesBecomeOvalsAndRectangles) {
    RenderScene scene;
    // The bounds are two corners, not a corner and a size: the oval's second point is expected at
    // (30, 40), where a size would put it at (31.5, 42). The fraction 1.5 must come through
    // unrounded.
    scene.add(EllipseCommand{.bounds = {1.5, 2, 30, 40}, .stroke = "green", .width = 5,
                             .dash = {3, 1}, .fill = ""});
    scene.add(HandleCommand{.center = {10, 20}});
    scene.add(HandleCommand{.center = {10, 20}, .radius = 4.5, .shape = "square", .fill = "black",
                            .stroke = "yellow", .width = 2, .tag = ""});
    scene.add(HandleCommand{.center = {0, 0}, .shape = "diamond", .tag = "node"});

    FakeCanvasSurface canvas;
    const std::vector<RecordedItem> items = render_into(canvas, scene);
    ASSERT_EQ(items.size(), 4u);

    EXPECT_EQ(items[0].kind, CanvasItemKind::oval);
    EXPECT_THAT(items[0].points, ElementsAre(CanvasPoint{1.5, 2}, CanvasPoint{30, 40}));
    EXPECT_EQ(items[0].area.outline, "green");
    EXPECT_EQ(items[0].area.width, 5);
    EXPECT_EQ(items[0].area.dash, (std::vector<int>{3, 1}));
    EXPECT_EQ(items[0].area.fill, "");

    EXPECT_EQ(items[1].kind, CanvasItemKind::oval);
    // The default radius is 3 on each side of the centre (10, 20): 10 - 3 = 7 and 20 - 3 = 17,
    // then 13 and 23.
    EXPECT_THAT(items[1].points, ElementsAre(CanvasPoint{7, 17}, CanvasPoint{13, 23}));
    EXPECT_EQ(items[1].area.fill, "white");
    EXPECT_EQ(items[1].area.outline, "#333333");
    EXPECT_EQ(items[1].area.width, 1);
    EXPECT_THAT(items[1].tags, ElementsAre("vertex"));

    EXPECT_EQ(items[2].kind, CanvasItemKind::rectangle);
    // For a square handle the radius is half the side: 10 - 4.5 = 5.5 to 10 + 4.5 = 14.5 across,
    // and 15.5 to 24.5 down.
    EXPECT_THAT(items[2].points, ElementsAre(CanvasPoint{5.5, 15.5}, CanvasPoint{14.5, 24.5}));
    EXPECT_EQ(items[2].area.fill, "black");
    EXPECT_EQ(items[2].area.outline, "yellow");
    EXPECT_EQ(items[2].area.width, 2);
    EXPECT_TRUE(items[2].tags.empty());

    EXPECT_EQ(items[3].kind, CanvasItemKind::oval);  // any shape but "square" is round
    EXPECT_THAT(items[3].tags, ElementsAre("node"));
}

TEST(TkCanvasRenderer, LabelIsEightOutlineCopiesThenTheText) {
    RenderScene scene;
    scene.add(TextCommand{.position = {50, 60},
                          .text = "P1",
                          .color = "yellow",
                          .stroke = "#010203",
                          .font = {"Segoe UI", 12, "normal"},
                          .anchor = "nw"});
    scene.add(TextCommand{.position = {0, 0}, .text = "Default"});

    FakeCanvasSurface canvas;
    const std::vector<RecordedItem> items = render_into(canvas, scene);
    // Two labels of nine items each: the first holds indices 0 to 8, the second 9 to 17.
    ASSERT_EQ(items.size(), 18u);
    // The outline copies sit one pixel away from (50, 60): the four diagonals first, then below,
    // above, right and left. The copy at the position itself comes last, so that it lies on top of
    // the outline.
    const std::vector<CanvasPoint> expected = {{49, 59}, {49, 61}, {51, 59}, {51, 61}, {50, 61},
                                               {50, 59}, {51, 60}, {49, 60}, {50, 60}};
    for (std::size_t i = 0; i < 9; ++i) {
        const RecordedItem& item = items[i];
        EXPECT_EQ(item.kind, CanvasItemKind::text);
        EXPECT_EQ(item.text, "P1");
        EXPECT_THAT(item.points, ElementsAre(expected[i])) << i;
        EXPECT_EQ(item.text_style.color, i < 8 ? "#010203" : "yellow") << i;
        EXPECT_EQ(item.text_style.font.family, "Segoe UI");
        EXPECT_EQ(item.text_style.font.size, 12);
        EXPECT_FALSE(item.text_style.font.bold);
        EXPECT_EQ(item.anchor, Anchor::nw);
        EXPECT_TRUE(item.tags.empty());
    }
    // The defaults: white on black, bold, anchored at the middle of the left edge.
    EXPECT_EQ(items[16].text_style.color, "black");
    EXPECT_EQ(items[17].text_style.color, "white");
    EXPECT_TRUE(items[17].text_style.font.bold);
    EXPECT_EQ(items[17].text_style.font.size, 10);
    EXPECT_EQ(items[17].anchor, Anchor::w);
}

TEST(TkCanvasRenderer, StrokedTextCarriesItsTagsOnEveryCopy) {
    FakeCanvasSurface canvas;
    draw_stroked_text(canvas, {5, 5}, "12.50 mm", CanvasFont{}, "yellow", "black", Anchor::w,
                      {"live_measure_text"});
    // Eight outline copies and the text. Deleting by the tag is what takes the label off the
    // canvas, so a copy without it would stay behind.
    ASSERT_EQ(canvas.items_with_tag("live_measure_text").size(), 9u);
    canvas.delete_tag("live_measure_text");
    EXPECT_TRUE(canvas.items().empty());
}

TEST(TkCanvasRenderer, AnchorNames) {
    EXPECT_EQ(anchor_from_name("w"), Anchor::w);
    EXPECT_EQ(anchor_from_name("se"), Anchor::se);
    EXPECT_EQ(anchor_from_name("center"), Anchor::center);
    // Two names lead to the same anchor: "middle" is accepted beside "center".
    EXPECT_EQ(anchor_from_name("middle"), Anchor::center);
}

TEST(TkCanvasRenderer, RendersABuiltSceneInOrder) {
    const std::vector<ShapeRecord> shapes = {
        {Json{{"points", {{0, 0}, {4, 0}, {4, 4}}}, {"name", "A"}, {"color", "blue"}}, nullptr},
        {Json{{"shape_type", "circle"}, {"center", {10, 10}}, {"radius", 2},
              {"points", {{8, 10}, {12, 10}, {10, 8}, {10, 12}}}},
         nullptr}};
    // The draw order holds shape indices, so the circle, index 1, is drawn first. The zoom scales
    // the geometry: centre 10 and radius 2 span 8 to 12 in the image and 16 to 24 on the canvas.
    AnnotationRenderState state{.shapes = shapes, .draw_order = {1, 0}, .zoom = 2.0};
    FakeCanvasSurface canvas;
    const std::vector<RecordedItem> items = render_into(canvas, build_annotation_scene(state));
    // Circle: oval, 4 handles, 9 label texts; then the polygon, 3 handles, 9 texts.
    ASSERT_EQ(items.size(), 14u + 13u);
    EXPECT_EQ(items[0].kind, CanvasItemKind::oval);
    EXPECT_THAT(items[0].points, ElementsAre(CanvasPoint{16, 16}, CanvasPoint{24, 24}));
    // The last of the circle's nine texts. A shape without a name is labelled by its index plus
    // one, so index 1 reads "Poly2", whatever its place in the draw order.
    EXPECT_EQ(items[13].text, "Poly2");
    EXPECT_EQ(items[14].kind, CanvasItemKind::polygon);
    // The scene builder turns the name "blue" into a hex value. The renderer itself passes colour
    // names on unchanged, as the first test shows.
    EXPECT_EQ(items[14].area.outline, "#0000ff");
    // Four circle points and three polygon points, each with a handle under the default tag.
    EXPECT_EQ(canvas.items_with_tag("vertex").size(), 7u);
    EXPECT_EQ(items.back().text, "A");
}

}  // namespace
}  // namespace quorrin
