// The layers tree rebuild end to end (document normalisation, 5,050 rows with swatches, the
// selection restored, then the measurement table's 5,000 rows) for 5,000 shapes in 50 groups,
// in a real main window, and each of its two shares alone: the tree's rows and the measurement
// table. Run in turn, each share evicts from the caches what the other reads, so the whole is
// slower than the sum of its shares alone. Wall-clock time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QTreeWidget>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/palette.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "platform/guarded_application.h"
#include "app/ostreal_app.h"
#include "warm_heap.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using quorrin::ShapeRecord;

constexpr int kShapes = 5000;
constexpr int kGroups = 50;

struct Panel {
    Panel() {
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(),
                                           quorrin::ApplicationPorts{scheduler, prompts});
        quorrin::DocumentCommandService& commands = app->_ensure_document_commands();
        Json groups = Json::object();
        groups["Default"] = {{"visible", true}, {"locked", false}};
        for (int g = 1; g < kGroups; ++g) {
            groups["Layer " + std::to_string(g)] = {{"visible", g % 7 != 0}, {"locked", g % 5 == 0}};
        }
        std::vector<ShapeRecord> shapes;
        shapes.reserve(kShapes);
        for (int i = 0; i < kShapes; ++i) {
            const double x = (i % 100) * 8.0;
            const double y = (i / 100) * 8.0;
            const int group = i % kGroups;
            shapes.push_back(ShapeRecord{
                Json{{"points", Json::array({{x, y}, {x + 6, y}, {x + 6, y + 6}, {x, y + 6}})},
                     {"color", std::string(quorrin::PALETTE_COLOR_NAMES[i % 20])},
                     {"name", "P" + std::to_string(i + 1)},
                     {"group", group == 0 ? std::string("Default") : "Layer " + std::to_string(group)},
                     {"locked", i % 11 == 0},
                     {"class_id", -1}},
                nullptr});
        }
        commands.set_groups(groups);
        commands.set_shapes(std::move(shapes));
        app->update_polygon_listbox();
        // A few selected rows, as a user would have them, restored at every rebuild.
        QTreeWidget* tree = app->polygon_tree();
        tree->topLevelItem(3)->child(2)->setSelected(true);
        tree->topLevelItem(10)->setSelected(true);
    }
    ~Panel() {
        app.reset();
        root.reset();
    }

    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
};

Panel* panel = nullptr;

// The tree's rows alone: normalisation, rows, swatches, the selection and the focused row
// restored. Registered first, so it runs on the fixture as built: run after the loop of whole
// rebuilds below, the same work takes about a tenth longer.
void BM_RebuildLayersTree(benchmark::State& state) {
    for (auto _ : state) panel->app->side_panel()->rebuild_rows();
    state.counters["rows"] = static_cast<double>(kShapes + kGroups);
}
BENCHMARK(BM_RebuildLayersTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_UpdatePolygonListbox(benchmark::State& state) {
    for (auto _ : state) panel->app->update_polygon_listbox();
    state.counters["rows"] = static_cast<double>(kShapes + kGroups);
}
BENCHMARK(BM_UpdatePolygonListbox)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RefreshMeasurementTable(benchmark::State& state) {
    for (auto _ : state) panel->app->refresh_data_table();
    state.counters["rows"] = static_cast<double>(kShapes);
}
BENCHMARK(BM_RefreshMeasurementTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    quorrin::bench::apply_heap_mode();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string folder =
        (std::filesystem::temp_directory_path() / "quorrin-layers-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 2;
    const std::filesystem::path scratch(folder);
    ::setenv("QUORRIN_LOG_DIR", (scratch / "logs").c_str(), 1);
    ::setenv("QUORRIN_RECOVERY_DIR", (scratch / "recovery").c_str(), 1);
    ::setenv("QUORRIN_VARU_CONFIG_DIR", (scratch / "settings").c_str(), 1);
    int status = 0;
    {
        quorrin::GuardedApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            status = 1;
        } else {
            Panel fixture;
            panel = &fixture;
            benchmark::RunSpecifiedBenchmarks();
            panel = nullptr;
        }
        benchmark::Shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
