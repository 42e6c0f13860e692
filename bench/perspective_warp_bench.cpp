// The perspective flattening of a 40-megapixel photo (7300 x 5480) with 500 shapes in a real
// main window, corners 20 pixels inside the image's corners. BM_BarePerspectiveWarp is the
// resampling alone, which the user-interface thread used to run inside the flattening;
// BM_PerspectiveWarp times what that thread now spends: starting the task (checks, progress
// window) plus applying its result (new image, document, history, layers tree, redraw), with
// the worker's wait left out and shown as worker_ms. Wall-clock time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <opencv2/core.hpp>

#include "annotation_core/geometry/image_processing_service.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using quorrin::BackgroundTaskController;
using quorrin::BackgroundTaskHandle;
using quorrin::ImageProcessingService;
using quorrin::OstrealApp;
using quorrin::PointList;
using quorrin::ShapeRecord;
using Clock = std::chrono::steady_clock;

const cv::Size IMAGE_SIZE(7300, 5480);
constexpr int SHAPES = 500;
// Clockwise from the top left: (20, 20), (7280, 20), (7280, 5460), (20, 5460), a rectangle of 7260
// x 5440.
const PointList CORNERS = {{20, 20},
                           {IMAGE_SIZE.width - 20.0, 20},
                           {IMAGE_SIZE.width - 20.0, IMAGE_SIZE.height - 20.0},
                           {20, IMAGE_SIZE.height - 20.0}};

// Keeps the photo and the prepared shapes beside the application, so that reset() can bring back
// the starting document after a flattening has replaced it.
struct Fixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
    cv::Mat photo{IMAGE_SIZE, CV_8UC3};
    std::vector<ShapeRecord> shapes;

    Fixture() {
        cv::randu(photo, 0, 256);
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        app->set_working_image(photo);
        app->_apply_document_access_mode();
        for (int i = 0; i < SHAPES; ++i) {
            // A grid of 50 columns and 10 rows: shape 73 is in column 23, row 1, at (3320, 600).
            // The last one ends at (7060, 4900), so all of them lie inside the corners.
            const double x = 100 + 140.0 * (i % 50), y = 100 + 500.0 * (i / 50);
            ShapeRecord shape{quorrin::Json{{"points", {{x, y}, {x + 100, y}, {x + 100, y + 300}, {x, y + 300}}}},
                              nullptr};
            // Done once here and stored with the shape, so reset() does not have to repeat it for
            // each iteration.
            app->_refresh_polygon_pixels(shape);
            shapes.push_back(std::move(shape));
        }
        reset();
    }
    ~Fixture() {
        app.reset();
        root.reset();
    }
    // Needed before each flattening, since a finished one leaves a smaller image and no shapes.
    // Its cost stays out of the result because BM_PerspectiveWarp reports its own times.
    void reset() {
        app->set_working_image(photo);
        app->set_polygons(shapes);
        app->rebuild_used_mask();
        app->set_current_tool("perspective");
        app->draw_overlay();
    }
};

Fixture* fixture = nullptr;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_BarePerspectiveWarp(benchmark::State& state) {
    for (auto _ : state) {
        auto flattened = ImageProcessingService::perspective_warp(fixture->photo, CORNERS);
        benchmark::DoNotOptimize(flattened.image.data);
    }
}

void BM_PerspectiveWarp(benchmark::State& state) {
    OstrealApp& app = *fixture->app;
    double start_ms = 0, worker_ms = 0, apply_ms = 0;
    for (auto _ : state) {
        fixture->reset();
        app.set_perspective_pts(CORNERS);
        const Clock::time_point started = Clock::now();
        // The call returns while the warp is still to be finished by the worker; an empty result
        // means that no task was started.
        const std::optional<BackgroundTaskHandle> task = app.apply_perspective_warp();
        const double start = ms_since(started);
        const Clock::time_point waited = Clock::now();
        if (!task || !task->future->wait_for(std::chrono::minutes(2))) {
            state.SkipWithError("the flattening did not run");
            break;
        }
        // Counts the wait after the start returned, so whatever the worker did during the start is
        // not in it.
        worker_ms += ms_since(waited);
        const Clock::time_point applied = Clock::now();
        // The scheduler is a fake whose clock moves when told to. One polling interval lets the
        // controller notice the finished task and apply its result on this thread, which is the
        // second part being timed.
        fixture->scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
        const double apply = ms_since(applied);
        // The corners take 20 pixels off each side, so an applied result is 7260 wide, and the
        // document has lost its shapes. Without this check a result that was never applied would
        // pass as a very fast one.
        if (app.cv_image.cols != IMAGE_SIZE.width - 40 || !app.polygons().empty()) {
            state.SkipWithError("the flattening was not applied");
            break;
        }
        start_ms += start;
        apply_ms += apply;
        // Manual time is given in seconds: 5 ms to start and 40 ms to apply are reported as 0.045.
        state.SetIterationTime((start + apply) / 1e3);
    }
    // At least 1, so the averages do not divide by zero when no iteration was completed.
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["start_ms"] = start_ms / runs;
    state.counters["apply_ms"] = apply_ms / runs;
    state.counters["worker_ms"] = worker_ms / runs;
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_BarePerspectiveWarp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
// UseManualTime makes the library take the times set in the loop; with real time the reset and the
// worker's wait would count too.
BENCHMARK(BM_PerspectiveWarp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "perspective-warp-bench", [] {
        // Built inside the callback because its main window needs the QApplication to exist; the
        // pointer is cleared before the fixture is destroyed.
        Fixture built;
        fixture = &built;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    });
}
