// Building the annotation scene of one redraw for a heavily annotated image: 500 polygons of
// 200 points, all selected, plus 50 circles with two analytic subtractions each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "annotation_core/geometry/rendering.h"

namespace {

using quorrin::Json;
using quorrin::ShapeIndex;
using quorrin::ShapeRecord;

Json cutter(double x, double y, double r) {
    return {{"shape_type", "circle"}, {"center", {x, y}}, {"radius", r}};
}

// Polygons take indices 0 to polygon_count - 1 and the circles follow, an order the caller's index
// lists build on.
std::vector<ShapeRecord> make_shapes(int polygon_count, int point_count, int circle_count) {
    std::vector<ShapeRecord> shapes;
    for (int s = 0; s < polygon_count; ++s) {
        Json points = Json::array();
        for (int p = 0; p < point_count; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / point_count;
            // Each polygon sits one pixel right of the one before, so with a radius of 40 close
            // neighbours overlap heavily.
            points.push_back({100.0 + s + 40.0 * std::cos(angle), 80.5 + 40.0 * std::sin(angle)});
        }
        shapes.push_back({Json{{"points", std::move(points)},
                               {"color", "#00FF00"},
                               {"name", "Leaf " + std::to_string(s)},
                               {"group", "Default"}},
                          nullptr});
    }
    for (int c = 0; c < circle_count; ++c) {
        Json circle = cutter(300.0 + 10 * c, 300.0, 30.0);
        // For c = 0 the first cutter spans x 308 to 332 and crosses the circle's rim at 330, while
        // the second spans y 272 to 288 and stays inside the rim at 270: one notch and one hole.
        circle["analytic_subtractions"] = {cutter(320.0 + 10 * c, 300.0, 12.0),
                                           cutter(300.0 + 10 * c, 280.0, 8.0)};
        shapes.push_back({std::move(circle), nullptr});
    }
    return shapes;
}

void BM_BuildAnnotationScene(benchmark::State& state) {
    const std::vector<ShapeRecord> shapes = make_shapes(500, 200, 50);
    quorrin::AnnotationRenderState render_state;
    render_state.shapes = shapes;
    render_state.zoom = 1.75;
    // Each shape is both drawn and selected, circles included, which gives 550 entries in either
    // list.
    for (ShapeIndex i = 0; i < static_cast<ShapeIndex>(shapes.size()); ++i) {
        render_state.draw_order.push_back(i);
        render_state.selected_indices.push_back(i);
    }
    for (auto _ : state) {
        // The scene is created and destroyed within each pass, so the time covers freeing its
        // commands as well as building them.
        quorrin::RenderScene scene = quorrin::build_annotation_scene(render_state);
        benchmark::DoNotOptimize(scene.commands.data());
    }
}
BENCHMARK(BM_BuildAnnotationScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
