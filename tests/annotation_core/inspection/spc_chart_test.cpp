#include "annotation_core/inspection/spc_chart.h"

#include <gtest/gtest.h>

namespace quorrin {
namespace {

Json series(std::vector<double> values, double mean, double lcl, double ucl, Json extra = Json::object()) {
    Json samples = Json::array();
    for (double v : values) samples.push_back({{"value", v}});
    Json s = {{"samples", samples}, {"mean", mean}, {"lower_control_limit", lcl}, {"upper_control_limit", ucl},
              {"lower_spec_limit", nullptr}, {"upper_spec_limit", nullptr}};
    for (const auto& [key, value] : extra.items()) s[key] = value;
    return s;
}

TEST(SpcChartLayout, PlotAreaRangeAndPositions) {
    // 3 samples on 600 x 400: plot 60..580 across, 25..358 down; range 8..12 widened by 0.4.
    const SpcChartLayout layout = spc_chart_layout(series({9, 10, 11}, 10, 8, 12), 600, 400);
    EXPECT_EQ(layout.right, 580);
    EXPECT_EQ(layout.bottom, 358);
    EXPECT_DOUBLE_EQ(layout.low, 7.6);
    EXPECT_DOUBLE_EQ(layout.high, 12.4);
    ASSERT_EQ(layout.dots.size(), 3u);
    EXPECT_DOUBLE_EQ(layout.dots[0].centre.x, 60);
    EXPECT_DOUBLE_EQ(layout.dots[1].centre.x, 320);
    EXPECT_DOUBLE_EQ(layout.dots[2].centre.x, 580);
    EXPECT_DOUBLE_EQ(layout.dots[1].centre.y, 358 - (10 - 7.6) * 333 / 4.8);
    ASSERT_EQ(layout.lines.size(), 3u);
    EXPECT_EQ(layout.lines[0].label, "UCL");
    EXPECT_EQ(layout.lines[1].label, "Mean");
    EXPECT_EQ(layout.lines[2].label, "LCL");
    EXPECT_LT(layout.lines[0].y, layout.lines[2].y);  // the upper limit is higher on screen
    EXPECT_EQ(layout.path.size(), 3u);
}

TEST(SpcChartLayout, EdgeCases) {
    // A small canvas counts as 300 x 180.
    const SpcChartLayout small = spc_chart_layout(series({1, 2}, 1.5, 0, 3), 100, 50);
    EXPECT_EQ(small.right, 280);
    EXPECT_EQ(small.bottom, 138);
    // One sample: at the left edge, no joining line.
    const SpcChartLayout one = spc_chart_layout(series({5}, 5, 5, 5), 600, 400);
    ASSERT_EQ(one.dots.size(), 1u);
    EXPECT_DOUBLE_EQ(one.dots[0].centre.x, 60);
    EXPECT_TRUE(one.path.empty());
    // Values and limits all equal: widened by 1.0 on both sides.
    EXPECT_DOUBLE_EQ(one.low, 4);
    EXPECT_DOUBLE_EQ(one.high, 6);
    // Tolerance limits widen the range.
    const SpcChartLayout flat = spc_chart_layout(
        series({10, 10}, 10, 10, 10, {{"lower_spec_limit", 0}, {"upper_spec_limit", 20}}), 600, 400);
    EXPECT_DOUBLE_EQ(flat.low, -2);
    EXPECT_DOUBLE_EQ(flat.high, 22);
    EXPECT_EQ(flat.lines.size(), 3u);  // and are not drawn
}

TEST(SpcChartLayout, OnlySamplesStrictlyBeyondAControlLimitAreFlagged) {
    const SpcChartLayout layout = spc_chart_layout(series({10, 13, 12, 8, 7.99}, 10, 8, 12), 600, 400);
    std::vector<bool> flagged;
    for (const SpcChartDot& dot : layout.dots) flagged.push_back(dot.beyond_limits);
    EXPECT_EQ(flagged, (std::vector<bool>{false, true, false, false, true}));
    EXPECT_EQ(layout.dots[4].number, 5);
}

}  // namespace
}  // namespace quorrin
