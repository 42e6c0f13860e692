// Hostile and huge files through the program's own commands, from the command to its message,
// each against the time a user may wait: YOLO Import of one row of 25,000 random points
// (63-88 s once) and of 16,000 rows on a 40-megapixel image (58 s once), Load Drawing of a
// 100,000-point random outline (over ten minutes once) and Load Image of a PNG of a hundred
// bytes claiming 32,768 x 32,768 pixels (a 461-byte one took 18-60 s once).
// hostile_inputs_bench times the core steps alone. A run over its bound, or a command that
// does not end with its message, is reported as an error. main_cpu_s is the interface
// thread's processor time, which other work on a loaded machine does not inflate.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/geometry/occupancy.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "qt_support/hostile_files.h"
#include "qt_support/task_polling.h"

namespace {

namespace fs = std::filesystem;
using quorrin::OstrealApp;

const cv::Size kSquare(1000, 1000);
const cv::Size kLargeImage(7300, 5480);  // 40 megapixels

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct CommandFixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    OstrealApp app{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
    fs::path folder;

    explicit CommandFixture(cv::Size image) {
        std::string pattern = (fs::temp_directory_path() / "quorrin-hostile-commands-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        app.set_working_image(cv::Mat(image, CV_8UC3, cv::Scalar(90, 90, 90)));
        app.used_mask = quorrin::Occupancy(image);
        app.set_unsaved_changes(false);
    }
    ~CommandFixture() { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string last_text() const { return prompts.calls().empty() ? "" : prompts.calls().back().text; }

    // The check that the last message is `expected`.
    std::function<std::string()> says(std::string expected) const {
        return [this, expected = std::move(expected)] {
            return last_text() == expected ? std::string() : "unexpected message: " + last_text();
        };
    }
};

// Times `command` (which returns once its message is shown); `fault` says what is wrong with
// its outcome, or nothing.
void time_command(benchmark::State& state, const std::function<void()>& reset,
                  const std::function<void()>& command, const std::function<std::string()>& fault,
                  double bound) {
    using Clock = std::chrono::steady_clock;
    double seconds = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        command();
        cpu += thread_cpu_seconds() - cpu_start;
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["bound_s"] = bound;
    state.counters["main_cpu_s"] = cpu / runs;
    if (const std::string wrong = fault(); !wrong.empty()) {
        state.SkipWithError(wrong.c_str());
    } else if (seconds / runs > bound) {
        // A skipped run shows no counters: its figures go into the message.
        state.SkipWithError(fmt::format("slower than its bound: {:.3f} s, main thread {:.3f} s of CPU",
                                        seconds / runs, cpu / runs)
                                .c_str());
    }
}

void yolo_import(benchmark::State& state, cv::Size image, const std::string& labels, int shapes,
                 double bound) {
    CommandFixture fixture(image);
    const fs::path file = fixture.write("labels.txt", labels);
    OstrealApp& app = fixture.app;
    time_command(
        state,
        [&] {
            app.set_polygons({});
            app.used_mask = quorrin::Occupancy(image);
        },
        [&] {
            fixture.prompts.script(std::optional<fs::path>(file));
            if (!app.import_yolo_segmentation()) return;
            quorrin::testing::poll_tasks_until(
                fixture.scheduler, [&] { return app._ensure_controllers().tasks.active_count() == 0; },
                std::chrono::seconds(600));
        },
        fixture.says("Imported " + std::to_string(shapes) + " shape(s). Skipped 0 invalid row(s)."),
        bound);
}

void BM_YoloImportOfARowOf25000RandomPoints(benchmark::State& state) {
    const auto points = quorrin::testing::random_points(25000, kSquare);
    yolo_import(state, kSquare, quorrin::testing::yolo_row(points, kSquare), 1, 1.0);
}

void BM_YoloImportOf16000Rows(benchmark::State& state) {
    yolo_import(state, kLargeImage, quorrin::testing::yolo_rows_of_small_outlines(16000, kLargeImage),
                16000, static_cast<double>(state.range(0)));
}

void BM_LoadDrawingOf100000RandomPoints(benchmark::State& state) {
    CommandFixture fixture(kSquare);
    const fs::path file = fixture.folder / "drawing.json";
    quorrin::testing::write_drawing(file, quorrin::testing::random_points(100000, kSquare));
    OstrealApp& app = fixture.app;
    bool loaded = false;
    time_command(
        state, [&] { app.set_unsaved_changes(false); },
        [&] {
            fixture.prompts.script(std::optional<fs::path>(file));
            loaded = app._ensure_controllers().project.load_drawing();
        },
        [&] {
            const bool whole = loaded && app.polygons().size() == 1 &&
                               app.polygons()[0].data["points"].size() == 100000;
            return whole ? std::string() : "the drawing was not loaded: " + fixture.last_text();
        },
        3.0);
}

void BM_LoadImageOfAPngBomb(benchmark::State& state) {
    CommandFixture fixture(cv::Size(40, 30));
    const std::string bomb = quorrin::testing::png_bomb();
    const fs::path file = fixture.write("bomb.png", bomb);
    OstrealApp& app = fixture.app;
    time_command(
        state, [] {},
        [&] {
            fixture.prompts.script(std::optional<fs::path>(file));
            app._ensure_controllers().project.load_image();
        },
        fixture.says("Failed to load image:\n" + file.string() +
                     "\n\nThe image file is damaged: its header gives 32768 x 32768 pixels, more "
                     "than its " +
                     std::to_string(bomb.size()) + " bytes can hold."),
        0.5);
    state.counters["file_bytes"] = static_cast<double>(bomb.size());
}

}  // namespace

// Bounds: a second for the 25,000-point row and three for the 100,000-point drawing on a
// 1-megapixel image, half a second for the bomb (its modal window included). The 16,000-row
// import's argument is its bound in seconds; the aim is one.
BENCHMARK(BM_YoloImportOfARowOf25000RandomPoints)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_YoloImportOf16000Rows)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadDrawingOf100000RandomPoints)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoadImageOfAPngBomb)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "hostile-commands-bench",
                                             [] { benchmark::RunSpecifiedBenchmarks(); });
}
