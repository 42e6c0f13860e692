// Exports a user waits for, wall-clock: a workspace of 200 items of 2 megapixels with 50 shapes
// each exported as COCO and YOLO (set against encoding the same 200 images as PNG on one
// thread: at most twice that) and with the four default formats; "Full Canvas as PNG" of a
// 40-megapixel image with 1,000 shapes (set against encoding the result alone: at most twice);
// then how long "Full Canvas as PNG" and "Export to SVG" of an 8000 x 5000 image with 5,000
// shapes take to close their progress window once Cancel is pressed there, at once and at
// several later moments of the build and the write (to stay under 500 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/batch_export.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace quorrin;

fs::path scratch;

struct Session {
    Session() { app = std::make_unique<OstrealApp>(root.get(), ApplicationPorts{scheduler, prompts}); }
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
};

cv::Mat photo(int width, int height, int seed) {
    cv::Mat rgb(height, width, CV_8UC3);
    cv::RNG random(seed);
    cv::Mat small(height / 16 + 1, width / 16 + 1, CV_8UC3);
    random.fill(small, cv::RNG::UNIFORM, 0, 255);
    cv::resize(small, rgb, rgb.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat noise(height, width, CV_8UC3);
    random.fill(noise, cv::RNG::NORMAL, 0, 8);
    rgb += noise;
    return rgb;
}

Json shape_at(cv::RNG& random, int width, int height, int n) {
    const double x = random.uniform(0.0, width - 120.0);
    const double y = random.uniform(0.0, height - 120.0);
    const double s = random.uniform(20.0, 110.0);
    Json points = Json::array();
    for (int k = 0; k < 12; ++k) {
        const double a = k * CV_PI / 6;
        points.push_back(Json::array({x + s / 2 + s / 2 * std::cos(a), y + s / 2 + s / 2 * std::sin(a)}));
    }
    return Json{{"name", fmt::format("S{}", n)}, {"points", points}, {"class_id", n % 3}, {"color", "#3cb44b"}};
}

// The fixtures live until the end of the run, inside the application.
std::unique_ptr<Session> workspace_fixture;
std::unique_ptr<Session> canvas_fixture;

// 200 items of 1632 x 1224 with 50 shapes each, saved.
Session& workspace_session() {
    if (workspace_fixture) return *workspace_fixture;
    workspace_fixture = std::make_unique<Session>();
    Session& session = *workspace_fixture;
    std::vector<fs::path> images;
    for (int i = 0; i < 200; ++i) {
        const fs::path path = scratch / "photos" / fmt::format("photo_{:03}.png", i);
        fs::create_directories(path.parent_path());
        cv::Mat bgr;
        cv::cvtColor(photo(1632, 1224, i), bgr, cv::COLOR_RGB2BGR);
        cv::imwrite(path.string(), bgr);
        images.push_back(path);
    }
    OstrealApp& app = *session.app;
    app.set_label_classes(Json::array({{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}}));
    app.create_workspace_at(scratch / "set" / "set", images);
    const char* splits[] = {"Train", "Validation", "Test", "Unassigned"};
    cv::RNG random(3);
    for (int i = 0; i < 200; ++i) {
        app.switch_workspace_item(i);
        app._ensure_workspace_service().items()[static_cast<std::size_t>(i)]["split"] = splits[i % 4];
        for (int n = 0; n < 50; ++n) {
            app._ensure_document_commands().add_shape(app._deserialize_polygon(shape_at(random, 1632, 1224, n)));
        }
    }
    app.save_workspace(true);
    return session;
}

void BM_EncodePngFloorOnOneThread(benchmark::State& state) {
    Session& session = workspace_session();
    OstrealApp& app = *session.app;
    std::vector<cv::Mat> decoded;
    for (const Json& item : app._ensure_workspace_service().items()) {
        decoded.push_back(read_image_rgb(app._workspace_item_image_path(item)));
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const cv::Mat& rgb : decoded) bytes += encode_png_rgb(rgb).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodePngFloorOnOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void workspace_export(benchmark::State& state, const std::vector<std::string>& formats) {
    Session& session = workspace_session();
    int round = 0;
    for (auto _ : state) {
        const fs::path out = scratch / fmt::format("export{}", round++);
        const Json manifest = session.app->_ensure_controllers().workspace.run_batch_export(out, formats);
        benchmark::DoNotOptimize(manifest.size());
        state.PauseTiming();
        state.counters["completed"] = manifest["images_completed"].get<double>();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}
void BM_WorkspaceExportCocoYolo(benchmark::State& state) { workspace_export(state, {"coco", "yolo"}); }
BENCHMARK(BM_WorkspaceExportCocoYolo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
void BM_WorkspaceExportDefaultFormats(benchmark::State& state) {
    workspace_export(state, {"coco", "yolo", "binary_mask", "color_mask"});
}
BENCHMARK(BM_WorkspaceExportDefaultFormats)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 7728 x 5152 (40 megapixels) with 1,000 shapes.
Session& canvas_session() {
    if (canvas_fixture) return *canvas_fixture;
    canvas_fixture = std::make_unique<Session>();
    Session& session = *canvas_fixture;
    OstrealApp& app = *session.app;
    app.set_working_image(photo(7728, 5152, 9));
    app.image_path = scratch / "big.png";
    cv::RNG random(5);
    for (int n = 0; n < 1000; ++n) {
        app._ensure_document_commands().add_shape(app._deserialize_polygon(shape_at(random, 7728, 5152, n)));
    }
    return session;
}

void BM_EncodeCanvasResultFloor(benchmark::State& state) {
    const cv::Mat rendered = canvas_session().app->_ensure_controllers().export_.adapter().render_full_resolution();
    for (auto _ : state) {
        write_rgb_png(scratch / "floor.png", rendered);
    }
}
BENCHMARK(BM_EncodeCanvasResultFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FullCanvasAsPng(benchmark::State& state) {
    Session& session = canvas_session();
    for (auto _ : state) {
        session.prompts.script(std::optional<fs::path>(scratch / "canvas.png"));
        benchmark::DoNotOptimize(session.app->_ensure_controllers().export_.export_canvas(true));
    }
}
BENCHMARK(BM_FullCanvasAsPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 8000 x 5000 with 5,000 shapes.
std::unique_ptr<Session> cancel_fixture;

Session& cancel_session() {
    if (cancel_fixture) return *cancel_fixture;
    cancel_fixture = std::make_unique<Session>();
    OstrealApp& app = *cancel_fixture->app;
    app.set_working_image(photo(8000, 5000, 11));
    app.image_path = scratch / "large.png";
    cv::RNG random(7);
    for (int n = 0; n < 5000; ++n) {
        app._ensure_document_commands().add_shape(app._deserialize_polygon(shape_at(random, 8000, 5000, n)));
    }
    return *cancel_fixture;
}

// When Cancel is pressed: once the progress window shows a message starting with `message`
// and a bar at `fraction` or more, `after_ms` later.
struct Moment {
    const char* label;
    const char* message;
    double fraction;
    int after_ms;
    bool grid = false;  // a grid of 1 px shown from 100 % zoom: the canvas PNG draws it whole
};

// The visible progress window titled `title`, or null.
QWidget* progress_window(const QString& title) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title && window->findChild<QPushButton*>("cancel")) {
            return window;
        }
    }
    return nullptr;
}

// Runs `command` (which opens the progress window titled `title`), presses its Cancel at
// `moment` and returns the milliseconds from the press until the command has returned; a
// negative value when the command ended before the moment came.
double cancel_latency_ms(const QString& title, const Moment& moment, const std::function<bool()>& command) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> seen;
    std::optional<Clock::time_point> pressed;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = progress_window(title);
        if (!window) return;
        if (!seen) {
            const QString text = window->findChild<QLabel*>("message")->text();
            const auto* bar = window->findChild<QProgressBar*>("progress");
            const double shown = bar->maximum() > 0 ? static_cast<double>(bar->value()) / bar->maximum() : 0.0;
            if (!text.startsWith(moment.message) || shown < moment.fraction) return;
            seen = Clock::now();
        }
        if (Clock::now() - *seen < std::chrono::milliseconds(moment.after_ms)) return;
        poll.stop();
        pressed = Clock::now();
        window->findChild<QPushButton*>("cancel")->click();
    });
    poll.start();
    const bool written = command();
    poll.stop();
    if (!pressed || written) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - *pressed).count();
}

