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
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMainWindow>
#include <opencv2/core.hpp>

#include "annotation_core/palette.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using quorrin::PointList;
using quorrin::ShapeRecord;

const cv::Size kImage(7300, 5500);
constexpr int kShapes = 1000;
constexpr int kShapePoints = 60;

// Rings of 40 to 90 pixels' radius all over the image, with their pixel lists.
std::vector<ShapeRecord> make_shapes(const OstrealApp& app) {
    std::mt19937 random(40);
    std::uniform_real_distribution<double> x_of(100.0, kImage.width - 100.0);
    std::uniform_real_distribution<double> y_of(100.0, kImage.height - 100.0);
    std::uniform_real_distribution<double> radius_of(40.0, 90.0);
    std::vector<ShapeRecord> shapes;
    shapes.reserve(kShapes);
    for (int s = 0; s < kShapes; ++s) {
        const double cx = x_of(random), cy = y_of(random), radius = radius_of(random);
        Json points = Json::array();
        for (int p = 0; p < kShapePoints; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / kShapePoints;
            points.push_back({std::round(cx + radius * std::cos(angle)),
                              std::round(cy + radius * std::sin(angle))});
        }
        ShapeRecord shape{Json{{"points", std::move(points)},
                               {"color", std::string(quorrin::PALETTE_COLOR_NAMES[s % 20])},
                               {"name", "P" + std::to_string(s + 1)},
                               {"group", "Default"},
                               {"locked", false},
                               {"class_id", -1}},
                          nullptr};
        app._refresh_polygon_pixels(shape);
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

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
    app.set_polygons(make_shapes(app));
    app.rebuild_used_mask();
    app.history = quorrin::HistoryManager(100, [&app] { return app._history_document_state(); });
    app.history.log_action("Loaded project", app.polygons());
}

struct Fixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    OstrealApp headless{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> windowed;
    PointList outline = big_outline();

    Fixture() {
        load(headless);
        root->resize(1920, 1200);
        root->show();
        windowed = std::make_unique<OstrealApp>(root.get(),
                                                quorrin::ApplicationPorts{scheduler, prompts});
        QCoreApplication::processEvents();
        load(*windowed);
        windowed->draw_overlay();  // the first composite, outside every measurement
    }
    ~Fixture() {
        windowed.reset();
        root.reset();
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
    OstrealApp& app = *fixture->windowed;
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
