// Golden-template inspection of 200 shapes (polygons of 100 to 300 points, circles and
// rectangles) against their own 200-feature template, beside its floor: the 200 x 128 signed
// point-to-outline distances of cv::pointPolygonTest on the same outlines. The inspection
// should stay within 3x of the floor; templates with 512-point outlines are measured as well.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/inspection/inspection.h"

namespace {

using namespace quorrin;

// Builds the same mix of shapes on each call, because the generator restarts from a fixed seed.
// Positions form a grid of 20 columns and 10 rows, 300 apart. The widest shape, a polygon with
// radius up to 120, spans at most 240, so neighbours do not overlap.
std::vector<Json> template_shapes() {
    std::mt19937 random(33);
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    std::vector<Json> shapes;
    for (int i = 0; i < 200; ++i) {
        const double cx = 200 + 300.0 * (i % 20), cy = 200 + 300.0 * (i / 20);
        const std::string name = fmt::format("F{}", i);
        // The remainder of i by 4 picks the kind: 1 gives a circle, 3 a rectangle, 0 and 2 a
        // polygon. Out of 200 shapes that makes 50 circles, 50 rectangles and 100 polygons.
        if (i % 4 == 1) {
            shapes.push_back({{"name", name}, {"shape_type", "circle"}, {"points", Json::array()},
                              {"center", {cx, cy}}, {"radius", 60.0 + i % 7}});
        } else if (i % 4 == 3) {
            shapes.push_back({{"name", name}, {"shape_type", "rectangle"},
                              {"points", {{cx - 80, cy - 40}, {cx + 80, cy - 40}, {cx + 80, cy + 40}, {cx - 80, cy + 40}}}});
        } else {
            // Spreads the point counts over 100 to 300 without drawing from the generator: i = 2
            // gives 100 + 74 = 174, and i = 6 gives 100 + 222 % 201 = 121.
            const int count = 100 + (i * 37) % 201;
            Json ring = Json::array();
            for (int k = 0; k < count; ++k) {
                const double a = 2 * std::numbers::pi * k / count, r = 100 * jitter(random);
                ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
            }
            shapes.push_back({{"name", name}, {"shape_type", "polygon"}, {"points", std::move(ring)}});
        }
    }
    return shapes;
}

// Holds the shapes together with the profile made from them. The pointers refer to elements of
// this object's own vector, so shapes must not grow or be replaced afterwards, and a copied
// Fixture would still point into the original.
struct Fixture {
    std::vector<Json> shapes = template_shapes();
    std::vector<const Json*> pointers;
    Json profile;
    Fixture(int template_samples) {
        for (const Json& shape : shapes) pointers.push_back(&shape);
        profile = create_golden_template(pointers, nullptr);
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            // Replaces each feature's outline with one sampled at the requested density, which is
            // how the 128 and 512 cases differ. It relies on features being in the same order as
            // shapes.
            profile["features"][i]["outline"] = extract_shape_outline(shapes[i], nullptr, template_samples);
        }
    }
};

void BM_InspectAgainstTemplate(benchmark::State& state) {
    const Fixture fixture(static_cast<int>(state.range(0)));
    long long rows = 0;
    for (auto _ : state) {
        const InspectionReport report = inspect_against_template(fixture.pointers, fixture.profile, nullptr);
        rows = static_cast<long long>(report.rows.size());
        if (!report.passed) state.SkipWithError("the drawing should pass against its own template");
        benchmark::DoNotOptimize(report);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_PointPolygonTestFloor(benchmark::State& state) {
    const Fixture fixture(static_cast<int>(state.range(0)));
    std::vector<std::vector<cv::Point2f>> outlines;
    std::vector<std::vector<cv::Point2f>> samples;
    for (std::size_t i = 0; i < fixture.shapes.size(); ++i) {
        std::vector<cv::Point2f> outline, current;
        for (const Json& p : fixture.profile["features"][i]["outline"]["points"]) {
            outline.emplace_back(p[0].get<float>(), p[1].get<float>());
        }
        // The tested points use the default sample count whatever the benchmark argument is, so
        // only the template outline grows between the two cases.
        const Json sampled = extract_shape_outline(fixture.shapes[i], nullptr);
        for (const Json& p : sampled["points"]) {
            current.emplace_back(p[0].get<float>(), p[1].get<float>());
        }
        outlines.push_back(std::move(outline));
        samples.push_back(std::move(current));
    }
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t i = 0; i < outlines.size(); ++i) {
            // Passing true asks for the signed distance instead of just inside or outside. Summing
            // the absolute values gives the loop a result that the compiler has to keep.
            for (const cv::Point2f& p : samples[i]) sum += std::abs(cv::pointPolygonTest(outlines[i], p, true));
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

BENCHMARK(BM_InspectAgainstTemplate)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointPolygonTestFloor)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
