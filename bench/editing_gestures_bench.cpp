// Editing gestures on a large document in a real main window: a 40-megapixel image (8000 x
// 5000) with 5,000 polygons of 40 points, loaded as a project. Each benchmark posts the input
// events of one gesture (a click that selects a shape, the release that ends a vertex drag,
// Control+Z) and runs the event loop until it is idle again, with a zero-interval heartbeat
// timer: the longest gap between two heartbeats is how long the user-interface thread was
// busy, which is what the user waits for. Reported per gesture (manual time): that longest
// gap. The drag's own frames are reported beside the release. Then a polygon's commit and
// its redo on the same document; a COCO import of 16,000 small annotations on a 1000 x 1000
// image with a click after it; and a 40-megapixel document of 100,000 shapes: opening it,
// a pan, a zoom, a select click, a vertex drag and its undo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <opencv2/core.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "app/dataset_io_mixin.h"
#include "app/ostreal_app.h"
#include "controllers/project_controller.h"
#include "ports/ui_scheduler.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using Clock = std::chrono::steady_clock;

const cv::Size kImage(8000, 5000);
constexpr int kShapes = 5000;
constexpr int kPoints = 40;
constexpr int kScreenWidth = 2106;
constexpr int kScreenHeight = 1628;
// How long the loop runs after a gesture's events for the work they start to show.
constexpr int kSettleMs = 700;

double milliseconds(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// Gradients and noise: a PNG that compresses as photographs do.
cv::Mat make_image() {
    cv::Mat rgb(kImage, CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y) {
        auto* row = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.cols; ++x) {
            row[x] = cv::Vec3b(static_cast<uchar>(x / 32), static_cast<uchar>(y / 20),
                               static_cast<uchar>((x + y) / 52));
        }
    }
    cv::Mat noise(rgb.size(), CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 8);
    rgb += noise;
    return rgb;
}

// Irregular rings of 25 to 70 pixels' radius all over the image, some overlapping.
Json make_shapes() {
    std::mt19937 random(5000);
    std::uniform_real_distribution<double> x_of(80.0, kImage.width - 80.0);
    std::uniform_real_distribution<double> y_of(80.0, kImage.height - 80.0);
    std::uniform_real_distribution<double> radius_of(25.0, 70.0), wobble(0.9, 1.1);
    Json shapes = Json::array();
    for (int s = 0; s < kShapes; ++s) {
        const double cx = x_of(random), cy = y_of(random), radius = radius_of(random);
        Json points = Json::array();
        for (int p = 0; p < kPoints; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / kPoints;
            const double r = radius * wobble(random);
            points.push_back(
                {std::round(cx + r * std::cos(angle)), std::round(cy + r * std::sin(angle))});
        }
        shapes.push_back({{"name", "P" + std::to_string(s + 1)}, {"points", std::move(points)}});
    }
    return shapes;
}

Json make_payload(Json shapes, const cv::Mat& image) {
    quorrin::AnnotationState::Fields fields;
    fields.shapes = std::move(shapes);
    return quorrin::build_project_payload(quorrin::AnnotationState(fields),
                                          quorrin::encode_png_rgb(image), "scan.png",
                                          image.cols, image.rows, 0);
}

Json make_payload() { return make_payload(make_shapes(), make_image()); }

// The 100,000-shape document: one ring of 16 points and 6 to 8 pixels' radius in each cell of
// a 20-pixel grid over the 40-megapixel image, so that every shape has its own place.
constexpr int kGridCell = 20;
constexpr int kGridColumns = 8000 / kGridCell;  // 400 columns of 250 rows over the image
constexpr int kManyShapes = 100'000;

cv::Point2d grid_centre(std::size_t index) {
    return {(static_cast<double>(index % kGridColumns) + 0.5) * kGridCell,
            (static_cast<double>(index / kGridColumns) + 0.5) * kGridCell};
}

