// The first journal entry of a document about to be opened, recorded on a worker with the rest
// of the preparation: recording it copies every shape, which for a document of many shapes
// would hold the interface thread for seconds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document/document_service.h"
#include "annotation_core/json/json_types.h"
#include "runtime/history.h"

namespace quorrin {

struct JournalBaseline {
    // Shapes and document as recorded; the caller gives description, image and calibration.
    HistoryEntry entry;
    // The document's other fields as the document service holds them after the replacement.
    std::vector<bool> visibility;
    Json groups;
    std::vector<std::string> layer_order;
    Json label_classes;
    std::optional<long long> active_class_index;
    Json calibration;
    Json extensions;
};

// Records the entry for `replacement` as a document service holds it once replaced with it,
// and hands the replacement back in that form, its records keeping their stamps
// (journal_revisions): they are fresh records nobody else holds. It carries the marks that
// let storing it skip normalising the shapes again. Raises what the document service raises
// for the replacement.
JournalBaseline record_journal_baseline(DocumentReplacement& replacement);

// Whether `baseline` was recorded for the document exactly as `document` now holds it:
// the same records by stamp and pixel list, and the same other fields.
bool journal_baseline_fits(const JournalBaseline& baseline, const DocumentService& document);

}  // namespace quorrin
