// Geometry of the control chart of one process-control series (the analysis of
// statistical_process_control.h): where the plot, the three limit lines, the sample path and
// the sample dots fall on a canvas of a given size. Painting is left to the caller.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

struct SpcChartLine {
    std::string label;  // "UCL", "Mean", "LCL"
    double y = 0;
    bool control_limit = false;  // UCL and LCL, drawn in the alarm colour; the mean is not
};

struct SpcChartDot {
    cv::Point2d centre;
    bool beyond_limits = false;  // strictly below the LCL or above the UCL
    long long number = 0;        // 1-based
};

struct SpcChartLayout {
    double width = 0, height = 0;  // the canvas taken as at least 300 x 180
    double left = 60, right = 0, top = 25, bottom = 0;
    double low = 0, high = 0;          // the value range, widened
    std::vector<SpcChartLine> lines;   // UCL, Mean, LCL in that order
    std::vector<cv::Point2d> path;     // the joining line; empty below 2 samples
    std::vector<SpcChartDot> dots;     // one per sample, in order
};

// The layout of `series` (mapping with `samples` [{value}], `mean`, the control limits and,
// when present, the tolerance limits, which widen the range but are not drawn) on a
// canvas of width x height pixels. The range covers values and limits, widened by 10 % of its
// extent on each side, or by 1.0 when the extent is 0. Samples whose value is not a finite
// number are left out.
SpcChartLayout spc_chart_layout(const Json& series, double width, double height);

}  // namespace quorrin
