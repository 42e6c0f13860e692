// One step of the Image Adjustments preview on a 40-megapixel image (7300 x 5480): the working
// image recomputed from the raw one and shown, on an application without a window, so the
// canvas redraw that follows is not part of it; beside cv::convertScaleAbs of the same image
// into a buffer it keeps, which is the arithmetic alone.
#include <benchmark/benchmark.h>

#include <memory>

#include <opencv2/core.hpp>

#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

const cv::Size kImage(7300, 5480);

cv::Mat test_image() {
    cv::Mat image(kImage, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    return image;
}

struct Fixture {
    Fixture() { app->set_working_image(test_image()); }

    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<quorrin::OstrealApp> app = std::make_unique<quorrin::OstrealApp>(
        nullptr, quorrin::ApplicationPorts{scheduler, prompts});
};

Fixture* fixture = nullptr;

// A slider that moves: every step a new brightness.
void BM_PreviewStep(benchmark::State& state) {
    quorrin::OstrealApp& app = *fixture->app;
    app.img_contrast.set(1.2);
    int step = 0;
    for (auto _ : state) {
        app.img_brightness.set(-50.0 + (step++ % 100));
        app.apply_image_adjustments();
        benchmark::DoNotOptimize(app.cv_image.data);
    }
}
BENCHMARK(BM_PreviewStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ConvertScaleAbs(benchmark::State& state) {
    const cv::Mat& raw = fixture->app->cv_image_raw;
    cv::Mat adjusted;
    int step = 0;
    for (auto _ : state) {
        cv::convertScaleAbs(raw, adjusted, 1.2, -50.0 + (step++ % 100));
        benchmark::DoNotOptimize(adjusted.data);
    }
}
BENCHMARK(BM_ConvertScaleAbs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "image-adjustment-bench", [] {
        Fixture built;
        fixture = &built;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    });
}
