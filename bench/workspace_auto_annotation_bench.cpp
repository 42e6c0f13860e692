// Workspace auto-annotation on 200 PNGs of 2 megapixels with about 15 objects each: the batch
// analysis on one core, one item at a time and on all cores, beside reading, decoding and
// detecting the same files by parallel_for alone; a rerun served from the cache; and the apply
// of 200 items of 10 proposals each, beside the bare atomic writes of the same state files
// (their sync to disk is most of an apply). Wall-clock time; the analysis cases also count the
// process's CPU time, page faults and context switches per item, and give the all-core
// batch over the bare floor (`batch_over_bare`), its speed-up over one core (`all_cores_x`)
// and a cached rerun against it (`of_first_run`).
// Run the whole file in one process, in its order, for those ratios.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/assist/auto_annotation_apply.h"
#include "annotation_core/assist/object_proposals.h"
#include "annotation_core/assist/workspace_batch.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_service.h"

namespace fs = std::filesystem;
using namespace quorrin;

namespace {

const cv::Size IMAGE_SIZE(1633, 1225);  // 2.0 megapixels
constexpr int OBJECTS = 15;

int item_count() {
    const char* text = std::getenv("QUORRIN_BENCH_ITEMS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 200;
}

cv::Mat scene(int seed) {
    cv::RNG random(seed);
    cv::Mat image(IMAGE_SIZE, CV_8UC3);
    random.fill(image, cv::RNG::NORMAL, cv::Scalar(200, 196, 188), cv::Scalar(6, 6, 6));
    const int columns = 5, rows = 3;
    const int cell_w = IMAGE_SIZE.width / columns, cell_h = IMAGE_SIZE.height / rows;
    for (int i = 0; i < OBJECTS; ++i) {
        const cv::Point centre((i % columns) * cell_w + cell_w / 2, (i / columns) * cell_h + cell_h / 2);
        const cv::Scalar colour(random.uniform(20, 140), random.uniform(20, 140), random.uniform(20, 140));
        if (i % 2 == 0) {
            cv::circle(image, centre, cell_h / 4, colour, cv::FILLED);
        } else {
            cv::rectangle(image, cv::Rect(centre.x - cell_w / 4, centre.y - cell_h / 5, cell_w / 2, cell_h / 2.5),
                          colour, cv::FILLED);
        }
    }
    return image;
}

// The workspace on disk: manifest, managed images and one state file per item.
struct Fixture {
    fs::path root = fs::temp_directory_path() / "workspace_auto_annotation_bench";
    fs::path manifest_path = root / "bench.quorworkspace";
    WorkspaceService workspace;
    std::shared_ptr<PreparedBatch> prepared = std::make_shared<PreparedBatch>();

    Fixture() {
        fs::remove_all(root);
        const int count = item_count();
        Json manifest = WorkspaceService::new_manifest("Bench", "bench_data", iso_local_seconds());
        std::vector<std::string> pngs(static_cast<std::size_t>(count));
        parallel_for(pngs.size(), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) pngs[i] = encode_png_rgb(scene(static_cast<int>(i) + 1));
        });
        for (int i = 0; i < count; ++i) {
            const std::string id = fmt_id(i);
            write_workspace_file(root / "bench_data" / "images" / (id + ".png"), pngs[static_cast<std::size_t>(i)]);
            manifest["items"].push_back({{"id", id},
                                         {"source_name", id + ".png"},
                                         {"managed_image", "bench_data/images/" + id + ".png"},
                                         {"state_file", "bench_data/states/" + id + ".json"},
                                         {"status", "New"}});
            write_workspace_json(root / "bench_data" / "states" / (id + ".json"), default_workspace_state());
        }
        write_workspace_json(manifest_path, manifest);
        workspace.attach(manifest_path, manifest);
        prepared->workspace_path = manifest_path;
        prepared->workspace_name = "Bench";
        prepared->default_state = default_workspace_state();
        for (const Json& item : workspace.items()) {
            PreparedBatchItem entry;
            entry.id = item["id"];
            entry.name = item["source_name"];
            entry.image_path = workspace.absolute(item["managed_image"]);
            entry.state_path = workspace.absolute(item["state_file"]);
            entry.state_digest = workspace_state_digest(entry.state_path);
            prepared->items.push_back(std::move(entry));
        }
    }
    ~Fixture() { fs::remove_all(root); }
    static std::string fmt_id(int i) {
        std::string id = std::to_string(i);
        return std::string(32 - id.size(), '0') + id;
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Process CPU time (user + system, every thread), which machine load distorts less than wall
// time, with the page faults and context switches beside it, per item: the `cpu_ms_per_item`,
// `faults_per_item` and `switches_per_item` counters.
struct ProcessUsage {
    double cpu_ms = 0, faults = 0, switches = 0;
    static ProcessUsage now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return {ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_minflt + usage.ru_majflt),
                static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
    }
};

struct UsagePerItem {
    benchmark::State& state;
    std::size_t items;
    ProcessUsage start = ProcessUsage::now();
    ~UsagePerItem() {
        const ProcessUsage end = ProcessUsage::now();
        const double n = std::max<double>(1, static_cast<double>(state.iterations() * items));
        state.counters["cpu_ms_per_item"] = (end.cpu_ms - start.cpu_ms) / n;
        state.counters["faults_per_item"] = (end.faults - start.faults) / n;
        state.counters["switches_per_item"] = (end.switches - start.switches) / n;
    }
};

// Wall milliseconds of the all-core batch, for the ratios the later cases report.
double all_cores_ms = 0;

double run_batch(benchmark::State& state, const BatchAnalysisOptions& options) {
    Fixture& f = fixture();
    std::size_t proposals = 0;
    double elapsed_ms = 0;
    const UsagePerItem usage{state, f.prepared->items.size()};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ProposalBatch batch = *analyze_workspace_batch(f.prepared, options);
        elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        proposals = 0;
        for (const ProposalBatchItem& item : batch.items) proposals += item.analyses.size();
    }
    state.counters["proposals_per_item"] = static_cast<double>(proposals) / f.prepared->items.size();
    state.counters["cores"] = static_cast<double>(usable_cores());
    return elapsed_ms;
}

