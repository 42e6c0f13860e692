// The structural quality scan of a large document: 1,000 shapes of 100 points in a grid (each
// touching its neighbours' boxes, so the pairwise tests run) plus one ring of 20,000 points
// around them must scan in under 200 ms.
#include <benchmark/benchmark.h>

#include <cmath>

#include <fmt/format.h>

#include "annotation_core/inspection/quality_rules.h"

namespace {

using namespace quorrin;

// The angle stops one step short of a full turn, so the first point is not repeated at the end:
// 100 points are 3.6 degrees apart, the last at 356.4.
Json circle(double cx, double cy, double radius, int points) {
    Json ring = Json::array();
    for (int k = 0; k < points; ++k) {
        const double angle = 2 * M_PI * k / points;
        ring.push_back(Json::array({cx + radius * std::cos(angle), cy + radius * std::sin(angle)}));
    }
    return ring;
}

Json large_document() {
    Json shapes = Json::array();
    for (int i = 0; i < 1000; ++i) {
        const double cx = 100 + 40.0 * (i % 40);
        // Integer division gives the row: 40 columns by 25 rows. Shape 41 is at column 1, row 1,
        // centre (140, 140). The 40-pixel pitch equals the diameter, which makes neighbouring
        // boxes touch.
        const double cy = 100 + 40.0 * (i / 40);
        shapes.push_back({{"name", fmt::format("P{}", i + 1)},
                          {"points", circle(cx, cy, 20.0, 100)},
                          {"group", "Default"},
                          {"class_id", 0}});
    }
    // The farthest grid centre, (100, 100), is about 943 pixels from (900, 600); with its radius
    // of 20 it still fits inside 1000. The ring itself runs past the image's left and top edges,
    // to x = -100 and y = -400.
    shapes.push_back({{"name", "Outline"},
                      {"points", circle(900, 600, 1000.0, 20000)},
                      {"group", "Default"},
                      {"class_id", 0}});
    return shapes;
}

void BM_ScanLargeDocument(benchmark::State& state) {
    const Json shapes = large_document();
    const Json groups = {{"Default", {{"visible", true}, {"locked", false}}}};
    const Json classes = Json::array({{{"name", "Leaf"}}});
    const Json profile;
    QualityDocument document;
    // Stores the address of each array element, so the loop variable must be a reference, and
    // `shapes` must neither change nor go away while `document` is in use.
    for (const Json& shape : shapes) document.shapes.push_back(&shape);
    document.group_meta = &groups;
    document.label_classes = &classes;
    document.image_size = cv::Size(4000, 3000);
    document.profile = &profile;
    std::size_t findings = 0;
    for (auto _ : state) {
        const Json result = scan_annotation_document(document);
        findings = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_ScanLargeDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
