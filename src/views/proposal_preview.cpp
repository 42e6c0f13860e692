/*
 * Places an image on a canvas, scales it, outlines numbered proposals on it and fills their table
 * rows. place_preview fixes the scale and offset, scaled_preview_image produces pixels for that
 * target size, and preview_outline maps image points with the same placement, so picture and
 * outlines line up only while all of them use one placement. ProposalOutlinePainter renders the
 * ten digits once and assembles number labels from them. The finished picture goes to
 * ProposalPreviewCanvas, which repaints it as it is and reports resizes so that it can be composed
 * again.
 */
#include "views/proposal_preview.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QString>
#include <QTreeWidgetItem>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/proposal_semantics.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"

namespace quorrin {
namespace {

constexpr int SMALLEST_CANVAS_SIDE = 100;
// Room round a digit for its outline and antialiasing.
constexpr int LABEL_PAD = 3;

}  // namespace

ProposalPreviewCanvas::ProposalPreviewCanvas(QWidget* parent, int height, int smallest_height)
    : QWidget(parent), height_(height) {
    setObjectName("proposal_preview");
    setMinimumHeight(smallest_height);
    setProperty(OPENS_AT_HINT, true);
    // The palette's Window colour set below is what this fill uses; it shows wherever the picture
    // does not cover the canvas, and alone while the picture is null.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(PREVIEW_BACKGROUND));
    setPalette(colours);
}

void ProposalPreviewCanvas::set_picture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

void ProposalPreviewCanvas::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void ProposalPreviewCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Runs after the base class has handled the event, when the widget already has its new size.
    // An empty callback is skipped, as calling an empty std::function throws.
    if (on_resized) guarded(on_resized)();
}

// Example: an 800 x 200 image on a 400 x 300 canvas has the ratios 0.5 and 1.5; the smaller gives
// scale 0.5, a 400 x 100 target and the offset (0, 100).
PreviewPlacement place_preview(QSize laid_out, QSize before_layout, cv::Size image) {
    const QSize area = laid_out.width() > 1 && laid_out.height() > 1 ? laid_out : before_layout;
    PreviewPlacement placement;
    placement.canvas = QSize(std::max(SMALLEST_CANVAS_SIDE, area.width()),
                             std::max(SMALLEST_CANVAS_SIDE, area.height()));
    // An empty image gets the canvas size but keeps scale 1 and a default, invalid target, which
    // must not be passed on to scaled_preview_image. The return also avoids dividing by zero
    // below.
    if (image.width <= 0 || image.height <= 0) return placement;
    placement.scale = std::min(static_cast<double>(placement.canvas.width()) / image.width,
                               static_cast<double>(placement.canvas.height()) / image.height);
    // A very flat image could round down to nothing: 10000 x 10 on a 400 x 300 canvas has scale
    // 0.04 and a height of 0.4, which is raised to 1.
    placement.target = QSize(std::max(1, static_cast<int>(std::lround(image.width * placement.scale))),
                             std::max(1, static_cast<int>(std::lround(image.height * placement.scale))));
    // Integer division on purpose of whole-pixel offsets: a spare odd pixel ends up on the right
    // or at the bottom.
    placement.offset = QPointF((placement.canvas.width() - placement.target.width()) / 2,
                               (placement.canvas.height() - placement.target.height()) / 2);
    return placement;
}

QImage scaled_preview_image(const cv::Mat& rgb, QSize target) {
    cv::Mat resized;
    cv::resize(rgb, resized, {target.width(), target.height()}, 0, 0, cv::INTER_LANCZOS4);
    // This QImage merely borrows the pixels of `resized`, which are freed on return, so the copy
    // is essential. Passing the step matters too, as OpenCV's row length need not match QImage's
    // default four-byte alignment.
    return QImage(resized.data, resized.cols, resized.rows, static_cast<qsizetype>(resized.step),
                  QImage::Format_RGB888)
        .copy();
}

QPolygonF preview_outline(const Ring& points, const PreviewPlacement& placement) {
    QPolygonF outline;
    outline.reserve(static_cast<qsizetype>(points.size()));
    QPoint last_pixel;
    for (const cv::Point2d& p : points) {
        const QPointF mapped = placement.map(p.x, p.y);
        const QPoint pixel(static_cast<int>(std::floor(mapped.x())), static_cast<int>(std::floor(mapped.y())));
        // Compares with the last point kept, not the last one read. The kept point retains its
        // fractional position, so thinning does not snap the outline to the pixel grid.
        if (!outline.isEmpty() && pixel == last_pixel) continue;
        outline << mapped;
        last_pixel = pixel;
    }
    // A shape that shrinks to one or two pixels would be dropped by draw(), which needs three
    // points; all its points are used instead, so it still leaves a visible dot.
    if (outline.size() < 3 && points.size() >= 3) {
        outline.clear();
        for (const cv::Point2d& p : points) outline << placement.map(p.x, p.y);
    }
    return outline;
}

