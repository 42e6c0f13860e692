// The Boolean operations on a 40-megapixel image (7300 x 5480) holding 1,000 shapes: merging
// three touching shapes of about 500 x 500 pixels, subtracting a selected cutter from such a
// shape and splitting one, each with its removal, new shapes, occupancy update and history
// entry, beside one build_used_mask of the same document in the same run. The operations run
// on a window-less application, so the redraw that follows is not part of them. Each round's
// document is put back outside the measurement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/geometry/occupancy.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "ring_shapes.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using quorrin::ShapeIndex;
using quorrin::ShapeRecord;

const cv::Size kImage(7300, 5480);
constexpr int kBackgroundShapes = 997;

Json square(int x0, int y0, int side) {
    return Json::array({{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}});
}

// Rings of 40 to 90 pixels' radius all over the image, then the shapes the operations work on:
// three touching squares of 500 pixels (indices 997 to 999), a disc of 250 pixels' radius with
// a cutter of 150 over its edge (1000, 1001) and a disc to split (1002).
std::vector<ShapeRecord> make_shapes(const OstrealApp& app) {
    using quorrin::bench::palette_shape;
    using quorrin::bench::pixel_ring;
    std::vector<ShapeRecord> shapes =
        quorrin::bench::scattered_rings(app, kImage, kBackgroundShapes, 60);
    int next = kBackgroundShapes;
    for (int k = 0; k < 3; ++k) {
        shapes.push_back(palette_shape(app, square(3000 + 500 * k, 2500, 500), next++));
    }
    shapes.push_back(palette_shape(app, pixel_ring(1750, 1750, 250, 100), next++));
    shapes.push_back(palette_shape(app, pixel_ring(2000, 1750, 150, 100), next++));
    shapes.push_back(palette_shape(app, pixel_ring(5200, 4200, 250, 100), next++));
    return shapes;
}

struct Fixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    OstrealApp app{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
    std::vector<ShapeRecord> document;

    Fixture() {
        cv::Mat rgb(kImage, CV_8UC3);
        cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
        app.set_working_image(std::move(rgb));
        document = make_shapes(app);
        reset();
    }
    // The loaded document again: shapes (their pixel lists shared), occupancy, no selection.
    void reset() {
        app.set_polygons(document);
        app.rebuild_used_mask();
        app.set_boolean_selection({});
        app.set_selected_polygon_index(std::nullopt);
        app.set_current_points({});
    }
};

Fixture* fixture = nullptr;

template <typename Prepare, typename Operate>
void run(benchmark::State& state, Prepare prepare, Operate operate, std::size_t shapes_after) {
    OstrealApp& app = fixture->app;
    for (auto _ : state) {
        state.PauseTiming();
        fixture->reset();
        prepare(app);
        state.ResumeTiming();
        operate(app);
        state.PauseTiming();
        if (app.polygons().size() != shapes_after) state.SkipWithError("unexpected result");
        state.ResumeTiming();
    }
}

void BM_BuildUsedMask(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat used = quorrin::build_used_mask(fixture->document, kImage);
        benchmark::DoNotOptimize(used.data);
    }
}

void BM_MergeThreeTouchingSquares(benchmark::State& state) {
    run(
        state,
        [](OstrealApp& app) { app.set_boolean_selection({997, 998, 999}); },
        [](OstrealApp& app) { app.execute_merge_operation(); }, 1003 - 3 + 1);
}

void BM_SubtractSelectedCutter(benchmark::State& state) {
    run(
        state,
        [](OstrealApp& app) {
            app.set_current_tool("subtract_tool");
            app.set_boolean_selection({1000, 1001});
        },
        [](OstrealApp& app) { app.execute_selected_polygon_subtract(); }, 1003);
}

void BM_SplitADisc(benchmark::State& state) {
    run(
        state,
        [](OstrealApp& app) {
            app.set_current_tool("split_tool");
            app.set_selected_polygon_index(1002);
            app.set_current_points({{5000, 3900}, {5400, 4500}});
        },
        [](OstrealApp& app) { app.execute_split_operation(); }, 1003 - 1 + 2);
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_BuildUsedMask)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_MergeThreeTouchingSquares)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10)->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SubtractSelectedCutter)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10)->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SplitADisc)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)
    ->Repetitions(3)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "boolean-tools-bench", [] {
        Fixture built;
        fixture = &built;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    });
}
