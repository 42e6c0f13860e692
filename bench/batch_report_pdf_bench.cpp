// The printable batch report for 10 and 100 items of 800 measurement rows each: the pages are
// laid out row by row and drawn one after the other, so the time should grow linearly (100
// items within 1.2x of ten times 10 items).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "annotation_core/inspection/inspection_batch_report.h"
#include "platform/batch_report_pdf.h"
#include "qt_bench_main.h"

namespace {

using namespace quorrin;

Json make_batch(int item_count) {
    Json::array_t items;
    for (int i = 0; i < item_count; ++i) {
        Json rows = Json::array();
        for (int r = 0; r < 800; ++r) {
            rows.push_back({{"shape", fmt::format("Feature {}", r / 4)}, {"metric", r % 2 ? "Diameter" : "Area"},
                            {"reference", 10.0 + r}, {"actual", 10.0 + r + 0.001 * (r % 7)},
                            {"deviation", 0.001 * (r % 7)}, {"tolerance", 0.05}, {"status", "pass"}});
        }
        Json report = {{"unit", "mm"}, {"rows", std::move(rows)}, {"passed_measurements", 800},
                       {"failed_measurements", 0}, {"missing_features", 0}, {"extra_features", 0},
                       {"alignment", {{"mode", "similarity"}}}};
        items.push_back({{"id", std::to_string(i)}, {"image", fmt::format("part-{}.png", i)},
                         {"status", "PASS"}, {"report", std::move(report)}});
    }
    return build_batch_summary(std::move(items), "Line", "Part");
}

void BM_WriteBatchPdf(benchmark::State& state) {
    const Json batch = make_batch(static_cast<int>(state.range(0)));
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "quorrin-bench-report.pdf";
    for (auto _ : state) write_batch_pdf(path, batch);
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    // Page objects of the written file ("/Type /Page", not the "/Type /Pages" tree).
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    long long pages = 0;
    for (std::size_t at = bytes.find("/Type /Page"); at != std::string::npos; at = bytes.find("/Type /Page", at + 1)) {
        pages += bytes.compare(at, 12, "/Type /Pages") != 0;
    }
    state.counters["pages"] = static_cast<double>(pages);
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_WriteBatchPdf)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "batch-report-pdf-bench",
                                             [] { benchmark::RunSpecifiedBenchmarks(); });
}
