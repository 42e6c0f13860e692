// The file commands whose heavy part runs on the task workers, on a 40-megapixel photo
// (7300 x 5480) with 1,000 shapes in a real main window, and the evidence package of the
// 100-item batch (800 measurement rows each), alone and in an open workspace of its items,
// with that workspace's manifest save timed apart. An event-loop watchdog (a 1 ms timer on the
// user-interface thread) times the gaps between the events that thread processes while the
// command runs: longest_gap_ms is the longest stretch the thread was busy, total_ms the whole
// command. Before the work moved, the command ran on that thread, so its longest gap was its
// total. Wall-clock time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/audit_trail.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using namespace quorrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 7300 x 5480 is 40,004,000 pixels, about 120 MB as three 8-bit channels.
const cv::Size IMAGE_SIZE(7300, 5480);
constexpr int SHAPES = 1000;
constexpr int BATCH_ITEMS = 100;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Four consecutive rows share a feature, so 800 rows make 200 features, and the metric alternates
// between Area and Diameter. Row 5 is Feature 1, Diameter, reference 15, actual 15.005, deviation
// 0.005. The deviation peaks at 0.006, below the tolerance of 0.05, which agrees with the fixed
// pass status and the counts of 800 passed and 0 failed.
Json make_batch() {
    Json::array_t items;
    for (int i = 0; i < BATCH_ITEMS; ++i) {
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

// The scheduler and prompts are declared before the application, which is built over them, so they
// are destroyed after it.
struct Fixture {
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
    fs::path folder;
    cv::Mat photo{IMAGE_SIZE, CV_8UC3};
    std::vector<ShapeRecord> shapes;

    // The order matters: the application needs the shown window, reset() needs the application,
    // the photo and the shapes, and the batch can be loaded only once its file is written. The
    // scratch folder must already exist.
    explicit Fixture(fs::path scratch) : folder(std::move(scratch)) {
        cv::randu(photo, 0, 256);
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), ApplicationPorts{scheduler, prompts});
        for (int i = 0; i < SHAPES; ++i) {
            // A grid of 40 columns and 25 rows. Shape 999 is in column 39, row 24, so it starts at
            // (7080, 5220) and reaches (7230, 5380), still inside the photo. The steps of 180 and
            // 215 exceed the shape's extent of 150 by 160, so no two shapes overlap.
            const double x = 60 + 180.0 * (i % 40), y = 60 + 215.0 * (i / 40);
            ShapeRecord shape{Json{{"name", fmt::format("P{}", i)},
                                   {"points", {{x, y}, {x + 120, y}, {x + 150, y + 160}, {x, y + 150}}},
                                   {"color", i % 2 ? "#ff0000" : "#00aaff"}},
                              nullptr};
            shapes.push_back(std::move(shape));
        }
        reset();
        write_rgb_png(folder / "photo.png", photo);
        atomic_write_json(folder / "batch.json", make_batch());
        app->_ensure_controllers().inspection.load_spc_batch(folder / "batch.json");
    }
    // The application goes first because it was built on the window's raw pointer.
    ~Fixture() {
        app.reset();
        root.reset();
    }
    // Puts the same document back before each command, so one round's changes don't carry over
    // into the next. The loaded batch is not touched, and files written by earlier commands stay
    // in the folder.
    void reset() {
        app->set_working_image(photo);
        app->image_path = folder / "photo.png";
        // The work is done on a copy, so the stored shapes remain as the constructor made them,
        // and the pixel refresh runs anew on each reset.
        std::vector<ShapeRecord> live = shapes;
        for (ShapeRecord& shape : live) app->_refresh_polygon_pixels(shape);
        app->set_polygons(std::move(live));
        // Follows set_polygons because the mask has to reflect the shapes just installed.
        app->rebuild_used_mask();
        app->_apply_document_access_mode();
        app->set_unsaved_changes(false);
        app->draw_overlay();
    }
};

// Benchmark functions are registered as plain functions and take no fixture, so they reach it
// here. It is set only while main runs the benchmarks.
Fixture* fixture = nullptr;

// Runs `command` from inside a running event loop and times the gaps between the watchdog's
// ticks from just before it starts to just after it ends.
struct Watched {
    double longest_gap_ms = 0;
    double total_ms = 0;
};

