#include "annotation_core/geometry/mask_pixels.h"

#include <cstdint>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "annotation_core/geometry/scanline_fill.h"

namespace quorrin {

PixelList filled_polygon_pixels(const std::vector<cv::Point>& outer,
                                const std::vector<std::vector<cv::Point>>& holes,
                                cv::Size image_size, cv::Point origin) {
    auto pixels = std::make_shared<PixelBuffer>();
    if (outer.empty()) return pixels;
    // A fill never paints outside the vertices' bounding box, so filling that box shifted
    // to the origin gives the same pixels as a fill at the image size.
    const cv::Rect box = cv::boundingRect(outer) & cv::Rect(cv::Point(), image_size);
    if (box.empty()) return pixels;
    cv::Mat local = cv::Mat::zeros(box.size(), CV_8UC1);
    const cv::Point offset = -box.tl();
    fill_ring_scanline(local, outer, 255, offset);
    for (const auto& hole : holes) fill_ring_scanline(local, hole, 0, offset);
    pixels->reserve(static_cast<std::size_t>(cv::countNonZero(local)));
    const cv::Point at = box.tl() + origin;
    for (int r = 0; r < local.rows; ++r) {
        const std::uint8_t* row = local.ptr<std::uint8_t>(r);
        for (int c = 0; c < local.cols; ++c) {
            if (row[c] == 255) pixels->push_back({r + at.y, c + at.x});
        }
    }
    return pixels;
}

bool share_nonzero_pixel(const cv::Mat& first, const cv::Mat& second) {
    CV_DbgAssert(first.size() == second.size() && first.type() == CV_8UC1 &&
                 second.type() == CV_8UC1);
    for (int r = 0; r < first.rows; ++r) {
        const std::uint8_t* a = first.ptr<std::uint8_t>(r);
        const std::uint8_t* b = second.ptr<std::uint8_t>(r);
        // No early exit inside the row, so the loop vectorises; one check per row.
        std::uint8_t hit = 0;
        for (int c = 0; c < first.cols; ++c) hit |= static_cast<std::uint8_t>((a[c] != 0) & (b[c] != 0));
        if (hit) return true;
    }
    return false;
}

}  // namespace quorrin
