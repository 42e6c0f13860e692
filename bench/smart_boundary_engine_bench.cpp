// The smart boundary engine on large objects: a round guide of diameter N around a disc of
// radius 0.455 N on a 7300 x 5500 image. At 1,000 px the crop (1.7 megapixels) is segmented as
// it is; at 1,800 px (5.5 megapixels) GrabCut runs on a reduced copy and the rest at full size.
#include <benchmark/benchmark.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/smart_boundary.h"

namespace {

using quorrin::Json;

void BM_ExtractLargeGuide(benchmark::State& state) {
    const cv::Size size(7300, 5500);
    const cv::Point centre(3650, 2750);
    const int side = static_cast<int>(state.range(0));
    cv::Mat image(size, CV_8UC3);
    cv::randu(image, cv::Scalar(170, 165, 150), cv::Scalar(215, 210, 200));
    cv::Mat dark(size, CV_8UC3);
    cv::randu(dark, cv::Scalar(30, 35, 50), cv::Scalar(70, 75, 95));
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(mask, centre, static_cast<int>(0.455 * side), cv::Scalar(255), cv::FILLED);
    dark.copyTo(image, mask);
    Json ring = Json::array();
    for (int k = 0; k < 64; ++k) {
        const double angle = 2 * CV_PI * k / 64;
        ring.push_back({centre.x + side / 2.0 * std::cos(angle), centre.y + side / 2.0 * std::sin(angle)});
    }
    const Json shape{{"shape_type", "polygon"}, {"points", ring}};
    for (auto _ : state) {
        quorrin::SmartBoundaryResult result = quorrin::extract_smart_boundary(image, shape);
        benchmark::DoNotOptimize(result);
    }
    const int margin = static_cast<int>(std::nearbyint(0.15 * (side + 1)));
    state.counters["crop_megapixels"] = std::pow(side + 1 + 2 * margin, 2) / 1e6;
}
BENCHMARK(BM_ExtractLargeGuide)->Arg(1000)->Arg(1800)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