// The command runs inside a timer callback of this loop, so the watchdog can tick only when the
// command lets events through. A command that blocks for 300 ms shows a gap of about 300 ms; one
// that processes events every 50 ms shows about 50 ms, although its total may be the same.
Watched watched(const std::function<void()>& command) {
    Watched result;
    QEventLoop loop;
    QTimer watchdog;
    // Qt's default coarse timer may shift its ticks to save wakeups; the precise type keeps to
    // millisecond accuracy.
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(1);
    Clock::time_point last = Clock::now();
    bool watching = false;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        // Ticks before the command starts only move `last` forward and record no gap.
        if (watching) result.longest_gap_ms = std::max(result.longest_gap_ms, ms_between(last, now));
        last = now;
    });
    watchdog.start();
    // The delay lets the loop and the watchdog get going before the command starts.
    QTimer::singleShot(20, [&] {
        watching = true;
        // Restarting the gap here keeps idle time before the command out of its figures.
        last = Clock::now();
        const Clock::time_point started = last;
        command();
        // Taken before the closing wait, so those 5 ms are not in the total.
        result.total_ms = ms_between(started, Clock::now());
        // The gap that ends at the next tick belongs to the command.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
    });
    // Returns only after the quit above, so the locals the callbacks capture by reference are
    // still alive when they fire.
    loop.exec();
    return result;
}

// Resets the document, runs `before` if there is one, then runs the command under the watchdog.
// The longest gap is the worst over all rounds, while total_ms is their mean: rounds of 200, 220
// and 240 ms report 220.
void run_command(benchmark::State& state, const std::function<bool()>& command,
                 const std::function<void()>& before = {}) {
    double longest = 0, total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture->reset();
        if (before) before();
        state.ResumeTiming();
        bool ok = false;
        const Watched figures = watched([&] { ok = command(); });
        if (!ok) {
            // The library expects the loop to be left after an error, hence the break.
            state.SkipWithError("the command did not complete");
            break;
        }
        longest = std::max(longest, figures.longest_gap_ms);
        total += figures.total_ms;
        // Manual time is given in seconds: 250 ms is passed as 0.25.
        state.SetIterationTime(figures.total_ms / 1e3);
    }
    // The lower bound of 1 keeps the division valid when no round was completed.
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["longest_gap_ms"] = longest;
    state.counters["total_ms"] = total / runs;
}

// Scripts the path the save prompt answers with; it has to be set before the command that asks.
void saving_to(const char* name) { fixture->prompts.script(std::optional<fs::path>(fixture->folder / name)); }

void BM_SaveProject(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().project.save_project(true); },
                [] { saving_to("bench.quorproj"); });
}

void BM_LoadProject(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().project.load_project(); }, [] {
        // The project is saved here only if no earlier benchmark left one, so this benchmark also
        // works when run alone through a filter. This preparation is not part of the command's
        // figures.
        if (!fs::exists(fixture->folder / "bench.quorproj")) {
            saving_to("bench.quorproj");
            fixture->app->_ensure_controllers().project.save_project(true);
        }
        fixture->prompts.script(std::optional<fs::path>(fixture->folder / "bench.quorproj"));
    });
}

void BM_LoadImage(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().project.load_image(); },
                [] { fixture->prompts.script(std::optional<fs::path>(fixture->folder / "photo.png")); });
}

void BM_FullCanvasPng(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().export_.export_canvas(true); },
                [] { saving_to("canvas.png"); });
}

void BM_ExportSvg(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().export_.export_svg(); },
                [] { saving_to("shapes.svg"); });
}

void BM_ColorMask(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().export_.save_mask(true); },
                [] { saving_to("mask.png"); });
}

void BM_ExportDxf(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().export_.export_dxf(); },
                [] { saving_to("shapes.dxf"); });
}

void BM_PixelCsv(benchmark::State& state) {
    run_command(state, [] { return fixture->app->_ensure_controllers().export_.export_csv(); },
                [] { saving_to("pixels.csv"); });
}

void BM_EvidencePackage(benchmark::State& state) {
    run_command(state, [] {
        const Json result =
            fixture->app->_ensure_controllers().inspection.export_evidence_package(fixture->folder / "evidence");
        // The command counts as completed only if its result has a manifest entry.
        return result.contains("manifest");
    });
}

// The same batch's items as an open workspace: their manifest entries stamped as a recipe run
// stamps them and a trail of AUDIT_EVENTS events, so the manifest the evidence package saves
// after recording its event is the size that batch leaves behind.
constexpr int AUDIT_EVENTS = 200;

