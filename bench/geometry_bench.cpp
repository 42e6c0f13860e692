// polygon_mask of a 2,000-point polygon on a 40-megapixel image against the bare OpenCV calls
// it is made of (an image-size zero mask and one fillPoly), and the pixel list of a small shape
// on the same image, confined to its bounds, against the same list taken from a full-size mask.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "annotation_core/geometry/geometry.h"

namespace {

using quorrin::Json;

const cv::Size kImage(7300, 5480);

// A wavy star around the image centre, most of the image inside it.
Json star_polygon(int point_count, double radius) {
    Json points = Json::array();
    for (int i = 0; i < point_count; ++i) {
        double angle = 2.0 * M_PI * i / point_count;
        double r = radius * (0.85 + 0.15 * std::sin(37.0 * angle));
        points.push_back({3650.0 + r * std::cos(angle), 2740.0 + r * std::sin(angle)});
    }
    return {{"points", std::move(points)}};
}

void BM_PolygonMask(benchmark::State& state) {
    const Json shape = star_polygon(2000, 3000.0);
    for (auto _ : state) {
        auto mask = quorrin::polygon_mask(shape, kImage);
        benchmark::DoNotOptimize(mask->data);
    }
}
BENCHMARK(BM_PolygonMask)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Reference point: the same drawing calls at full size, points already converted.
void BM_PolygonMaskBareOpenCV(benchmark::State& state) {
    const std::vector<cv::Point> points = quorrin::as_xy_tuples(star_polygon(2000, 3000.0)["points"]);
    for (auto _ : state) {
        cv::Mat mask = cv::Mat::zeros(kImage, CV_8UC1);
        const cv::Point* data = points.data();
        const int count = static_cast<int>(points.size());
        cv::fillPoly(mask, &data, &count, 1, cv::Scalar(255));
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_PolygonMaskBareOpenCV)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Both in turn within each iteration, so load from other processes falls on both alike; the
// counters give each one's mean time and their ratio.
void BM_PolygonMaskInterleaved(benchmark::State& state) {
    const Json shape = star_polygon(2000, 3000.0);
    const std::vector<cv::Point> points = quorrin::as_xy_tuples(shape["points"]);
    using Clock = std::chrono::steady_clock;
    double ours = 0.0;
    double bare = 0.0;
    auto time_ours = [&] {
        auto start = Clock::now();
        auto mask = quorrin::polygon_mask(shape, kImage);
        benchmark::DoNotOptimize(mask->data);
        ours += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    auto time_bare = [&] {
        auto start = Clock::now();
        cv::Mat mask = cv::Mat::zeros(kImage, CV_8UC1);
        const cv::Point* data = points.data();
        const int count = static_cast<int>(points.size());
        cv::fillPoly(mask, &data, &count, 1, cv::Scalar(255));
        benchmark::DoNotOptimize(mask.data);
        bare += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    long long rounds = 0;
    for (auto _ : state) {
        if (rounds++ % 2 == 0) {
            time_ours();
            time_bare();
        } else {
            time_bare();
            time_ours();
        }
    }
    state.counters["ours_ms"] = ours / static_cast<double>(rounds);
    state.counters["bare_ms"] = bare / static_cast<double>(rounds);
    state.counters["ratio"] = ours / bare;
}
BENCHMARK(BM_PolygonMaskInterleaved)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SmallShapePixels(benchmark::State& state) {
    Json shape = star_polygon(200, 150.0);
    for (auto _ : state) {
        auto pixels = quorrin::polygon_pixels(shape, kImage);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_SmallShapePixels)->Unit(benchmark::kMicrosecond);

// Reference point: the full-size way of the same list.
void BM_SmallShapePixelsFullSize(benchmark::State& state) {
    Json shape = star_polygon(200, 150.0);
    for (auto _ : state) {
        cv::Mat mask = *quorrin::polygon_mask(shape, kImage);
        quorrin::PixelBuffer pixels;
        for (int r = 0; r < mask.rows; ++r) {
            const uchar* row = mask.ptr<uchar>(r);
            for (int c = 0; c < mask.cols; ++c) {
                if (row[c] == 255) pixels.push_back({r, c});
            }
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_SmallShapePixelsFullSize)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
