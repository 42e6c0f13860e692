// The Transform tool's drag of 200 selected polygons of 100 points among 1,000 in a real main
// window whose canvas view is 1920 x 1080. One motion on 24 megapixels (6000 x 4000), timed
// whole (restore and transform, redraw with the fills composed anew, paint) beside the same
// window's redraw after one vertex moved in place, and its restore-and-transform step alone;
// and the release on 40 megapixels (8000 x 5000): pixel lists, occupancy, undo entry, layers
// tree and redraw. Wall-clock time: the per-shape work runs on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/palette.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using quorrin::PointerEvent;
using quorrin::ShapeIndex;
using quorrin::ShapeRecord;

const QSize kView(1920, 1080);
constexpr int kShapes = 1000;
constexpr int kSelected = 200;
constexpr int kPoints = 100;

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Irregular rings of 60 to 140 pixels' radius all over the image.
std::vector<ShapeRecord> make_shapes(cv::Size image) {
    std::mt19937 random(6000);
    std::uniform_real_distribution<double> x_of(150.0, image.width - 150.0);
    std::uniform_real_distribution<double> y_of(150.0, image.height - 150.0);
    std::uniform_real_distribution<double> radius_of(60.0, 140.0), wobble(0.85, 1.15);
    std::vector<ShapeRecord> shapes;
    for (int s = 0; s < kShapes; ++s) {
        const double cx = x_of(random), cy = y_of(random), radius = radius_of(random);
        Json points = Json::array();
        for (int p = 0; p < kPoints; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / kPoints;
            const double r = radius * wobble(random);
            points.push_back({std::round(cx + r * std::cos(angle)), std::round(cy + r * std::sin(angle))});
        }
        shapes.push_back({Json{{"name", "P" + std::to_string(s + 1)},
                               {"color", std::string(quorrin::PALETTE_COLOR_NAMES[s % 20])},
                               {"group", "Default"},
                               {"points", std::move(points)}},
                          nullptr});
    }
    return shapes;
}

// An event the canvas located at an image position.
PointerEvent at_image(OstrealApp& app, cv::Point2d image) {
    PointerEvent event;
    const double zoom = app.canvas_zoom();
    event.located = quorrin::PointerPosition{{image.x * zoom, image.y * zoom}, image};
    return event;
}

struct Window {
    explicit Window(cv::Size image) {
        root->resize(kView.width() + 400, kView.height() + 200);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::processEvents();
            const QSize now = app->canvas_view()->viewport()->size();
            if (now == kView) break;
            root->resize(root->size() + (kView - now));
        }
        cv::Mat rgb(image, CV_8UC3);
        cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
        app->set_working_image(std::move(rgb));
        std::vector<ShapeRecord> shapes = make_shapes(image);
        for (ShapeRecord& shape : shapes) app->_refresh_polygon_pixels(shape);
        app->set_polygons(std::move(shapes));
        app->rebuild_used_mask();
        app->history = quorrin::HistoryManager(100, [this] { return app->_history_document_state(); });
        app->history.log_action("Loaded", app->polygons());
        app->zoom = std::min(double(kView.width()) / image.width, double(kView.height()) / image.height);
        app->set_tool("transform");
        std::vector<ShapeIndex> selected;
        for (ShapeIndex i = 0; i < kShapes; i += kShapes / kSelected) selected.push_back(i);
        app->set_selected_polygon_indices(selected);
        app->set_selected_polygon_index(selected.back());
        app->draw_overlay();
        paint();
        // A press point that moves the selection: inside a selected shape that is top-most
        // there and away from every handle.
        for (ShapeIndex index : selected) {
            const cv::Rect box = cv::boundingRect(quorrin::as_xy_tuples(app->polygons()[index].data["points"]));
            const cv::Point2d center(box.x + box.width / 2.0, box.y + box.height / 2.0);
            const PointerEvent event = at_image(*app, center);
            if (app->_polygon_index_at_event(event) == index && !app->_hit_transform_handle(center)) {
                press_point = center;
                break;
            }
        }
    }
    ~Window() {
        app.reset();
        root.reset();
    }

    void paint() { app->canvas_view()->viewport()->repaint(); }
    bool press() { return app->_transform_on_start(at_image(*app, press_point)) && app->_transform_drag; }
    // A motion to one of two places, so every motion changes the shapes.
    void motion() {
        toggle = !toggle;
        app->_transform_on_motion(at_image(*app, press_point + cv::Point2d(toggle ? 7 : 3, 5)));
    }

    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<OstrealApp> app;
    cv::Point2d press_point{-1, -1};
    bool toggle = false;
};

