// The control chart painted offscreen: dot colours at the layout's positions and the joining
// line only from two samples on.
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/inspection/spc_chart.h"
#include "views/spc_chart_widget.h"
#include "views/spc_dashboard_window.h"

namespace quorrin {
namespace {

// Checks the control chart at three levels: painted pixels, label geometry and the dashboard
// window around it. The paint tests build a small series, render it into an image and read colours
// at positions taken from the layout function, which must be given the same 600 by 400 size as the
// rendering. The label test needs no painting and works on the boxes computed from the layout's
// lines. The dashboard test feeds a parsed analysis to the window and follows it into the summary,
// the table cells and the chart of the current row.
Json series(std::vector<double> values, double mean, double lcl, double ucl) {
    Json samples = Json::array();
    for (double v : values) samples.push_back({{"value", v}});
    return {{"samples", samples}, {"mean", mean}, {"lower_control_limit", lcl}, {"upper_control_limit", ucl}};
}

// A null series is allowed and stands for having nothing to chart. A new QImage starts with
// undefined pixels, so the colour counts rely on the paint function covering the whole area.
QImage render(const Json* s, QSize size = {600, 400}) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    paint_spc_chart(painter, s, size);
    return image;
}

// Counts exact matches only. Pixels blended by antialiasing differ slightly and are left out, so a
// count for a thin line is a lower bound.
int count_colour(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour;
    }
    return count;
}

// Cuts the layout's fractional position down to the pixel that holds it.
QColor chart_at(const QImage& image, const cv::Point2d& p) {
    return image.pixelColor(static_cast<int>(p.x), static_cast<int>(p.y));
}

TEST(SpcChartPaint, OneSampleIsAGreenDotAtTheLeftEdgeWithoutALine) {
    // Value, mean and both limits are all 5, so the value range is zero as well; the layout must
    // still give a usable position.
    const Json one = series({5}, 5, 5, 5);
    const QImage image = render(&one);
    const SpcChartLayout layout = spc_chart_layout(one, 600, 400);
    EXPECT_EQ(layout.dots[0].centre.x, 60);
    EXPECT_EQ(chart_at(image, layout.dots[0].centre), QColor("#17823b"));
    EXPECT_EQ(count_colour(image, QColor("#17324d")), 0);
}

TEST(SpcChartPaint, DotsAreRedOnlyBeyondALimitAndJoinedByTheLine) {
    // With limits 8 and 12, the sample 13 is out, while 12 lies exactly on the upper limit and
    // still counts as in control.
    const Json s = series({10, 13, 12}, 10, 8, 12);
    const QImage image = render(&s);
    const SpcChartLayout layout = spc_chart_layout(s, 600, 400);
    EXPECT_EQ(chart_at(image, layout.dots[0].centre), QColor("#17823b"));
    EXPECT_EQ(chart_at(image, layout.dots[1].centre), QColor("#c53131"));  // above the UCL
    EXPECT_EQ(chart_at(image, layout.dots[2].centre), QColor("#17823b"));  // on it
    EXPECT_GT(count_colour(image, QColor("#17324d")), 100);
}

TEST(SpcChartPaint, WithoutASeriesOnlyTheTextIsShown) {
    const QImage image = render(nullptr);
    EXPECT_EQ(count_colour(image, QColor("#65727e")), 0);  // no axes
    // Fewer white pixels than the 240000 in the image means that something was drawn, and with no
    // axis colour found above, that leaves the text.
    EXPECT_LT(count_colour(image, Qt::white), 600 * 400);
}

