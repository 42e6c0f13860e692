/*
 * Shows an image scaled to fit the widget, with outlines and hint markers drawn over it, and
 * reports mouse presses. set_image() keeps a copy reduced to screen size, show_overlays() stores
 * the overlays, and lay_out_picture() resamples the picture and records the transform from image
 * to widget coordinates that paintEvent() uses. Nothing but the background is painted until both
 * an image and overlays have been given. A new image should be set before its overlays, as
 * set_image() itself neither lays out nor repaints.
 */
#include "views/smart_boundary_preview.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScreen>
#include <opencv2/imgproc.hpp>

#include "views/feature_window.h"

namespace quorrin {

namespace {

const QColor BACKGROUND("#20242a");
const QColor GUIDE("#ff4b55");
const QColor CONTOUR("#30e878");
const QColor PRIMITIVE("#00dffc");
// Hint colours come in pairs: the disc's fill, then the darker colour of the sign drawn on it.
const QColor FOREGROUND("#2894ff");
const QColor FOREGROUND_MARK("#073b43");
const QColor BACKGROUND_HINT("#ff3b72");
const QColor BACKGROUND_MARK("#551126");

// The largest picture the preview can ever show: the screen (a full-HD one without a screen).
QSize screen_bound() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        if (size.width() > 0 && size.height() > 0) return size;
    }
    return {1920, 1080};
}

// Maps the ring from image to widget coordinates and draws it closed and unfilled, so the picture
// stays visible inside. Fewer than three points enclose nothing and are skipped.
void draw_ring(QPainter& painter, const Ring& ring, const PreviewTransform& t, const QColor& colour,
               int width) {
    if (ring.size() < 3) return;
    QPolygonF polygon;
    polygon.reserve(static_cast<int>(ring.size()));
    for (const cv::Point2d& p : ring) polygon << QPointF(t.origin_x + p.x * t.scale, t.origin_y + p.y * t.scale);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(polygon);
}

}  // namespace

SmartBoundaryPreview::SmartBoundaryPreview(QWidget* parent) : QWidget(parent) {
    setObjectName("smart_boundary_preview");
    setCursor(Qt::CrossCursor);
    // paintEvent() fills the whole widget itself, so an automatic background fill would be wasted.
    setAutoFillBackground(false);
    setMinimumSize(100, 100);
    setProperty(OPENS_AT_HINT, true);
}

void SmartBoundaryPreview::set_image(const cv::Mat& rgb, std::uint64_t generation) {
    // The generation stands for the image's content: the same number means no work at all, so
    // changed pixels need a new number to be noticed.
    if (has_image_ && generation == generation_) return;
    has_image_ = !rgb.empty();
    generation_ = generation;
    source_width_ = rgb.cols;
    source_height_ = rgb.rows;
    // An invalid size matches no computed one, which forces lay_out_picture() to resample even if
    // the new picture has the old dimensions.
    picture_size_ = QSize();
    if (!has_image_) {
        reduced_.release();
        return;
    }
    const QSize bound = screen_bound();
    const double fit = std::min(static_cast<double>(bound.width()) / rgb.cols,
                                static_cast<double>(bound.height()) / rgb.rows);
    // Later resampling starts from this smaller copy. On a 1920 x 1080 screen a 6000 x 3000 image
    // has the ratios 0.32 and 0.36 and is reduced to 1920 x 960.
    if (fit < 1.0) {
        const cv::Size size(std::max(1, static_cast<int>(rgb.cols * fit)),
                            std::max(1, static_cast<int>(rgb.rows * fit)));
        cv::resize(rgb, reduced_, size, 0, 0, cv::INTER_AREA);
    } else {
        // Shares the caller's pixels instead of copying them, so they must not be changed in place
        // while this image is in use.
        reduced_ = rgb;
    }
}

void SmartBoundaryPreview::show_overlays(PreviewOverlays overlays) {
    overlays_ = std::move(overlays);
    lay_out_picture();
    update();
}

