// Object discovery on a 40-megapixel scene (7744 x 5164, 20 textured objects on a textured
// ground): discover_object_proposals beside the same OpenCV calls made bare in sequence; the
// window's whole Analyze with 1,000 classified shapes in the document (on a new image
// generation, so the digest is computed, and again on the same one), with the image digest,
// the exclusion mask and the class suggestion apart; and a selection change's redraw.
// Wall-clock time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QTreeWidget>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/object_proposals.h"
#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/base/identifiers.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "controllers/object_proposal_controller.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "views/object_proposal_view.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;
using quorrin::ShapeRecord;

const cv::Size IMAGE_SIZE(7744, 5164);
constexpr int OBJECTS = 20;
constexpr int CLASSIFIED_SHAPES = 1000;
constexpr int CLASSES = 4;

cv::Mat scene() {
    cv::Mat image(IMAGE_SIZE, CV_8UC3);
    // The seed is fixed, so each run of the program measures the same scene.
    cv::RNG random(20261216);
    random.fill(image, cv::RNG::NORMAL, cv::Scalar(200, 196, 188), cv::Scalar(9, 9, 9));
    // The objects stand in a grid of 5 by 4 cells, each 1548 x 1291 pixels after integer division.
    // OBJECTS must stay within 5 * 4, or the later centres fall below the image.
    const int cell_w = IMAGE_SIZE.width / 5;
    const int cell_h = IMAGE_SIZE.height / 4;
    for (int i = 0; i < OBJECTS; ++i) {
        // Object 7 is in column 2, row 1, so its centre is (2 * 1548 + 774, 1291 + 645) = (3870,
        // 1936).
        const cv::Point centre((i % 5) * cell_w + cell_w / 2, (i / 5) * cell_h + cell_h / 2);
        const cv::Scalar colour(random.uniform(20, 160), random.uniform(20, 160), random.uniform(20, 160));
        cv::Mat mask(IMAGE_SIZE, CV_8UC1, cv::Scalar(0));
        if (i % 2 == 0) {
            cv::circle(mask, centre, cell_h / 3, cv::Scalar(255), cv::FILLED);
        } else {
            cv::rectangle(mask, cv::Rect(centre.x - cell_w / 4, centre.y - cell_h / 4, cell_w / 2, cell_h / 2),
                          cv::Scalar(255), cv::FILLED);
        }
        cv::Mat texture(IMAGE_SIZE, CV_8UC3);
        // The noise is made for the whole image and then copied through the mask, so the object
        // gets a grain of its own and the ground around it keeps its pixels.
        random.fill(texture, cv::RNG::NORMAL, colour, cv::Scalar(12, 12, 12));
        texture.copyTo(image, mask);
    }
    return image;
}

// 1,000 small classified squares on the ground between the objects.
std::vector<ShapeRecord> classified_shapes() {
    std::vector<ShapeRecord> shapes;
    const int cell_w = IMAGE_SIZE.width / 5;
    const int cell_h = IMAGE_SIZE.height / 4;
    // i walks the grid positions, 150 to a row and 51 pixels apart, and runs ahead of
    // shapes.size() because positions near an object are skipped. The first three rows lie wholly
    // in the upper band and give 450 shapes; the rows below give fewer.
    for (int i = 0; shapes.size() < CLASSIFIED_SHAPES; ++i) {
        const int x = 20 + (i % 150) * 51;
        const int y = 20 + (i / 150) * 51;
        if (y + 40 >= IMAGE_SIZE.height) break;
        // Inside a cell's corner band, away from its object.
        const int cx = x % cell_w;
        const int cy = y % cell_h;
        // Tests the square's top left corner. A corner at cx 193, cy 161 is still accepted, and
        // its square ends at 233, 201, while the largest object of a cell begins at 344, 215.
        // Wider squares or larger objects need a wider margin here.
        if (cx > cell_w / 8 && cx < cell_w * 7 / 8 && cy > cell_h / 8 && cy < cell_h * 7 / 8) continue;
        // The class comes from the number of shapes kept so far, so the ids 0 to 3 take turns and
        // each class gets 250 shapes.
        Json data = {{"shape_type", "polygon"},
                     {"points", {{x, y}, {x + 40, y}, {x + 40, y + 40}, {x, y + 40}}},
                     {"name", "S" + std::to_string(shapes.size() + 1)},
                     {"color", "red"},
                     {"group", "Default"},
                     {"locked", false},
                     {"class_id", static_cast<long long>(shapes.size() % CLASSES)}};
        shapes.push_back({std::move(data), nullptr});
    }
    return shapes;
}

