// Applying a recognised circle on 40 megapixels (8000 x 5000) among 1,000 traced shapes of 100
// points in a real main window, redraw aside (no canvas to draw on): the replacement with its
// pixel list, occupancy, undo entry and layers tree, beside its floor, the occupancy rebuild
// plus the layers tree rebuild that every apply must make. Wall-clock time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMainWindow>
#include <opencv2/core.hpp>

#include "annotation_core/geometry/palette.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using quorrin::ShapeRecord;

const cv::Size kImage(8000, 5000);
constexpr int kShapes = 1000;
constexpr int kPoints = 100;
constexpr int kRecognised = kShapes / 2;

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Irregular rings of 60 to 140 pixels' radius all over the image; the one to recognise is a
// clean trace of a circle.
std::vector<ShapeRecord> make_shapes() {
    std::mt19937 random(3700);
    std::uniform_real_distribution<double> x_of(150.0, kImage.width - 150.0);
    std::uniform_real_distribution<double> y_of(150.0, kImage.height - 150.0);
    std::uniform_real_distribution<double> radius_of(60.0, 140.0), wobble(0.85, 1.15);
    std::vector<ShapeRecord> shapes;
    for (int s = 0; s < kShapes; ++s) {
        const double cx = x_of(random), cy = y_of(random), radius = radius_of(random);
        Json points = Json::array();
        for (int p = 0; p < kPoints; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / kPoints;
            const double r = s == kRecognised ? radius : radius * wobble(random);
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

struct Window {
    Window() {
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        QCoreApplication::processEvents();
        cv::Mat rgb(kImage, CV_8UC3);
        cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
        app->set_working_image(std::move(rgb));
        std::vector<ShapeRecord> shapes = make_shapes();
        for (ShapeRecord& shape : shapes) app->_refresh_polygon_pixels(shape);
        app->set_polygons(std::move(shapes));
        app->rebuild_used_mask();
        app->history = quorrin::HistoryManager(100, [this] { return app->_history_document_state(); });
        app->history.log_action("Loaded", app->polygons());
        app->update_polygon_listbox();
        // Redraw aside: draw_overlay finds no canvas to draw on.
        app->canvas.reset();
        app->set_selected_polygon_index(kRecognised);
    }
    ~Window() {
        app.reset();
        root.reset();
    }

    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<OstrealApp> app;
};

Window* window = nullptr;

// The analysis untimed, then apply_fit.
void BM_ApplyFit40MP(benchmark::State& state) {
    quorrin::PrimitiveFitController& controller = window->app->_ensure_controllers().primitive_fit;
    for (auto _ : state) {
        state.PauseTiming();
        const auto [index, fit] = controller.analyze_selected();
        state.ResumeTiming();
        if (!fit->accepted()) {
            state.SkipWithError("the trace was not recognised");
            break;
        }
        controller.apply_fit(index, fit);
    }
}

// What every apply must redo: the occupancy and the layers tree.
void BM_UsedMaskAndListbox40MP(benchmark::State& state) {
    for (auto _ : state) {
        window->app->rebuild_used_mask();
        window->app->update_polygon_listbox();
    }
}

#define RECOGNITION_BENCHMARK(name)      \
    BENCHMARK(name)                      \
        ->UseRealTime()                  \
        ->Unit(benchmark::kMillisecond)  \
        ->Iterations(20)                 \
        ->Repetitions(3)                 \
        ->ReportAggregatesOnly(true)     \
        ->ComputeStatistics("min", fastest)

RECOGNITION_BENCHMARK(BM_ApplyFit40MP);
RECOGNITION_BENCHMARK(BM_UsedMaskAndListbox40MP);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "recognition-bench", [] {
        Window fixture;
        window = &fixture;
        benchmark::RunSpecifiedBenchmarks();
        window = nullptr;
    });
}