void SmartBoundaryPreview::lay_out_picture() {
    if (!has_image_ || !overlays_) return;
    // A widget without a layout yet reports next to no size, so 580 x 190 stands in for it.
    const double available_width = std::max(100, width() <= 1 ? 580 : width());
    const double available_height = std::max(100, height() <= 1 ? 190 : height());
    // Computed from the source size, not the reduced one, because overlay points are in source
    // pixels. A 2000 x 1000 image in a 500 x 400 widget gets scale 0.25, a 500 x 250 picture and
    // the origin (0, 75).
    const double scale = std::min(available_width / source_width_, available_height / source_height_);
    const int shown_width = std::max(1, static_cast<int>(source_width_ * scale));
    const int shown_height = std::max(1, static_cast<int>(source_height_ * scale));
    // The costly Lanczos step runs only when the shown size changes; new overlays on the same
    // picture reuse it.
    if (picture_size_ != QSize(shown_width, shown_height)) {
        cv::Mat resized;
        cv::resize(reduced_, resized, cv::Size(shown_width, shown_height), 0, 0, cv::INTER_LANCZOS4);
        // The QImage borrows the memory of `resized`, which is freed at the end of this block, so
        // it has to be copied.
        picture_ = QImage(resized.data, resized.cols, resized.rows, static_cast<int>(resized.step),
                          QImage::Format_RGB888)
                       .copy();
        picture_size_ = QSize(shown_width, shown_height);
        ++resample_count_;
    }
    transform_ = PreviewTransform{scale, (available_width - shown_width) / 2.0,
                                  (available_height - shown_height) / 2.0, source_width_, source_height_};
}

void SmartBoundaryPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    lay_out_picture();
}

void SmartBoundaryPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
    if (!transform_ || !overlays_ || picture_.isNull()) return;
    const PreviewTransform& t = *transform_;
    painter.drawImage(QPointF(t.origin_x, t.origin_y), picture_);
    painter.setRenderHint(QPainter::Antialiasing);
    const PreviewOverlays& o = *overlays_;
    draw_ring(painter, o.guide, t, GUIDE, 3);
    draw_ring(painter, o.contour, t, CONTOUR, 4);
    for (const Ring& hole : o.contour_holes) draw_ring(painter, hole, t, CONTOUR, 3);
    // Drawn after the contour and thinner, 2 against 4 pixels, so where the two coincide a pixel
    // of the contour still shows on either side.
    if (o.primitive) {
        draw_ring(painter, *o.primitive, t, PRIMITIVE, 2);
        for (const Ring& hole : o.primitive_holes) draw_ring(painter, hole, t, PRIMITIVE, 2);
    }
    // The radius is 1.2 percent of the picture's shorter side, but at least 4: a side of 250 gives
    // 3 and is raised to 4, a side of 800 gives 10.
    const double radius = std::max(
        4.0, std::nearbyint(0.012 * std::min(picture_size_.width(), picture_size_.height())));
    const double half = radius / 2.0;
    const auto marker = [&](const cv::Point2d& p, const QColor& fill, const QColor& mark, bool plus) {
        const QPointF c(t.origin_x + p.x * t.scale, t.origin_y + p.y * t.scale);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(fill);
        painter.drawEllipse(c, radius, radius);
        painter.setPen(QPen(mark, 2));
        if (plus) {
            painter.drawLine(c + QPointF(-half, 0), c + QPointF(half, 0));
            painter.drawLine(c + QPointF(0, -half), c + QPointF(0, half));
        } else {
            painter.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
            painter.drawLine(c + QPointF(half, -half), c + QPointF(-half, half));
        }
    };
    // Markers come last so that no outline covers them: a plus for foreground points, a diagonal
    // cross for background ones.
    for (const cv::Point2d& p : o.foreground) marker(p, FOREGROUND, FOREGROUND_MARK, true);
    for (const cv::Point2d& p : o.background) marker(p, BACKGROUND_HINT, BACKGROUND_MARK, false);
}

// The handler gets the position in widget coordinates, not image pixels. Other buttons are
// ignored, yet every press is accepted, which keeps it from passing on to the parent widget.
void SmartBoundaryPreview::mousePressEvent(QMouseEvent* event) {
    if (on_press_ && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
        on_press_(event->position(), event->button());
    }
    event->accept();
}

}  // namespace quorrin
