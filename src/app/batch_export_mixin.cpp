#include "app/batch_export_mixin.h"

#include "annotation_core/errors.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {

void BatchExportMixin::show_batch_export_dialog() {
    if (self().cv_image.empty()) {
        self().prompts().show_info("Batch Export", "Load an image first.");
        return;
    }
    throw NotAvailableError("Batch Export");
}

}  // namespace quorrin
