// Opening a project: load_project_payload of a 24-megapixel PNG (6000 x 4000) with 500
// polygons of 100 points, until its first draw_overlay has been painted into the canvas view
// of a real main window on a 1920 x 1080-sized offscreen canvas. The whole road is timed, and
// split by the document events it publishes: decoding (migration, Base64, PNG, records) ends
// at the first event, the document and pixel lists at "document.replaced", the rest of the
// load is occupancy, fills, side panels, history and the first redraw; painting comes after.
// PNG decoding and occupancy with fills are also timed on their own. Wall-clock time: the
// pixel lists and the fill composite run on several threads.
//
// Load Project of a file is timed with a scan-like image (the same 24 megapixels with strong
// sensor noise, so the PNG compresses poorly), written once by this program (its PNG segmented)
// and once as other writers write (one stream, every row Paeth-filtered, zlib level 6): the
// read on the worker and the step on the user-interface thread. The peak resident memory of
// opening a 100-megapixel project with 5,000 shapes is measured in a process of its own, which
// opens the file through Load Project and shows it.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QMainWindow>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_opening.h"
#include "annotation_core/formats/project_writer.h"
#include "annotation_core/formats/streamed_png.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "big_project_fixture.h"
#include "controllers/project_controller.h"
#include "ports/ui_scheduler.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

extern char** environ;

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

// The big image with strong sensor noise: most of its PNG is literals, as a scan's is.
cv::Mat make_noisy_image(cv::Size size = kImage) {
    cv::Mat rgb;
    cv::resize(quorrin::bench::make_big_image(), rgb, size, 0, 0, cv::INTER_NEAREST);
    cv::Mat noise(rgb.size(), CV_16SC3);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 14);
    cv::Mat noisy;
    cv::add(rgb, noise, noisy, cv::noArray(), CV_8UC3);
    return noisy;
}

void put_chunk(std::string& png, const char* type, const std::string& body) {
    auto be32 = [&png](std::uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        png.append(b, 4);
    };
    be32(static_cast<std::uint32_t>(body.size()));
    std::string typed = std::string(type, 4) + body;
    png += typed;
    be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                          static_cast<uInt>(typed.size()))));
}

