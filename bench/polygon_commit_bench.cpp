// Committing a polygon of about 500 x 500 pixels on a 40-megapixel image (7300 x 5500) holding
// 1,000 shapes: clip against the occupancy mask, simplify, add, update the occupancy and
// record the history entry (which shares the other shapes' pixel lists). The commit runs on a
// window-less application so that it is timed alone; the redraw that follows is timed in a
// real main window. Each round's polygon is undone outside the measurement.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <opencv2/core.hpp>

#include "app/ostreal_app.h"
#include "bench_window.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "ring_shapes.h"

namespace {

using quorrin::OstrealApp;
using quorrin::PointList;

const cv::Size kImage(7300, 5500);
constexpr int kShapes = 1000;
constexpr int kShapePoints = 60;

// An irregular outline of about 500 x 500 pixels in the middle of the image, over some of the
// shapes, as a freehand stroke or a long click sequence gives it.
PointList big_outline() {
    PointList outline;
    const double cx = kImage.width / 2.0, cy = kImage.height / 2.0;
    for (int p = 0; p < 400; ++p) {
        const double angle = 2.0 * std::numbers::pi * p / 400;
        const double r = 250.0 * (1.0 + 0.05 * std::sin(7 * angle));
        outline.emplace_back(std::round(cx + r * std::cos(angle)),
                             std::round(cy + r * std::sin(angle)));
    }
    return outline;
}

// The document of a loaded project: image, shapes with pixels, occupancy, a fresh journal.
void load(OstrealApp& app) {
    cv::Mat rgb(kImage, CV_8UC3);
    cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
    app.set_working_image(std::move(rgb));
    app.set_polygons(quorrin::bench::scattered_rings(app, kImage, kShapes, kShapePoints));
    app.rebuild_used_mask();
    app.history = quorrin::HistoryManager(100, [&app] { return app._history_document_state(); });
    app.history.log_action("Loaded project", app.polygons());
}

struct Fixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    OstrealApp headless{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
    quorrin::bench::BenchWindow window{1920, 1200};
    OstrealApp& windowed = *window.app;
    PointList outline = big_outline();

    Fixture() {
        load(headless);
        QCoreApplication::processEvents();
        load(windowed);
        windowed.draw_overlay();  // the first composite, outside every measurement
    }
};

Fixture* fixture = nullptr;

void commit(OstrealApp& app) {
    app.set_current_tool("polygon");
    app.set_current_points(fixture->outline);
    app.close_polygon();
}

// The commit alone: clip, simplify, add, occupancy, history.
void BM_PolygonCommit(benchmark::State& state) {
    OstrealApp& app = fixture->headless;
    for (auto _ : state) {
        commit(app);
        state.PauseTiming();
        if (app.polygons().size() != kShapes + 1) state.SkipWithError("the polygon was not stored");
        app.undo_last_polygon();
        state.ResumeTiming();
    }
    state.counters["shapes"] = static_cast<double>(app.polygons().size());
}

// The redraw after a commit, in a real window at 100 %: the fill composite is rebuilt once.
void BM_RedrawAfterCommit(benchmark::State& state) {
    OstrealApp& app = fixture->windowed;
    app.zoom = 1.0;
    std::uint64_t composites = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The commit's own redraw is held back, so the measured one is the first to see it.
        std::unique_ptr<quorrin::CanvasSurface> surface = std::move(app.canvas);
        commit(app);
        app.canvas = std::move(surface);
        const std::uint64_t before = app.fill_composite_count();
        state.ResumeTiming();
        app.draw_overlay();
        state.PauseTiming();
        composites += app.fill_composite_count() - before;
        app.undo_last_polygon();
        ++rounds;
        state.ResumeTiming();
    }
    state.counters["composites_per_round"] =
        static_cast<double>(composites) / static_cast<double>(rounds);
}

BENCHMARK(BM_PolygonCommit)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RedrawAfterCommit)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "polygon-commit-bench", [] {
        Fixture built;
        fixture = &built;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    });
}
