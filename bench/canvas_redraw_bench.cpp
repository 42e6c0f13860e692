// The main canvas redraw on a 24-megapixel image (6000 x 4000) with 1,000 visible filled
// polygons of 100 points, in a real main window whose canvas view is 1920 x 1080, at "fit"
// zoom (the whole image in view) and at 100 %. Two redraws: a pan over the cached fill
// composite, and the recomposition after one vertex moves in place. Each is also split into
// its phases: building the annotation scene, making the canvas items, and painting the view.
// Then one outline of 25,000 points alone, a self-intersecting zig-zag against a ring of as
// many points: an edit of one vertex, the redraw and the paint at 100 %.
// Wall-clock time: the composite runs on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsView>
#include <QMainWindow>
#include <opencv2/core.hpp>

#include "annotation_core/geometry/palette.h"
#include "annotation_core/geometry/rendering.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "drawing_tools/canvas_renderer.h"
#include "qt_bench_main.h"
#include "app/ostreal_app.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using quorrin::ShapeRecord;
using Clock = std::chrono::steady_clock;

const cv::Size kImage(6000, 4000);
const QSize kView(1920, 1080);
constexpr int kShapes = 1000;
constexpr int kPoints = 100;

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Irregular rings of 60 to 140 pixels' radius, centred all over the image.
std::vector<ShapeRecord> make_shapes() {
    std::mt19937 random(6000);
    std::uniform_real_distribution<double> x_of(150.0, kImage.width - 150.0);
    std::uniform_real_distribution<double> y_of(150.0, kImage.height - 150.0);
    std::uniform_real_distribution<double> radius_of(60.0, 140.0), wobble(0.85, 1.15);
    std::vector<ShapeRecord> shapes;
    shapes.reserve(kShapes);
    for (int s = 0; s < kShapes; ++s) {
        const double cx = x_of(random), cy = y_of(random), radius = radius_of(random);
        Json points = Json::array();
        for (int p = 0; p < kPoints; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / kPoints;
            const double r = radius * wobble(random);
            points.push_back({std::round(cx + r * std::cos(angle)),
                              std::round(cy + r * std::sin(angle))});
        }
        shapes.push_back(
            {Json{{"name", "P" + std::to_string(s + 1)},
                  {"color", std::string(quorrin::PALETTE_COLOR_NAMES[s % 20])},
                  {"group", "Default"},
                  {"points", std::move(points)}},
             nullptr});
    }
    return shapes;
}

using quorrin::bench::PaintCounter;

// The application over a real main window, built once for every benchmark.
struct Canvas {
    Canvas() {
        root->resize(kView.width() + 400, kView.height() + 200);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        view = app->canvas_view();
        fit_view();
        view->viewport()->installEventFilter(&paint_counter);
        cv::Mat rgb(kImage, CV_8UC3);
        cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
        app->set_working_image(std::move(rgb));
        app->set_polygons(make_shapes());
    }
    ~Canvas() {
        app.reset();
        root.reset();
    }

