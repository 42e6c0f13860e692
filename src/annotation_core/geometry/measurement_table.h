// The rows of the session measurement table: per shape its index, name, kind, calibrated area,
// a dimension summary by kind and the centroid, as the texts the table shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

struct MeasurementRow {
    std::string id;         // the shape's index
    std::string name;       // empty when absent
    std::string category;   // the shape type, first letter upper case, the rest lower case
    std::string area;       // "100.00 px²"
    std::string dimensions; // "P: 40.00 px", "R:2.50 | D:5.00 mm", "W:... | H:... mm | θ:30.0°"
    std::string centroid;   // "5, 5": the outer ring's mean, each part cut toward zero
};

// One row per shape in index order. `calibration` is the document's normalised calibration
// (`ratio` image pixels per `unit`, finite and positive); lengths are divided by the ratio,
// areas by its square, angles never. Shapes with partial exact cuts are measured on their mask
// at `image_size` (0 without one). A shape without outline points has an empty centroid, and
// an ellipse without them an empty summary. Never throws for a readable document.
std::vector<MeasurementRow> measurement_rows(const std::vector<ShapeRecord>& shapes,
                                             const Json& calibration,
                                             std::optional<cv::Size> image_size);

MeasurementRow measurement_row(const Json& shape, std::size_t index, double ratio,
                               const std::string& unit, std::optional<cv::Size> image_size);

}  // namespace quorrin
