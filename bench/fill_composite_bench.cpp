// The canvas fill composite on a 40-megapixel image (7300 x 5480): 500 shapes of about 200 x 200
// pixels with 64-point outlines and circles, a handful of shapes covering most of the image
// (the worst case for the per-pixel blend), and the signature check every redraw makes before
// it reuses a composite; then, on 5,000 shapes, what a polygon's commit and its undo cost the
// composite brought up to date in place. Wall-clock time: the work runs on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <optional>
#include <random>
#include <vector>

#include "annotation_core/geometry/fill_composite.h"
#include "annotation_core/geometry/fill_recomposition.h"
#include "warm_heap.h"

namespace {

using quorrin::FillInputs;
using quorrin::Json;
using quorrin::ShapeRecord;

const cv::Size kImage(7300, 5480);
const char* const kColors[] = {"red", "green", "blue", "orange", "purple"};

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

Json ring(double cx, double cy, double radius, int count) {
    Json points = Json::array();
    for (int k = 0; k < count; ++k) {
        const double angle = 2.0 * M_PI * k / count;
        points.push_back({cx + radius * std::cos(angle), cy + 0.8 * radius * std::sin(angle)});
    }
    return points;
}

std::vector<ShapeRecord> many_shapes() {
    std::mt19937 random(7300);
    std::uniform_real_distribution<double> x_of(0.0, kImage.width), y_of(0.0, kImage.height);
    std::vector<ShapeRecord> shapes;
    for (int i = 0; i < 500; ++i) {
        const double cx = x_of(random), cy = y_of(random);
        Json shape = {{"color", kColors[i % 5]}, {"points", ring(cx, cy, 100.0, 64)}};
        if (i % 3 == 0) {
            shape["shape_type"] = "circle";
            shape["center"] = {cx, cy};
            shape["radius"] = 100.0;
        }
        shapes.push_back({std::move(shape), nullptr});
    }
    return shapes;
}

std::vector<ShapeRecord> large_shapes() {
    std::vector<ShapeRecord> shapes;
    for (int i = 0; i < 5; ++i) {
        const double cx = kImage.width * (0.3 + 0.1 * i), cy = kImage.height * 0.5;
        shapes.push_back({Json{{"color", kColors[i]}, {"points", ring(cx, cy, 3000.0, 256)}},
                          nullptr});
    }
    return shapes;
}

struct Fixture {
    explicit Fixture(std::vector<ShapeRecord> made) : shapes(std::move(made)) {
        for (std::size_t i = 0; i < shapes.size(); ++i) order.push_back(i);
    }
    FillInputs inputs() const { return {1, shapes, visibility, groups, order}; }

    cv::Mat image = cv::Mat(kImage, CV_8UC3, cv::Scalar(120, 110, 100));
    std::vector<ShapeRecord> shapes;
    std::vector<bool> visibility;
    Json groups = Json::object();
    std::vector<std::size_t> order;
};

// Rebuilt in place, as while a vertex is dragged.
void compose(benchmark::State& state, const Fixture& fixture) {
    cv::Mat result;
    for (auto _ : state) {
        quorrin::compose_polygon_fills(fixture.image, fixture.inputs(), result);
        benchmark::DoNotOptimize(result.data);
    }
}

void BM_ComposeManySmallShapes(benchmark::State& state) {
    static const Fixture fixture(many_shapes());
    compose(state, fixture);
}
BENCHMARK(BM_ComposeManySmallShapes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

void BM_ComposeFewLargeShapes(benchmark::State& state) {
    static const Fixture fixture(large_shapes());
    compose(state, fixture);
}
BENCHMARK(BM_ComposeFewLargeShapes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

// What a redraw pays to learn that the stored composite still holds.
void BM_SignatureStillMatches(benchmark::State& state) {
    static const Fixture fixture(many_shapes());
    const quorrin::FillSignature signature = quorrin::fill_signature(fixture.inputs());
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorrin::fill_signature_matches(signature, fixture.inputs()));
    }
}
BENCHMARK(BM_SignatureStillMatches)->Unit(benchmark::kMicrosecond);

// 5,000 rings of 40 points and 25 to 70 pixels' radius, as a large drawing holds them.
std::vector<ShapeRecord> drawing_shapes() {
    std::mt19937 random(5000);
    std::uniform_real_distribution<double> x_of(80.0, kImage.width - 80.0);
    std::uniform_real_distribution<double> y_of(80.0, kImage.height - 80.0);
    std::uniform_real_distribution<double> radius_of(25.0, 70.0);
    std::vector<ShapeRecord> shapes;
    for (int i = 0; i < 5000; ++i) {
        Json shape = {{"color", kColors[i % 5]},
                      {"points", ring(x_of(random), y_of(random), radius_of(random), 40)}};
        shapes.push_back({std::move(shape), nullptr});
    }
    return shapes;
}

// A shape added over others and then removed again, as a commit and its undo: each brings the
// composite up to date where the shape lies. Reported per step (two steps an iteration).
void BM_RecomposeAddedAndRemovedShape(benchmark::State& state) {
    Fixture fixture(drawing_shapes());
    cv::Mat composite;
    quorrin::compose_polygon_fills(fixture.image, fixture.inputs(), composite);
    quorrin::FillSignature signature = quorrin::fill_signature(fixture.inputs());
    const ShapeRecord added{Json{{"color", "red"}, {"points", ring(600, 450, 40, 40)}}, nullptr};
    const auto step = [&] {
        const std::optional<cv::Rect> area =
            quorrin::update_fill_signature(signature, fixture.inputs(), kImage);
        if (area) quorrin::recompose_polygon_fills(fixture.image, fixture.inputs(), *area, composite);
    };
    for (auto _ : state) {
        fixture.shapes.push_back(added);
        fixture.order.push_back(fixture.shapes.size() - 1);
        step();
        fixture.shapes.pop_back();
        fixture.order.pop_back();
        step();
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_RecomposeAddedAndRemovedShape)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

}  // namespace

QUORRIN_BENCHMARK_MAIN();
