// The workspace template batch without the window: 25, 50 and 100 items, each a state file of
// 200 shapes (polygons of 100 to 300 points, circles, rectangles, every item shifted and
// slightly grown) against a 200-feature template, inspected one item after the other on one
// thread and through the batch core on every core. The time should grow linearly in items and
// the parallel run be at least 5x faster on 8 cores. The JSON, CSV and PDF reports of the
// 100-item batch and the PDF of a 300-item batch (those items three times over) are measured
// apart, then how long each phase of a batch takes to stop once Cancel is pressed a third of
// the way into it (the inspection, each report, the PDF's layout and its pages), as the PDF
// starts (before its first page is laid out) and at its last page (before the file is
// finished and written), and a third of the way into a batch of items of 5,000 shapes, each to
// stay under 500 ms, and the process's peak memory is shown at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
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

// The 100 inspected items three times over, each copy with an id and image name of its own.
Json& batch_of_300() {
    static Json batch = [] {
        Json::array_t items;
        for (int copy = 0; copy < 3; ++copy) {
            for (const Json& item : full_batch()["items"]) {
                Json again = item;
                again["id"] = fmt::format("{}-{}", item["id"].get<std::string>(), copy);
                again["image"] = fmt::format("{}-{}", item["image"].get<std::string>(), copy);
                items.push_back(std::move(again));
            }
        }
        return build_batch_summary(std::move(items), "Bench", "Bracket");
    }();
    return batch;
}

// Page objects of a written PDF ("/Type /Page", not the "/Type /Pages" tree).
double pdf_pages(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    long long pages = 0;
    for (std::size_t at = bytes.find("/Type /Page"); at != std::string::npos; at = bytes.find("/Type /Page", at + 1)) {
        pages += bytes.compare(at, 12, "/Type /Pages") != 0;
    }
    return static_cast<double>(pages);
}

// 0 to 2: the 100-item batch's JSON, CSV and PDF; 3: the 300-item batch's PDF.
void BM_BatchReport(benchmark::State& state) {
    const Json& batch = state.range(0) == 3 ? batch_of_300() : full_batch();
    const fs::path path = workspace().folder / "report";
    // The PDF's share of time spent before its first page is drawn, which the layout takes.
    using Clock = std::chrono::steady_clock;
    double layout_share = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: write_report_json(path, batch); break;
            case 1: write_batch_csv(path, batch); break;
            default: {
                const Clock::time_point start = Clock::now();
                std::optional<Clock::time_point> first_page;
                write_batch_pdf(path, batch, [&](const PdfProgress& progress) {
                    if (progress.page_count > 0 && !first_page) first_page = Clock::now();
                });
                layout_share = std::chrono::duration<double>(*first_page - start) /
                               std::chrono::duration<double>(Clock::now() - start);
                break;
            }
        }
    }
    if (state.range(0) >= 2) state.counters["layout_share"] = layout_share;
    state.SetLabel(state.range(0) == 0 ? "json" : state.range(0) == 1 ? "csv" : state.range(0) == 2 ? "pdf" : "pdf of 300 items");
    state.counters["MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
    if (state.range(0) >= 2) state.counters["pages"] = pdf_pages(path);
}

struct Stopped : std::exception {};

// Where in a phase the stop is requested.
enum class Press { third, start, last };