Json make_grid_shapes() {
    std::mt19937 random(100'000);
    std::uniform_real_distribution<double> radius_of(6.0, 8.0);
    Json shapes = Json::array();
    for (int s = 0; s < kManyShapes; ++s) {
        const cv::Point2d c = grid_centre(static_cast<std::size_t>(s));
        const double radius = radius_of(random);
        Json points = Json::array();
        for (int p = 0; p < 16; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / 16;
            points.push_back({std::round(c.x + radius * std::cos(angle)),
                              std::round(c.y + radius * std::sin(angle))});
        }
        shapes.push_back({{"name", "G" + std::to_string(s + 1)}, {"points", std::move(points)}});
    }
    return shapes;
}

// 16,000 COCO polygons of 8 points and 12 to 20 pixels' radius over a 1000 x 1000 image,
// overlapping, as an import of small objects gives them: their outline pictures alone need
// twice the picture budget.
constexpr int kCocoAnnotations = 16'000;

Json make_coco_root() {
    std::mt19937 random(16'000);
    std::uniform_real_distribution<double> at(25.0, 975.0), radius_of(12.0, 20.0);
    Json annotations = Json::array();
    for (int i = 0; i < kCocoAnnotations; ++i) {
        const double cx = at(random), cy = at(random), radius = radius_of(random);
        Json flat = Json::array();
        for (int p = 0; p < 8; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / 8;
            flat.push_back(std::round((cx + radius * std::cos(angle)) * 10) / 10);
            flat.push_back(std::round((cy + radius * std::sin(angle)) * 10) / 10);
        }
        annotations.push_back({{"id", i + 1}, {"image_id", 1}, {"category_id", 1 + i % 3},
                               {"segmentation", Json::array({std::move(flat)})}, {"iscrowd", 0}});
    }
    Json categories = Json::array();
    for (int k = 1; k <= 3; ++k) categories.push_back({{"id", k}, {"name", "kind_" + std::to_string(k)}});
    return {{"images", Json::array({{{"id", 1}, {"file_name", "scan.png"}, {"width", 1000},
                                     {"height", 1000}}})},
            {"annotations", std::move(annotations)},
            {"categories", std::move(categories)}};
}

// Resident and peak resident memory of the process, in MiB, from /proc.
double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0.0;
}

enum class Document { five_thousand, coco_image, hundred_thousand };

struct Fixture {
    Fixture() {
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        open(Document::five_thousand);
    }
    // Loads `document` unless it is the one open; the longest busy gap of the load.
    double open(Document document) {
        if (document == open_document) return 0.0;
        open_document = document;
        Json payload;
        switch (document) {
            case Document::five_thousand: payload = make_payload(); break;
            case Document::coco_image:
                payload = make_payload(Json::array(), cv::Mat(1000, 1000, CV_8UC3, cv::Scalar(90, 90, 90)));
                break;
            case Document::hundred_thousand: payload = make_payload(make_grid_shapes(), make_image()); break;
        }
        const double longest = timed([&] {
            if (!app->_ensure_controllers().project.load_project_payload(std::move(payload)))
                throw std::runtime_error("the project did not load");
        });
        app->set_tool("select");
        app->zoom = 1.0;
        app->draw_overlay();
        settle();
        return longest;
    }
    // Runs `work` from the event loop and returns the longest busy gap until it settles.
    double timed(const std::function<void()>& work, int ms = kSettleMs) {
        QTimer::singleShot(0, root.get(), work);
        return settle(ms);
    }
    ~Fixture() {
        app.reset();
        root.reset();
    }

    QWidget* viewport() const { return app->canvas_view()->viewport(); }
    // The viewport position of image pixel `p` at the current zoom.
    QPointF at(cv::Point2d p) const {
        return app->canvas_view()->mapFromScene(QPointF(p.x * app->zoom, p.y * app->zoom));
    }
    void post_mouse(QEvent::Type type, QPointF position, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
        QCoreApplication::postEvent(
            viewport(), new QMouseEvent(type, position, viewport()->mapToGlobal(position), button,
                                        buttons, Qt::NoModifier));
    }
    void post_control_key(Qt::Key key, const QString& text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : root.get();
        QCoreApplication::postEvent(target,
                                    new QKeyEvent(QEvent::KeyPress, key, Qt::ControlModifier, text));
        QCoreApplication::postEvent(
            target, new QKeyEvent(QEvent::KeyRelease, key, Qt::ControlModifier, text));
    }

    // Runs the loop for `ms` and returns the longest time the thread did not come back to it.
    double settle(int ms = kSettleMs) {
        Clock::time_point last = Clock::now();
        double longest = 0.0;
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, milliseconds(now - last));
            last = now;
        });
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        heartbeat.start();
        loop.exec();
        longest = std::max(longest, milliseconds(Clock::now() - last));
        return longest;
    }

    cv::Rect2d bounds_of(std::size_t index) const {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (const cv::Point2d& p : quorrin::shape_points(app->polygons()[index].data)) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // The centre of shape `index`'s bounding box, in image pixels.
    cv::Point2d centre_of(std::size_t index) const {
        const cv::Rect2d b = bounds_of(index);
        return {b.x + b.width / 2.0, b.y + b.height / 2.0};
    }
    cv::Point2d vertex_of(std::size_t index, std::size_t point) const {
        return quorrin::shape_points(app->polygons()[index].data)[point];
    }
    // Two shapes well inside the view at zoom 1 and the view at the image's top-left, each
    // clear of every other shape's bounds at its centre and at its first vertex, so that a
    // click there picks that shape and nothing above or below it.
    std::vector<std::size_t> shapes_in_view() const {
        const QSize view = viewport()->size();
        const std::size_t count = app->polygons().size();
        std::vector<cv::Rect2d> bounds(count);
        for (std::size_t i = 0; i < count; ++i) bounds[i] = bounds_of(i);
        const auto clear_of_others = [&](std::size_t i, cv::Point2d p) {
            for (std::size_t j = 0; j < count; ++j) {
                const cv::Rect2d& b = bounds[j];
                if (j != i && p.x >= b.x - 8 && p.y >= b.y - 8 && p.x <= b.br().x + 8 &&
                    p.y <= b.br().y + 8)
                    return false;
            }
            return true;
        };
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < count && found.size() < 2; ++i) {
            const cv::Point2d c = centre_of(i);
            if (c.x > 150 && c.y > 150 && c.x < view.width() - 150 &&
                c.y < view.height() - 150 && clear_of_others(i, c) &&
                clear_of_others(i, vertex_of(i, 0)))
                found.push_back(i);
        }
        return found;
    }

    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    quorrin::QtUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<OstrealApp> app;
    std::optional<Document> open_document;
};

