// The COCO interchange at the sizes users reach: reading and parsing a 100 MB COCO file
// (2,000 image records, 300,000 polygons of 16 points, 300 on the open image) against
// /usr/bin/python3's json.load of the same file, timed around the call; the import's apply
// step for the open image's 300 polygons on a 40-megapixel image; and the COCO dataset of
// 1,000 shapes (100 with holes) on 40 megapixels against rasterising the same shapes alone;
// and the apply step for 16,000 polygon annotations on the open image.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/coco_format.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;

// The image records in the COCO file, the app's working image, its occupancy and the rasteriser
// all take this one size, so coordinates drawn within it fit everywhere. 7300 x 5480 gives
// 40,004,000 pixels.
const cv::Size kImage(7300, 5480);  // 40 megapixels
constexpr int kImages = 2000;
constexpr int kPolygons = 300000;
// Annotations 0 to 299 go to image id 1, and the apply benchmark reports an error unless exactly
// this many come back as imported.
constexpr int kOnOpenImage = 300;
constexpr int kManyAnnotations = 16000;

// Steps round the centre in equal angles, so the vertices stay in angular order and the outline
// does not cross itself. The ring is left open: the first point is not repeated at the end. The
// generator is passed by reference and advances by one draw per point, so changing the point count
// also changes every later shape.
Json outline_points(std::mt19937_64& random, int points, double radius, cv::Point2d centre) {
    Json ring = Json::array();
    for (int i = 0; i < points; ++i) {
        const double angle = 2 * M_PI * i / points;
        // The factor runs from 0.6 to 1.0, so a radius of 60 gives distances between 36 and 60.
        // The phase is drawn again for each point, which makes the outline jagged rather than a
        // smooth three-lobed curve.
        const double r = radius * (0.8 + 0.2 * std::sin(3 * angle + static_cast<double>(random() % 7)));
        // Coordinates are rounded to a tenth of a pixel: 123.456 becomes 1234.56, then 1235, then
        // 123.5.
        ring.push_back(Json::array({std::round((centre.x + r * std::cos(angle)) * 10) / 10,
                                    std::round((centre.y + r * std::sin(angle)) * 10) / 10}));
    }
    return ring;
}

// COCO polygons are single lists x1, y1, x2, y2 and so on, so a ring of 16 pairs becomes 32
// numbers.
Json flat_of(const Json& ring) {
    Json flat = Json::array();
    for (const Json& point : ring) {
        flat.push_back(point[0]);
        flat.push_back(point[1]);
    }
    return flat;
}

// The COCO file: image 1 is the open image, the other records take the rest of the polygons.
const std::filesystem::path& coco_file() {
    // The file is generated on the first call and only its path is returned afterwards. The fixed
    // seed gives the same polygons in every run with the same standard library.
    static const std::filesystem::path path = [] {
        std::mt19937_64 random(31);
        // Outlines reach at most 60 pixels from their centre, so a margin of 100 keeps every point
        // inside the image.
        std::uniform_real_distribution<double> x(100, kImage.width - 100);
        std::uniform_real_distribution<double> y(100, kImage.height - 100);
        Json images = Json::array();
        for (int i = 1; i <= kImages; ++i) {
            // Record 1 gets frame_00000.png, the name the apply fixture gives its open image; the
            // others carry their own id, from frame_00002.png on.
            images.push_back({{"id", i}, {"file_name", fmt::format("images/frame_{:05}.png", i == 1 ? 0 : i)},
                              {"width", kImage.width}, {"height", kImage.height}});
        }
        Json annotations = Json::array();
        for (int i = 0; i < kPolygons; ++i) {
            // The remainder runs from 0 to 1998, so the other ids stay within 2 to 2000 and never
            // hit the open image: i = 300 goes to image 302, i = 1999 to image 2.
            const int image = i < kOnOpenImage ? 1 : 2 + i % (kImages - 1);
            Json ring = outline_points(random, 16, 60, {x(random), y(random)});
            annotations.push_back({{"id", i + 1}, {"image_id", image}, {"category_id", 1 + i % 5},
                                   {"segmentation", Json::array({flat_of(ring)})},
                                   {"area", 9000}, {"bbox", Json::array({0, 0, 120, 120})}, {"iscrowd", 0}});
        }
        Json categories = Json::array();
        for (int k = 1; k <= 5; ++k) {
            categories.push_back({{"id", k}, {"name", fmt::format("part_{}", k)}, {"supercategory", "object"}});
        }
        const Json root = {{"info", {{"description", "bench"}}}, {"images", std::move(images)},
                           {"annotations", std::move(annotations)}, {"categories", std::move(categories)}};
        // The process id in the name keeps two benchmark runs at the same time from writing to one
        // file.
        const auto file = std::filesystem::temp_directory_path() /
                          fmt::format("quorrin_coco_bench_{}.json", ::getpid());
        quorrin::atomic_write_bytes(file, quorrin::dump_json(root, {.indent = std::nullopt,
                                                                    .item_separator = ", "}));
        return file;
    }();
    return path;
}

