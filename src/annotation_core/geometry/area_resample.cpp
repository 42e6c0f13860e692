#include "annotation_core/geometry/area_resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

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

// The taps of output pixels [first, first + count) of the whole, over part pixels
// [0, size) that are pixels [origin, origin + size) of the whole image. Each pixel's cover is
// worked out from its own place alone, so that every tile gives it the same weights.
Taps area_taps(int size, int origin, int first, int count, double zoom) {
    Taps out;
    out.first.reserve(static_cast<std::size_t>(count) + 1);
    for (int t = 0; t < count; ++t) {
        out.first.push_back(static_cast<int>(out.taps.size()));
        const double from = std::max(0.0, (first + t) / zoom - origin);
        const double to = std::min(static_cast<double>(size), (first + t + 1) / zoom - origin);
        const double cell = to - from;
        if (!(cell > 1e-9)) {
            // A cover the part cuts away entirely: the nearest pixel it has.
            const int nearest = std::clamp(static_cast<int>(std::floor(from)), 0, size - 1);
            out.taps.push_back({nearest, 1.0f});
            continue;
        }
        // As OpenCV weighs a cover: the whole pixels in it, and the parts of those at its ends.
        int whole_first = static_cast<int>(std::ceil(from));
        int whole_end = std::min(static_cast<int>(std::floor(to)), size - 1);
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

void area_downscale(const cv::Mat& part, cv::Point part_at, cv::Point tile_at, double zoom,
                    cv::Mat& tile) {
    if (part.type() != CV_8UC3 || tile.type() != CV_8UC3)
        throw std::invalid_argument("area_downscale takes RGB images of 8 bits a channel");
    if (part.empty() || tile.empty() || !(zoom > 0.0) || zoom > 1.0)
        throw std::invalid_argument("area_downscale shrinks a picture to a zoom below 1");
    const Taps rows = area_taps(part.rows, part_at.y, tile_at.y, tile.rows, zoom);
    const Taps columns = area_taps(part.cols, part_at.x, tile_at.x, tile.cols, zoom);
    // Chunks of about a million source values: fewer gain nothing from another core.
    const std::size_t per_row = static_cast<std::size_t>(part.cols) * 3 *
                                (static_cast<std::size_t>(1.0 / zoom) + 1);
    const std::size_t min_chunk = std::max<std::size_t>(1, 1'000'000 / per_row);
    parallel_for(static_cast<std::size_t>(tile.rows), min_chunk,
                 [&](std::size_t begin, std::size_t end) {
                     downscale_rows(part, tile, rows, columns, static_cast<int>(begin),
                                    static_cast<int>(end));
                 });
}

}  // namespace quorrin
