/*
 * Turns one control-chart series into pixel positions for a canvas. The finite sample values and
 * the limits first fix the value range; two small mappings then convert values to heights and
 * sample positions to horizontal places. Lines, dots and the joining path all use these mappings,
 * so they share one scale. Members that are missing or not finite are skipped rather than refused.
 */
#include "annotation_core/inspection/spc_chart.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

std::optional<double> finite(const Json& value) {
    if (!is_number(value)) return std::nullopt;
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

}  // namespace

SpcChartLayout spc_chart_layout(const Json& series, double width, double height) {
    SpcChartLayout layout;
    // The minimum size keeps room for the plot inside the fixed margins: at 300 x 180 it is 220
    // wide and 113 high.
    layout.width = std::max(300.0, width);
    layout.height = std::max(180.0, height);
    layout.right = layout.width - 20;
    layout.bottom = layout.height - 42;

    std::vector<double> values;
    const Json& samples = member(series, "samples");
    if (samples.is_array()) {
        values.reserve(samples.size());
        for (const Json& sample : samples) {
            // Dots are numbered and spaced by the kept values: 5, null, 7 gives dots 1 and 2 with
            // no gap.
            if (const auto value = finite(member(sample, "value"))) values.push_back(*value);
        }
    }
    const std::optional<double> mean = finite(member(series, "mean"));
    const std::optional<double> lcl = finite(member(series, "lower_control_limit"));
    const std::optional<double> ucl = finite(member(series, "upper_control_limit"));

    std::optional<double> low, high;
    const auto cover = [&](std::optional<double> value) {
        if (!value) return;
        low = low ? std::min(*low, *value) : *value;
        high = high ? std::max(*high, *value) : *value;
    };
    for (double value : values) cover(value);
    cover(lcl);
    cover(ucl);
    cover(finite(member(series, "lower_spec_limit")));
    cover(finite(member(series, "upper_spec_limit")));
    // Without values or limits, the range centres on the mean, or on 0.
    if (!low) low = high = mean.value_or(0.0);
    const double extent = *high - *low;
    const double margin = extent > 0 ? extent * 0.1 : 1.0;
    layout.low = *low - margin;
    layout.high = *high + margin;

    const double plot_height = layout.bottom - layout.top;
    // Pixel rows grow downwards, so higher values get a smaller y. With a range of 0 to 10 at
    // height 180, the value 5 lands at 138 - 56.5 = 81.5.
    const auto y_of = [&](double v) {
        return layout.bottom - (v - layout.low) * plot_height / (layout.high - layout.low);
    };
    // A single sample sits at the left edge, which also avoids dividing by zero. Three samples at
    // width 300 fall at 60, 170 and 280.
    const auto x_of = [&](std::size_t i) {
        if (values.size() <= 1) return layout.left;
        return layout.left + static_cast<double>(i) * (layout.right - layout.left) /
                                 static_cast<double>(values.size() - 1);
    };

    if (ucl) layout.lines.push_back({"UCL", y_of(*ucl), true});
    if (mean) layout.lines.push_back({"Mean", y_of(*mean), false});
    if (lcl) layout.lines.push_back({"LCL", y_of(*lcl), true});

    layout.dots.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A value exactly on a limit is within it, and a missing limit flags nothing.
        const bool beyond = (lcl && values[i] < *lcl) || (ucl && values[i] > *ucl);
        layout.dots.push_back({{x_of(i), y_of(values[i])}, beyond, static_cast<long long>(i + 1)});
    }
    if (values.size() >= 2) {
        layout.path.reserve(values.size());
        for (const SpcChartDot& dot : layout.dots) layout.path.push_back(dot.centre);
    }
    return layout;
}

}  // namespace quorrin
