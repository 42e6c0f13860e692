// Building an AnnotationState from a stored mapping and turning it back into one, at the size
// of a heavily annotated image: 2,000 shapes of 200 points.
#include <benchmark/benchmark.h>

#include <cmath>

#include "annotation_core/document/annotation_state.h"

namespace {

using quorrin::AnnotationState;
using quorrin::Json;

// Shape s is a circle of radius 40 around (100 + s, 80.5), so each shape sits one unit to the
// right of the one before. Point 0 of shape 3 has angle 0 and lands on (143, 80.5); with 200
// points, point 50 is a quarter turn further, at about (103, 120.5).
Json make_mapping(int shape_count, int point_count) {
    Json polygons = Json::array();
    for (int s = 0; s < shape_count; ++s) {
        Json points = Json::array();
        for (int p = 0; p < point_count; ++p) {
            double angle = 2.0 * M_PI * p / point_count;
            points.push_back({100.0 + s + 40.0 * std::cos(angle), 80.5 + 40.0 * std::sin(angle)});
        }
        // The point array is moved, not copied, so building the input stays cheap. Groups
        // alternate: even shapes go to Veins, odd ones to Default.
        polygons.push_back({{"points", std::move(points)},
                            {"color", "#00FF00"},
                            {"name", "Leaf " + std::to_string(s)},
                            {"group", s % 2 ? "Default" : "Veins"},
                            {"locked", false},
                            {"class_id", s % 3}});
    }
    return {{"polygons", std::move(polygons)},
            {"polygon_visibility", Json(std::vector<bool>(static_cast<size_t>(shape_count), true))},
            {"group_meta", {{"Default", {{"visible", true}, {"locked", false}}},
                            {"Veins", {{"visible", true}, {"locked", false}}}}},
            {"layer_order", {"Default", "Veins"}},
            {"label_classes", {{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}}},
            {"measurement_calibration", {{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}}},
            {"extensions", Json::object()}};
}

void BM_AnnotationStateRoundTrip(benchmark::State& state) {
    const Json mapping = make_mapping(2000, 200);
    for (auto _ : state) {
        AnnotationState built = AnnotationState::from_mapping(mapping);
        // Both results die at the end of each round, so freeing them is part of the measured time.
        Json back = built.to_mapping();
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_AnnotationStateRoundTrip)->Unit(benchmark::kMillisecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_FromMapping(benchmark::State& state) {
    const Json mapping = make_mapping(2000, 200);
    for (auto _ : state) {
        AnnotationState built = AnnotationState::from_mapping(mapping);
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_FromMapping)->Unit(benchmark::kMillisecond);

void BM_ToMapping(benchmark::State& state) {
    // Built once before the loop from a temporary mapping, so only the conversion back is timed.
    const AnnotationState built = AnnotationState::from_mapping(make_mapping(2000, 200));
    for (auto _ : state) {
        Json back = built.to_mapping();
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ToMapping)->Unit(benchmark::kMillisecond);

// Reference point: a bare deep copy of the same mapping.
void BM_PlainCopy(benchmark::State& state) {
    const Json mapping = make_mapping(2000, 200);
    for (auto _ : state) {
        // The copy is also freed inside the loop, like the results of the other benchmarks, which
        // keeps the figures comparable.
        Json copy = mapping;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