// Holds the one application window that all benchmarks here share, so state left by one, such as
// the table's rows and selection, is what the next one finds. The fixture owns root and app;
// window is a plain pointer that it never deletes.
struct Fixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
    quorrin::ObjectDiscoveryWindow* window = nullptr;

    Fixture() {
        root->resize(1600, 1000);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), quorrin::ApplicationPorts{scheduler, prompts});
        app->set_working_image(scene());
        app->_apply_document_access_mode();
        // One entry for each class id that classified_shapes hands out, 0 to CLASSES - 1.
        Json classes = Json::array();
        for (int c = 0; c < CLASSES; ++c) {
            classes.push_back({{"name", "Class" + std::to_string(c)}, {"color", "#00ff00"}});
        }
        app->set_label_classes(classes);
        std::vector<ShapeRecord> shapes = classified_shapes();
        for (ShapeRecord& shape : shapes) app->_refresh_polygon_pixels(shape);
        app->set_polygons(std::move(shapes));
        window = static_cast<quorrin::ObjectDiscoveryWindow*>(
            app->_ensure_controllers().object_proposals.show());
        // Work left over from opening the window is run now, so that it does not fall into the
        // first measurement.
        scheduler.run_idle();
        QApplication::processEvents();
    }
    ~Fixture() {
        // The application was given a raw pointer to the main window, so it goes first.
        app.reset();
        root.reset();
    }
};

// Benchmark functions receive nothing but their state, so they reach the fixture through this
// pointer. It is set while main runs the benchmarks and null otherwise.
Fixture* fixture = nullptr;

void BM_DiscoverObjectProposals(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        const auto proposals = quorrin::discover_object_proposals(fixture->app->cv_image);
        found = proposals.size();
        benchmark::DoNotOptimize(proposals.data());
    }
    state.counters["proposals"] = static_cast<double>(found);
}

