// The YOLO import's apply step on the user-interface thread: one row of class 100000 (the
// 100,001 classes the row pads, the shape, the history entry and the Classes list refresh),
// and 16,000 rows of five classes on a 40-megapixel image (the shapes with their pixels, the
// occupancy, the history entry, the layers tree and the canvas).
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/yolo_format.h"
#include "annotation_core/geometry/occupancy.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;

constexpr int kClassNumber = 100000;

struct ApplyFixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    OstrealApp app{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
    quorrin::ParsedYolo parsed;

    ApplyFixture() {
        const cv::Size size(640, 480);
        app.set_working_image(cv::Mat(size, CV_8UC3, cv::Scalar(90, 90, 90)));
        app.used_mask = quorrin::Occupancy(size);
        parsed = quorrin::parse_yolo({std::to_string(kClassNumber) + " 0.1 0.1 0.5 0.1 0.5 0.5"},
                                     size.width, size.height);
    }
};

void BM_YoloApplyClass100000(benchmark::State& state) {
    static ApplyFixture fixture;
    std::size_t classes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.app.set_label_classes(Json::array());  // every round pads them again
        state.ResumeTiming();
        fixture.app._apply_yolo_parse_result(fixture.parsed, true);
        classes = fixture.app.label_classes().size();
    }
    state.counters["classes"] = static_cast<double>(classes);
    if (classes != kClassNumber + 1) state.SkipWithError("the classes were not padded");
}

BENCHMARK(BM_YoloApplyClass100000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kRows = 16000;
const cv::Size kLargeImage(7300, 5480);  // 40 megapixels

// Rows of 12-point outlines about 50 pixels across, spread over the image.
std::vector<std::string> label_lines() {
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> x(60, kLargeImage.width - 60);
    std::uniform_real_distribution<double> y(60, kLargeImage.height - 60);
    std::vector<std::string> lines;
    lines.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        const double cx = x(random);
        const double cy = y(random);
        std::string line = std::to_string(i % 5);
        for (int k = 0; k < 12; ++k) {
            const double angle = 2 * M_PI * k / 12;
            const double r = 20 + static_cast<double>(random() % 10);
            line += fmt::format(" {:.6f} {:.6f}", (cx + r * std::cos(angle)) / kLargeImage.width,
                                (cy + r * std::sin(angle)) / kLargeImage.height);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

struct RowsFixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    OstrealApp app{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
    quorrin::ParsedYolo parsed;

    RowsFixture() {
        app.set_working_image(cv::Mat(kLargeImage, CV_8UC3, cv::Scalar(90, 90, 90)));
        app.used_mask = quorrin::Occupancy(kLargeImage);
        parsed = quorrin::parse_yolo(label_lines(), kLargeImage.width, kLargeImage.height,
                                     std::vector<std::string>{"a", "b", "c", "d", "e"});
    }
};

// Replace keeps every round the same size.
void BM_YoloApply16000Rows(benchmark::State& state) {
    static RowsFixture fixture;
    long long imported = 0;
    for (auto _ : state) imported = fixture.app._apply_yolo_parse_result(fixture.parsed, true).imported;
    state.counters["shapes"] = static_cast<double>(imported);
    if (imported != kRows) state.SkipWithError("not every row was imported");
}

BENCHMARK(BM_YoloApply16000Rows)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "yolo-import-bench",
                                             [] { benchmark::RunSpecifiedBenchmarks(); });
}
