// The layers tree and the measurement table in a real main window, for 5,000 shapes in 50
// groups (5,050 rows with swatches, a few selected rows restored at every refresh): a refresh
// that finds nothing changed, each of its two shares alone, a refresh after an edit of one
// shape and after a shape added and removed at either end of the list, a repaint of the rows
// on screen, and the rows of a 100,000-shape document made at its opening. Run in turn, each
// share evicts from the caches what the other reads. Wall-clock time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
constexpr int kManyShapes = 100'000;

Json group_metadata() {
    Json groups = Json::object();
    groups["Default"] = {{"visible", true}, {"locked", false}};
    for (int g = 1; g < kGroups; ++g) {
        groups["Layer " + std::to_string(g)] = {{"visible", g % 7 != 0}, {"locked", g % 5 == 0}};
    }
    return groups;
}

ShapeRecord square(int i) {
    const double x = (i % 100) * 8.0;
    const double y = (i / 100 % 100) * 8.0;
    const int group = i % kGroups;
    return ShapeRecord{
        Json{{"points", Json::array({{x, y}, {x + 6, y}, {x + 6, y + 6}, {x, y + 6}})},
             {"color", std::string(quorrin::PALETTE_COLOR_NAMES[i % 20])},
             {"name", "P" + std::to_string(i + 1)},
             {"group", group == 0 ? std::string("Default") : "Layer " + std::to_string(group)},
             {"locked", i % 11 == 0},
             {"class_id", -1}},
        nullptr};
}

std::vector<ShapeRecord> squares(int count) {
    std::vector<ShapeRecord> shapes;
    shapes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) shapes.push_back(square(i));
    return shapes;
}

struct Panel {
    Panel() {
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(),
                                           quorrin::ApplicationPorts{scheduler, prompts});
        open(kShapes);
    }
    void open(int count) {
        quorrin::DocumentCommandService& commands = app->_ensure_document_commands();
        commands.set_groups(group_metadata());
        commands.set_shapes(squares(count));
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

// The tree's rows alone, nothing changed: normalisation, the rows compared with the
// document, the selection and the focused row restored. Registered first, so it runs on the
// fixture as built.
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

// One shape renamed, and both views refreshed.
void BM_ListboxAfterRename(benchmark::State& state) {
    quorrin::DocumentCommandService& commands = panel->app->_ensure_document_commands();
    int round = 0;
    for (auto _ : state) {
        commands.update_shape(2500, Json{{"name", "renamed " + std::to_string(++round)}});
        panel->app->update_polygon_listbox();
    }
}
BENCHMARK(BM_ListboxAfterRename)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A shape added on top of the list and removed again, each followed by a refresh.
void BM_ListboxAfterAddAndRemoveOnTop(benchmark::State& state) {
    quorrin::DocumentCommandService& commands = panel->app->_ensure_document_commands();
    for (auto _ : state) {
        const quorrin::ShapeIndex added = commands.add_shape(square(kShapes));
        panel->app->update_polygon_listbox();
        commands.remove_shapes({added});
        panel->app->update_polygon_listbox();
    }
}
BENCHMARK(BM_ListboxAfterAddAndRemoveOnTop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A shape inserted at index 0 and removed again: every other row is renumbered twice.
void BM_ListboxAfterAddAndRemoveAtIndexZero(benchmark::State& state) {
    quorrin::DocumentCommandService& commands = panel->app->_ensure_document_commands();
    for (auto _ : state) {
        commands.add_shape(square(kShapes), true, 0);
        panel->app->update_polygon_listbox();
        commands.remove_shapes({0});
        panel->app->update_polygon_listbox();
    }
}
BENCHMARK(BM_ListboxAfterAddAndRemoveAtIndexZero)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The rows on screen painted, as after a selection.
void BM_RepaintLayersTree(benchmark::State& state) {
    QTreeWidget* tree = panel->app->polygon_tree();
    for (auto _ : state) tree->viewport()->repaint();
}
BENCHMARK(BM_RepaintLayersTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The rows of a 100,000-shape document made for the tree and the table, and each painted once,
// as after opening it: the document is stored untimed. The 5,000 shapes come back after.
void BM_OpenManyShapes(benchmark::State& state) {
    quorrin::DocumentCommandService& commands = panel->app->_ensure_document_commands();
    for (auto _ : state) {
        state.PauseTiming();
        commands.set_shapes(squares(kManyShapes));
        state.ResumeTiming();
        panel->app->update_polygon_listbox();
        panel->app->polygon_tree()->viewport()->repaint();
        panel->app->data_tree()->viewport()->repaint();
        state.PauseTiming();
        panel->open(kShapes);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(kManyShapes);
}
BENCHMARK(BM_OpenManyShapes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A repaint of the 100,000-shape document's rows on screen.
void BM_RepaintManyShapes(benchmark::State& state) {
    panel->open(kManyShapes);
    QTreeWidget* tree = panel->app->polygon_tree();
    for (auto _ : state) tree->viewport()->repaint();
    panel->open(kShapes);
}
BENCHMARK(BM_RepaintManyShapes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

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
