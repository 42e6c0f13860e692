// The vertex under the pointer: screen-pixel radius, skipped shapes and tie rules.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_core/document/document_command_service.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::FakeCanvasSurface;
using testing::TestApp;

ShapeRecord square_at(double x, double y, Json extra = Json::object(), double side = 10) {
    Json data = {{"points", {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}}};
    data.update(extra);
    return {data, nullptr};
}

class VertexHitTest : public ::testing::Test {
protected:
    VertexHitTest() {
        app.canvas = std::make_unique<FakeCanvasSurface>();
        app.set_working_image(cv::Mat(300, 300, CV_8UC3, cv::Scalar(0, 0, 0)));
    }

    std::optional<VertexHit> hit(double x, double y, double radius_px = 0.0) {
        return app._nearest_editable_vertex(x, y, radius_px);
    }

    TestApp fixture;
    OstrealApp& app = fixture.app;
};

TEST_F(VertexHitTest, TheRadiusIsMeasuredInScreenPixels) {
    app.set_polygons({square_at(100, 100, Json::object(), 100)});
    struct Case {
        double zoom;
        double x;
        double radius_px;
        bool hit;
    };
    const Case cases[] = {
        {2.0, 103, 0, true},     // 6 screen pixels
        {2.0, 104, 0, false},    // 8 screen pixels
        {0.5, 114, 0, true},     // 7 screen pixels: the radius itself counts
        {0.5, 115, 0, false},    // 7.5
        {1.0, 107, 0, true},
        {1.0, 107.5, 0, false},  // fractions of image pixels count
        {2.0, 104, 8, true},     // a radius of its own
        {2.0, 103, 5, false},
        {0.0, 60, 0, true},      // zoom 0 counts as almost nothing: every handle is close
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << " x " << c.x);
        app.zoom = c.zoom;
        const std::optional<VertexHit> found = hit(c.x, 100, c.radius_px);
        ASSERT_EQ(found.has_value(), c.hit);
        if (c.hit) {
            EXPECT_EQ(*found, (VertexHit{0, 0}));
        }
    }
}

TEST_F(VertexHitTest, TheClosestHandleWinsThenTheSelectionThenTheTopMostShape) {
    // Shapes 0 and 1 share the vertex (50, 50): shape 0's first point, shape 1's third.
    app.set_polygons({square_at(50, 50), square_at(40, 40), square_at(52, 52)});
    EXPECT_EQ(hit(50, 50), (VertexHit{1, 2}));  // one group: the higher index is drawn on top
    app.set_selected_polygon_index(0);
    EXPECT_EQ(hit(50, 50), (VertexHit{0, 0}));
    // Closer beats selected: shape 2's corner (52, 52) is nearer to (51.5, 51.5).
    EXPECT_EQ(hit(51.5, 51.5), (VertexHit{2, 0}));
    app.set_selected_polygon_index(std::nullopt);

    // A group above Default puts shape 0 on top, whatever its index.
    app.set_polygons({square_at(50, 50, {{"group", "Top"}}), square_at(40, 40)});
    app.set_group_meta({{"Default", {{"visible", true}, {"locked", false}}},
                        {"Top", {{"visible", true}, {"locked", false}}}});
    app.set_layer_order({"Default", "Top"});
    EXPECT_EQ(hit(50, 50), (VertexHit{0, 0}));

    // Within one shape the lower point index wins.
    app.set_polygons({ShapeRecord{Json{{"points", {{5, 5}, {9, 5}, {9, 9}, {5, 5}}}}, nullptr}});
    EXPECT_EQ(hit(5, 5), (VertexHit{0, 0}));
}

TEST_F(VertexHitTest, HiddenLockedAndOpenShapesAreNeverHit) {
    struct Case {
        const char* what;
        ShapeRecord shape;
        Json groups;  // null: the default group only
        bool visible;
        bool hit;
    };
    const Json hidden_group = {{"Default", {{"visible", true}, {"locked", false}}},
                               {"G", {{"visible", false}, {"locked", false}}}};
    const Json locked_group = {{"Default", {{"visible", true}, {"locked", false}}},
                               {"G", {{"visible", true}, {"locked", true}}}};
    const Json curve_points = {{20, 20}, {30, 25}, {40, 20}};
    const Case cases[] = {
        {"plain polygon", square_at(20, 20), nullptr, true, true},
        {"hidden shape", square_at(20, 20), nullptr, false, false},
        {"locked shape", square_at(20, 20, {{"locked", true}}), nullptr, true, false},
        {"hidden group", square_at(20, 20, {{"group", "G"}}), hidden_group, true, false},
        {"locked group", square_at(20, 20, {{"group", "G"}}), locked_group, true, false},
        {"B-spline", {Json{{"shape_type", "bspline"}, {"points", curve_points}}, nullptr}, nullptr,
         true, false},
        {"three-point curve",
         {Json{{"shape_type", "three_point_curve"}, {"points", curve_points}}, nullptr}, nullptr,
         true, false},
        {"angle", {Json{{"shape_type", "angle"}, {"points", curve_points}}, nullptr}, nullptr,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A grabbable shape underneath, away from the pointer, must not be taken instead.
        app.set_polygons({square_at(200, 200), c.shape});
        if (!c.groups.is_null()) app.set_group_meta(c.groups);
        app._ensure_document_commands().set_visibility(1, c.visible);
        const std::optional<VertexHit> found = hit(20, 20);
        EXPECT_EQ(found.has_value(), c.hit);
        if (c.hit) {
            EXPECT_EQ(*found, (VertexHit{1, 0}));
        }
        app.set_group_meta(Json{{"Default", {{"visible", true}, {"locked", false}}}});
    }
}

TEST_F(VertexHitTest, ACircleIsGrabbedAtItsAxisEnds) {
    Json points = Json::array();
    for (int k = 0; k < 64; ++k) {
        const double angle = 2.0 * 3.141592653589793 * k / 64;
        points.push_back({150 + 100 * std::cos(angle), 150 + 100 * std::sin(angle)});
    }
    const Json circle = {
        {"shape_type", "circle"}, {"center", {150, 150}}, {"radius", 100}, {"points", points}};
    app.set_polygons({ShapeRecord{circle, nullptr}});
    ASSERT_EQ(app._editable_vertex_handles(circle).size(), 4u);
    EXPECT_EQ(hit(51, 150), (VertexHit{0, 32}));
    EXPECT_EQ(hit(150, 253), (VertexHit{0, 16}));
    // An outline point between the axis ends offers no handle.
    EXPECT_EQ(hit(points[8][0].get<double>(), points[8][1].get<double>()), std::nullopt);
}

}  // namespace
}  // namespace quorrin
