// Saving and loading a project with a 40-megapixel image and 500 shapes, beside the PNG codec
// alone: JSON, Base64 and normalisation must never dominate the file commands. The save is
// set against the program's own PNG encoding of the same image, which it contains.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/formats/project_writer.h"

namespace {

using namespace quorrin;
namespace fs = std::filesystem;

const fs::path& bench_folder() {
    // The work disk, not a memory-backed /tmp, so the figures include real writes.
    static const fs::path folder = fs::current_path() / "quorrin-project-bench";
    fs::create_directories(folder);
    return folder;
}

const cv::Mat& test_image() {
    static const cv::Mat image = [] {
        cv::Mat bgr(5480, 7300, CV_8UC3);
        for (int y = 0; y < bgr.rows; ++y) {
            auto* row = bgr.ptr<cv::Vec3b>(y);
            for (int x = 0; x < bgr.cols; ++x) {
                row[x] = cv::Vec3b(static_cast<uchar>(x / 29), static_cast<uchar>(y / 23),
                                   static_cast<uchar>((x + y) / 50));
            }
        }
        cv::RNG rng(7);
        for (int i = 0; i < 400; ++i) {
            cv::circle(bgr, {rng.uniform(0, bgr.cols), rng.uniform(0, bgr.rows)},
                       rng.uniform(20, 300), cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), 90),
                       cv::FILLED);
        }
        cv::Mat noise(bgr.size(), CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
        bgr += noise;
        return bgr;
    }();
    return image;
}

AnnotationState test_document() {
    Json polygons = Json::array();
    for (int s = 0; s < 500; ++s) {
        Json points = Json::array();
        for (int p = 0; p < 120; ++p) {
            const double a = 2 * M_PI * p / 120;
            points.push_back({300.0 + 13 * s + 40 * std::cos(a), 250.5 + 9 * s + 30 * std::sin(a)});
        }
        polygons.push_back({{"points", std::move(points)}, {"name", "P" + std::to_string(s + 1)}});
    }
    return AnnotationState(AnnotationState::Fields{.shapes = std::move(polygons)});
}

std::vector<uchar> encode_png(const cv::Mat& bgr) {
    std::vector<uchar> png;
    cv::imencode(".png", bgr, png);
    return png;
}

// The program's encoding (the pixels taken as RGB), into memory.
void BM_PngEncodeAlone(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(encode_png_rgb(test_image()));
}
BENCHMARK(BM_PngEncodeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PngDecodeAlone(benchmark::State& state) {
    const std::vector<uchar> png = encode_png(test_image());
    for (auto _ : state) benchmark::DoNotOptimize(cv::imdecode(png, cv::IMREAD_COLOR));
}
BENCHMARK(BM_PngDecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole save as the program makes it: the payload, then the file written atomically with
// the image encoded into it.
void BM_SaveProject(benchmark::State& state) {
    const AnnotationState document = test_document();
    const fs::path target = bench_folder() / "bench.quorproj";
    for (auto _ : state) {
        Json payload = build_project_payload(document, "", "bench.png", test_image().cols,
                                             test_image().rows, std::nullopt);
        write_project_file(target, std::move(payload), test_image());
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(target)) / 1e6;
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole load: read, migrate and normalise, decode the Base64 and the PNG.
void BM_LoadProject(benchmark::State& state) {
    const fs::path target = bench_folder() / "bench.quorproj";
    if (!fs::exists(target)) {
        const std::vector<uchar> png = encode_png(test_image());
        atomic_write_json(target, build_project_payload(
                                      test_document(),
                                      std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                      "bench.png", test_image().cols, test_image().rows, std::nullopt));
    }
    for (auto _ : state) {
        MigrationResult result = migrate_project_payload(read_json(target));
        const std::string png = decode_embedded_image(result.payload);
        cv::Mat bgr = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8UC1,
                                           const_cast<char*>(png.data())),
                                   cv::IMREAD_COLOR);
        AnnotationState document = AnnotationState::from_mapping(result.payload);
        benchmark::DoNotOptimize(bgr);
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fsync share of the save: the same bytes written with and without syncing.
void BM_WriteFileWithFsync(benchmark::State& state) {
    const std::string bytes(static_cast<size_t>(fs::exists(bench_folder() / "bench.quorproj")
                                                    ? fs::file_size(bench_folder() / "bench.quorproj")
                                                    : 80'000'000),
                            'x');
    for (auto _ : state) atomic_write_bytes(bench_folder() / "sync.bin", bytes);
}
BENCHMARK(BM_WriteFileWithFsync)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteFileWithoutFsync(benchmark::State& state) {
    const std::string bytes(static_cast<size_t>(fs::exists(bench_folder() / "bench.quorproj")
                                                    ? fs::file_size(bench_folder() / "bench.quorproj")
                                                    : 80'000'000),
                            'x');
    const fs::path path = bench_folder() / "nosync.bin";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) < 0) state.SkipWithError("write failed");
        ::close(fd);
    }
}
BENCHMARK(BM_WriteFileWithoutFsync)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