// Limits that coincide (every sample equal) once printed "UCL", "Mean" and "LCL" on top of
// each other; apart, each label sits at the right end of its own line.
TEST(SpcChartPaint, LimitLabelsNeverCoverEachOtherAndSitAtTheirLinesWhenApart) {
    const QFontMetricsF metrics(QFont("Segoe UI", 10));
    const struct {
        const char* name;
        Json series;
        bool apart;
    } cases[] = {{"coinciding", series({5, 5, 5}, 5, 5, 5), false},
                 {"closer than a line of text", series({10, 10.01}, 10, 9.999, 10.002), false},
                 {"apart", series({10, 13, 12}, 10, 8, 12), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SpcChartLayout layout = spc_chart_layout(c.series, 600, 400);
        const std::vector<QRectF> boxes = spc_label_boxes(layout.lines, layout.right, metrics);
        ASSERT_EQ(boxes.size(), 3u);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // A label's bottom stays 2 above its own line in each case. Labels of coinciding lines
            // therefore share one height and can only be kept apart sideways, which is why the
            // left edge is checked against the plot's.
            EXPECT_DOUBLE_EQ(boxes[i].bottom(), layout.lines[i].y - 2) << layout.lines[i].label;
            EXPECT_GE(boxes[i].left(), layout.left) << layout.lines[i].label;
            // The fixed right edge holds only when the lines are apart; otherwise a label may have
            // moved left to make room.
            if (c.apart) EXPECT_DOUBLE_EQ(boxes[i].right(), layout.right - 3) << layout.lines[i].label;
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                EXPECT_FALSE(boxes[i].intersects(boxes[j])) << layout.lines[i].label << " covers " << layout.lines[j].label;
            }
        }
    }
}

TEST(SpcDashboard, SummaryRowsColoursAndTheChartOfTheSelectedSeries) {
    // The second series leaves out its control limits and some capability figures are null, so the
    // window has to cope with both. The item count is 12 although the two series hold 12 and 1
    // measurements: the summary shows the given figure, not a sum.
    const Json analysis = Json::parse(R"({
        "workspace_name": "Line 3", "item_count": 12, "series_count": 2, "out_of_control_series": 1,
        "low_capability_series": 0,
        "series": [
          {"shape": "Bore", "occurrence": 2, "metric_key": "diameter", "count": 12, "mean": 25.123456,
           "standard_deviation": 0.000123456, "cp": null, "cpk": 1.23456, "status": "OUT_OF_CONTROL",
           "samples": [{"value": 25.1}, {"value": 25.2}], "lower_control_limit": 25.0, "upper_control_limit": 25.3},
          {"shape": "Slot", "occurrence": 1, "metric_key": "width", "count": 1, "mean": 100000.0,
           "standard_deviation": 0.0, "cp": 2.0, "cpk": null, "status": "INSUFFICIENT", "samples": [{"value": 1}]}
        ]})");
    SpcDashboardWindow window(nullptr, analysis);
    EXPECT_EQ(window.summary()->text(),
              "Line 3 — 12 samples, 2 measurement series, 1 out of control, 0 low capability");
    ASSERT_EQ(window.table()->topLevelItemCount(), 2);
    // Means and deviations show five significant digits, so 25.123456 becomes 25.123 and 100000
    // becomes 1e+05. Capability figures have three decimals, 1.23456 giving 1.235, and null shows
    // as a dash. The underscore in a status turns into a space.
    const std::vector<std::vector<std::string>> expected = {
        {"Bore [2]", "diameter", "12", "25.123", "0.00012346", "—", "1.235", "OUT OF CONTROL"},
        {"Slot [1]", "width", "1", "1e+05", "0", "2.000", "—", "INSUFFICIENT"}};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(window.table()->topLevelItem(r)->text(c).toStdString(), expected[r][c]) << r << "," << c;
        }
    }
    // Red marks the status cell of the series that is out of control, while the insufficient one
    // is greyed, checked here at its first column.
    EXPECT_EQ(window.table()->topLevelItem(0)->foreground(7).color(), QColor("#c53131"));
    EXPECT_EQ(window.table()->topLevelItem(1)->foreground(0).color(), QColor("#5d6b78"));
    // The first row is selected and drawn; selecting another draws that one.
    EXPECT_EQ(window.chart()->series()["shape"], "Bore");
    window.table()->setCurrentItem(window.table()->topLevelItem(1));
    EXPECT_EQ(window.chart()->series()["shape"], "Slot");
}

}  // namespace
}  // namespace quorrin
