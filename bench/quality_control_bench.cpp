// The Quality Control views, wall-clock: painting the control chart of a 10,000-sample series
// at 1920 x 1080 (under 30 ms) and filling the Quality Control table with 2,000 findings,
// the scan excluded (under 100 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QTreeWidget>
#include <fmt/format.h>

#include "annotation_core/inspection/quality_rules.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "views/annotation_qa_window.h"
#include "views/spc_chart_widget.h"

namespace {

using namespace quorrin;

// Values follow a sine of amplitude 0.4 around 25, with 2.0 added at index 0 and at each multiple
// of 97. The limits hang on the mean, so they wait for the full sum. A count of 0 would divide
// zero by zero and make them NaN.
Json long_series(int count) {
    Json samples = Json::array();
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        // Index 0 gives 25 + 0 + 2 = 27.0. In 10,000 samples 104 such peaks lift the mean to about
        // 25.02, so the upper control limit is near 26.22 and each peak, at 26.6 or more, lies
        // beyond it.
        const double value = 25.0 + std::sin(i * 0.37) * 0.4 + (i % 97 == 0 ? 2.0 : 0.0);
        sum += value;
        samples.push_back({{"sequence", i + 1}, {"value", value}});
    }
    const double mean = sum / count;
    return {{"samples", samples}, {"mean", mean}, {"lower_control_limit", mean - 1.2},
            {"upper_control_limit", mean + 1.2}, {"lower_spec_limit", 23.0}, {"upper_spec_limit", 27.0}};
}

void BM_PaintChart10000Samples(benchmark::State& state) {
    SpcChartWidget chart;
    chart.resize(1920, 1080);
    chart.set_series(long_series(10000));
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintChart10000Samples)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillQualityTable2000Findings(benchmark::State& state) {
    // Declared before the application and the window, so both fakes are destroyed after them.
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    OstrealApp app(nullptr, ApplicationPorts{scheduler, prompts});
    AnnotationQAWindow window(app, nullptr);
    window.show();
    Json findings = Json::array();
    const char* severities[] = {"Error", "Warning", "Info"};
    for (int i = 0; i < 2000; ++i) {
        // Finding 0 is an Error on Part 1 that names Part 2; finding 1 is a Warning on Part 2 that
        // names Part 3.
        findings.push_back(make_quality_issue(severities[i % 3], "overlap", i, i + 1,
                                              fmt::format("Part {}", i + 1),
                                              fmt::format("Overlaps with Part {}.", i + 2), i % 2 == 0, true));
    }
    for (auto _ : state) {
        window.show_findings(findings);
        // Handled inside the timed loop, so layout and paint events posted by the fill count too.
        QApplication::processEvents();
    }
    state.counters["rows"] = window.table()->topLevelItemCount();
}
BENCHMARK(BM_FillQualityTable2000Findings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_qt_benchmarks(argc, argv, "quality-control-bench",
                                    [] { benchmark::RunSpecifiedBenchmarks(); });
}