// Arg: items at once (0: one per core). One item at a time still lets its decoder, detector
// and OpenCV use the other cores.
void BM_BatchAnalysis(benchmark::State& state) {
    const double ms = run_batch(state, {.threads = static_cast<std::size_t>(state.range(0))});
    if (state.range(0) == 0) all_cores_ms = ms;
}
BENCHMARK(BM_BatchAnalysis)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same files read, decoded, searched and analysed by parallel_for alone, results dropped.
void BM_BareReadDecodeDetect(benchmark::State& state) {
    Fixture& f = fixture();
    const UsagePerItem usage{state, f.prepared->items.size()};
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<std::size_t> found{0};
        parallel_for(f.prepared->items.size(), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const cv::Mat image = decode_image_rgb(read_file_bytes(f.prepared->items[i].image_path));
                const auto proposals = discover_object_proposals(image);
                found += analyze_object_proposals(image, proposals, {}, 0).size();
            }
        });
        benchmark::DoNotOptimize(found.load());
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // The all-core batch against this floor: the issue allows 1.3.
    if (all_cores_ms > 0 && ms > 0) state.counters["batch_over_bare"] = all_cores_ms / ms;
}
BENCHMARK(BM_BareReadDecodeDetect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The honest one-core figure: the calling thread pinned to one of its CPUs, so that the
// decoder's and the detector's own loops start no threads, and OpenCV's pool off, as in a
// process started under `taskset -c N`. It runs after the all-core cases: a thread pool first
// started while its caller is pinned may keep to that one CPU. `all_cores_x`: how many times
// faster the all-core batch was.
void BM_BatchAnalysisOnOneCore(benchmark::State& state) {
    fixture();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed);
    int first = 0;
    while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    const int opencv_threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const double ms = run_batch(state, {.threads = 1});
    cv::setNumThreads(opencv_threads);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    if (all_cores_ms > 0 && ms > 0) state.counters["all_cores_x"] = ms / all_cores_ms;
}
BENCHMARK(BM_BatchAnalysisOnOneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Arg: the cache's bound; the stored bound (100 entries) serves only half of 200 items.
void BM_RerunFromCache(benchmark::State& state) {
    Fixture& f = fixture();
    Json manifest = Json::object();
    store_batch_analysis(manifest, *analyze_workspace_batch(f.prepared, {}),
                         static_cast<std::size_t>(state.range(0)));
    auto cached = std::make_shared<PreparedBatch>(*f.prepared);
    cached->analysis_cache = analysis_cache(manifest);
    long long hits = 0;
    const UsagePerItem usage{state, f.prepared->items.size()};
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        hits = analyze_workspace_batch(cached, {.confidence_threshold_percent = 50})->cache_hits;
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["cache_hits"] = static_cast<double>(hits);
    // Against the all-core first run: the issue asks for under 0.1.
    if (all_cores_ms > 0 && ms > 0) state.counters["of_first_run"] = ms / all_cores_ms;
}
BENCHMARK(BM_RerunFromCache)->Arg(ANALYSIS_CACHE_MAXIMUM_ENTRIES)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Apply of every item with 10 proposals each.
void BM_Apply(benchmark::State& state) {
    Fixture& f = fixture();
    ProposalBatch batch = *analyze_workspace_batch(f.prepared, {});
    for (ProposalBatchItem& item : batch.items) {
        item.analyses.resize(std::min<std::size_t>(item.analyses.size(), 10));
        while (!item.analyses.empty() && item.analyses.size() < 10) item.analyses.push_back(item.analyses.front());
        for (AnalyzedObjectProposal& a : item.analyses) a.proposal.confidence = 0.9;
    }
    ApplyRequest request;
    for (const ProposalBatchItem& item : batch.items) request.selected_item_ids.push_back(item.id);
    const std::string manifest_bytes = read_file_bytes(f.manifest_path);
    std::vector<std::string> states;
    for (const PreparedBatchItem& item : f.prepared->items) states.push_back(read_file_bytes(item.state_path));
    for (auto _ : state) {
        state.PauseTiming();
        write_workspace_file(f.manifest_path, manifest_bytes);
        for (std::size_t i = 0; i < states.size(); ++i) write_workspace_file(f.prepared->items[i].state_path, states[i]);
        Json manifest = read_json(f.manifest_path);
        f.workspace.attach(f.manifest_path, manifest);
        state.ResumeTiming();
        ApplyWorkspace target{f.workspace, f.manifest_path, *f.workspace.data,
                              [&] { write_workspace_json(f.manifest_path, *f.workspace.data); },
                              [] { return iso_local_seconds(); }};
        const ApplyResult result = apply_workspace_batch(batch, request, target);
        benchmark::DoNotOptimize(result.added);
    }
    state.counters["items"] = static_cast<double>(batch.items.size());
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The writes alone: every state file replaced atomically (flushed, synced, renamed), twice the
// manifest, as an apply of the same items does.
void BM_BareStateWrites(benchmark::State& state) {
    Fixture& f = fixture();
    const Json payload = read_json(f.prepared->items.front().state_path);
    for (auto _ : state) {
        for (const PreparedBatchItem& item : f.prepared->items) atomic_write_json(item.state_path, payload);
        write_workspace_json(f.manifest_path, *f.workspace.data);
        write_workspace_json(f.manifest_path, *f.workspace.data);
    }
}
BENCHMARK(BM_BareStateWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