// Best of three: Python's json.load on the open file.
double python_load_seconds() {
    static const double seconds = [] {
        // The script is handed to the shell inside double quotes, so its Python strings use single
        // quotes. All three loads run in one interpreter, and the clock starts after the file is
        // opened, which leaves interpreter start-up out but keeps json.load's own reading in.
        const std::string script = fmt::format(
            "{} -c \"import json, time\nbest = 1e9\nfor _ in range(3):\n"
            "    with open('{}', encoding='utf-8') as f:\n"
            "        start = time.perf_counter(); json.load(f); best = min(best, time.perf_counter() - start)\n"
            "print(best)\"",
            QUORRIN_BENCH_PYTHON, coco_file().string());
        // Stays negative when the pipe cannot be opened, and is set back to it when the output
        // does not start with a number. The caller takes any negative value as failure.
        double result = -1;
        if (FILE* pipe = ::popen(script.c_str(), "r")) {
            if (std::fscanf(pipe, "%lf", &result) != 1) result = -1;
            ::pclose(pipe);
        }
        return result;
    }();
    return seconds;
}

void BM_CocoReadAndParse(benchmark::State& state) {
    // Asking for the size first also makes coco_file() generate the file here, before the timed
    // loop starts.
    const auto size = std::filesystem::file_size(coco_file());
    for (auto _ : state) {
        Json root = quorrin::parse_json(quorrin::read_file_bytes(coco_file()));
        benchmark::DoNotOptimize(&root);
        // Freeing a tree of 300,000 annotations takes time of its own, so the old document is
        // dropped while the clock is stopped.
        state.PauseTiming();
        root = Json();
        state.ResumeTiming();
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void BM_PythonJsonLoad(benchmark::State& state) {
    const double seconds = python_load_seconds();
    if (seconds < 0) {
        state.SkipWithError("could not run " QUORRIN_BENCH_PYTHON);
        return;
    }
    // The measurement is already done, so its result is handed over as the iteration's time; this
    // needs the UseManualTime registration below.
    for (auto _ : state) state.SetIterationTime(seconds);
}

// The scheduler and prompts are declared before the app because its ports are built from them;
// members are created in this order and destroyed in reverse, so both outlive the app.
struct ApplyFixture {
    quorrin::testing::FakeUiScheduler scheduler;
    quorrin::testing::FakePrompts prompts;
    OstrealApp app{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
    Json root;

    ApplyFixture() {
        app.set_working_image(cv::Mat(kImage, CV_8UC3, cv::Scalar(90, 90, 90)));
        app.used_mask = quorrin::Occupancy(kImage);
        app.image_original_name = "frame_00000.png";
        // Parsed once here, so the apply benchmark times neither the reading nor the parsing.
        root = quorrin::parse_json(quorrin::read_file_bytes(coco_file()));
    }
};

// The apply step on the user-interface thread: classes, the 300 shapes with their pixels,
// occupancy, history entry, refreshes. Replace keeps every round the same size.
void BM_CocoApplyOnOpenImage(benchmark::State& state) {
    // Static, so the image and the parsed file are prepared once, ahead of the timed loop, and
    // kept if the benchmark function is called again.
    static ApplyFixture fixture;
    long long imported = 0;
    for (auto _ : state) imported = fixture.app.load_coco_data(fixture.root, true).imported;
    state.counters["shapes"] = static_cast<double>(imported);
    if (imported != kOnOpenImage) state.SkipWithError("not every polygon was imported");
}

// The seed is fixed, so the two benchmarks that each keep their own list work on equal shapes and
// their times can be compared.
std::vector<Json> dataset_shapes() {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> x(200, kImage.width - 200);
    std::uniform_real_distribution<double> y(200, kImage.height - 200);
    std::vector<Json> shapes;
    for (int i = 0; i < 1000; ++i) {
        const cv::Point2d centre(x(random), y(random));
        // Radii run from 40 to 159, below the 200-pixel margin of the centres, so no outline
        // leaves the image.
        const double radius = 40 + static_cast<double>(random() % 120);
        Json shape = {{"name", fmt::format("S{}", i)}, {"shape_type", "polygon"},
                      {"points", outline_points(random, 48, radius, centre)}, {"class_id", i % 3}};
        // Every tenth shape gets a hole, 100 in all. The hole reaches at most a third of the
        // radius while the outline never comes closer than about 0.6 of it, so it lies wholly
        // inside: for radius 90, at most 30 against about 54.
        if (i % 10 == 0) shape["holes"] = Json::array({outline_points(random, 24, radius / 3, centre)});
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

// Three entries, matching the class_id values 0 to 2 that dataset_shapes() hands out.
const Json& dataset_classes() {
    static const Json classes = Json::array({{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}});
    return classes;
}

void BM_BuildCocoDataset(benchmark::State& state) {
    static const std::vector<Json> shapes = dataset_shapes();
    for (auto _ : state) {
        auto result = quorrin::build_coco_dataset(shapes, dataset_classes(), kImage.width, kImage.height, "x.png");
        benchmark::DoNotOptimize(&result);
    }
}

// The baseline for BM_BuildCocoDataset: one mask patch per shape and nothing else.
void BM_MaskPatchesOfTheSameShapes(benchmark::State& state) {
    static const std::vector<Json> shapes = dataset_shapes();
    for (auto _ : state) {
        for (const Json& shape : shapes) {
            auto patch = quorrin::polygon_mask_patch(shape, kImage);
            benchmark::DoNotOptimize(&patch);
        }
    }
}

// 16,000 polygon annotations of 12 points on the open image, five categories, in memory.
Json many_annotations_root() {
    std::mt19937_64 random(41);
    std::uniform_real_distribution<double> x(100, kImage.width - 100);
    std::uniform_real_distribution<double> y(100, kImage.height - 100);
    Json annotations = Json::array();
    for (int i = 0; i < kManyAnnotations; ++i) {
        Json ring = outline_points(random, 12, 25, {x(random), y(random)});
        annotations.push_back({{"id", i + 1}, {"image_id", 1}, {"category_id", 1 + i % 5},
                               {"segmentation", Json::array({flat_of(ring)})}, {"iscrowd", 0}});
    }
    Json categories = Json::array();
    for (int k = 1; k <= 5; ++k) categories.push_back({{"id", k}, {"name", fmt::format("part_{}", k)}});
    return {{"images", Json::array({{{"id", 1}, {"file_name", "frame_00000.png"},
                                     {"width", kImage.width}, {"height", kImage.height}}})},
            {"annotations", std::move(annotations)}, {"categories", std::move(categories)}};
}

// The apply step for 16,000 annotations: shapes, pixels, occupancy, history, refreshes.
void BM_CocoApply16000Annotations(benchmark::State& state) {
    // Built on the first call, before the loop. The member initialisers, including the 16,000
    // annotations, run before the constructor body; the COCO file on disk is not used.
    static struct ManyFixture {
        quorrin::testing::FakeUiScheduler scheduler;
        quorrin::testing::FakePrompts prompts;
        OstrealApp app{nullptr, quorrin::ApplicationPorts{scheduler, prompts}};
        Json root = many_annotations_root();
        ManyFixture() {
            app.set_working_image(cv::Mat(kImage, CV_8UC3, cv::Scalar(90, 90, 90)));
            app.used_mask = quorrin::Occupancy(kImage);
            app.image_original_name = "frame_00000.png";
        }
    } fixture;
    long long imported = 0;
    for (auto _ : state) imported = fixture.app.load_coco_data(fixture.root, true).imported;
    state.counters["shapes"] = static_cast<double>(imported);
    if (imported != kManyAnnotations) state.SkipWithError("not every polygon was imported");
}

BENCHMARK(BM_CocoReadAndParse)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// One iteration is enough, since every further one would report the same stored seconds.
BENCHMARK(BM_PythonJsonLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CocoApplyOnOpenImage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CocoApply16000Annotations)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildCocoDataset)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MaskPatchesOfTheSameShapes)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    const int status = quorrin::bench::run_qt_benchmarks(argc, argv, "coco-import-bench",
                                                         [] { benchmark::RunSpecifiedBenchmarks(); });
    // The file goes only after the benchmarks that read it have finished. With the error code
    // overload a failed removal does not throw, and the benchmarks' status is still returned.
    std::error_code ignored;
    std::filesystem::remove(coco_file(), ignored);
    return status;
}
