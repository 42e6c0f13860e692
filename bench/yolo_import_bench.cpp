// The YOLO import's apply step for one row of class 100000 on the user-interface thread: the
// 100,001 classes the row pads, the shape, the history entry and the Classes list refresh.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "annotation_core/occupancy.h"
#include "annotation_core/yolo_format.h"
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

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "yolo-import-bench",
                                             [] { benchmark::RunSpecifiedBenchmarks(); });
}
