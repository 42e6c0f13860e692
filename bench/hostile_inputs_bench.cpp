// Hostile and huge inputs through the steps the commands run on the user-interface thread,
// each against the time a user may wait: self-crossing outlines of growing size from a YOLO
// label row and from a drawing file, parsed and turned into their pixel lists (which used to
// take minutes), the same outlines filled by OpenCV's fillPoly for reference at the small
// sizes, and a PNG of a few hundred bytes claiming 32,768 x 32,768 pixels, read as Load Image
// reads it (it used to allocate and clear gigabytes twice). A run over its bound is reported
// as an error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/formats/yolo_format.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_files.h"

#include "qt_support/hostile_files.h"

namespace {

namespace fs = std::filesystem;
using quorrin::Json;

const cv::Size kImage(1000, 1000);

// Random vertices over the whole image: nearly every edge crosses every row it spans.
std::vector<cv::Point2d> random_outline(int count) {
    std::mt19937 random(static_cast<unsigned>(count));
    std::uniform_real_distribution<double> x(0.0, kImage.width - 1.0), y(0.0, kImage.height - 1.0);
    std::vector<cv::Point2d> points;
    for (int i = 0; i < count; ++i) points.emplace_back(x(random), y(random));
    return points;
}

// Teeth from top to bottom across the image: every row is crossed by every tooth.
std::vector<cv::Point2d> zigzag_outline(int count) {
    std::vector<cv::Point2d> points;
    for (int i = 0; i < count; ++i) {
        points.emplace_back((kImage.width - 1.0) * i / (count - 1), i % 2 == 0 ? 0.0 : kImage.height - 1.0);
    }
    return points;
}

std::vector<cv::Point2d> outline(int kind, int count) {
    return kind == 0 ? random_outline(count) : zigzag_outline(count);
}

void check_bound(benchmark::State& state, double seconds_per_run, double bound) {
    state.counters["bound_s"] = bound;
    if (seconds_per_run > bound) state.SkipWithError("slower than its bound");
}

// The pixel list of every polygon of a document, as loading and importing compute them.
std::size_t pixel_lists(const Json& polygons) {
    std::size_t pixels = 0;
    for (const Json& shape : polygons) pixels += quorrin::polygon_pixels(shape, kImage).size();
    return pixels;
}

// Arguments: outline kind (0 random, 1 zigzag), vertex count, bound in seconds.
void BM_YoloRowOfManyPoints(benchmark::State& state) {
    const auto points = outline(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::string row = "0";
    for (const cv::Point2d& p : points) {
        row += " " + std::to_string(p.x / kImage.width) + " " + std::to_string(p.y / kImage.height);
    }
    std::size_t pixels = 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) {
        const quorrin::ParsedYolo parsed = quorrin::parse_yolo({row}, kImage.width, kImage.height);
        Json polygons = Json::array();
        for (const quorrin::YoloRow& parsed_row : parsed.rows) {
            Json ring = Json::array();
            for (const cv::Point2d& p : parsed_row.points) ring.push_back({p.x, p.y});
            polygons.push_back(Json{{"points", std::move(ring)}});
        }
        pixels = pixel_lists(polygons);
    }
    const double per_run =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["pixels"] = static_cast<double>(pixels);
    check_bound(state, per_run, static_cast<double>(state.range(2)));
}

void BM_DrawingFileOfManyPoints(benchmark::State& state) {
    const auto points = outline(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Json ring = Json::array();
    for (const cv::Point2d& p : points) ring.push_back({p.x, p.y});
    const fs::path path = fs::temp_directory_path() / "quorrin-hostile-bench-drawing.json";
    quorrin::atomic_write_json(
        path, Json{{"polygons", Json::array({Json{{"name", "P1"}, {"points", ring}}})}});
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::size_t pixels = 0;
    for (auto _ : state) {
        const quorrin::MigrationResult drawing =
            quorrin::migrate_drawing_payload(quorrin::read_json(path));
        pixels = pixel_lists(drawing.payload["polygons"]);
    }
    state.counters["pixels"] = static_cast<double>(pixels);
    const double per_run =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    fs::remove(path);
    check_bound(state, per_run, static_cast<double>(state.range(2)));
}

// Reference: the same outline through OpenCV's fillPoly, kept to sizes it finishes.
void BM_FillPolyReference(benchmark::State& state) {
    const auto points = outline(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<cv::Point> ring;
    for (const cv::Point2d& p : points) ring.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    for (auto _ : state) {
        cv::Mat mask = cv::Mat::zeros(kImage, CV_8UC1);
        const cv::Point* data = ring.data();
        const int count = static_cast<int>(ring.size());
        cv::fillPoly(mask, &data, &count, 1, cv::Scalar(255));
        benchmark::DoNotOptimize(mask.data);
    }
}

// Load Image's decoding of the bomb, and the same bytes embedded in a project file.
void BM_PngBomb(benchmark::State& state) {
    const std::string bomb = quorrin::testing::png_bomb();
    const fs::path path = fs::temp_directory_path() / "quorrin-hostile-bench-bomb.png";
    quorrin::atomic_write_bytes(path, bomb);
    std::string message;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) {
        try {
            quorrin::read_image_rgb(path);
        } catch (const quorrin::ValueError& error) {
            message = error.what();
        }
    }
    const double per_run =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    fs::remove(path);
    state.counters["file_bytes"] = static_cast<double>(bomb.size());
    if (message.empty()) state.SkipWithError("the bomb was decoded");
    check_bound(state, per_run, 0.05);
}

}  // namespace

// Bounds: a second for 25,000 crossing points and three for 100,000 on a 1-megapixel image,
// where fillPoly took 63-88 s and over ten minutes.
BENCHMARK(BM_YoloRowOfManyPoints)->Args({0, 2500, 1})->Args({0, 25000, 1})->Args({0, 100000, 3})
    ->Args({1, 25000, 1})->Args({1, 100000, 3})->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_DrawingFileOfManyPoints)->Args({0, 2500, 1})->Args({0, 25000, 1})
    ->Args({0, 100000, 3})->Args({1, 100000, 3})->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_FillPolyReference)->Args({0, 1000, 0})->Args({0, 2500, 0})->Args({0, 5000, 0})
    ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PngBomb)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
