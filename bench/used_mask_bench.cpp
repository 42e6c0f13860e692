// The occupancy mask of 1,000 shapes of about 100 x 100 pixels (polygons, rectangles, circles
// and ellipses) on a 40-megapixel image (7300 x 5480), beside the image-size zero mask alone,
// which every rebuild has to write, and the update after an undo that brings back one removed
// shape. Wall-clock time: the work runs on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "annotation_core/geometry/occupancy.h"
#include "warm_heap.h"

namespace {

using quorrin::Json;
using quorrin::ShapeRecord;

const cv::Size kImage(7300, 5480);

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

const std::vector<ShapeRecord>& shapes() {
    static const std::vector<ShapeRecord> made = [] {
        std::mt19937 random(5480);
        std::uniform_real_distribution<double> x_of(0.0, kImage.width), y_of(0.0, kImage.height);
        std::uniform_real_distribution<double> jitter(0.8, 1.0);
        std::vector<ShapeRecord> result;
        for (int i = 0; i < 1000; ++i) {
            const double cx = x_of(random), cy = y_of(random);
            Json shape;
            switch (i % 4) {
                case 0: {  // an irregular 12-gon
                    Json points = Json::array();
                    for (int k = 0; k < 12; ++k) {
                        const double angle = 2.0 * M_PI * k / 12, r = 50.0 * jitter(random);
                        points.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
                    }
                    shape = {{"shape_type", "polygon"}, {"points", std::move(points)}};
                    break;
                }
                case 1:
                    shape = {{"shape_type", "rectangle"},
                             {"points",
                              {{cx - 50, cy - 45},
                               {cx + 50, cy - 45},
                               {cx + 50, cy + 45},
                               {cx - 50, cy + 45}}}};
                    break;
                case 2:
                    shape = {{"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", 50.0}};
                    break;
                default:
                    shape = {
                        {"shape_type", "ellipse"}, {"center", {cx, cy}}, {"radii", {55.0, 40.0}}};
                    break;
            }
            result.push_back({std::move(shape), nullptr});
        }
        return result;
    }();
    return made;
}

void BM_BuildUsedMask(benchmark::State& state) {
    const auto& input = shapes();
    for (auto _ : state) {
        cv::Mat used = quorrin::build_used_mask(input, kImage);
        benchmark::DoNotOptimize(used.data);
    }
}
BENCHMARK(BM_BuildUsedMask)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

void BM_ZeroMaskOnly(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat zeros = cv::Mat::zeros(kImage, CV_8UC1);
        benchmark::DoNotOptimize(zeros.data);
    }
}
BENCHMARK(BM_ZeroMaskOnly)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

// Undo of a removal: the shapes come back as the journal kept them (same stamps), one more
// than the live list had; only where the returning shape lies is recomputed.
void BM_UpdateAfterUndoneRemoval(benchmark::State& state) {
    const auto& all = shapes();
    const std::vector<ShapeRecord> without(all.begin() + 1, all.end());
    quorrin::Occupancy occupancy(without, kImage);
    for (auto _ : state) {
        occupancy.update(without, all);
        state.PauseTiming();
        occupancy.update(all, without);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UpdateAfterUndoneRemoval)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

}  // namespace

QUORRIN_BENCHMARK_MAIN();
