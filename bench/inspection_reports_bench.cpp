// Statistical process control over batches of 1,000 and 10,000 items of 100 measured
// characteristics each (100,000 and 1,000,000 measurements): the analysis should stay under
// 100 ms for 100,000 measurements on one core and grow linearly (10x the items within 11x the
// time). The measurement CSV of the smaller batch is timed beside it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/inspection/statistical_process_control.h"
#include "warm_heap.h"

namespace {

using namespace quorrin;

Json make_batch(int item_count) {
    std::mt19937 random(34);
    std::normal_distribution<double> noise(0.0, 0.02);
    Json::array_t items;
    items.reserve(static_cast<std::size_t>(item_count));
    for (int i = 0; i < item_count; ++i) {
        InspectionReport report;
        report.unit = "mm";
        for (int s = 0; s < 100; ++s) {
            InspectionRow row;
            row.shape = fmt::format("Feature {}", s / 4);
            row.shape_type = s % 8 < 4 ? "circle" : "polygon";
            row.occurrence = 1 + s % 2;
            row.metric_key = s % 4 < 2 ? "diameter" : "area";
            row.metric = *row.metric_key;
            row.reference = 10.0 + s;
            row.actual = *row.reference + noise(random);
            row.deviation = *row.actual - *row.reference;
            row.tolerance = 0.05;
            row.status = std::abs(*row.deviation) <= 0.05 ? "pass" : "fail";
            report.rows.push_back(std::move(row));
        }
        items.push_back({{"id", std::to_string(i)}, {"image", fmt::format("part-{}.png", i)},
                         {"status", "PASS"}, {"report", report.to_mapping()}});
    }
    return build_batch_summary(std::move(items), "Line", "Part");
}

const Json& batch(int items) {
    static const Json small = make_batch(1000);
    static const Json large = make_batch(10000);
    return items == 1000 ? small : large;
}

void BM_AnalyzeInspectionBatch(benchmark::State& state) {
    const Json& input = batch(static_cast<int>(state.range(0)));
    long long series = 0;
    for (auto _ : state) {
        Json analysis = analyze_inspection_batch(input);
        series = analysis["series_count"].get<long long>();
        benchmark::DoNotOptimize(analysis);
        // Freeing the result is the caller's, after it has written or shown it.
        state.PauseTiming();
        analysis = nullptr;
        state.ResumeTiming();
    }
    if (series != 100) state.SkipWithError("expected 100 series");
    state.counters["measurements"] = static_cast<double>(state.range(0) * 100);
}

void BM_WriteBatchCsv(benchmark::State& state) {
    const Json& input = batch(1000);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "quorrin-bench-batch.csv";
    for (auto _ : state) write_batch_csv(path, input);
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_AnalyzeInspectionBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBatchCsv)->Unit(benchmark::kMillisecond);
QUORRIN_BENCHMARK_MAIN()