// Called before every round that needs the workspace, but the static flag lets only the first call
// build it. Entries are stamped and events added in memory first, then saved together.
void open_batch_workspace() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    std::vector<fs::path> images;
    fs::create_directories(fixture->folder / "items");
    for (int i = 0; i < BATCH_ITEMS; ++i) {
        images.push_back(fixture->folder / "items" / fmt::format("part-{}.png", i));
        // Tiny images are enough, since the batch's size comes from its report rows and manifest;
        // the first channel differs from item to item.
        write_rgb_png(images.back(), cv::Mat(24, 32, CV_8UC3, cv::Scalar(i, 40, 90)));
    }
    OstrealApp& app = *fixture->app;
    app.create_workspace_at(fixture->folder / "Line", images, "Line");
    // A reference into the live workspace data, so the edits below are what the save writes.
    Json& manifest = *app.workspace_data();
    for (Json& item : manifest["items"]) {
        item["inspection_status"] = "PASS";
        item["inspection_checked_at"] = "2026-01-06T11:00:00";
        item["inspection_recipe_id"] = "0123456789abcdef0123456789abcdef";
        item["inspection_recipe_revision"] = 3;
        item["inspection_failed_measurements"] = 0;
        item["inspection_quality_errors"] = 0;
    }
    for (int i = 0; i < AUDIT_EVENTS; ++i) {
        append_audit_event(manifest, "inspection.recipe_workspace_batch",
                           Json{{"recipe_id", "0123456789abcdef0123456789abcdef"}, {"revision", 3},
                                {"total_items", BATCH_ITEMS}, {"passed_items", BATCH_ITEMS},
                                {"failed_items", 0}, {"error_items", 0}});
    }
    app.save_workspace_manifest();
    // Opening the workspace made its first item the document; the batch is loaded again over it.
    app._ensure_controllers().inspection.load_spc_batch(fixture->folder / "batch.json");
}

// The manifest save alone, as the evidence package makes it on the interface thread.
void BM_SaveBatchWorkspaceManifest(benchmark::State& state) {
    // Runs before the loop, so creating the workspace is not measured.
    open_batch_workspace();
    double longest = 0;
    for (auto _ : state) {
        const Clock::time_point started = Clock::now();
        fixture->app->save_workspace_manifest();
        const double ms = ms_between(started, Clock::now());
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["longest_ms"] = longest;
    // Read after the last save, so it is the size of the file the rounds wrote.
    state.counters["manifest_kb"] =
        static_cast<double>(fs::file_size(fixture->folder / "Line.quorworkspace")) / 1024.0;
}

void BM_EvidencePackageInWorkspace(benchmark::State& state) {
    run_command(
        state,
        [] {
            const Json result = fixture->app->_ensure_controllers().inspection.export_evidence_package(
                fixture->folder / "evidence-in-workspace");
            return result.contains("manifest");
        },
        open_batch_workspace);
}

// Manual time makes the library report what SetIterationTime was given. The fixed count stops it
// from choosing its own number of rounds for these slow commands.
#define COMMAND_BENCH(name, runs) \
    BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs)

COMMAND_BENCH(BM_SaveProject, 3);
COMMAND_BENCH(BM_LoadProject, 3);
COMMAND_BENCH(BM_LoadImage, 3);
COMMAND_BENCH(BM_FullCanvasPng, 3);
COMMAND_BENCH(BM_ExportSvg, 3);
COMMAND_BENCH(BM_ColorMask, 3);
COMMAND_BENCH(BM_ExportDxf, 3);
COMMAND_BENCH(BM_PixelCsv, 3);
COMMAND_BENCH(BM_EvidencePackage, 1);
// Last: they open the workspace, which stays open.
COMMAND_BENCH(BM_SaveBatchWorkspaceManifest, 20);
COMMAND_BENCH(BM_EvidencePackageInWorkspace, 1);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_qt_benchmarks(argc, argv, "background-commands-bench", [] {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and
        // afterwards `pattern` holds the real folder path. If it fails, no benchmark runs.
        std::string pattern = (fs::temp_directory_path() / "quorrin-commands-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        {
            // The inner scope destroys the application and window before their folder is removed.
            Fixture built{fs::path(pattern)};
            fixture = &built;
            benchmark::RunSpecifiedBenchmarks();
            fixture = nullptr;
        }
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, so leftover files
        // don't end the run with an exception.
        fs::remove_all(pattern, ignored);
    });
}
