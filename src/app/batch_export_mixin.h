// The per-image "Batch Export" window of the current image.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "annotation_core/annotation_state.h"
#include "app/app_facet.h"

namespace quorrin {

// What the export worker gets: made on the user-interface thread, sharing nothing with the
// live document or working image, so the worker never reads them while the user edits.
struct BatchExportSource {
    AnnotationState document;
    std::optional<long long> active_class_index;
    cv::Mat image;  // a clone of the working image
    std::string image_filename;
};

class BatchExportMixin : public AppFacet<BatchExportMixin> {
public:
    // Without an image says so; the window itself is not part of the program yet.
    void show_batch_export_dialog();
};

}  // namespace quorrin
