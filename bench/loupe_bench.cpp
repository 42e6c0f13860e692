// One loupe redraw on a 40-megapixel image (7300 x 5480): the crop, the shapes near the pointer,
// the enlargement and the canvas items of a 250 x 250 loupe at zoom 4, with 1,000 shapes of 100
// points each spread over the image (a few of them under the pointer) against an empty
// document, in a real main window. What is left to scale with the shapes is the bounds test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <QApplication>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/palette.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "bench_window.h"
#include "qt_bench_main.h"

namespace {

using quorrin::Json;
using quorrin::ShapeRecord;

const cv::Size kImage(7300, 5480);
constexpr int kShapes = 1000;
const cv::Point kPointer(3650, 2740);

Json ring(double cx, double cy, double radius) {
    Json outline = Json::array();
    for (int p = 0; p < 100; ++p) {
        const double angle = 2.0 * std::numbers::pi * p / 100;
        outline.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    return outline;
}

// A 40 x 25 grid of shapes; every fifth is a circle known by its geometry.
std::vector<ShapeRecord> shapes() {
    std::vector<ShapeRecord> result;
    for (int i = 0; i < kShapes; ++i) {
        const double cx = 90.0 + (i % 40) * 180.0;
        const double cy = 110.0 + (i / 40) * 215.0;
        Json shape{{"name", "P" + std::to_string(i + 1)},
                   {"color", std::string(quorrin::PALETTE_COLOR_NAMES[i % 20])},
                   {"group", "Default"},
                   {"class_id", -1},
                   {"points", ring(cx, cy, 80.0)}};
        if (i % 5 == 0) {
            shape["shape_type"] = "circle";
            shape["center"] = {cx, cy};
            shape["radius"] = 80.0;
        }
        result.push_back(ShapeRecord{std::move(shape), nullptr});
    }
    return result;
}

struct Fixture {
    Fixture() {
        app->set_working_image(cv::Mat(kImage, CV_8UC3, cv::Scalar(90, 120, 150)));
        app->loupe_geometry = "250x250";
        app->_ensure_controllers().loupe.toggle();
        QApplication::processEvents();
    }

    quorrin::bench::BenchWindow window{1600, 1000};
    quorrin::OstrealApp* app = window.app.get();
};

Fixture* fixture = nullptr;

void BM_LoupeUpdate(benchmark::State& state) {
    quorrin::OstrealApp& app = *fixture->app;
    app._ensure_document_commands().set_shapes(state.range(0) ? shapes() : std::vector<ShapeRecord>{});
    quorrin::LoupeController& loupe = app._ensure_controllers().loupe;
    int step = 0;
    for (auto _ : state) {
        // A pointer that moves, as it does on every redraw.
        step = (step + 1) % 8;
        benchmark::DoNotOptimize(loupe.update(kPointer.x + step, kPointer.y - step));
    }
    state.counters["shapes"] = static_cast<double>(app.polygons().size());
}
BENCHMARK(BM_LoupeUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "loupe-bench", [] {
        Fixture built;
        fixture = &built;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    });
}
