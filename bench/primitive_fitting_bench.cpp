// Fitting a primitive to a traced outline: a 500-point trace (the interactive case), and a
// 50,000-point trace beside its floor, reading the points plus the bare least-squares solve of
// the circle's 50,000 x 3 system, which are the only parts that grow with the trace.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include <opencv2/core.hpp>

#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/document/document_records.h"

namespace {

using quorrin::Json;

Json traced_circle(int count) {
    Json points = Json::array();
    for (int i = 0; i < count; ++i) {
        const double a = 2 * std::numbers::pi * i / count;
        const double wobble = 0.3 * std::sin(37.0 * a);
        points.push_back({500 + (200 + wobble) * std::cos(a), 400 + (200 + wobble) * std::sin(a)});
    }
    return {{"shape_type", "polygon"}, {"points", std::move(points)}, {"name", "Bore"}};
}

void BM_FitPrimitive(benchmark::State& state) {
    const Json shape = traced_circle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        quorrin::PrimitiveFit fit = quorrin::fit_shape_to_primitive(shape);
        benchmark::DoNotOptimize(fit);
    }
}
BENCHMARK(BM_FitPrimitive)->Arg(500)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The floor of the large fit: shape_points, then the circle's system solved by SVD.
void BM_PointsAndCircleSolve(benchmark::State& state) {
    const Json shape = traced_circle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const quorrin::Ring points = quorrin::shape_points(shape);
        const int n = static_cast<int>(points.size());
        cv::Mat a(n, 3, CV_64F), b(n, 1, CV_64F), solution;
        for (int i = 0; i < n; ++i) {
            a.at<double>(i, 0) = 2 * points[i].x;
            a.at<double>(i, 1) = 2 * points[i].y;
            a.at<double>(i, 2) = 1;
            b.at<double>(i, 0) = points[i].x * points[i].x + points[i].y * points[i].y;
        }
        cv::solve(a, b, solution, cv::DECOMP_SVD);
        benchmark::DoNotOptimize(solution);
    }
}
BENCHMARK(BM_PointsAndCircleSolve)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
