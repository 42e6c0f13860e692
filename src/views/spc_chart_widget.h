// The control chart of one process-control series: limit lines, the sample path and coloured
// sample dots, painted from spc_chart_layout at the widget's current size.
#pragma once

#include <vector>

#include <QFontMetricsF>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include "annotation_core/inspection/spc_chart.h"
#include "annotation_core/json/json_types.h"

class QPainter;

namespace quorrin {

// The boxes of the limit lines' labels, in the lines' order: each anchored at its bottom-right
// corner at (`right` - 3, line height - 2), and moved left of the labels before it that it
// would cover (limits that coincide or lie closer than a line of text).
std::vector<QRectF> spc_label_boxes(const std::vector<SpcChartLine>& lines, double right,
                                    const QFontMetricsF& metrics);

// Paints `series` (null: the "no series" text) on a white canvas of `size`.
void paint_spc_chart(QPainter& painter, const Json* series, QSize size);

class SpcChartWidget : public QWidget {
public:
    explicit SpcChartWidget(QWidget* parent = nullptr);

    // The series drawn from now on; null for none.
    void set_series(const Json& series);
    const Json& series() const { return series_; }
    QSize sizeHint() const override { return {300, 300}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Json series_;
};

}  // namespace quorrin