void cancelled_export(benchmark::State& state, const QString& title, const std::vector<Moment>& moments,
                      const std::function<bool(Session&)>& command) {
    Session& session = cancel_session();
    const Moment& moment = moments[static_cast<std::size_t>(state.range(0))];
    OstrealApp& app = *session.app;
    app.show_grid.set(moment.grid);
    app.min_zoom_for_grid.set(moment.grid ? 100 : 300);
    app.grid_density.set(1);
    double worst = 0;
    for (auto _ : state) {
        fs::remove(scratch / "cancelled");
        session.prompts.script(std::optional<fs::path>(scratch / "cancelled"));
        const double latency = cancel_latency_ms(title, moment, [&] { return command(session); });
        if (latency < 0) {
            state.SkipWithError("the export ended before Cancel was pressed");
            return;
        }
        worst = std::max(worst, latency);
        state.SetIterationTime(latency / 1e3);
    }
    state.SetLabel(moment.label);
    state.counters["worst_ms"] = worst;
    if (fs::exists(scratch / "cancelled")) state.SkipWithError("a cancelled export wrote its file");
}

// The steps of the bar: one per shape filled, one per shape outlined, then the file.
const std::vector<Moment> FULL_CANVAS_MOMENTS = {
    {"at once", "", 0.0, 0},
    {"fills", "Drawing", 0.25, 0},
    {"outlines", "Drawing", 0.75, 0},
    {"file", "Writing", 0.0, 0},
    {"file +400 ms", "Writing", 0.0, 400},
    {"file +800 ms", "Writing", 0.0, 800},
    {"grid", "Drawing", 0.985, 0, true},
};
void BM_FullCanvasCancel(benchmark::State& state) {
    cancelled_export(state, "Export Canvas", FULL_CANVAS_MOMENTS,
                     [](Session& session) { return session.app->_ensure_controllers().export_.export_canvas(true); });
}
BENCHMARK(BM_FullCanvasCancel)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The image's PNG, the shapes' markup, then the file.
const std::vector<Moment> SVG_MOMENTS = {
    {"at once", "", 0.0, 0},
    {"image +400 ms", "Encoding", 0.0, 400},
    {"shapes", "Writing the shapes", 0.0, 0},
    {"shapes +150 ms", "Writing the shapes", 0.0, 150},
    {"file", "Writing cancelled", 0.0, 0},
};
void BM_SvgCancel(benchmark::State& state) {
    cancelled_export(state, "SVG Export", SVG_MOMENTS,
                     [](Session& session) { return session.app->_ensure_controllers().export_.export_svg(); });
}
BENCHMARK(BM_SvgCancel)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The whole exports of that document, for the moments above.
void BM_FullCanvasAndSvgOf5000Shapes(benchmark::State& state) {
    Session& session = cancel_session();
    for (auto _ : state) {
        session.prompts.script(std::optional<fs::path>(scratch / "whole"));
        benchmark::DoNotOptimize(state.range(0) == 0 ? session.app->_ensure_controllers().export_.export_canvas(true)
                                                     : session.app->_ensure_controllers().export_.export_svg());
    }
    state.SetLabel(state.range(0) == 0 ? "png" : "svg");
}
BENCHMARK(BM_FullCanvasAndSvgOf5000Shapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_qt_benchmarks(argc, argv, "export-bench", [] {
        scratch = fs::temp_directory_path() / fmt::format("quorrin-export-bench-{}", ::getpid());
        benchmark::RunSpecifiedBenchmarks();
        workspace_fixture.reset();
        canvas_fixture.reset();
        cancel_fixture.reset();
        fs::remove_all(scratch);
    });
}