Fixture* fixture = nullptr;

void scroll_home(Document document = Document::five_thousand) {
    fixture->open(document);
    fixture->app->canvas->x_view_moveto(0.0);
    fixture->app->canvas->y_view_moveto(0.0);
    fixture->app->draw_overlay();
    fixture->settle(200);
}

// Clicks at `at(shape)` inside one shape, then inside the other: each click selects anew.
void select_click_rounds(benchmark::State& state, std::size_t first, std::size_t second,
                         const std::function<cv::Point2d(std::size_t)>& at_shape) {
    for (auto _ : state) {
        // The shape not selected now, so that every click selects anew.
        const std::size_t target =
            fixture->app->selected_polygon_index() == static_cast<long long>(first) ? second : first;
        const QPointF at = fixture->at(at_shape(target));
        fixture->post_mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        fixture->post_mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        state.SetIterationTime(fixture->settle() / 1000.0);
        if (fixture->app->selected_polygon_index() != static_cast<long long>(target)) {
            state.SkipWithError("the click did not select the shape under the pointer");
            break;
        }
    }
}

void BM_SelectClick(benchmark::State& state) {
    scroll_home();
    const std::vector<std::size_t> shapes = fixture->shapes_in_view();
    if (shapes.size() < 2) {
        state.SkipWithError("no shapes in view");
        return;
    }
    select_click_rounds(state, shapes[0], shapes[1],
                        [](std::size_t shape) { return fixture->centre_of(shape); });
}

// One vertex dragged 30 pixels in ten moves; the release is timed, the moves reported.
void drag_vertex(benchmark::State& state, std::size_t shape, double& frames, double& release) {
    const cv::Point2d from = fixture->vertex_of(shape, 0);
    fixture->post_mouse(QEvent::MouseButtonPress, fixture->at(from), Qt::LeftButton,
                        Qt::LeftButton);
    fixture->settle(50);
    double longest_frame = 0.0;
    for (int step = 1; step <= 10; ++step) {
        const cv::Point2d to = from + cv::Point2d(3.0 * step, 2.0 * step);
        fixture->post_mouse(QEvent::MouseMove, fixture->at(to), Qt::NoButton, Qt::LeftButton);
        longest_frame = std::max(longest_frame, fixture->settle(40));
    }
    const cv::Point2d to = from + cv::Point2d(30.0, 20.0);
    fixture->post_mouse(QEvent::MouseButtonRelease, fixture->at(to), Qt::LeftButton,
                        Qt::NoButton);
    release = fixture->settle();
    frames = longest_frame;
    if (fixture->vertex_of(shape, 0) != to) state.SkipWithError("the vertex did not move");
}

// Each round drags vertex 0 of `shape` and times the release; Control+Z puts it back,
// untimed, so every round drags the same vertex.
void drag_release_rounds(benchmark::State& state, std::size_t shape) {
    double worst_frame = 0.0;
    for (auto _ : state) {
        double frames = 0.0, release = 0.0;
        drag_vertex(state, shape, frames, release);
        worst_frame = std::max(worst_frame, frames);
        state.SetIterationTime(release / 1000.0);
        fixture->post_control_key(Qt::Key_Z, QStringLiteral("\x1a"));
        fixture->settle();
    }
    state.counters["longest_drag_frame_ms"] = worst_frame;
}