    // The window grows or shrinks until the canvas view's viewport is the target size.
    void fit_view() {
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::processEvents();
            const QSize now = view->viewport()->size();
            if (now == kView) return;
            root->resize(root->size() + (kView - now));
        }
        QCoreApplication::processEvents();
    }

    void set_zoom(double zoom) {
        app->zoom = zoom;
        app->draw_overlay();
        paint();
    }
    double fit_zoom() const {
        return std::min(double(kView.width()) / kImage.width,
                        double(kView.height()) / kImage.height);
    }

    void paint() { view->viewport()->repaint(); }

    // A pan: the canvas scrolls to another place, alternating between two.
    void pan() {
        pan_toggle = !pan_toggle;
        app->canvas->x_view_moveto(pan_toggle ? 0.30 : 0.32);
        app->canvas->y_view_moveto(pan_toggle ? 0.40 : 0.42);
    }

    // One vertex of one shape moves a pixel and back, in place.
    void move_vertex() {
        vertex_toggle = !vertex_toggle;
        Json& point = app->edit_polygon(kShapes / 2).data["points"][0];
        point[0] = point[0].get<double>() + (vertex_toggle ? 1.0 : -1.0);
    }

    // The scene the redraw builds, from the same state.
    quorrin::RenderScene build_scene() {
        quorrin::AnnotationRenderState state;
        state.shapes = app->polygons();
        state.visibility = app->polygon_visibility();
        state.groups = app->group_meta();
        const std::vector<std::size_t> order = app->_iter_polygon_indices_in_draw_order();
        state.draw_order.assign(order.begin(), order.end());
        state.zoom = app->zoom;
        state.tool = "polygon";
        state.selected_indices = app->selected_polygon_indices();
        state.highlighted_index = app->highlight_only_index();
        state.boolean_selection = app->boolean_selection();
        return quorrin::build_annotation_scene(state);
    }

    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<OstrealApp> app;
    QGraphicsView* view = nullptr;
    PaintCounter paint_counter;
    bool pan_toggle = false;
    bool vertex_toggle = false;
};

Canvas* canvas = nullptr;

enum Zoom : int { fit = 0, full = 1 };

void apply_zoom(benchmark::State& state) {
    const bool at_fit = state.range(0) == fit;
    canvas->set_zoom(at_fit ? canvas->fit_zoom() : 1.0);
    state.SetLabel(at_fit ? "fit" : "100%");
}

// Each round: `change`, redraw, paint; the redraw and the paint are also timed apart.
// Returns the number of rounds.
template <class Change>
std::int64_t redraw_rounds(benchmark::State& state, Change change) {
    std::int64_t rounds = 0;
    double overlay = 0, paint = 0;
    for (auto _ : state) {
        change();
        const auto start = Clock::now();
        canvas->app->draw_overlay();
        overlay += milliseconds_since(start);
        const auto painted = Clock::now();
        canvas->paint();
        paint += milliseconds_since(painted);
        ++rounds;
    }
    state.counters["draw_overlay_ms"] = benchmark::Counter(overlay, benchmark::Counter::kAvgIterations);
    state.counters["paint_ms"] = benchmark::Counter(paint, benchmark::Counter::kAvgIterations);
    return rounds;
}

// Pan, redraw over the cached composite, paint.
void BM_CachedRedraw(benchmark::State& state) {
    apply_zoom(state);
    const auto composites = canvas->app->fill_composite_count();
    const int paints = canvas->paint_counter.paints;
    redraw_rounds(state, [] { canvas->pan(); });
    if (canvas->app->fill_composite_count() != composites)
        state.SkipWithError("a pan recomposited the fills");
    if (canvas->paint_counter.paints == paints) state.SkipWithError("the view did not paint");
}

// Move one vertex, redraw (recompositing the fills), paint.
void BM_Recomposition(benchmark::State& state) {
    apply_zoom(state);
    const auto composites = canvas->app->fill_composite_count();
    const std::int64_t rounds = redraw_rounds(state, [] { canvas->move_vertex(); });
    if (canvas->app->fill_composite_count() - composites != static_cast<std::uint64_t>(rounds))
        state.SkipWithError("a moved vertex did not recomposite the fills");
}

// Phase: the annotation scene of one redraw.
void BM_SceneBuild(benchmark::State& state) {
    apply_zoom(state);
    std::size_t commands = 0;
    for (auto _ : state) {
        quorrin::RenderScene scene = canvas->build_scene();
        commands = scene.commands.size();
        benchmark::DoNotOptimize(scene.commands.data());
    }
    state.counters["commands"] = static_cast<double>(commands);
}

