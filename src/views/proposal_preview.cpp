#include "views/proposal_preview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QString>
#include <opencv2/imgproc.hpp>

#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

constexpr int SMALLEST_CANVAS_SIDE = 100;

}  // namespace

ProposalPreviewCanvas::ProposalPreviewCanvas(QWidget* parent, int height) : QWidget(parent) {
    setObjectName("proposal_preview");
    setFixedHeight(height);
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
    if (on_resized) guarded(on_resized)();
}

PreviewPlacement place_preview(QSize laid_out, QSize before_layout, cv::Size image) {
    const QSize area = laid_out.width() > 1 && laid_out.height() > 1 ? laid_out : before_layout;
    PreviewPlacement placement;
    placement.canvas = QSize(std::max(SMALLEST_CANVAS_SIDE, area.width()),
                             std::max(SMALLEST_CANVAS_SIDE, area.height()));
    if (image.width <= 0 || image.height <= 0) return placement;
    placement.scale = std::min(static_cast<double>(placement.canvas.width()) / image.width,
                               static_cast<double>(placement.canvas.height()) / image.height);
    placement.target = QSize(std::max(1, static_cast<int>(std::lround(image.width * placement.scale))),
                             std::max(1, static_cast<int>(std::lround(image.height * placement.scale))));
    placement.offset = QPointF((placement.canvas.width() - placement.target.width()) / 2,
                               (placement.canvas.height() - placement.target.height()) / 2);
    return placement;
}

QImage scaled_preview_image(const cv::Mat& rgb, QSize target) {
    cv::Mat resized;
    cv::resize(rgb, resized, {target.width(), target.height()}, 0, 0, cv::INTER_LANCZOS4);
    return QImage(resized.data, resized.cols, resized.rows, static_cast<qsizetype>(resized.step),
                  QImage::Format_RGB888)
        .copy();
}

QPolygonF preview_outline(const Ring& points, const PreviewPlacement& placement) {
    QPolygonF outline;
    outline.reserve(static_cast<qsizetype>(points.size()));
    for (const cv::Point2d& p : points) outline << placement.map(p.x, p.y);
    return outline;
}

ProposalOutlinePainter::ProposalOutlinePainter() : number_outline_(QColor("#111111"), 4) {
    for (std::size_t i = 0; i < PROPOSAL_COLORS.size(); ++i) colours_[i] = QColor(PROPOSAL_COLORS[i]);
    number_font_.setBold(true);
    number_font_.setPixelSize(14);
    ascent_ = QFontMetricsF(number_font_).ascent();
}

QPainterPath ProposalOutlinePainter::number(std::size_t position, QPointF corner) const {
    QPainterPath glyphs;
    glyphs.addText(corner.x() + 4, corner.y() + 3 + ascent_, number_font_,
                   QString::number(position + 1));
    return glyphs;
}

void ProposalOutlinePainter::draw(QPainter& painter, std::size_t position, const QPolygonF& outline,
                                  bool selected, const QPainterPath& number) const {
    if (outline.size() < 3) return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colours_[position % colours_.size()], selected ? 4 : 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(outline);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A 2-pixel outline round the glyphs: the stroke is centred on their edge.
    painter.strokePath(number, number_outline_);
    painter.fillPath(number, Qt::white);
}

}  // namespace quorrin