// The detector's OpenCV calls in their order with nothing between them, on the same image.
void BM_BareOpenCvCalls(benchmark::State& state) {
    const cv::Mat& image = fixture->app->cv_image;
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    const cv::Mat five = cv::getStructuringElement(cv::MORPH_RECT, {5, 5});
    for (auto _ : state) {
        cv::Mat work, blurred, lab, labf, contrast, mask, grey, edges, plain_lab, scratch;
        // 7744 x 5164 has almost exactly the proportions of 900 x 600, so the shapes are hardly
        // distorted. All later sizes and areas are in pixels of this small picture.
        cv::resize(image, work, {900, 600}, 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(work, blurred, {5, 5}, 0);
        cv::cvtColor(blurred, lab, cv::COLOR_RGB2Lab);
        // Floats keep the negative differences and the squares above 255 that 8-bit channels would
        // clip.
        lab.convertTo(labf, CV_32F);
        // The mean colour of the top 22 rows stands for the ground.
        const cv::Scalar background = cv::mean(lab(cv::Rect(0, 0, 900, 22)));
        // The next four calls give each pixel's distance in colour from that mean. The row of ones
        // adds up the three squared channels: differences of 3, 4 and 0 become 9 + 16 + 0 = 25,
        // and the root is 5.
        cv::subtract(labf, background, labf);
        cv::multiply(labf, labf, labf);
        cv::transform(labf, contrast, cv::Matx13f(1, 1, 1));
        cv::sqrt(contrast, contrast);
        // Doubling spreads small distances over more grey levels; from 127.5 up they all end at
        // 255.
        contrast.convertTo(contrast, CV_8U, 2.0);
        // Called for the Otsu level it returns; the binary picture in scratch is not used. The
        // mask is cut somewhat lower, with a floor of 3: a level of 50 gives 41, a level of 2
        // gives 3.
        const double t = cv::threshold(contrast, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::compare(contrast, std::max(3.0, t * 0.82), mask, cv::CMP_GE);
        // Opening removes specks first, so that the closing after it does not join them to the
        // objects.
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, square, {-1, -1}, 1);
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, square, {-1, -1}, 2);
        cv::cvtColor(blurred, grey, cv::COLOR_RGB2GRAY);
        cv::Canny(grey, edges, 51, 153);
        cv::morphologyEx(edges, edges, cv::MORPH_CLOSE, square, {-1, -1}, 2);
        cv::cvtColor(work, plain_lab, cv::COLOR_RGB2Lab);
        // Contours below 1,350 or above 459,000 of the 540,000 pixels are dropped before the
        // costlier measurements.
        const double minimum = 900.0 * 600.0 * 0.0025;
        // Both pictures go through the same steps, so an object outlined in each is measured
        // twice.
        for (const cv::Mat* source : {&mask, &edges}) {
            std::vector<std::vector<cv::Point>> contours;
            cv::findContours(*source, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
            for (const std::vector<cv::Point>& contour : contours) {
                const double area = cv::contourArea(contour);
                if (area < minimum || area > 0.85 * 900 * 600) continue;
                const cv::Rect box = cv::boundingRect(contour);
                // The margin of 4 is what two dilations with a 5 x 5 square add on each side, so
                // the ring below fits in the window. The intersection cuts the window at the
                // picture's edge: a box starting at x = 2 gives -2, which becomes 0.
                const cv::Rect window = cv::Rect(box.x - 4, box.y - 4, box.width + 8, box.height + 8) &
                                        cv::Rect(0, 0, 900, 600);
                cv::Mat filled = cv::Mat::zeros(window.size(), CV_8UC1);
                const std::vector<std::vector<cv::Point>> one{contour};
                // Contour points are in picture coordinates; the negative offset moves them into
                // the small window.
                cv::drawContours(filled, one, -1, 255, cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX,
                                 -window.tl());
                benchmark::DoNotOptimize(cv::countNonZero(filled));
                std::vector<cv::Point> hull, simplified;
                cv::convexHull(contour, hull);
                benchmark::DoNotOptimize(cv::contourArea(hull));
                cv::Mat grown, ring;
                // Subtracting the shape from its grown copy leaves a band up to 4 pixels wide, so
                // the two means below compare the object with its immediate surroundings.
                cv::dilate(filled, grown, five, {-1, -1}, 2);
                cv::subtract(grown, filled, ring);
                benchmark::DoNotOptimize(cv::mean(plain_lab(window), filled));
                benchmark::DoNotOptimize(cv::mean(plain_lab(window), ring));
                // The tolerance follows the outline's length: 3 pixels for a perimeter of 1,000.
                cv::approxPolyDP(contour, simplified, 0.003 * cv::arcLength(contour, true), true);
                benchmark::DoNotOptimize(simplified.data());
            }
        }
    }
}

// The window's Analyze: settings, exclusion, detection, suggestion, digest, context, table,
// selection and preview. With `new_generation` the image counts as new, so the digest and
// the preview's scaled image are made again, as on the first analysis of an image.
void window_analyze(benchmark::State& state, bool new_generation) {
    OstrealApp& app = *fixture->app;
    for (auto _ : state) {
        if (new_generation) {
            state.PauseTiming();
            ++app.image_generation;
            state.ResumeTiming();
        }
        fixture->window->analyze();
        // Events posted by the analysis, repaints among them, are handled inside the timed part.
        QApplication::processEvents();
    }
    const auto& proposals = fixture->window->proposals();
    state.counters["proposals"] = proposals ? static_cast<double>(proposals->size()) : 0.0;
    // Checked once after the loop. Any recorded prompt counts as a failure, so the time of an
    // analysis that stopped early is not reported as a result.
    if (!proposals || proposals->empty() || !fixture->prompts.calls().empty()) {
        state.SkipWithError("the analysis found nothing or failed");
    }
}

void BM_WindowAnalyzeNewImage(benchmark::State& state) { window_analyze(state, true); }
void BM_WindowAnalyzeAgain(benchmark::State& state) { window_analyze(state, false); }

void BM_ImageDigest(benchmark::State& state) {
    const cv::Mat& image = fixture->app->cv_image;
    for (auto _ : state) {
        // The pixels are read as one block of 7744 * 5164 * 3 = 119,970,048 bytes, so the image's
        // rows must follow each other without gaps.
        benchmark::DoNotOptimize(quorrin::sha256_hex(std::string_view(
            reinterpret_cast<const char*>(image.data), image.total() * image.elemSize())));
    }
}

void BM_ExclusionMask(benchmark::State& state) {
    for (auto _ : state) {
        fixture->app->rebuild_used_mask();
        benchmark::DoNotOptimize(fixture->app->used_mask.mask().data);
    }
}

void BM_ClassSuggestion(benchmark::State& state) {
    OstrealApp& app = *fixture->app;
    const auto proposals = quorrin::discover_object_proposals(app.cv_image);
    std::vector<const Json*> existing;
    // These pointers lead into the document's shape records, so the shape list must not change
    // while the loop runs.
    for (const ShapeRecord& shape : app.polygons()) existing.push_back(&shape.data);
    for (auto _ : state) {
        auto analyses = quorrin::analyze_object_proposals(app.cv_image, proposals, existing, CLASSES);
        benchmark::DoNotOptimize(analyses.data());
    }
}

// One row selected or unselected, and the preview composed and painted.
void BM_SelectionRedraw(benchmark::State& state) {
    QTreeWidget* table = fixture->window->table();
    int row = 0;
    for (auto _ : state) {
        // The row count is the divisor, so the table must already hold at least one row. Once the
        // last row is passed the walk starts again at the top and turns each selection back.
        QTreeWidgetItem* item = table->topLevelItem(row % table->topLevelItemCount());
        item->setSelected(!item->isSelected());
        QApplication::processEvents();
        ++row;
    }
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Benchmarks run in the order registered here, so the analyses come before the selection redraw
// that uses their table. Each is repeated three times, and "min" reports the fastest of the three.
BENCHMARK(BM_DiscoverObjectProposals)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_BareOpenCvCalls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_WindowAnalyzeNewImage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_WindowAnalyzeAgain)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ImageDigest)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ExclusionMask)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ClassSuggestion)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SelectionRedraw)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20)
    ->Repetitions(3)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "object-discovery-bench", [] {
        // Built inside the callback and not as a global, because Qt widgets need a running
        // QApplication first.
        Fixture shared;
        fixture = &shared;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    });
}
