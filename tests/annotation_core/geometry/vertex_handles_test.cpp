// The grabbable handles of shapes, and that the scene draws exactly those.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotation_core/geometry/rendering.h"
#include "annotation_core/geometry/vertex_handles.h"

namespace quorrin {
namespace {

using ::testing::ElementsAreArray;

// A circle as the circle tool makes it: `count` outline points from angle 0, y down.
Json sampled_circle(double cx, double cy, double r, int count) {
    // With 64 points, the indices 0, 16, 32 and 48 fall on the right, bottom, left and top ends,
    // since y grows downwards. The expected handle indices below rely on this.
    Json points = Json::array();
    for (int k = 0; k < count; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / count;
        points.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    return {{"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", r}, {"points", points}};
}

TEST(EditableVertexHandles, TableOfShapes) {
    struct Case {
        const char* what;
        Json shape;
        std::vector<VertexHandle> expected;
    };
    const Json square = {{"points", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}}};
    const std::vector<VertexHandle> square_handles = {{0, 0, 0}, {1, 4, 0}, {2, 4, 4}, {3, 0, 4}};
    Json rectangle = square;
    rectangle["shape_type"] = "rectangle";
    // For circles and ellipses the ends are taken in the order left, right, top, bottom, each
    // linked to its nearest point. In the case of dropped ends, the left end (-10, 0) is 5 away
    // from both points and takes index 0; the right end ties on 0 again and is dropped, the top
    // end takes 1, and the bottom end is nearest to 0 and is dropped too. With radius -1 and
    // coinciding points there is no usable size, so the plain points are returned.
    const Case cases[] = {
        {"polygon: every point in order", square, square_handles},
        {"rectangle: every point", rectangle, square_handles},
        {"angle: its three points",
         {{"shape_type", "angle"}, {"points", {{1, 1}, {5, 5}, {9, 1}}}},
         {{0, 1, 1}, {1, 5, 5}, {2, 9, 1}}},
        {"drawn circle: the axis ends on their sampled points",
         sampled_circle(150, 150, 100, 64),
         {{32, 50, 150}, {0, 250, 150}, {48, 150, 50}, {16, 150, 250}}},
        {"ellipse from its radii",
         {{"shape_type", "ellipse"}, {"center", {100, 100}}, {"radii", {40, 20}},
          {"points", {{140, 100}, {100, 120}, {60, 100}, {100, 80}}}},
         {{2, 60, 100}, {0, 140, 100}, {3, 100, 80}, {1, 100, 120}}},
        {"ellipse from half the extents of its points",
         {{"shape_type", "ellipse"}, {"center", {10, 10}},
          {"points", {{0, 10}, {20, 10}, {10, 5}, {10, 15}}}},
         {{0, 0, 10}, {1, 20, 10}, {2, 10, 5}, {3, 10, 15}}},
        {"an end whose nearest point is taken is dropped; ties take the lower index",
         {{"shape_type", "circle"}, {"center", {0, 0}}, {"radius", 10},
          {"points", {{-10, 5}, {-10, -5}}}},
         {{0, -10, 0}, {1, 0, -10}}},
        {"all ends nearest one point: one handle",
         {{"shape_type", "circle"}, {"center", {10.25, 20.5}}, {"radius", 5},
          {"points", {{1, 1}, {2, 2}, {3, 1}}}},
         {{1, 5.25, 20.5}}},
        {"circle without geometry: its points",
         {{"shape_type", "circle"}, {"center", {3, 3}}, {"radius", -1},
          {"points", {{3, 3}, {3, 3}}}},
         {{0, 3, 3}, {1, 3, 3}}},
        {"circle without points", {{"shape_type", "circle"}, {"center", {5, 5}}, {"radius", 2}}, {}},
        {"polygon without points", {{"points", Json::array()}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<VertexHandle> handles = editable_vertex_handles(c.shape);
        // The fatal check stops here when the counts differ, so the loop cannot read past the end
        // of the expected list.
        ASSERT_EQ(handles.size(), c.expected.size());
        for (std::size_t i = 0; i < handles.size(); ++i) {
            // The index names the stored point that belongs to the handle, so a right position
            // with a wrong index is still an error.
            EXPECT_EQ(handles[i].index, c.expected[i].index) << i;
            // The sampled circle's points are off by rounding; the handles are the exact ends.
            EXPECT_DOUBLE_EQ(handles[i].x, c.expected[i].x) << i;
            EXPECT_DOUBLE_EQ(handles[i].y, c.expected[i].y) << i;
        }
    }
}

// Drawing a handle that a press cannot grab (or one that moves another point) would mislead.
TEST(EditableVertexHandles, TheSceneDrawsExactlyTheseHandlesScaledToTheCanvas) {
    const std::vector<ShapeRecord> shapes = {
        {sampled_circle(150, 150, 100, 64), nullptr},
        {Json{{"shape_type", "circle"}, {"center", {10.25, 20.5}}, {"radius", 5},
              {"points", {{1, 1}, {2, 2}, {3, 1}}}},
         nullptr},
        {Json{{"shape_type", "ellipse"}, {"center", {40, 40}}, {"radii", {6, 3}}}, nullptr},
        {Json{{"points", {{1.5, 2.5}, {7, 2}, {7, 9}}}}, nullptr},
    };
    const double zoom = 2.0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(i);
        // Just one shape is in the draw order, so the handles found in the scene can be matched
        // with that shape alone.
        const AnnotationRenderState state{.shapes = shapes,
                                          .draw_order = {static_cast<ShapeIndex>(i)},
                                          .zoom = zoom};
        std::vector<cv::Point2d> drawn;
        for (const RenderCommand& command : build_annotation_scene(state).commands) {
            // The scene mixes several kinds of commands; get_if returns null for the others, which
            // skips them.
            if (const auto* handle = std::get_if<HandleCommand>(&command)) {
                drawn.push_back(handle->center);
            }
        }
        std::vector<cv::Point2d> expected;
        for (const VertexHandle& handle : editable_vertex_handles(shapes[i].data)) {
            // Outline points are drawn on whole canvas units, axis ends exactly.
            const cv::Point2d at(handle.x * zoom, handle.y * zoom);
            // Index 3 is the polygon, whose handles are its outline points. The circle in slot 1
            // shows the other rule: its left end 5.25 times zoom 2 is 10.5 and must stay a
            // fraction.
            expected.push_back(i == 3 ? cv::Point2d(std::trunc(at.x), std::trunc(at.y)) : at);
        }
        // The matcher compares order and count as well as positions, so an additional, missing or
        // swapped handle fails.
        EXPECT_THAT(drawn, ElementsAreArray(expected));
    }
}

}  // namespace
}  // namespace quorrin