Window* window24 = nullptr;

// The restore-and-transform step of a motion alone: no canvas to redraw.
void BM_DragRestoreAndTransform(benchmark::State& state) {
    Window& w = *window24;
    if (!w.press()) {
        state.SkipWithError("the press started no drag");
        return;
    }
    std::unique_ptr<quorrin::CanvasSurface> canvas = std::move(w.app->canvas);
    for (auto _ : state) w.motion();
    w.app->canvas = std::move(canvas);
    w.app->_transform_drag.reset();
}

// One motion: restore and transform, redraw (fills composed anew), paint; the three phases
// are also counted apart.
void BM_DragMotion(benchmark::State& state) {
    Window& w = *window24;
    if (!w.press()) {
        state.SkipWithError("the press started no drag");
        return;
    }
    double restore = 0, redraw = 0, painting = 0;
    for (auto _ : state) {
        // The motion without a canvas to draw on, then the redraw it would have made.
        std::unique_ptr<quorrin::CanvasSurface> canvas = std::move(w.app->canvas);
        const auto t0 = Clock::now();
        w.motion();
        const auto t1 = Clock::now();
        w.app->canvas = std::move(canvas);
        w.app->draw_overlay();
        const auto drawn = Clock::now();
        w.paint();
        const auto t2 = Clock::now();
        restore += ms(t0, t1);
        redraw += ms(t1, drawn);
        painting += ms(drawn, t2);
    }
    state.counters["paint_ms"] = benchmark::Counter(painting, benchmark::Counter::kAvgIterations);
    state.counters["restore_ms"] = benchmark::Counter(restore, benchmark::Counter::kAvgIterations);
    state.counters["redraw_ms"] = benchmark::Counter(redraw, benchmark::Counter::kAvgIterations);
    w.app->_transform_drag.reset();
}

// The reference: one vertex of one shape moved in place, redraw, paint.
void BM_VertexMoveRedraw(benchmark::State& state) {
    Window& w = *window24;
    double redraw = 0, painting = 0;
    for (auto _ : state) {
        w.toggle = !w.toggle;
        Json& point = w.app->edit_polygon(kShapes / 2 + 1).data["points"][0];
        point[0] = point[0].get<double>() + (w.toggle ? 1.0 : -1.0);
        const auto t1 = Clock::now();
        w.app->draw_overlay();
        const auto drawn = Clock::now();
        w.paint();
        const auto t2 = Clock::now();
        redraw += ms(t1, drawn);
        painting += ms(drawn, t2);
    }
    state.counters["paint_ms"] = benchmark::Counter(painting, benchmark::Counter::kAvgIterations);
    state.counters["redraw_ms"] = benchmark::Counter(redraw, benchmark::Counter::kAvgIterations);
}

std::unique_ptr<Window> window40;

// The release on 40 megapixels: press and one motion untimed, then the release.
void BM_DragRelease40MP(benchmark::State& state) {
    Window& w = *window40;
    for (auto _ : state) {
        state.PauseTiming();
        const bool pressed = w.press();
        w.motion();
        state.ResumeTiming();
        if (!pressed) {
            state.SkipWithError("the press started no drag");
            break;
        }
        w.app->_transform_on_end();
    }
    if (w.app->history.history().back().description != "Interactive transform")
        state.SkipWithError("the release recorded no entry");
}

#define TRANSFORM_BENCHMARK(name)        \
    BENCHMARK(name)                      \
        ->UseRealTime()                  \
        ->Unit(benchmark::kMillisecond)  \
        ->Repetitions(3)                 \
        ->ReportAggregatesOnly(true)     \
        ->ComputeStatistics("min", fastest)

TRANSFORM_BENCHMARK(BM_DragRestoreAndTransform);
TRANSFORM_BENCHMARK(BM_DragMotion);
TRANSFORM_BENCHMARK(BM_VertexMoveRedraw);
TRANSFORM_BENCHMARK(BM_DragRelease40MP)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "transform-bench", [] {
        Window fixture(cv::Size(6000, 4000));
        window24 = &fixture;
        benchmark::AddCustomContext("canvas_view", std::to_string(kView.width()) + "x" +
                                                       std::to_string(kView.height()));
        window40 = std::make_unique<Window>(cv::Size(8000, 5000));
        benchmark::RunSpecifiedBenchmarks();
        window40.reset();
        window24 = nullptr;
    });
}