// Each round drags vertex 0 of `shape`, untimed, and times Control+Z.
void undo_drag_rounds(benchmark::State& state, std::size_t shape) {
    const cv::Point2d original = fixture->vertex_of(shape, 0);
    for (auto _ : state) {
        double frames = 0.0, release = 0.0;
        drag_vertex(state, shape, frames, release);
        fixture->post_control_key(Qt::Key_Z, QStringLiteral("\x1a"));
        state.SetIterationTime(fixture->settle() / 1000.0);
        if (fixture->vertex_of(shape, 0) != original) {
            state.SkipWithError("undo did not bring the vertex back");
            break;
        }
    }
}

void BM_VertexDragRelease(benchmark::State& state) {
    scroll_home();
    const std::vector<std::size_t> shapes = fixture->shapes_in_view();
    if (shapes.empty()) {
        state.SkipWithError("no shapes in view");
        return;
    }
    drag_release_rounds(state, shapes[0]);
}

void BM_UndoVertexDrag(benchmark::State& state) {
    scroll_home();
    const std::vector<std::size_t> shapes = fixture->shapes_in_view();
    if (shapes.empty()) {
        state.SkipWithError("no shapes in view");
        return;
    }
    undo_drag_rounds(state, shapes[0]);
}

// A ring of 40 points and 40 pixels' radius around the middle of the view at the top-left.
quorrin::PointList commit_outline() {
    quorrin::PointList outline;
    for (int p = 0; p < kPoints; ++p) {
        const double angle = 2.0 * std::numbers::pi * p / kPoints;
        outline.emplace_back(std::round(600 + 40 * std::cos(angle)),
                             std::round(450 + 40 * std::sin(angle)));
    }
    return outline;
}

double commit_polygon() {
    fixture->app->set_tool("polygon");
    fixture->app->set_current_points(commit_outline());
    // The switch to the polygon tool redraws every shape's handles: that is its own gesture,
    // done before the user draws, not part of the commit.
    fixture->settle();
    const double longest = fixture->timed([] { fixture->app->close_polygon(); });
    fixture->app->set_tool("select");
    return longest;
}

void undo_key() {
    fixture->post_control_key(Qt::Key_Z, QStringLiteral("\x1a"));
    fixture->settle();
}

// A polygon of 40 points closed with the polygon tool; undone, untimed, after each round.
// With `redo`, the commit and its undo are untimed and Control+Y is timed.
void commit_rounds(benchmark::State& state, bool redo) {
    scroll_home();
    const std::size_t shapes = fixture->app->polygons().size();
    for (auto _ : state) {
        double busy = commit_polygon();
        if (redo) {
            undo_key();
            fixture->post_control_key(Qt::Key_Y, QStringLiteral("\x19"));
            busy = fixture->settle();
        }
        state.SetIterationTime(busy / 1000.0);
        if (fixture->app->polygons().size() != shapes + 1) {
            state.SkipWithError(redo ? "redo did not bring the polygon back" : "the polygon was not stored");
            break;
        }
        undo_key();
    }
}

void BM_PolygonCommit(benchmark::State& state) { commit_rounds(state, false); }

void BM_RedoCommit(benchmark::State& state) { commit_rounds(state, true); }

// The import of 16,000 COCO annotations (Replace) on a 1000 x 1000 image, its redraws
// included; then one click on the canvas, reported beside it.
void BM_CocoImportThenClick(benchmark::State& state) {
    scroll_home(Document::coco_image);
    static const Json root = make_coco_root();
    double click = 0.0;
    for (auto _ : state) {
        long long imported = 0;
        state.SetIterationTime(fixture->timed([&] {
            imported = fixture->app->load_coco_data(root, true).imported;
        }, 2000) / 1000.0);
        if (imported != kCocoAnnotations) {
            state.SkipWithError("not every annotation was imported");
            break;
        }
        const QPointF at = fixture->at({500.0, 500.0});
        fixture->post_mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        fixture->post_mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        click = std::max(click, fixture->settle(2000));
    }
    state.counters["click_after_ms"] = click;
}

// --- the 100,000-shape document ---------------------------------------------------------

// Two shapes near the view's top-left corner, and the image point of the second's centre.
constexpr std::size_t kGridFirst = 10 * kGridColumns + 10;
constexpr std::size_t kGridSecond = 14 * kGridColumns + 16;

