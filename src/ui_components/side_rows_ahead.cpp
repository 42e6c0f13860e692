/*
 * Makes the layer tree's rows and the measurement table's rows from one document and returns them
 * as a pair.
 */
#include "ui_components/side_rows_ahead.h"

#include <set>

#include "platform/ui_helpers.h"

namespace quorrin {

SideRowsAhead make_side_rows_ahead(const DocumentReplacement& document, std::optional<cv::Size> image_size) {
    const std::vector<bool> visibility = shape_visibility_flags(document.visibility, document.shapes.size());
    const std::set<std::string> collapsed;  // no part of a look
    const LayerRowsSource source{document.shapes, visibility, document.groups,
                                 document.layer_order, collapsed, is_windows_dark_mode()};
    // The document's calibration and the image size together set the scale that the table's
    // measurements are made with.
    return {LayerTreeRows::rows_ahead(source),
            measure_rows_ahead(document.shapes, MeasurementScale::of(document.calibration, image_size))};
}

}  // namespace quorrin
