// Mask operations on 40-megapixel masks (7300 x 5480), each beside the bare OpenCV calls it
// is made of, measured in the same program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "annotation_core/geometry/mask_operation_service.h"
#include "warm_heap.h"

namespace {

// The fastest repetition: least disturbed by other work on the machine.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

using quorrin::GeometryOperationService;

const cv::Size kSize(7300, 5480);

// Two large shapes; `touching` places them edge to edge, so no pixel is shared and every
// test must read both masks to the end.
const std::pair<cv::Mat, cv::Mat>& masks(bool touching) {
    // Both pairs are built on the first call and kept, whichever one is asked for. The benchmarks
    // fetch them ahead of their timing loops, so the drawing is not measured.
    static const auto make = [](bool edge_to_edge) {
        cv::Mat first = cv::Mat::zeros(kSize, CV_8UC1);
        cv::Mat second = cv::Mat::zeros(kSize, CV_8UC1);
        if (edge_to_edge) {
            // colRange leaves out its end column: the first mask fills columns 0 to 3649 and the
            // second 3650 to 7299.
            first.colRange(0, kSize.width / 2).setTo(255);
            second.colRange(kSize.width / 2, kSize.width).setTo(255);
        } else {
            cv::ellipse(first, {3000, 2700}, {2800, 2400}, 0, 0, 360, 255, cv::FILLED);
            cv::ellipse(second, {4500, 2900}, {2600, 2300}, 30, 0, 360, 255, cv::FILLED);
        }
        return std::make_pair(first, second);
    };
    static const auto apart = make(true);
    static const auto crossing = make(false);
    return touching ? apart : crossing;
}

void BM_Overlap(benchmark::State& state) {
    const auto& [first, second] = masks(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GeometryOperationService::overlap(first, second));
    }
}
BENCHMARK(BM_Overlap)->Arg(1)->Arg(0)->ArgName("touching")->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_OverlapBareOpenCv(benchmark::State& state) {
    const auto& [first, second] = masks(state.range(0) != 0);
    for (auto _ : state) {
        cv::Mat both;
        cv::bitwise_and(first, second, both);
        // countNonZero goes through the whole result although one set pixel would answer the
        // question, so this baseline does the same work for crossing and for touching masks.
        benchmark::DoNotOptimize(cv::countNonZero(both) > 0);
    }
}
BENCHMARK(BM_OverlapBareOpenCv)->Arg(1)->Arg(0)->ArgName("touching")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_Subtract(benchmark::State& state) {
    const auto& [base, cutter] = masks(false);
    const bool preserve = state.range(0) != 0;
    for (auto _ : state) {
        cv::Mat result = GeometryOperationService::subtract(
            base, {cutter}, {.preserve_cutter_boundary = preserve});
        benchmark::DoNotOptimize(result.data);
    }
}
BENCHMARK(BM_Subtract)->Arg(0)->Arg(1)->ArgName("preserve")->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_SubtractBareOpenCv(benchmark::State& state) {
    const auto& [base, cutter] = masks(false);
    const bool preserve = state.range(0) != 0;
    // At 3 x 3 the ellipse is a plus sign: the centre and its four direct neighbours.
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    for (auto _ : state) {
        // The masks are shared between runs, so the cut is made on a copy. Cutting the base itself
        // would leave nothing to remove from the second iteration on.
        cv::Mat result = base.clone();
        cv::Mat used = cutter;
        // Erosion takes the outermost pixels off the cutter, so the base keeps its pixels there. A
        // cutter one pixel wide erodes to nothing, and then the whole cutter is used.
        if (preserve) {
            cv::Mat interior;
            cv::erode(cutter, interior, cross);
            if (cv::countNonZero(interior) > 0) used = interior;
        }
        // The subtraction saturates: 255 - 255 gives 0, and 0 - 255 stays 0 where the cutter lies
        // outside the base.
        cv::subtract(result, used, result);
        benchmark::DoNotOptimize(result.data);
    }
}
BENCHMARK(BM_SubtractBareOpenCv)->Arg(0)->Arg(1)->ArgName("preserve")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace

QUORRIN_BENCHMARK_MAIN()
