/*
 * Draws boundary deviations as heat-coloured lines over a copy of an RGB picture and returns it
 * shrunk to the display limits. Samples become segments in picture pixels, their bounds decide how
 * large a transparent layer is needed, and that layer is blended into the copy. Shrinking comes
 * last, so line width and coordinates refer to the full-size picture.
 */
#include "views/deviation_overlay.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QPainter>
#include <QPen>
#include <opencv2/imgproc.hpp>

#include "annotation_core/json/value_semantics.h"
#include "views/inspection_texts.h"

namespace quorrin {
namespace {

struct Segment {
    QPointF from, to;
    double ratio;
};

std::vector<Segment> segments_of(const std::vector<BoundaryDeviation>& features, double factor) {
    std::vector<Segment> segments;
    for (const BoundaryDeviation& feature : features) {
        const auto& samples = feature.samples;
        const std::size_t n = samples.size();
        if (n < 2) continue;
        // Four samples give four segments when closed, the last joining sample 3 to sample 0, and
        // three when open. The modulo below matters only for that closing segment.
        const std::size_t count = feature.closed ? n : n - 1;
        for (std::size_t i = 0; i < count; ++i) {
            const DeviationSample& a = samples[i];
            const DeviationSample& b = samples[(i + 1) % n];
            // The larger ratio of the two ends colours the whole segment, so a bad sample is not
            // hidden by a good neighbour.
            segments.push_back({QPointF(a.current_point.x * factor, a.current_point.y * factor),
                                QPointF(b.current_point.x * factor, b.current_point.y * factor),
                                std::max(a.ratio, b.ratio)});
        }
    }
    return segments;
}

// The pixels the strokes can touch, clipped to the image: the layer needs no more.
cv::Rect stroke_bounds(const std::vector<Segment>& segments, int line_width, cv::Size image) {
    // The reversed infinities let the first finite point set all four sides; if there is none,
    // left stays above right and the result is empty.
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const Segment& s : segments) {
        for (const QPointF& p : {s.from, s.to}) {
            if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
            left = std::min(left, p.x());
            top = std::min(top, p.y());
            right = std::max(right, p.x());
            bottom = std::max(bottom, p.y());
        }
    }
    if (left > right) return {};
    // Room for the stroke's width and rounding: width 4 pads by 6, so x = 100 covers 94 to 106.
    // Clamping before the cast keeps huge coordinates within int, and strokes wholly outside the
    // image end up with zero area.
    const double pad = line_width + 2.0;
    const double x0 = std::clamp(std::floor(left - pad), 0.0, static_cast<double>(image.width));
    const double y0 = std::clamp(std::floor(top - pad), 0.0, static_cast<double>(image.height));
    const double x1 = std::clamp(std::ceil(right + pad), 0.0, static_cast<double>(image.width));
    const double y1 = std::clamp(std::ceil(bottom + pad), 0.0, static_cast<double>(image.height));
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

}  // namespace

// 1000 x 800 gives 3.2, so 3; a 200-pixel side gives 0.8, raised to 2.
int overlay_line_width(int width, int height) {
    return std::max(2, static_cast<int>(round_half_even(std::min(width, height) / 250.0)));
}

cv::Size overlay_fit_size(cv::Size size) {
    if (size.width <= 0 || size.height <= 0) return size;
    // The 1.0 prevents enlarging, and one common scale keeps the proportions.
    const double scale = std::min({static_cast<double>(OVERLAY_MAX_WIDTH) / size.width,
                                   static_cast<double>(OVERLAY_MAX_HEIGHT) / size.height, 1.0});
    if (scale >= 1.0) return size;
    // A very thin picture still keeps at least one pixel per side.
    return {std::max(1, static_cast<int>(round_half_even(size.width * scale))),
            std::max(1, static_cast<int>(round_half_even(size.height * scale)))};
}

QImage render_deviation_overlay(const cv::Mat& rgb, const std::vector<BoundaryDeviation>& features,
                                double factor) {
    CV_Assert(rgb.type() == CV_8UC3);
    // The strokes are painted into this buffer, so the caller's picture needs its own.
    cv::Mat picture = rgb.clone();
    const int line_width = overlay_line_width(picture.cols, picture.rows);
    const std::vector<Segment> segments = segments_of(features, factor);
    const cv::Rect bounds = stroke_bounds(segments, line_width, picture.size());
    if (bounds.area() > 0) {
        // The strokes go on a transparent layer first, so overlapping segments blend with each
        // other before the layer is composited over the opaque picture.
        QImage layer(bounds.width, bounds.height, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the layer is read.
            QPainter painter(&layer);
            painter.setRenderHint(QPainter::Antialiasing, false);
            // Segments use picture coordinates, while the layer begins at the corner of the
            // bounds.
            painter.translate(-bounds.x, -bounds.y);
            for (const Segment& s : segments) {
                const HeatColor c = heat_color(s.ratio);
                painter.setPen(QPen(QColor(c.red, c.green, c.blue, c.alpha), line_width));
                painter.drawLine(s.from, s.to);
            }
        }
        cv::Mat region = picture(bounds);
        // Wraps the picture's own pixels, so painting here changes picture directly. The row step
        // is that of the full picture, not of the narrower region.
        QImage target(region.data, region.cols, region.rows, static_cast<qsizetype>(region.step),
                      QImage::Format_RGB888);
        QPainter painter(&target);
        painter.drawImage(0, 0, layer);
    }
    const cv::Size fitted = overlay_fit_size(picture.size());
    if (fitted != picture.size()) {
        cv::Mat shrunk;
        cv::resize(picture, shrunk, fitted, 0, 0, cv::INTER_LANCZOS4);
        picture = shrunk;
    }
    // The wrapper only borrows picture's memory, which is released on return, so copy() gives the
    // result its own pixels.
    return QImage(picture.data, picture.cols, picture.rows, static_cast<qsizetype>(picture.step),
                  QImage::Format_RGB888)
        .copy();
}

}  // namespace quorrin
