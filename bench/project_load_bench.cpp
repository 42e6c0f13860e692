// Opening a project: load_project_payload of a 24-megapixel PNG (6000 x 4000) with 500
// polygons of 100 points, until its first draw_overlay has been painted into the canvas view
// of a real main window on a 1920 x 1080-sized offscreen canvas. The whole road is timed, and
// split by the document events it publishes: decoding (migration, Base64, PNG, records) ends
// at the first event, the document and pixel lists at "document.replaced", the rest of the
// load is occupancy, fills, side panels, history and the first redraw; painting comes after.
// PNG decoding and occupancy with fills are also timed on their own. Wall-clock time: the
// pixel lists and the fill composite run on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "big_project_fixture.h"
#include "controllers/project_controller.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using Clock = std::chrono::steady_clock;

const cv::Size kImage = quorrin::bench::kBigImage;
constexpr int kShapes = quorrin::bench::kBigShapes;
// The offscreen screen: the maximised main window around a canvas view of about 1920 x 1080
// (the menu bar, toolbar, side panel and status bar take the rest).
constexpr int kScreenWidth = 2106;
constexpr int kScreenHeight = 1628;

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

double milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Json make_payload() {
    quorrin::AnnotationState::Fields fields;
    fields.shapes = quorrin::bench::make_big_shapes();
    return quorrin::build_project_payload(quorrin::AnnotationState(fields),
                                          quorrin::encode_png_rgb(quorrin::bench::make_big_image()),
                                          "scan.png", kImage.width, kImage.height, 0);
}

// When the first event of a load came, and when the document was replaced.
struct EventMarks {
    std::optional<Clock::time_point> first, replaced;
};

struct Fixture {
    Fixture() {
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        app->canvas_view()->viewport()->installEventFilter(&paint_counter);
        quorrin::EventBus& bus = app->_ensure_event_bus();
        token = bus.subscribe("*", [this](const quorrin::DomainEvent& event) {
            const Clock::time_point now = Clock::now();
            if (!marks.first) marks.first = now;
            if (event.name == "document.replaced" && !marks.replaced) marks.replaced = now;
        });
    }
    ~Fixture() {
        app->_ensure_event_bus().unsubscribe(token);
        app.reset();
        root.reset();
    }

    void load(Json copy) {
        marks = {};
        if (!app->_ensure_controllers().project.load_project_payload(std::move(copy))) {
            throw std::runtime_error("the project did not load");
        }
    }
    void paint() { app->canvas_view()->viewport()->repaint(); }

    const Json payload = make_payload();
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<OstrealApp> app;
    quorrin::bench::PaintCounter paint_counter;
    EventMarks marks;
    int token = 0;
};

Fixture* fixture = nullptr;

// The whole road, with its parts as counters (milliseconds per load).
void BM_LoadProjectUntilPainted(benchmark::State& state) {
    double decode = 0, document = 0, rest = 0, paint = 0;
    const int paints = fixture->paint_counter.paints;
    for (auto _ : state) {
        state.PauseTiming();
        Json copy = fixture->payload;  // the payload is consumed by the load
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        fixture->load(std::move(copy));
        const Clock::time_point loaded = Clock::now();
        fixture->paint();
        const Clock::time_point painted = Clock::now();
        if (!fixture->marks.first || !fixture->marks.replaced) {
            state.SkipWithError("the load published no document replacement");
            break;
        }
        decode += milliseconds(start, *fixture->marks.first);
        document += milliseconds(*fixture->marks.first, *fixture->marks.replaced);
        rest += milliseconds(*fixture->marks.replaced, loaded);
        paint += milliseconds(loaded, painted);
    }
    using benchmark::Counter;
    state.counters["decode_ms"] = Counter(decode, Counter::kAvgIterations);
    state.counters["document_pixels_ms"] = Counter(document, Counter::kAvgIterations);
    state.counters["occupancy_fills_redraw_ms"] = Counter(rest, Counter::kAvgIterations);
    state.counters["paint_ms"] = Counter(paint, Counter::kAvgIterations);
    if (fixture->app->polygons().size() != static_cast<std::size_t>(kShapes))
        state.SkipWithError("the shapes did not load");
    if (fixture->paint_counter.paints == paints) state.SkipWithError("the view did not paint");
}

// Phase: Base64 and PNG decoding to the RGB working image.
void BM_PngDecode(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat rgb = quorrin::decode_image_rgb(quorrin::decode_embedded_image(fixture->payload));
        benchmark::DoNotOptimize(rgb.data);
    }
}

// Phase: the occupancy mask and the fill composite of the loaded document, built anew.
void BM_OccupancyAndFills(benchmark::State& state) {
    OstrealApp& app = *fixture->app;
    const std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
    const auto composites = app.fill_composite_count();
    for (auto _ : state) {
        app.rebuild_used_mask();
        ++app.image_generation;  // the image counts as new: the fills are composed again
        benchmark::DoNotOptimize(app._compose_image_and_polygon_fills(order).data);
    }
    if (app.fill_composite_count() == composites) state.SkipWithError("the fills were not composed");
}

#define LOAD_BENCHMARK(name)            \
    BENCHMARK(name)                     \
        ->UseRealTime()                 \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(2)                 \
        ->Repetitions(3)                \
        ->ReportAggregatesOnly(true)    \
        ->ComputeStatistics("min", fastest)

LOAD_BENCHMARK(BM_LoadProjectUntilPainted);
LOAD_BENCHMARK(BM_PngDecode);
LOAD_BENCHMARK(BM_OccupancyAndFills);

}  // namespace

int main(int argc, char** argv) {
    // A screen of its own, so that the maximised window holds a 1920 x 1080 canvas view.
    auto screen = [](const std::filesystem::path& scratch) {
        const std::filesystem::path screens = scratch / "screens.json";
        quorrin::atomic_write_json(screens, Json{{"screens", Json::array({{{"name", "bench"},
                                                                          {"x", 0},
                                                                          {"y", 0},
                                                                          {"width", kScreenWidth},
                                                                          {"height", kScreenHeight},
                                                                          {"logicalDpi", 96},
                                                                          {"logicalBaseDpi", 96},
                                                                          {"dpr", 1}}})}});
        return "offscreen:configfile=" + screens.string();
    };
    return quorrin::bench::run_qt_benchmarks(argc, argv, "load-bench", [] {
        Fixture loaded;
        fixture = &loaded;
        // The first load maximises the window; later loads find it laid out.
        loaded.load(loaded.payload);
        QCoreApplication::processEvents();
        loaded.paint();
        const QSize view = loaded.app->canvas_view()->viewport()->size();
        benchmark::AddCustomContext("canvas_view",
                                    std::to_string(view.width()) + "x" + std::to_string(view.height()));
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }, screen);
}