// How long a phase takes to stop: `run` works on a thread of its own and calls its checkpoint
// with how far it is (0 to 1, or below 0 while that is not known); a third of the way in (or
// at the `unknown_calls`-th call while not known), before `run` starts, or at its call with 1,
// the stop is requested here, as Cancel does, and the time until `run` has returned is the
// latency.
template <class Run>
double stop_latency_ms(Run&& run, int unknown_calls = 3, Press press = Press::third) {
    std::atomic<bool> stop = false, reached = press == Press::start;
    std::atomic<int> calls = 0;
    const auto checkpoint = [&](double fraction) {
        if (stop.load()) throw Stopped();
        const int call = ++calls;
        const bool third = fraction >= 1.0 / 3 || (fraction < 0 && call >= unknown_calls);
        if (press == Press::last ? fraction >= 1.0 : third) reached = true;
    };
    std::thread worker([&] {
        try {
            run(checkpoint);
        } catch (const Stopped&) {
        }
    });
    while (!reached.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto pressed = std::chrono::steady_clock::now();
    stop = true;
    worker.join();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
}

// Items as large as a 40-megapixel drawing's: the template's 200 shapes and 4,800 more
// polygons of 40 points each, nine of them, so each core inspects several in turn.
const std::vector<InspectionBatchInput>& large_items() {
    static const std::vector<InspectionBatchInput> inputs = [] {
        std::vector<InspectionBatchInput> made;
        Json shapes = drawing(1, 1.0, 3.0, -2.0);
        for (int n = 0; n < 4800; ++n) {
            const double cx = 100 + 100.0 * (n % 80), cy = 6500 + 100.0 * (n / 80);
            Json ring = Json::array();
            for (int k = 0; k < 40; ++k) {
                const double a = 2 * std::numbers::pi * k / 40;
                ring.push_back({cx + 30 * std::cos(a), cy + 30 * std::sin(a)});
            }
            shapes.push_back({{"name", fmt::format("X{}", n)}, {"shape_type", "polygon"}, {"points", std::move(ring)}});
        }
        const Json item_state = {{"polygons", std::move(shapes)},
                                 {"measurement_calibration", {{"ratio", 1.0}, {"unit", "px"}}}};
        for (int i = 0; i < 9; ++i) {
            const fs::path image = workspace().folder / fmt::format("large{}.png", i);
            std::ofstream(image) << "not decoded by the batch";
            const fs::path path = workspace().folder / fmt::format("large{}.json", i);
            atomic_write_json(path, item_state);
            made.push_back({fmt::format("large{}", i), fmt::format("large{}", i), image, path, {}});
        }
        return made;
    }();
    return inputs;
}

// 0: inspection of the 300 items on every core; 1: the JSON, 2: the CSV, 3: the PDF's layout,
// 4: its pages, 5: its start, 6: its last page, each of the 300-item batch; 7: the inspection
// of the large items on every core.
void BM_CancelLatency(benchmark::State& state) {
    const Json& batch = batch_of_300();
    const fs::path path = workspace().folder / "cancelled";
    double worst = 0;
    InspectionBatchRun inspected;
    for (auto _ : state) {
        double latency = 0;
        switch (state.range(0)) {
            case 0:
            case 7: {
                std::vector<InspectionBatchInput> inputs;
                if (state.range(0) == 7) {
                    inputs = large_items();
                } else {
                    for (int copy = 0; copy < 3; ++copy) {
                        for (const InspectionBatchInput& input : workspace().inputs) inputs.push_back(input);
                    }
                }
                // The batch asks whether to stop before each item and inside each, as the
                // window's Cancel is asked. The items inspected are freed after the stop, as
                // the application frees them on another task.
                latency = stop_latency_ms([&](const auto& checkpoint) {
                    std::atomic<std::size_t> finished = 0;
                    inspected = inspect_batch_inputs(
                        inputs, workspace().profile,
                        [&] {
                            try {
                                checkpoint(static_cast<double>(finished.load()) / static_cast<double>(inputs.size()));
                            } catch (const Stopped&) {
                                return true;
                            }
                            return false;
                        },
                        [&](std::size_t done) { finished = done; });
                });
                break;
            }
            case 1:
                latency = stop_latency_ms([&](const auto& checkpoint) {
                    write_report_json(path, batch, [&] { checkpoint(-1); });
                }, 40);
                break;
            case 2:
                latency = stop_latency_ms([&](const auto& checkpoint) {
                    const double items = static_cast<double>(batch["items"].size());
                    int item = 0;
                    write_batch_csv(path, batch, [&] { checkpoint(++item / items); });
                });
                break;
            default: {
                const bool pages = state.range(0) == 4 || state.range(0) == 6;
                const Press press = state.range(0) == 5 ? Press::start : state.range(0) == 6 ? Press::last : Press::third;
                latency = stop_latency_ms([&](const auto& checkpoint) {
                    write_batch_pdf(path, batch, [&](const PdfProgress& progress) {
                        if (progress.page_count == 0) {
                            if (!pages) checkpoint(-1);
                        } else if (pages) {
                            checkpoint(static_cast<double>(progress.pages_drawn) / progress.page_count);
                        }
                    });
                }, 200, press);
                break;
            }
        }
        worst = std::max(worst, latency);
        state.SetIterationTime(latency / 1e3);
        inspected = {};
    }
    const char* phases[] = {"inspection",    "json",      "csv",           "pdf layout",
                            "pdf pages",     "pdf start", "pdf last page", "inspection of 5,000-shape items"};
    state.SetLabel(phases[state.range(0)]);
    state.counters["worst_ms"] = worst;
    if (fs::exists(path)) state.SkipWithError("a stopped report was written");
}

// Freeing the 300-item batch, which a stopped batch leaves to another task.
void BM_FreeBatchOf300(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Json copy = batch_of_300();
        state.ResumeTiming();
        Json().swap(copy);
    }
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
BENCHMARK(BM_BatchReport)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CancelLatency)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_FreeBatchOf300)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "inspection-batch-bench", [] {
        benchmark::RunSpecifiedBenchmarks();
        std::printf("peak memory (VmHWM): %.1f MiB\n", peak_mib());
    });
}