// Phase: the canvas items of the scene (deleting the previous ones included), through the
// canvas surface as the redraw makes them. Each round is painted, untimed, as on screen.
void BM_CanvasItems(benchmark::State& state) {
    apply_zoom(state);
    const quorrin::RenderScene scene = canvas->build_scene();
    const quorrin::TkCanvasRenderer renderer(*canvas->app->canvas);
    for (auto _ : state) {
        canvas->app->canvas->delete_all();
        renderer.render(scene);
        state.PauseTiming();
        canvas->paint();
        state.ResumeTiming();
    }
    state.counters["scene_items"] =
        static_cast<double>(canvas->view->scene()->items().size());
    canvas->app->draw_overlay();  // the image tile and the rest back for the next benchmark
}

// Phase: painting the view after a redraw has made its items.
void BM_Paint(benchmark::State& state) {
    apply_zoom(state);
    const int paints = canvas->paint_counter.paints;
    for (auto _ : state) {
        state.PauseTiming();
        canvas->app->draw_overlay();
        state.ResumeTiming();
        canvas->paint();
    }
    if (canvas->paint_counter.paints == paints) state.SkipWithError("the view did not paint");
}

enum Outline : int { ring = 0, zigzag = 1 };
constexpr int kOutlinePoints = 25'000;

// 25,000 points over 1000 x 900 pixels in the panned view: a ring, or a zig-zag between the
// top and the bottom edge whose stroke crosses every row 25,000 times.
ShapeRecord outline_shape(Outline outline) {
    Json points = Json::array();
    for (int p = 0; p < kOutlinePoints; ++p) {
        if (outline == zigzag) {
            points.push_back({std::round(2000.0 + 1000.0 * p / kOutlinePoints), p % 2 ? 1700.0 : 2600.0});
        } else {
            const double angle = 2.0 * std::numbers::pi * p / kOutlinePoints;
            points.push_back({2500.0 + 500.0 * std::cos(angle), 2150.0 + 450.0 * std::sin(angle)});
        }
    }
    return {Json{{"name", "Outline"}, {"color", "red"}, {"group", "Default"},
                 {"points", std::move(points)}},
            nullptr};
}

// Each round moves one vertex of the outline a pixel and back, so the outline is made and
// painted anew, as after every edit of it.
void BM_LongOutline(benchmark::State& state) {
    const auto outline = static_cast<Outline>(state.range(0));
    state.SetLabel(outline == zigzag ? "zig-zag" : "ring");
    std::vector<ShapeRecord> shapes;
    shapes.push_back(outline_shape(outline));
    canvas->app->set_polygons(std::move(shapes));
    canvas->set_zoom(1.0);
    canvas->pan();
    bool moved = false;
    redraw_rounds(state, [&moved] {
        moved = !moved;
        Json& point = canvas->app->edit_polygon(0).data["points"][1];
        point[0] = point[0].get<double>() + (moved ? 1.0 : -1.0);
    });
    canvas->app->set_polygons(make_shapes());
    canvas->set_zoom(1.0);
}

#define CANVAS_BENCHMARK(name)        \
    BENCHMARK(name)                   \
        ->Arg(fit)                    \
        ->Arg(full)                   \
        ->UseRealTime()               \
        ->Unit(benchmark::kMillisecond) \
        ->Repetitions(3)              \
        ->ReportAggregatesOnly(true)  \
        ->ComputeStatistics("min", fastest)

CANVAS_BENCHMARK(BM_CachedRedraw);
CANVAS_BENCHMARK(BM_Recomposition);
CANVAS_BENCHMARK(BM_SceneBuild);
CANVAS_BENCHMARK(BM_CanvasItems);
CANVAS_BENCHMARK(BM_Paint);
// Few rounds: stroked whole, one paint of the zig-zag took about a minute.
BENCHMARK(BM_LongOutline)
    ->Arg(ring)
    ->Arg(zigzag)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "canvas-bench", [] {
        Canvas fixture;
        canvas = &fixture;
        const QSize view = fixture.view->viewport()->size();
        benchmark::AddCustomContext("canvas_view", std::to_string(view.width()) + "x" +
                                                       std::to_string(view.height()));
        fixture.set_zoom(1.0);  // the first composite, outside every measurement
        benchmark::RunSpecifiedBenchmarks();
        canvas = nullptr;
    });
}
