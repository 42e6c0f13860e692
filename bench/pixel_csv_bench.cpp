// Reading a pixel CSV of a 40-megapixel image (7300 x 5480) back into shapes: 400 filled
// discs and rectangles of about 110 pixels across plus one region of 2000 x 2000 pixels with
// a hole, about 8.5 million rows as the single export writes them (byte-order mark, one row
// per pixel, shape by shape). Wall-clock time: the tracing runs on several threads.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/pixel_csv_reader.h"
#include "annotation_core/geometry/palette.h"
#include "warm_heap.h"

namespace {

const cv::Size kImage(7300, 5480);

void append_row(std::string& text, int x, int y, std::string_view code) {
    fmt::format_to(std::back_inserter(text), "{},{},{}\r\n", x, y, code);
}

const std::string& csv_text() {
    static const std::string made = [] {
        std::string text = "\xEF\xBB\xBFx,y,code\r\n";
        text.reserve(130u << 20);
        std::mt19937 random(7300);
        std::uniform_int_distribution<int> x_of(60, kImage.width - 61), y_of(60, kImage.height - 61);
        for (int i = 0; i < 400; ++i) {
            const int cx = x_of(random), cy = y_of(random);
            const std::string code = fmt::format("P{}", i + 1);
            for (int y = cy - 55; y <= cy + 55; ++y) {
                for (int x = cx - 55; x <= cx + 55; ++x) {
                    const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 55 * 55;
                    if (i % 2 == 0 || disc) append_row(text, x, y, code);
                }
            }
        }
        for (int y = 3000; y < 5000; ++y) {
            for (int x = 4000; x < 6000; ++x) {
                if (x < 4800 || x >= 5200 || y < 3800 || y >= 4200) append_row(text, x, y, "Large");
            }
        }
        return text;
    }();
    return made;
}

void BM_ReadPixelCsv(benchmark::State& state) {
    const std::string& text = csv_text();
    const std::vector<std::string> palette(quorrin::PALETTE_COLOR_NAMES.begin(),
                                           quorrin::PALETTE_COLOR_NAMES.end());
    std::size_t shapes = 0;
    for (auto _ : state) {
        auto result = quorrin::read_pixel_csv_shapes(text, kImage, palette);
        shapes = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["shapes"] = static_cast<double>(shapes);
    state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPixelCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QUORRIN_BENCHMARK_MAIN();
