// The magic wand and polygon detection on a 40-megapixel image (7300 x 5480), each beside the
// bare OpenCV calls it is made of, measured in the same program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "annotation_core/geometry/image_processing_service.h"
#include "warm_heap.h"

namespace {

// The fastest repetition: least disturbed by other work on the machine.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

using quorrin::ImageProcessingService;

const cv::Size kSize(7300, 5480);

// A light page with 200 dark outlines (20 columns by 10 rows of cells), alternately
// rectangles, triangles and slanted quadrilaterals, plus a little noise so the adaptive
// threshold has texture to ignore.
const cv::Mat& drawing() {
    static const cv::Mat image = [] {
        cv::Mat page(kSize, CV_8UC3, cv::Scalar(246, 244, 238));
        const int cell_w = kSize.width / 20;
        const int cell_h = kSize.height / 10;
        for (int row = 0; row < 10; ++row) {
            for (int col = 0; col < 20; ++col) {
                const cv::Point o(col * cell_w, row * cell_h);
                std::vector<cv::Point> shape;
                switch ((row * 20 + col) % 3) {
                    case 0:
                        shape = {o + cv::Point(40, 40), o + cv::Point(cell_w - 40, 40),
                                 o + cv::Point(cell_w - 40, cell_h - 40), o + cv::Point(40, cell_h - 40)};
                        break;
                    case 1:
                        shape = {o + cv::Point(cell_w / 2, 30), o + cv::Point(cell_w - 30, cell_h - 30),
                                 o + cv::Point(30, cell_h - 60)};
                        break;
                    default:
                        shape = {o + cv::Point(60, 50), o + cv::Point(cell_w - 30, 90),
                                 o + cv::Point(cell_w - 80, cell_h - 40), o + cv::Point(35, cell_h - 100)};
                        break;
                }
                cv::polylines(page, std::vector<std::vector<cv::Point>>{shape}, true,
                              cv::Scalar(20, 20, 30), 4);
            }
        }
        cv::Mat noise(kSize, CV_8UC3);
        cv::randu(noise, 0, 6);
        page -= noise;
        return page;
    }();
    return image;
}

// A photo-like image with one large even region (the sky) and a busy lower half.
const cv::Mat& photo() {
    static const cv::Mat image = [] {
        cv::Mat picture(kSize, CV_8UC3, cv::Scalar(120, 170, 230));
        cv::Mat lower = picture.rowRange(kSize.height * 2 / 3, kSize.height);
        cv::randu(lower, 0, 256);
        for (int i = 0; i < 40; ++i) {
            cv::circle(picture, {180 * i + 90, 1500 + (i % 5) * 300}, 70, cv::Scalar(30, 90, 40),
                       cv::FILLED);
        }
        return picture;
    }();
    return image;
}

void BM_MagicWandMask(benchmark::State& state) {
    const cv::Mat& image = photo();
    for (auto _ : state) {
        cv::Mat region = ImageProcessingService::magic_wand_mask(image, {3650.5, 800.5}, 30);
        benchmark::DoNotOptimize(region.data);
    }
}
BENCHMARK(BM_MagicWandMask)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_MagicWandMaskBareOpenCv(benchmark::State& state) {
    cv::Mat image = photo();
    const int flags = 4 | (255 << 8) | cv::FLOODFILL_MASK_ONLY | cv::FLOODFILL_FIXED_RANGE;
    for (auto _ : state) {
        cv::Mat fill = cv::Mat::zeros(image.rows + 2, image.cols + 2, CV_8UC1);
        cv::floodFill(image, fill, {3650, 800}, cv::Scalar(), nullptr, cv::Scalar(30, 30, 30),
                      cv::Scalar(30, 30, 30), flags);
        benchmark::DoNotOptimize(fill.data);
    }
}
BENCHMARK(BM_MagicWandMaskBareOpenCv)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_DetectPolygons(benchmark::State& state) {
    const cv::Mat& image = drawing();
    std::size_t found = 0;
    for (auto _ : state) {
        auto polygons = ImageProcessingService::detect_polygons(image);
        found = polygons.size();
        benchmark::DoNotOptimize(polygons.data());
    }
    state.counters["outlines"] = static_cast<double>(found);
}
BENCHMARK(BM_DetectPolygons)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// Colour conversion, blur, threshold, edges and contours alone.
void BM_DetectPipelineBareOpenCv(benchmark::State& state) {
    const cv::Mat& image = drawing();
    for (auto _ : state) {
        cv::Mat grey, blurred, strokes, edges;
        cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
        cv::GaussianBlur(grey, blurred, cv::Size(3, 3), 0);
        cv::adaptiveThreshold(blurred, strokes, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                              cv::THRESH_BINARY_INV, 11, 2);
        cv::Canny(strokes, edges, 50, 150);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        benchmark::DoNotOptimize(contours.data());
    }
}
BENCHMARK(BM_DetectPipelineBareOpenCv)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The same calls writing into the buffers detect_polygons reuses, so the difference to
// BM_DetectPolygons is the per-outline work alone.
void BM_DetectPipelineReusedBuffersOpenCv(benchmark::State& state) {
    const cv::Mat& image = drawing();
    for (auto _ : state) {
        cv::Mat grey, strokes;
        cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
        cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0);
        cv::adaptiveThreshold(grey, strokes, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                              cv::THRESH_BINARY_INV, 11, 2);
        cv::Canny(strokes, grey, 50, 150);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(grey, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        benchmark::DoNotOptimize(contours.data());
    }
}
BENCHMARK(BM_DetectPipelineReusedBuffersOpenCv)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace

QUORRIN_BENCHMARK_MAIN()