void BM_ManyShapesOpen(benchmark::State& state) {
    double rss = 0.0;
    for (auto _ : state) {
        fixture->open(Document::five_thousand);  // another document first, untimed
        const double before = status_mib("VmRSS");
        state.SetIterationTime(fixture->open(Document::hundred_thousand) / 1000.0);
        rss = status_mib("VmRSS") - before;
        if (fixture->app->polygons().size() != kManyShapes) {
            state.SkipWithError("not every shape was loaded");
            break;
        }
    }
    state.counters["rss_growth_mib"] = rss;
    state.counters["rss_mib"] = status_mib("VmRSS");
}

// A pan to another place of the image and back, alternating.
void BM_ManyShapesPan(benchmark::State& state) {
    scroll_home(Document::hundred_thousand);
    bool away = false;
    for (auto _ : state) {
        away = !away;
        state.SetIterationTime(fixture->timed([away] {
            fixture->app->canvas->x_view_moveto(away ? 0.40 : 0.0);
            fixture->app->canvas->y_view_moveto(away ? 0.40 : 0.0);
            fixture->app->draw_overlay();
        }) / 1000.0);
    }
    scroll_home(Document::hundred_thousand);
}

// One step of the wheel with Control held, which scrolls the view, down then up.
void BM_ManyShapesScrollStep(benchmark::State& state) {
    scroll_home(Document::hundred_thousand);
    fixture->app->canvas->y_view_moveto(0.2);
    fixture->app->draw_overlay();
    fixture->settle(200);
    bool down = false;
    for (auto _ : state) {
        down = !down;
        const double before = fixture->app->canvas->y_view().first;
        QWidget* viewport = fixture->viewport();
        const QPointF at(400, 300);
        QCoreApplication::postEvent(
            viewport, new QWheelEvent(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120),
                                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false));
        state.SetIterationTime(fixture->settle() / 1000.0);
        if (fixture->app->canvas->y_view().first == before) {
            state.SkipWithError("the wheel did not scroll the view");
            break;
        }
    }
    scroll_home(Document::hundred_thousand);
}

// Zoom 1 to 0.5 and back, alternating.
void BM_ManyShapesZoom(benchmark::State& state) {
    scroll_home(Document::hundred_thousand);
    bool out = false;
    for (auto _ : state) {
        out = !out;
        state.SetIterationTime(fixture->timed([out] {
            fixture->app->zoom = out ? 0.5 : 1.0;
            fixture->app->draw_overlay();
        }) / 1000.0);
    }
    fixture->app->zoom = 1.0;
    scroll_home(Document::hundred_thousand);
}

void BM_ManyShapesSelectClick(benchmark::State& state) {
    scroll_home(Document::hundred_thousand);
    select_click_rounds(state, kGridFirst, kGridSecond, grid_centre);
}

// The shape whose vertex the drag takes, selected by a click, untimed.
void select_grid_shape(std::size_t index) {
    const QPointF at = fixture->at(grid_centre(index));
    fixture->post_mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    fixture->post_mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    fixture->settle(200);
}

void BM_ManyShapesVertexDrag(benchmark::State& state) {
    scroll_home(Document::hundred_thousand);
    select_grid_shape(kGridFirst);
    drag_release_rounds(state, kGridFirst);
}

void BM_ManyShapesUndo(benchmark::State& state) {
    scroll_home(Document::hundred_thousand);
    select_grid_shape(kGridFirst);
    undo_drag_rounds(state, kGridFirst);
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

#define GESTURE_BENCHMARK(name)         \
    BENCHMARK(name)                     \
        ->UseManualTime()               \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(3)                 \
        ->Repetitions(2)                \
        ->ReportAggregatesOnly(true)    \
        ->ComputeStatistics("min", fastest)

GESTURE_BENCHMARK(BM_SelectClick);
GESTURE_BENCHMARK(BM_VertexDragRelease);
GESTURE_BENCHMARK(BM_UndoVertexDrag);
GESTURE_BENCHMARK(BM_PolygonCommit);
GESTURE_BENCHMARK(BM_RedoCommit);
// Once: before the fix, one round took minutes.
BENCHMARK(BM_CocoImportThenClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ManyShapesOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
GESTURE_BENCHMARK(BM_ManyShapesPan);
GESTURE_BENCHMARK(BM_ManyShapesScrollStep);
GESTURE_BENCHMARK(BM_ManyShapesZoom);
GESTURE_BENCHMARK(BM_ManyShapesSelectClick);
GESTURE_BENCHMARK(BM_ManyShapesVertexDrag);
GESTURE_BENCHMARK(BM_ManyShapesUndo);

}  // namespace

int main(int argc, char** argv) {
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
    return quorrin::bench::run_qt_benchmarks(argc, argv, "editing-bench", [] {
        Fixture loaded;
        fixture = &loaded;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }, screen);
}
