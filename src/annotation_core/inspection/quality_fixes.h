// What the Quality Control window does with scan findings without the toolkit: the safe
// repairs of the fixable findings on the shape mappings, the framing of a shape on the
// canvas, and the findings as a CSV report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

struct QualityRepairs {
    long long count = 0;               // repairs made, one per code and shape
    std::vector<std::size_t> changed;  // shapes changed, ascending
};

// Applies the safe repairs of the fixable findings to `shapes` (the document's mappings in
// order, edited in place): duplicate_vertex cleans the outline and holes, missing_name and
// duplicate_name give the first free "Polygon_<n>" or "<name>_<k>" (compared casefolded),
// invalid_class sets -1, unknown_group sets "Default". Findings that are not fixable, have no
// shape or name a shape past the list are skipped, so findings older than the list do no harm.
QualityRepairs apply_quality_repairs(const std::vector<Json*>& shapes, const Json& findings);

// The upright bounding box of the shape's cleaned outline; nothing when it has no point.
std::optional<cv::Rect2d> quality_outline_box(const Json& shape);

// How the canvas frames a box (image pixels) on a canvas of `canvas` pixels (each side taken
// as at least 100) over an image of `image` pixels: zoom min(w·0.65/bw, h·0.65/bh) in 0.1..6.0
// (box sides at least 1), and the scroll fraction that centres the box on each axis where the
// zoomed image exceeds the canvas (nothing on an axis that fits).
struct QualityFocusView {
    double zoom = 1.0;
    std::optional<double> x_fraction;
    std::optional<double> y_fraction;
};
QualityFocusView quality_focus_view(const cv::Rect2d& box, cv::Size canvas, cv::Size image);

// The report of `findings` in list order under its header, in the program's CSV dialect;
// shape indices are written 1-based, empty without one.
std::string quality_report_csv(const Json& findings);
// Writes that report atomically: an OsError leaves an earlier file of that name as it was.
void write_quality_report(const std::filesystem::path& path, const Json& findings);

}  // namespace quorrin