// A PNG as common writers make it: one zlib stream at level 6, every row Paeth-filtered, in
// IDAT chunks of 64 KiB.
std::string foreign_png(const cv::Mat& rgb) {
    const std::size_t row_size = static_cast<std::size_t>(rgb.cols) * 3;
    std::string raw;
    raw.reserve((row_size + 1) * rgb.rows);
    for (int y = 0; y < rgb.rows; ++y) {
        const uchar* row = rgb.ptr<uchar>(y);
        const uchar* up = y > 0 ? rgb.ptr<uchar>(y - 1) : nullptr;
        raw.push_back(4);
        for (std::size_t i = 0; i < row_size; ++i) {
            const int a = i >= 3 ? row[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            raw.push_back(static_cast<char>(row[i] - predicted));
        }
    }
    uLongf size = compressBound(raw.size());
    std::string deflated(size, '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    deflated.resize(size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header(13, '\0');
    for (int i = 0; i < 4; ++i) {
        header[i] = char(rgb.cols >> (24 - 8 * i));
        header[4 + i] = char(rgb.rows >> (24 - 8 * i));
    }
    header[8] = 8;
    header[9] = 2;
    put_chunk(png, "IHDR", header);
    for (std::size_t at = 0; at < deflated.size(); at += 65536) put_chunk(png, "IDAT", deflated.substr(at, 65536));
    put_chunk(png, "IEND", "");
    return png;
}

Json noisy_payload(Json shapes, cv::Size size) {
    quorrin::AnnotationState::Fields fields;
    fields.shapes = std::move(shapes);
    return quorrin::build_project_payload(quorrin::AnnotationState(fields), "", "scan.png",
                                          size.width, size.height, 0);
}

// Project files of the noisy scan: written by this program, and with a foreign writer's PNG.
struct NoisyFiles {
    std::filesystem::path ours, foreign;
};

const NoisyFiles& noisy_files() {
    static const NoisyFiles files = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorrin-load-bench-noisy";
        std::filesystem::create_directories(folder);
        NoisyFiles made{folder / "ours.quorproj", folder / "foreign.quorproj"};
        const cv::Mat image = make_noisy_image();
        Json payload = noisy_payload(quorrin::bench::make_big_shapes(), kImage);
        quorrin::write_project_file(made.ours, payload, image);
        payload["image_data"] = quorrin::base64_encode(foreign_png(image));
        quorrin::atomic_write_json(made.foreign, payload);
        return made;
    }();
    return files;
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

// Load Project of the noisy scan through its progress window until painted: the read on the
// worker, and the step on the user-interface thread that makes it the open document.
void BM_LoadNoisyProjectFile(benchmark::State& state) {
    const std::filesystem::path path = state.range(0) ? noisy_files().foreign : noisy_files().ours;
    state.SetLabel(state.range(0) ? "foreign PNG" : "this program's PNG");
    double read = 0, apply = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        auto prepared = std::make_shared<quorrin::PreparedProject>(quorrin::read_project_file(path));
        const Clock::time_point was_read = Clock::now();
        quorrin::ProjectLoadOptions options;
        options.project_path = path;
        fixture->app->_ensure_controllers().project.load_prepared_project(std::move(*prepared), options);
        const Clock::time_point applied = Clock::now();
        fixture->paint();
        read += milliseconds(start, was_read);
        apply += milliseconds(was_read, applied);
    }
    using benchmark::Counter;
    state.counters["read_ms"] = Counter(read, Counter::kAvgIterations);
    state.counters["ui_step_ms"] = Counter(apply, Counter::kAvgIterations);
}

// The embedded image of the noisy scan, from its Base64 text to the RGB image, the way the
// reader takes.
void BM_NoisyImageDecode(benchmark::State& state) {
    const std::filesystem::path path = state.range(0) ? noisy_files().foreign : noisy_files().ours;
    state.SetLabel(state.range(0) ? "foreign PNG" : "this program's PNG");
    const Json payload = quorrin::read_json(path);
    const std::string& text = payload.at("image_data").get_ref<const std::string&>();
    for (auto _ : state) {
        std::optional<cv::Mat> rgb = quorrin::decode_base64_png_streamed(text);
        if (!rgb) rgb = quorrin::decode_image_rgb(quorrin::base64_decode(text));
        benchmark::DoNotOptimize(rgb->data);
    }
}

constexpr const char* kPeakOpenVariable = "QUORRIN_LOAD_BENCH_PEAK_OPEN";

// The 100-megapixel project (10000 x 10000, the noisy scan enlarged) with 5,000 irregular
// rings of 40 points and 25 to 70 pixels' radius, written once by this program.
std::filesystem::path huge_project() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorrin-load-bench-noisy";
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / "huge.quorproj";
        const cv::Size size(10000, 10000);
        std::mt19937 random(5000);
        std::uniform_real_distribution<double> centre_of(80.0, 10000.0 - 80.0);
        std::uniform_real_distribution<double> radius_of(25.0, 70.0), wobble(0.9, 1.1);
        Json shapes = Json::array();
        for (int s = 0; s < 5000; ++s) {
            const double cx = centre_of(random), cy = centre_of(random), radius = radius_of(random);
            Json points = Json::array();
            for (int p = 0; p < 40; ++p) {
                const double angle = 2.0 * std::numbers::pi * p / 40;
                const double r = radius * wobble(random);
                points.push_back({std::round(cx + r * std::cos(angle)), std::round(cy + r * std::sin(angle))});
            }
            shapes.push_back({{"name", "P" + std::to_string(s + 1)}, {"points", std::move(points)}});
        }
        quorrin::write_project_file(file, noisy_payload(std::move(shapes), size), make_noisy_image(size));
        return file;
    }();
    return path;
}

// Peak resident memory (VmHWM) of a process of its own that opens the 100-megapixel project
// with Load Project and shows it: the fills composed, the view painted.
void BM_PeakMemoryOpen100Megapixels(benchmark::State& state) {
    const std::string path = huge_project().string();
    double peak_mib = 0;
    for (auto _ : state) {
        const std::string variable = std::string(kPeakOpenVariable) + "=" + path;
        std::vector<std::string> environment{variable};
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--benchmark_filter=^$";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("the opening process did not start");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the opening process failed");
            break;
        }
        // Its own figure: the spawn's rusage also counts what this process held before exec.
        std::ifstream(path + ".peak") >> peak_mib;
    }
    state.counters["peak_rss_mib"] = peak_mib;
}

// In the opening process: Load Project of `path`, then the event loop until the fills are
// composed and the view painted.
int open_for_peak(const std::filesystem::path& path) {
    QMainWindow root;
    root.show();
    quorrin::QtUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    prompts.script(std::optional<std::filesystem::path>(path));
    OstrealApp app(&root, quorrin::ApplicationPorts{scheduler, prompts});
    const auto composites = app.fill_composite_count();
    if (!app._ensure_controllers().project.load_project()) return 1;
    QElapsedTimer waited;
    waited.start();
    while (app.fill_composite_count() == composites && waited.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    app.canvas_view()->viewport()->repaint();
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) std::ofstream(path.string() + ".peak") << std::stod(line.substr(6)) / 1024.0;
    }
    return app.polygons().size() == 5000 ? 0 : 1;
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
LOAD_BENCHMARK(BM_LoadNoisyProjectFile)->Arg(0)->Arg(1);
LOAD_BENCHMARK(BM_NoisyImageDecode)->Arg(0)->Arg(1);
BENCHMARK(BM_PeakMemoryOpen100Megapixels)->Unit(benchmark::kMillisecond)->Iterations(1);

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
        if (const char* path = std::getenv(kPeakOpenVariable)) std::exit(open_for_peak(path));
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
