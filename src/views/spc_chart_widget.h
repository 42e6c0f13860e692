// The control chart of one process-control series: limit lines, the sample path and coloured
// sample dots, painted from spc_chart_layout at the widget's current size.
#pragma once

#include <QSize>
#include <QWidget>

#include "annotation_core/json/json_types.h"

class QPainter;

namespace quorrin {

// Paints `series` (null: the "no series" text) on a white canvas of `size`.
void paint_spc_chart(QPainter& painter, const Json* series, QSize size);

class SpcChartWidget : public QWidget {
public:
    explicit SpcChartWidget(QWidget* parent = nullptr);

    // The series drawn from now on; null for none.
    void set_series(const Json& series);
    const Json& series() const { return series_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Json series_;
};

}  // namespace quorrin
