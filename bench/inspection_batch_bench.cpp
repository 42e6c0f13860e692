// The workspace template batch without the window: 25, 50 and 100 items, each a state file of
// 200 shapes (polygons of 100 to 300 points, circles, rectangles, every item shifted and
// slightly grown) against a 200-feature template, inspected one item after the other on one
// thread and through the batch core on every core. The time should grow linearly in items and
// the parallel run be at least 5x faster on 8 cores. The JSON, CSV and PDF reports of the
// 100-item batch are measured apart, and the process's peak memory is shown at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <fmt/format.h>

#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/inspection/inspection_batch_run.h"
#include "annotation_core/json/json_files.h"
#include "platform/batch_report_pdf.h"
#include "qt_bench_main.h"

namespace {

using namespace quorrin;
namespace fs = std::filesystem;

constexpr int SHAPES = 200;
constexpr int MAX_ITEMS = 100;

// The template's drawing grown by `scale` about each shape's centre and moved by (dx, dy).
Json drawing(std::uint32_t seed, double scale, double dx, double dy) {
    std::mt19937 random(33);
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    std::mt19937 noise(seed);
    std::uniform_real_distribution<double> wobble(-0.3, 0.3);
    Json shapes = Json::array();
    for (int i = 0; i < SHAPES; ++i) {
        const double cx = 200 + 300.0 * (i % 20) + dx, cy = 200 + 300.0 * (i / 20) + dy;
        const std::string name = fmt::format("F{}", i);
        if (i % 4 == 1) {
            shapes.push_back({{"name", name}, {"shape_type", "circle"}, {"points", Json::array()},
                              {"center", {cx, cy}}, {"radius", (60.0 + i % 7) * scale}});
        } else if (i % 4 == 3) {
            const double w = 80 * scale, h = 40 * scale;
            shapes.push_back({{"name", name}, {"shape_type", "rectangle"},
                              {"points", {{cx - w, cy - h}, {cx + w, cy - h}, {cx + w, cy + h}, {cx - w, cy + h}}}});
        } else {
            const int count = 100 + (i * 37) % 201;
            Json ring = Json::array();
            for (int k = 0; k < count; ++k) {
                const double a = 2 * std::numbers::pi * k / count, r = 100 * jitter(random) * scale;
                ring.push_back({cx + r * std::cos(a) + wobble(noise), cy + r * std::sin(a) + wobble(noise)});
            }
            shapes.push_back({{"name", name}, {"shape_type", "polygon"}, {"points", std::move(ring)}});
        }
    }
    return shapes;
}

struct Workspace {
    fs::path folder;
    Json profile;
    std::vector<InspectionBatchInput> inputs;

    Workspace() {
        folder = fs::temp_directory_path() / fmt::format("quorrin-inspection-batch-{}", ::getpid());
        fs::create_directories(folder);
        const Json reference = drawing(0, 1.0, 0, 0);
        std::vector<const Json*> pointers;
        for (const Json& shape : reference) pointers.push_back(&shape);
        profile = normalize_profile(create_golden_template(pointers, nullptr));
        for (int i = 0; i < MAX_ITEMS; ++i) {
            const fs::path image = folder / fmt::format("item{}.png", i);
            std::ofstream(image) << "not decoded by the batch";
            const fs::path state = folder / fmt::format("item{}.json", i);
            atomic_write_json(state, Json{{"polygons", drawing(i + 1, 1.0 + 0.0004 * i, 3.0 + i % 5, -2.0)},
                                          {"measurement_calibration", {{"ratio", 1.0}, {"unit", "px"}}}});
            inputs.push_back({fmt::format("id{}", i), fmt::format("item{}", i), image, state, {}});
        }
    }
    ~Workspace() { fs::remove_all(folder); }
    std::vector<InspectionBatchInput> first(std::int64_t count) const {
        return {inputs.begin(), inputs.begin() + count};
    }
};

Workspace& workspace() {
    static Workspace fixture;
    return fixture;
}

void check(benchmark::State& state, const Json::array_t& items) {
    for (const Json& item : items) {
        if (item["status"] == "ERROR") {
            state.SkipWithError(item["error"].get<std::string>().c_str());
            return;
        }
    }
}

// The process's CPU time (user + system, every thread) and minor page faults so far.
struct Usage {
    double cpu_ms;
    double faults;
};
Usage usage() {
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {ms(now.ru_utime) + ms(now.ru_stime), static_cast<double>(now.ru_minflt)};
}

// Times `inspect` over the first range(0) items. Releasing the results is the caller's work
// (in the application the kept batch goes when the next replaces it) and runs on one thread,
// so it is left out of the time and shown apart as release_ms. Per item: the CPU time of every
// thread, which a loaded machine distorts far less than the wall time, and the page faults,
// each the first touch of a fresh page.
template <class Inspect>
void time_batch(benchmark::State& state, Inspect&& inspect) {
    const std::vector<InspectionBatchInput> inputs = workspace().first(state.range(0));
    double cpu_ms = 0, faults = 0, release_ms = 0;
    for (auto _ : state) {
        const Usage before = usage();
        Json::array_t items = inspect(inputs);
        const Usage after = usage();
        cpu_ms += after.cpu_ms - before.cpu_ms;
        faults += after.faults - before.faults;
        state.PauseTiming();
        check(state, items);
        const auto start = std::chrono::steady_clock::now();
        Json::array_t().swap(items);
        release_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    const double per_item = runs * static_cast<double>(inputs.size());
    state.counters["items"] = static_cast<double>(inputs.size());
    state.counters["cpu_ms_per_item"] = cpu_ms / per_item;
    state.counters["faults_per_item"] = faults / per_item;
    state.counters["release_ms"] = release_ms / runs;
}

// The batch core's own work item by item: the template prepared once, as the core does.
void BM_BatchOneThread(benchmark::State& state) {
    time_batch(state, [](const std::vector<InspectionBatchInput>& inputs) {
        const PreparedInspectionTemplate prepared = prepare_inspection_template(workspace().profile);
        Json::array_t items;
        for (const InspectionBatchInput& input : inputs) items.push_back(inspect_batch_input(input, prepared));
        return items;
    });
}

void BM_BatchAllCores(benchmark::State& state) {
    time_batch(state, [](const std::vector<InspectionBatchInput>& inputs) {
        return inspect_batch_inputs(inputs, workspace().profile).items;
    });
}

Json& full_batch() {
    static Json batch = build_batch_summary(
        inspect_batch_inputs(workspace().inputs, workspace().profile).items, "Bench", "Bracket");
    return batch;
}

void BM_BatchReport(benchmark::State& state) {
    const Json& batch = full_batch();
    const fs::path path = workspace().folder / "report";
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: write_report_json(path, batch); break;
            case 1: write_batch_csv(path, batch); break;
            default: write_batch_pdf(path, batch); break;
        }
    }
    state.SetLabel(state.range(0) == 0 ? "json" : state.range(0) == 1 ? "csv" : "pdf");
    state.counters["MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}

double peak_mib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib / 1024;
}

}  // namespace

// Wall time decides the iterations; the CPU column is that of the whole process.
BENCHMARK(BM_BatchOneThread)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BatchAllCores)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BatchReport)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "inspection-batch-bench", [] {
        benchmark::RunSpecifiedBenchmarks();
        std::printf("peak memory (VmHWM): %.1f MiB\n", peak_mib());
    });
}
