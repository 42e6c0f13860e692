// Smart boundary refinement of a 300 x 300 guide: on a 40-megapixel image beside the same
// object on 1 megapixel (only the result mask grows with the image), beside the bare GrabCut
// on that crop and mask (the floor), and in the dialog on the 40-megapixel image: a hint's
// repaint, a resize step of the preview and a second analysis, which hashes nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include <QApplication>
#include <QMainWindow>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/smart_boundary.h"
#include "annotation_core/document/document_command_service.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "controllers/smart_boundary_controller.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "views/smart_boundary_preview.h"
#include "views/smart_boundary_view.h"

namespace {

using quorrin::Json;

const cv::Size kLarge(7746, 5164);  // 40 megapixels
const cv::Size kSmall(1000, 1000);
const cv::Point kCentre(600, 500);

// A dark disc of radius 130 with some texture on a lighter, textured background.
cv::Mat scene(cv::Size size) {
    cv::Mat image(size, CV_8UC3);
    cv::randu(image, cv::Scalar(170, 165, 150), cv::Scalar(215, 210, 200));
    cv::Mat disc(size, CV_8UC3);
    cv::randu(disc, cv::Scalar(30, 35, 50), cv::Scalar(70, 75, 95));
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(mask, kCentre, 130, cv::Scalar(255), cv::FILLED);
    disc.copyTo(image, mask);
    return image;
}

Json guide() {
    const double x0 = kCentre.x - 150, y0 = kCentre.y - 150, x1 = kCentre.x + 150, y1 = kCentre.y + 150;
    return {{"shape_type", "polygon"},
            {"name", "Part"},
            {"points", Json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})}};
}

void BM_ExtractSmartBoundary(benchmark::State& state) {
    const cv::Mat image = scene(state.range(0) ? kLarge : kSmall);
    const Json shape = guide();
    for (auto _ : state) {
        quorrin::SmartBoundaryResult result = quorrin::extract_smart_boundary(image, shape);
        benchmark::DoNotOptimize(result);
    }
    state.counters["megapixels"] = image.total() / 1e6;
}
BENCHMARK(BM_ExtractSmartBoundary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: GrabCut alone on the engine's crop with the engine's label mask.
void BM_BareGrabCut(benchmark::State& state) {
    const cv::Mat image = scene(kSmall);
    const cv::Rect box(kCentre.x - 150, kCentre.y - 150, 301, 301);
    const quorrin::SmartBoundaryLayout layout = quorrin::smart_boundary_layout(box, image.size());
    const cv::Rect crop = layout.crop;
    cv::Mat guide_mask = cv::Mat::zeros(crop.size(), CV_8UC1);
    cv::rectangle(guide_mask, box - crop.tl(), cv::Scalar(255), cv::FILLED);
    cv::Mat seed;
    cv::erode(guide_mask, seed, cv::getStructuringElement(cv::MORPH_RECT, {layout.erosion_size, layout.erosion_size}));
    cv::Mat labels(crop.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    labels.setTo(cv::GC_PR_FGD, guide_mask);
    labels.setTo(cv::GC_FGD, seed);
    cv::rectangle(labels, cv::Rect(0, 0, crop.width, crop.height), cv::Scalar(cv::GC_BGD), 1);
    const cv::Mat crop_image = image(crop).clone();
    for (auto _ : state) {
        cv::Mat work = labels.clone(), bgd, fgd;
        cv::setRNGSeed(static_cast<int>(quorrin::SMART_BOUNDARY_RNG_SEED));
        cv::grabCut(crop_image, work, cv::Rect(), bgd, fgd, 5, cv::GC_INIT_WITH_MASK);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_BareGrabCut)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Dialog {
    Dialog() {
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<quorrin::OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        app->set_working_image(scene(kLarge));
        app->_ensure_document_commands().add_shape(quorrin::ShapeRecord{guide(), nullptr});
        app->set_selected_polygon_index(0);
        controller().show();
        window = dynamic_cast<quorrin::SmartBoundaryView&>(controller().view()).window();
        while (controller().analysis_running()) {
            scheduler.advance(40);
            QApplication::processEvents();
        }
    }
    ~Dialog() {
        if (window) window->close();
        app.reset();
        root.reset();
    }
    quorrin::SmartBoundaryController& controller() { return app->_ensure_controllers().smart_boundary; }

    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<quorrin::OstrealApp> app;
    QPointer<quorrin::SmartBoundaryWindow> window;
};

Dialog* dialog = nullptr;

// A hint click: the lists change and the preview repaints its overlays.
void BM_HintRepaint(benchmark::State& state) {
    quorrin::SmartBoundaryWindow& window = *dialog->window;
    quorrin::SmartBoundaryPreview& preview = *window.preview();
    const quorrin::PreviewTransform t = *preview.transform();
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 16;
        const double x = kCentre.x - 40 + 5 * step, y = kCentre.y;
        window.preview_click(QPointF(t.origin_x + x * t.scale, t.origin_y + y * t.scale), Qt::LeftButton);
        preview.repaint();
        if (step == 0) window.clear_hints();
    }
    state.counters["resamples"] = static_cast<double>(preview.resample_count());
}
BENCHMARK(BM_HintRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of dragging the dialog's corner: a new preview size, resampled and painted.
void BM_PreviewResizeStep(benchmark::State& state) {
    quorrin::SmartBoundaryWindow& window = *dialog->window;
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 20;
        window.resize(650 + 8 * step, 670 + 6 * step);
        QApplication::processEvents();
        window.preview()->repaint();
    }
}
BENCHMARK(BM_PreviewResizeStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// An analysis through the controller once the image's digest is known.
void BM_SecondAnalysis(benchmark::State& state) {
    quorrin::SmartBoundaryController& controller = dialog->controller();
    benchmark::DoNotOptimize(controller.analyze_selected());
    const long long hashes = controller.image_hash_count();
    for (auto _ : state) benchmark::DoNotOptimize(controller.analyze_selected());
    state.counters["new_hashes"] = static_cast<double>(controller.image_hash_count() - hashes);
}
BENCHMARK(BM_SecondAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "smart-boundary-bench", [] {
        Dialog built;
        dialog = &built;
        benchmark::RunSpecifiedBenchmarks();
        dialog = nullptr;
    });
}
