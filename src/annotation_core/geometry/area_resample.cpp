#include "annotation_core/geometry/area_resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/parallel.h"

namespace quorrin {

namespace {

// One source pixel's share of an output pixel.
struct Tap {
    int source = 0;
    float weight = 0;
};

// Per output pixel along one direction, its taps: [first[i], first[i + 1]) of `taps`. The
// spans and weights are OpenCV's, so that the two agree.
struct Taps {
    std::vector<Tap> taps;
    std::vector<int> first;
};

Taps area_taps(int source_size, int target_size) {
    const double scale = 1.0 / (static_cast<double>(target_size) / source_size);
    Taps out;
    out.first.reserve(static_cast<std::size_t>(target_size) + 1);
    for (int t = 0; t < target_size; ++t) {
        out.first.push_back(static_cast<int>(out.taps.size()));
        const double from = t * scale;
        const double to = from + scale;
        const double cell = std::min(scale, source_size - from);
        int whole_first = static_cast<int>(std::ceil(from));
        int whole_end = static_cast<int>(std::floor(to));
        whole_end = std::min(whole_end, source_size - 1);
        whole_first = std::min(whole_first, whole_end);
        if (whole_first - from > 1e-3)
            out.taps.push_back({whole_first - 1, static_cast<float>((whole_first - from) / cell)});
        for (int s = whole_first; s < whole_end; ++s)
            out.taps.push_back({s, static_cast<float>(1.0 / cell)});
        if (to - whole_end > 1e-3) {
            out.taps.push_back(
                {whole_end, static_cast<float>(std::min(std::min(to - whole_end, 1.0), cell) / cell)});
        }
    }
    out.first.push_back(static_cast<int>(out.taps.size()));
    return out;
}

// Rows [begin, end) of the target: each is its source rows weighed into one row of sums
// (contiguous, so it vectorises), then those sums weighed across.
void downscale_rows(const cv::Mat& source, cv::Mat& target, const Taps& rows, const Taps& columns,
                    int begin, int end) {
    const int values = source.cols * 3;
    std::vector<float> sums(static_cast<std::size_t>(values));
    float* sum = sums.data();
    for (int r = begin; r < end; ++r) {
        bool first = true;
        for (int k = rows.first[r]; k < rows.first[r + 1]; ++k) {
            const Tap tap = rows.taps[static_cast<std::size_t>(k)];
            const unsigned char* in = source.ptr<unsigned char>(tap.source);
            const float weight = tap.weight;
            if (first) {
                for (int i = 0; i < values; ++i) sum[i] = weight * static_cast<float>(in[i]);
                first = false;
            } else {
                for (int i = 0; i < values; ++i) sum[i] += weight * static_cast<float>(in[i]);
            }
        }
        if (first) std::fill(sums.begin(), sums.end(), 0.0f);
        auto* out = target.ptr<cv::Vec3b>(r);
        for (int c = 0; c < target.cols; ++c) {
            float red = 0, green = 0, blue = 0;
            for (int k = columns.first[c]; k < columns.first[c + 1]; ++k) {
                const Tap tap = columns.taps[static_cast<std::size_t>(k)];
                const float* at = sum + 3 * tap.source;
                red += tap.weight * at[0];
                green += tap.weight * at[1];
                blue += tap.weight * at[2];
            }
            out[c] = cv::Vec3b(cv::saturate_cast<unsigned char>(red),
                               cv::saturate_cast<unsigned char>(green),
                               cv::saturate_cast<unsigned char>(blue));
        }
    }
}

}  // namespace

void area_downscale(const cv::Mat& source, cv::Mat& target) {
    if (source.type() != CV_8UC3 || target.type() != CV_8UC3)
        throw std::invalid_argument("area_downscale takes RGB images of 8 bits a channel");
    if (target.cols > source.cols || target.rows > source.rows || target.empty())
        throw std::invalid_argument("area_downscale shrinks to a size no larger than the source's");
    // By whole factors OpenCV sums each block and scales it once, which rounds otherwise
    // than weighing each pixel; its way is quick there, and it is the one taken.
    const auto whole_factor = [](int from, int to) {
        const double scale = 1.0 / (static_cast<double>(to) / from);
        return std::abs(scale - std::round(scale)) < std::numeric_limits<double>::epsilon();
    };
    if (whole_factor(source.cols, target.cols) && whole_factor(source.rows, target.rows)) {
        cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
        return;
    }
    const Taps rows = area_taps(source.rows, target.rows);
    const Taps columns = area_taps(source.cols, target.cols);
    // Chunks of about a million source values: fewer gain nothing from another core.
    const std::size_t per_row = static_cast<std::size_t>(source.cols) * 3 *
                                (static_cast<std::size_t>(source.rows) / target.rows + 1);
    const std::size_t min_chunk = std::max<std::size_t>(1, 1'000'000 / per_row);
    parallel_for(static_cast<std::size_t>(target.rows), min_chunk,
                 [&](std::size_t begin, std::size_t end) {
                     downscale_rows(source, target, rows, columns, static_cast<int>(begin),
                                    static_cast<int>(end));
                 });
}

}  // namespace quorrin
