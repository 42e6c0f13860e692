// Automatic detection and the magic wand on a 40-megapixel diagram (7300 x 5480, 5,000 outlined
// boxes) in a real main window: detect_polygons alone beside adding its outlines as the
// preview (one command, occupancy, layers tree, with and without the redraw); a wand click
// inside a box with 1,000 shapes in the document (with and without the redraw) beside the bare
// magic_wand_mask of the same click; and the wand's hover preview. Wall-clock time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/image_processing_service.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using quorrin::DetectedPolygon;
using quorrin::ImageProcessingService;
using quorrin::OstrealApp;
using quorrin::ShapeRecord;

const cv::Size IMAGE_SIZE(7300, 5480);
constexpr int COLUMNS = 100;
constexpr int ROWS = 50;
constexpr int WAND_SHAPES = 1000;
const std::string PREVIEW_GROUP = "Auto-Detect Preview";

// The box of grid cell (column, row): 73 x 109 cells, boxes inset by 12 pixels.
cv::Rect box(int column, int row) {
    const int w = IMAGE_SIZE.width / COLUMNS;
    const int h = IMAGE_SIZE.height / ROWS;
    return cv::Rect(column * w + 12, row * h + 12, w - 24, h - 24);
}

cv::Mat diagram() {
    cv::Mat image(IMAGE_SIZE, CV_8UC3, cv::Scalar::all(255));
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) cv::rectangle(image, box(c, r), cv::Scalar::all(30), 2);
    }
    return image;
}

struct Fixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
    std::vector<DetectedPolygon> detections;
    std::vector<ShapeRecord> wand_document;  // the first 1,000 outlines as shapes
    cv::Point wand_seed;                     // inside a box none of them covers

    Fixture() {
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(),
                                           quorrin::ApplicationPorts{scheduler, prompts});
        app->set_working_image(diagram());
        app->_apply_document_access_mode();
        detections = ImageProcessingService::detect_polygons(app->cv_image);
        clear();
        app->_add_detection_preview(PREVIEW_GROUP, detections, 0);
        const std::vector<ShapeRecord>& added = app->polygons();
        wand_document.assign(added.begin(), added.begin() + std::min<std::size_t>(WAND_SHAPES, added.size()));
        for (ShapeRecord& shape : wand_document) shape.data["group"] = "Default";
        const cv::Rect free_box = cv::boundingRect(detections.at(WAND_SHAPES).points);
        wand_seed = (free_box.tl() + free_box.br()) / 2;
        clear();
    }
    ~Fixture() {
        app.reset();
        root.reset();
    }
    void clear() {
        app->set_polygons({});
        if (app->group_meta().contains(PREVIEW_GROUP)) app->_ensure_document_commands().remove_group(PREVIEW_GROUP);
        app->rebuild_used_mask();
    }
    void load_wand_document() {
        app->set_polygons(wand_document);
        app->rebuild_used_mask();
    }
};

Fixture* fixture = nullptr;

void BM_DetectPolygons(benchmark::State& state) {
    for (auto _ : state) {
        auto found = ImageProcessingService::detect_polygons(fixture->app->cv_image);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["outlines"] = static_cast<double>(fixture->detections.size());
}

// With `redraw` false the canvas is out of the application meanwhile: adding the outlines,
// the occupancy rebuild and the layers tree alone.
void add_preview(benchmark::State& state, bool redraw) {
    OstrealApp& app = *fixture->app;
    std::unique_ptr<quorrin::CanvasSurface> canvas;
    for (auto _ : state) {
        state.PauseTiming();
        fixture->clear();
        app._ensure_document_commands().update_group(PREVIEW_GROUP);
        std::vector<DetectedPolygon> copy = fixture->detections;
        if (!redraw) canvas = std::move(app.canvas);
        state.ResumeTiming();
        app._add_detection_preview(PREVIEW_GROUP, std::move(copy), 0);
        state.PauseTiming();
        if (!redraw) app.canvas = std::move(canvas);
        if (app.polygons().size() != fixture->detections.size()) {
            state.SkipWithError("not added");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["outlines"] = static_cast<double>(fixture->detections.size());
}

void BM_AddDetectionPreview(benchmark::State& state) { add_preview(state, true); }
void BM_AddDetectionPreviewWithoutRedraw(benchmark::State& state) { add_preview(state, false); }

void BM_BareMagicWandMask(benchmark::State& state) {
    OstrealApp& app = *fixture->app;
    fixture->load_wand_document();
    for (auto _ : state) {
        cv::Mat mask = ImageProcessingService::magic_wand_mask(app.cv_image, fixture->wand_seed, 30,
                                                               app.used_mask.mask());
        benchmark::DoNotOptimize(mask.data);
    }
}

// With `redraw` false the canvas is out of the application while the click runs, so only the
// wand's own work is measured: the region, its shapes, occupancy, history and layers tree.
void wand_click(benchmark::State& state, bool redraw) {
    OstrealApp& app = *fixture->app;
    std::unique_ptr<quorrin::CanvasSurface> canvas;
    for (auto _ : state) {
        state.PauseTiming();
        fixture->load_wand_document();
        quorrin::PointerEvent event;
        const cv::Point2d seed(fixture->wand_seed.x + 0.5, fixture->wand_seed.y + 0.5);
        event.located = quorrin::PointerPosition{seed * app.zoom, seed};
        if (!redraw) canvas = std::move(app.canvas);
        state.ResumeTiming();
        app.handle_magic_wand_click(event);
        state.PauseTiming();
        if (!redraw) app.canvas = std::move(canvas);
        if (app.polygons().size() != WAND_SHAPES + 1) {
            state.SkipWithError("no shape added");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_MagicWandClick(benchmark::State& state) { wand_click(state, true); }
void BM_MagicWandClickWithoutRedraw(benchmark::State& state) { wand_click(state, false); }

void BM_WandHoverPreview(benchmark::State& state) {
    OstrealApp& app = *fixture->app;
    int step = 0;
    for (auto _ : state) {
        const cv::Rect b = box(step % COLUMNS, (step / COLUMNS) % ROWS);
        ++step;
        app.canvas->delete_tag("wand_preview");
        app._draw_wand_preview(b.x + b.width / 2, b.y + b.height / 2);
    }
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_DetectPolygons)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_AddDetectionPreview)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_AddDetectionPreviewWithoutRedraw)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3)->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_BareMagicWandMask)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_MagicWandClick)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_MagicWandClickWithoutRedraw)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10)->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_WandHoverPreview)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50)
    ->Repetitions(3)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "detection-tools-bench", [] {
        Fixture built;
        fixture = &built;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    });
}
