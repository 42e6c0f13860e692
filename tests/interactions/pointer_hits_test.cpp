// The pointer's hit tests look only at the shapes the bounds grid finds near the pointer; over
// a sweep of positions on overlapping shapes of every kind they answer what a walk over all
// shapes from the top of the draw order answers, also after edits the grid must follow.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/vertex_handles.h"
#include "app/application_controllers.h"
#include "interactions/pointer_feedback.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::FakeCanvasSurface;
using testing::TestApp;

// The sweep runs past these limits on every side, and some of the shapes below lie partly or
// wholly outside them.
constexpr int kHitWidth = 120;
constexpr int kHitHeight = 90;

// The pixels are left null here and computed in the fixture before the shapes go to the
// application.
ShapeRecord hit_shape(const std::string& name, Json points, Json extra = Json::object()) {
    Json data{{"name", name}, {"points", std::move(points)}};
    data.update(extra);
    return ShapeRecord{std::move(data), nullptr};
}

Json hit_box(double x0, double y0, double x1, double y1) {
    return Json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Walks once around from (cx + rx, cy) and rounds each point to whole pixels, so the outline is up
// to half a pixel off on each axis. A ring around (85, 60) with radius 15 and 32 points starts at
// (100, 60) and reaches (85, 75) at k 8.
Json hit_ring(double cx, double cy, double rx, double ry, int count) {
    Json points = Json::array();
    for (int k = 0; k < count; ++k) {
        const double angle = 2.0 * M_PI * k / count;
        points.push_back(
            {std::round(cx + rx * std::cos(angle)), std::round(cy + ry * std::sin(angle))});
    }
    return points;
}

// What each test answers when it walks every shape from the top of the draw order down.
struct WalkOverAll {
    OstrealApp& app;

    std::vector<std::size_t> top_down() {
        // The draw order runs from bottom to top, so reading it backwards gives the order in which
        // a hit is looked for.
        std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
        return {order.rbegin(), order.rend()};
    }
    // The open flag differs by test: the plain pick passes false, while the selecting click, the
    // eraser and the edge search pass true.
    bool selectable(std::size_t index, bool allow_open) {
        return SelectionService::is_selectable(static_cast<ShapeIndex>(index), app.polygons(),
                                               app.polygon_visibility(), app.group_meta(),
                                               allow_open);
    }
    bool inside(std::size_t index, cv::Point2d pixel) {
        return point_in_shape(app.polygons()[index].data, pixel, app.image_size());
    }
    // Returns at the first match from the top, so a lower shape is found where those above it are
    // not selectable or do not contain the pixel.
    std::optional<ShapeIndex> shape_under(cv::Point2d pixel, bool allow_open) {
        for (std::size_t index : top_down()) {
            if (selectable(index, allow_open) && inside(index, pixel))
                return static_cast<ShapeIndex>(index);
        }
        return std::nullopt;
    }
    std::optional<VertexHit> vertex_under(cv::Point2d position) {
        const std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
        // The scope is given the full draw order, so no shape is left out for being far from the
        // pointer. That makes it a fair measure for a search that starts from the grid.
        const VertexSearchScope scope{app.polygons(), app.polygon_visibility(), app.group_meta(),
                                      order, app.selected_polygon_index()};
        return nearest_editable_vertex(scope, position, app.zoom, 7.0);
    }
    std::optional<std::pair<std::size_t, std::optional<std::size_t>>> erased(cv::Point2d pixel) {
        const double reach = app.snap_threshold.get();
        for (std::size_t index : top_down()) {
            // Skipped shapes do not shield what is below them; the walk simply goes on down.
            if (!selectable(index, true)) continue;
            const Ring points = shape_points(app.polygons()[index].data);
            for (std::size_t k = 0; k < points.size(); ++k) {
                // The reach is tested per axis and includes the limit: with 4, the pixel (14, 14)
                // still takes the corner (10, 10). The first such vertex in list order wins, not
                // the nearest.
                if (std::abs(points[k].x - pixel.x) <= reach &&
                    std::abs(points[k].y - pixel.y) <= reach) {
                    return std::pair{index, std::optional<std::size_t>(k)};
                }
            }
            // Tested after the shape's vertices and before any lower shape, so a vertex beats the
            // inside of its own shape but not that of one above. An empty vertex means the whole
            // shape.
            if (inside(index, pixel)) return std::pair{index, std::optional<std::size_t>()};
        }
        return std::nullopt;
    }
    std::optional<std::pair<std::size_t, std::size_t>> edge_under(cv::Point2d position) {
        // A reach of 5 screen pixels turned into image pixels: 5 at zoom 1, 2 at zoom 2.5 and 12.5
        // at zoom 0.4.
        const double tolerance = 5.0 / app.canvas_zoom();
        for (std::size_t index : top_down()) {
            if (!selectable(index, true)) continue;
            const Ring points = shape_points(app.polygons()[index].data);
            std::optional<std::size_t> best;
            double best_distance = 0.0;
            for (std::size_t j = 0; points.size() >= 2 && j < points.size(); ++j) {
                // The index wraps around, so the last point is joined to the first and open curves
                // get a closing edge as well.
                const cv::Point2d a = points[j], b = points[(j + 1) % points.size()];
                const PointSegmentDistance d =
                    point_segment_distance(position.x, position.y, a.x, a.y, b.x, b.y);
                // Positions within 5 percent of either end are left to the vertices. The strict
                // comparison with the best distance keeps the earlier edge on a tie.
                if (d.distance < tolerance && d.t > 0.05 && d.t < 0.95 &&
                    (!best || d.distance < best_distance)) {
                    best = j;
                    best_distance = d.distance;
                }
            }
            if (best) return std::pair{index, *best};
        }
        return std::nullopt;
    }
};

// Holds one scene of overlapping shapes with every kind of obstacle to selection, and a sweep that
// compares the application's answers with WalkOverAll at each position. Tests change the scene and
// run the sweep again.
class PointerHits : public ::testing::Test {
protected:
    PointerHits() {
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        app.set_working_image(cv::Mat(kHitHeight, kHitWidth, CV_8UC3, cv::Scalar::all(0)));
        app.set_current_tool("select");
        app.snap_threshold.set(4);
        // Positions in this list matter: the setup hides index 3, and the edit test moves a vertex
        // of index 0 and removes index 1. A new shape belongs at the end.
        std::vector<ShapeRecord> shapes = {
            hit_shape("Base", hit_box(10, 10, 50, 50)),
            hit_shape("Upper", hit_box(30, 30, 70, 70), {{"group", "Upper"}}),
            hit_shape("Locked", hit_box(20, 20, 40, 40), {{"locked", true}}),
            hit_shape("Hidden", hit_box(40, 5, 60, 25)),
            hit_shape("In hidden group", hit_box(55, 40, 75, 60), {{"group", "Ghost"}}),
            hit_shape("In locked group", hit_box(5, 55, 25, 75), {{"group", "Bolted"}}),
            hit_shape("Curve", Json::array({{5, 60}, {30, 85}, {60, 62}}),
                      {{"shape_type", "bspline"}}),
            hit_shape("Angle", Json::array({{70, 10}, {95, 10}, {95, 35}}),
                      {{"shape_type", "angle"}}),
            hit_shape("Ring", hit_ring(85, 60, 15, 15, 32),
                      {{"shape_type", "circle"}, {"center", {85, 60}}, {"radius", 15.0},
                       {"radii", {15.0, 15.0}},
                       {"holes", Json::array({hit_ring(85, 60, 5, 5, 12)})},
                       {"analytic_holes", Json::array({{{"shape_type", "circle"},
                                                        {"center", {85, 60}}, {"radius", 5.0}}})}}),
            hit_shape("Across the edge", hit_box(100, 70, 140, 110)),
            hit_shape("Outside", hit_box(-40, -30, -10, -5)),
            hit_shape("Unlisted group", hit_box(45, 45, 65, 80), {{"group", "Stray"}}),
            hit_shape("Fractions", Json::array({{12.5, 62.25}, {38.75, 64.5}, {20.1, 88.9}})),
            hit_shape("Ellipse", hit_ring(60, 30, 12, 6, 24),
                      {{"shape_type", "ellipse"}, {"center", {60, 30}}, {"radii", {12, 6}}}),
        };
        for (ShapeRecord& shape : shapes) app._refresh_polygon_pixels(shape);
        app.set_polygons(std::move(shapes));
        app.set_group_meta({{"Default", {{"visible", true}, {"locked", false}}},
                            {"Upper", {{"visible", true}, {"locked", false}}},
                            {"Ghost", {{"visible", false}, {"locked", false}}},
                            {"Bolted", {{"visible", true}, {"locked", true}}}});
        // "Stray" is missing here and from the group data above, so one shape belongs to a group
        // the document does not know.
        app.set_layer_order({"Default", "Upper", "Ghost", "Bolted"});
        app._ensure_document_commands().set_visibility(3, false);
        app.rebuild_used_mask();
    }

    // Every test at every position of a sweep over the image and past its edges, at three
    // zooms; how often the walk found something, per test, so a sweep that hits nothing fails.
    std::map<std::string, int> compare_at_every_position() {
        WalkOverAll walk{app};
        std::map<std::string, int> found;
        for (const double zoom : {1.0, 2.5, 0.4}) {
            app.zoom = zoom;
            // The step of 2.75 from -14.5 gives whole, half and quarter positions, so cutting to
            // pixels and exact positions are both put to the test.
            for (double y = -14.5; y < kHitHeight + 15; y += 2.75) {
                for (double x = -14.5; x < kHitWidth + 15; x += 2.75) {
                    SCOPED_TRACE(::testing::Message()
                                 << "zoom " << zoom << " at " << x << ", " << y);
                    // Positions are chosen in image pixels and multiplied by the zoom to get the
                    // pointer; locating it has to lead back to the image.
                    const PointerEvent event = app.locate_pointer(PointerEvent{x * zoom, y * zoom});
                    const cv::Point2d position = event.image_position();
                    const cv::Point2d pixel = event.image_pixel();

                    const std::optional<VertexHit> vertex = walk.vertex_under(position);
                    EXPECT_EQ(app._nearest_editable_vertex(position.x, position.y), vertex);
                    found["vertex"] += vertex.has_value();

                    const auto edge = walk.edge_under(position);
                    const std::optional<EdgeHit> edge_hit = edge_under_pointer(app, position);
                    EXPECT_EQ(edge_hit.has_value(), edge.has_value());
                    // Contents are compared when both sides found something; a mismatch in
                    // presence was reported above, and reading an empty optional would be
                    // undefined.
                    if (edge && edge_hit) {
                        EXPECT_EQ(std::pair(edge_hit->shape_index, edge_hit->after), *edge);
                    }
                    found["edge"] += edge.has_value();

                    if (zoom != 1.0) continue;  // the pixel tests do not depend on the zoom
                    const std::optional<ShapeIndex> pick = walk.shape_under(pixel, false);
                    EXPECT_EQ(app._polygon_index_at_event(event), pick);
                    found["pick"] += pick.has_value();

                    const auto erased = walk.erased(pixel);
                    const auto target = app._eraser_target(pixel);
                    EXPECT_EQ(target.has_value(), erased.has_value());
                    if (erased && target) {
                        EXPECT_EQ(std::pair(target->shape_index, target->vertex), *erased);
                    }
                    found["eraser"] += erased.has_value();

                    const std::optional<ShapeIndex> selected = walk.shape_under(pixel, true);
                    // Comes last because it changes the selection, which the vertex search takes
                    // into account. By now both sides of the other tests have answered under the
                    // same selection.
                    app.handle_single_selection_click(event);
                    EXPECT_EQ(app.selected_polygon_index(), selected);
                    found["select"] += selected.has_value();
                }
            }
        }
        return found;
    }

    void expect_found_everywhere(const std::map<std::string, int>& found) {
        for (const char* test : {"vertex", "edge", "pick", "eraser", "select"}) {
            // A test that never ran has no entry, and at() would throw for it, so the count is
            // checked first and zero is used instead.
            EXPECT_GT(found.count(test) ? found.at(test) : 0, 20) << test;
        }
    }

    TestApp fixture;
    OstrealApp& app = fixture.app;
};

TEST_F(PointerHits, AnswerAsAWalkOverAllShapes) {
    expect_found_everywhere(compare_at_every_position());
}

TEST_F(PointerHits, FollowTheShapesThroughEditsInPlaceRemovalsAndTheLayerOrder) {
    // A vertex dragged far away in place, as the drag does: hit at its new place only.
    app.edit_polygon(0).data["points"][2] = Json::array({110, 20});
    // The dragged corner moved from (50, 50) to (110, 20), far outside the old bounds of the
    // shape. A grid still holding those bounds would miss hits there and the sweep would differ.
    expect_found_everywhere(compare_at_every_position());
    // Indices shift down past a removed shape, and the groups change places.
    app._remove_document_shapes({1});
    // "Default" goes from the first place to the last, so its shapes are now drawn above the other
    // listed groups and win where they overlap.
    app.set_layer_order({"Upper", "Ghost", "Bolted", "Default"});
    expect_found_everywhere(compare_at_every_position());
}

}  // namespace
}  // namespace quorrin