ProposalOutlinePainter::ProposalOutlinePainter() {
    for (std::size_t i = 0; i < PROPOSAL_COLORS.size(); ++i) colours_[i] = QColor(PROPOSAL_COLORS[i]);
    QFont font;
    font.setBold(true);
    font.setPixelSize(14);
    const QFontMetricsF metrics(font);
    double widest = 0.0;
    // The right edge is measured from the glyph's origin rather than as a width, so space to the
    // left of the glyph is included. One cell size then fits all ten digits.
    for (int d = 0; d < 10; ++d) widest = std::max(widest, metrics.boundingRect(QString::number(d)).right());
    digit_size_ = QSize(static_cast<int>(std::ceil(widest)) + 2 * LABEL_PAD,
                        static_cast<int>(std::ceil(metrics.height())) + 2 * LABEL_PAD);
    const QPen outline_pen(QColor("#111111"), 4);
    for (int d = 0; d < 10; ++d) {
        const QString digit = QString::number(d);
        advances_[static_cast<std::size_t>(d)] = metrics.horizontalAdvance(digit);
        QPainterPath glyph;
        glyph.addText(LABEL_PAD, LABEL_PAD + metrics.ascent(), font, digit);
        QImage outline(digit_size_, QImage::Format_ARGB32_Premultiplied);
        outline.fill(Qt::transparent);
        // Taken while the picture is still blank. The two share pixels until one is painted on,
        // and then Qt separates them, so the stroke does not reach the fill picture.
        QImage fill = outline;
        {
            // The inner scopes end each painter before its image is moved away below; an image
            // must not be moved while a painter is active on it.
            QPainter painter(&outline);
            painter.setRenderHint(QPainter::Antialiasing, true);
            // A 2-pixel outline round the glyph: the stroke is centred on its edge.
            painter.strokePath(glyph, outline_pen);
        }
        {
            QPainter painter(&fill);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.fillPath(glyph, Qt::white);
        }
        digit_outlines_[static_cast<std::size_t>(d)] = std::move(outline);
        digit_fills_[static_cast<std::size_t>(d)] = std::move(fill);
    }
}

// Position 11 yields "12": the "1" goes at 0 and the "2" at the rounded advance of "1". The
// unrounded advances are summed, so rounding errors do not build up over long numbers.
QImage ProposalOutlinePainter::number_label(std::size_t position) const {
    const std::string digits = std::to_string(position + 1);
    std::vector<int> lefts;
    double advance = 0.0;
    for (char c : digits) {
        lefts.push_back(static_cast<int>(std::lround(advance)));
        advance += advances_[static_cast<std::size_t>(c - '0')];
    }
    QImage label(digit_size_.width() + static_cast<int>(std::ceil(advance)), digit_size_.height(),
                 QImage::Format_ARGB32_Premultiplied);
    label.fill(Qt::transparent);
    QPainter painter(&label);
    // Every outline first, then every glyph, as one stroked and filled text would be.
    for (std::size_t k = 0; k < digits.size(); ++k) {
        painter.drawImage(lefts[k], 0, digit_outlines_[static_cast<std::size_t>(digits[k] - '0')]);
    }
    for (std::size_t k = 0; k < digits.size(); ++k) {
        painter.drawImage(lefts[k], 0, digit_fills_[static_cast<std::size_t>(digits[k] - '0')]);
    }
    return label;
}

QPoint ProposalOutlinePainter::label_origin(QPointF corner) const {
    // The glyph sits LABEL_PAD inside its picture, so the padding is taken off again. A corner at
    // (10.4, 20.6) gives the origin (11, 21), which puts the text at (14, 24).
    return QPoint(static_cast<int>(std::lround(corner.x())) + 4 - LABEL_PAD,
                  static_cast<int>(std::lround(corner.y())) + 3 - LABEL_PAD);
}

void ProposalOutlinePainter::draw(QPainter& painter, std::size_t position, const QPolygonF& outline,
                                  bool selected, const QImage& label, QPoint origin) const {
    if (outline.size() < 3) return;
    // Colours repeat after the sixth: position 7 takes the colour at index 1.
    painter.setPen(QPen(colours_[position % colours_.size()], selected ? 4 : 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(outline);
    painter.drawImage(origin, label);
}

// Uses the same `position + 1` as number_label, so a row's number matches the one on the picture
// as long as both get the same position.
void set_proposal_cells(QTreeWidgetItem* row, std::size_t position, const AnalyzedObjectProposal& analysis,
                        const QString& geometry, const QString& suggested_class) {
    row->setText(0, QString::number(position + 1));
    row->setText(1, QString::fromStdString(fmt::format("{:.1f}%", analysis.confidence() * 100)));
    row->setText(2, geometry);
    row->setText(3, suggested_class);
    row->setText(4, QString::fromStdString(fmt::format("{:.0f}", analysis.area_pixels())));
    row->setText(5, QString::fromStdString(analysis.method()));
}

}  // namespace quorrin
