#include "views/spc_chart_widget.h"

#include <cmath>
#include <optional>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "views/feature_window.h"


namespace quorrin {

namespace {

const QColor AXIS("#65727e");
const QColor ALARM("#c53131");
const QColor MEAN("#1676b8");
const QColor PATH("#17324d");
const QColor IN_CONTROL("#17823b");
const QColor NUMBER("#5d6b78");

}  // namespace

std::vector<QRectF> spc_label_boxes(const std::vector<SpcChartLine>& lines, double right,
                                    const QFontMetricsF& metrics) {
    constexpr double GAP = 6;
    std::vector<QRectF> boxes;
    for (const SpcChartLine& line : lines) {
        const double width = metrics.horizontalAdvance(QString::fromStdString(line.label));
        QRectF box(right - 3 - width, line.y - 2 - metrics.height(), width, metrics.height());
        // Each move goes left only, so this ends after at most one move per label placed.
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRectF& placed : boxes) {
                if (box.intersects(placed)) {
                    box.moveRight(placed.left() - GAP);
                    moved = true;
                }
            }
        }
        boxes.push_back(box);
    }
    return boxes;
}

void paint_spc_chart(QPainter& painter, const Json* series, QSize size) {
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const QFontMetricsF metrics(painter.font());
    if (series == nullptr || series->is_null()) {
        painter.setPen(Qt::black);
        painter.drawText(QPointF(20, 20 + metrics.ascent()), "No numeric measurement series found.");
        return;
    }
    const SpcChartLayout layout = spc_chart_layout(*series, size.width(), size.height());
    painter.setRenderHint(QPainter::Antialiasing, true);

    painter.setPen(QPen(AXIS, 1));
    painter.drawLine(QPointF(layout.left, layout.bottom), QPointF(layout.right, layout.bottom));
    painter.drawLine(QPointF(layout.left, layout.top), QPointF(layout.left, layout.bottom));

    const std::vector<QRectF> labels = spc_label_boxes(layout.lines, layout.right, metrics);
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        const SpcChartLine& line = layout.lines[i];
        const QColor colour = line.control_limit ? ALARM : MEAN;
        QPen pen(colour, 1);
        pen.setDashPattern({5, 3});
        painter.setPen(pen);
        painter.drawLine(QPointF(layout.left, line.y), QPointF(layout.right, line.y));
        painter.setPen(colour);
        painter.drawText(QPointF(labels[i].left(), labels[i].bottom() - metrics.descent()),
                         QString::fromStdString(line.label));
    }

    if (layout.path.size() > 1) {
        painter.setPen(QPen(PATH, 2, Qt::SolidLine, Qt::RoundCap));
        if (static_cast<double>(layout.path.size()) <= layout.right - layout.left) {
            // Separate segments: stroking one polyline of many points with its joins costs
            // far more, and at this width the round caps join them alike.
            QList<QLineF> segments;
            segments.reserve(static_cast<qsizetype>(layout.path.size()));
            for (std::size_t i = 1; i < layout.path.size(); ++i) {
                segments.append(QLineF(layout.path[i - 1].x, layout.path[i - 1].y, layout.path[i].x,
                                       layout.path[i].y));
            }
            painter.drawLines(segments);
        } else {
            // More samples than pixel columns: within one column the line covers the span
            // between its lowest and highest sample, so each column is drawn as that span and
            // one segment joins it to the next; without smoothing, as it looks the same there.
            painter.setRenderHint(QPainter::Antialiasing, false);
            QList<QLineF> lines;
            std::optional<QPointF> previous;
            for (std::size_t i = 0; i < layout.path.size();) {
                const double column = std::floor(layout.path[i].x);
                const QPointF first(layout.path[i].x, layout.path[i].y);
                double low = first.y(), high = first.y();
                QPointF last = first;
                for (++i; i < layout.path.size() && std::floor(layout.path[i].x) == column; ++i) {
                    low = std::min(low, layout.path[i].y);
                    high = std::max(high, layout.path[i].y);
                    last = QPointF(layout.path[i].x, layout.path[i].y);
                }
                if (previous) lines.append(QLineF(*previous, first));
                if (high > low) lines.append(QLineF(first.x(), low, first.x(), high));
                previous = last;
            }
            painter.drawLines(lines);
            painter.setRenderHint(QPainter::Antialiasing, true);
        }
    }

    // Each dot is stamped from one picture per colour, painted once.
    const auto stamp = [&painter](const QColor& colour) {
        const qreal ratio = painter.device()->devicePixelRatioF();
        QImage image(QSize(10, 10) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter dot(&image);
        dot.setRenderHint(QPainter::Antialiasing);
        dot.setPen(Qt::NoPen);
        dot.setBrush(colour);
        dot.drawEllipse(QPointF(5, 5), 4, 4);
        return image;
    };
    const QImage alarm_dot = stamp(ALARM);
    const QImage normal_dot = stamp(IN_CONTROL);
    for (const SpcChartDot& dot : layout.dots) {
        const QPointF corner(std::round(dot.centre.x) - 5, std::round(dot.centre.y) - 5);
        painter.drawImage(corner, dot.beyond_limits ? alarm_dot : normal_dot);
    }

    // Numbers centred 14 pixels under the axis; one that would overprint the number before it
    // is left out, so a long series keeps legible numbers instead of an unreadable band.
    painter.setPen(NUMBER);
    const double baseline = layout.bottom + 14 + (metrics.ascent() - metrics.descent()) / 2;
    double free_from = -1e300;
    for (const SpcChartDot& dot : layout.dots) {
        const QString number = QString::number(dot.number);
        const double advance = metrics.horizontalAdvance(number);
        const double x = dot.centre.x - advance / 2;
        if (x < free_from) continue;
        painter.drawText(QPointF(x, baseline), number);
        free_from = x + advance + 2;
    }
}

SpcChartWidget::SpcChartWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("spc_chart");
    // The chart's layout draws on at least 180 pixels: any less would cut its axis.
    setMinimumHeight(180);
    setProperty(OPENS_AT_HINT, true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SpcChartWidget::set_series(const Json& series) {
    series_ = series;
    update();
}

void SpcChartWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_spc_chart(painter, &series_, size());
    // The 1-pixel highlight border around the canvas.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quorrin
