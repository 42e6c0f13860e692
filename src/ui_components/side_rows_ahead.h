// The rows both side views show for a document, made ahead on the worker that prepares it, so
// that storing a large document does not make them on the interface thread. Each view takes
// its part only when it was made for exactly what the view then shows.
#pragma once

#include <optional>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_service.h"
#include "ui_components/layers_tree_rows.h"
#include "ui_components/measurement_table_model.h"

namespace quorrin {

struct SideRowsAhead {
    LayerRowsAhead layers;
    MeasuredRowsAhead table;
};

// The rows for `document` as it will be stored (normalised, with the stamps it keeps, as
// DocumentService::take_replacement hands it over) on an image of `image_size`. Reads nothing
// else, so it runs on any thread.
SideRowsAhead make_side_rows_ahead(const DocumentReplacement& document, std::optional<cv::Size> image_size);

}  // namespace quorrin
