// Writing and reading a ~100 MB annotation document, against Debian's Python json on the same
// data (json.dumps(indent=2) and json.loads, timed inside Python around the calls only).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "annotation_core/json/json_io.h"

namespace {

using quorrin::Json;

// Nearly all of the size comes from 9000 polygons of 160 points, which is 2,880,000 random
// coordinates. The fixed seed keeps the document the same from run to run.
Json make_document() {
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> coordinate(0.0, 4000.0);
    Json polygons = Json::array();
    for (int shape = 0; shape < 9000; ++shape) {
        Json points = Json::array();
        for (int i = 0; i < 160; ++i) points.push_back(Json::array({coordinate(random), coordinate(random)}));
        polygons.push_back(Json{{"label", fmt::format("class_{}", shape % 17)},
                                {"points", std::move(points)},
                                {"group_id", nullptr},
                                {"description", "étiquette"},
                                {"shape_type", "polygon"},
                                {"flags", Json::object()}});
    }
    return Json{{"version", "2.2.0"},
                {"flags", Json::object()},
                {"polygons", std::move(polygons)},
                {"imagePath", "scene_0001.png"},
                {"imageHeight", 3000},
                {"imageWidth", 4000}};
}

// Built on the first call and then shared. The benchmarks call it before their timed loops, so
// building it is not measured.
const Json& document() {
    static const Json value = make_document();
    return value;
}

const std::string& document_text() {
    static const std::string text = quorrin::dump_json(document());
    return text;
}

// The seconds mean something only when ok is true, which needs both numbers read and a zero exit
// status from Python.
struct PythonTimes {
    double dumps_seconds = 0;
    double loads_seconds = 0;
    bool ok = false;
};

// Best of three runs of each call, so a cold cache does not count against Python.
const PythonTimes& python_times() {
    // The static initialiser runs the script once, and both Python benchmarks then share that
    // result. The process id in the folder name keeps simultaneous runs apart.
    static const PythonTimes times = [] {
        PythonTimes result;
        const auto folder = std::filesystem::temp_directory_path() /
                            fmt::format("quorrin_json_bench_{}", ::getpid());
        std::filesystem::create_directories(folder);
        const auto data_path = folder / "document.json";
        const auto script_path = folder / "time_json.py";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before Python opens it.
        std::ofstream(data_path, std::ios::binary) << document_text();
        // Setting value to None before the clock starts drops the previous tree, so freeing it
        // does not count towards the loads time. The script prints dumps first and loads second,
        // and the fscanf below depends on that order.
        std::ofstream(script_path) << R"(import json, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
loads = dumps = float("inf")
for _ in range(3):
    value = None
    start = time.perf_counter()
    value = json.loads(text)
    loads = min(loads, time.perf_counter() - start)
    start = time.perf_counter()
    json.dumps(value, indent=2, ensure_ascii=False)
    dumps = min(dumps, time.perf_counter() - start)
print(dumps, loads)
)";
        const std::string command = fmt::format("{} {} {}", QUORRIN_BENCH_PYTHON,
                                                script_path.string(), data_path.string());
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            result.ok = std::fscanf(pipe, "%lf %lf", &result.dumps_seconds,
                                    &result.loads_seconds) == 2;
            // pclose stands on the left of && so that it runs even when the numbers could not be
            // read. With the operands swapped, a failed read would skip it and leave the pipe
            // open.
            result.ok = ::pclose(pipe) == 0 && result.ok;
        }
        std::filesystem::remove_all(folder);
        return result;
    }();
    return times;
}

void BM_dump_json_indent2(benchmark::State& state) {
    const Json& value = document();
    size_t bytes = 0;
    for (auto _ : state) {
        // The string is freed at the end of each iteration, inside the timing. The Python script
        // likewise discards its dumps result before it reads the clock again.
        std::string text = quorrin::dump_json(value);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_parse_json(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        Json value = quorrin::parse_json(text);
        benchmark::DoNotOptimize(&value);
        // Freeing the tree is not reading; the Python figure leaves it out too.
        state.PauseTiming();
        value = Json();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

// Runs no JSON work itself: it hands the seconds already measured in Python to the library as
// manual time, so they appear in the same table as the C++ results. Without valid times it reports
// an error instead of a zero.
void report_python(benchmark::State& state, double seconds) {
    if (!python_times().ok) {
        state.SkipWithError("could not run " QUORRIN_BENCH_PYTHON);
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
    // Uses the size of the C++ text for both Python rows, so their throughput refers to the same
    // document as the rows above.
    state.SetBytesProcessed(static_cast<int64_t>(document_text().size()) * state.iterations());
}

void BM_python_json_dumps_indent2(benchmark::State& state) {
    report_python(state, python_times().dumps_seconds);
}

void BM_python_json_loads(benchmark::State& state) {
    report_python(state, python_times().loads_seconds);
}

}  // namespace

BENCHMARK(BM_dump_json_indent2)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_parse_json)->Unit(benchmark::kMillisecond)->MinTime(3.0);
// One iteration is enough, since repeating would only replay the same stored number. UseManualTime
// is what makes the library take the value given to SetIterationTime.
BENCHMARK(BM_python_json_dumps_indent2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_python_json_loads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
