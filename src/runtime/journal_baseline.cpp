/*
 * Loads a replacement into a throwaway document service, records one journal entry from it and
 * copies the remaining fields out beside that entry. Later the result is compared with the live
 * document, to tell whether the entry still describes it. The comparison rests on revision stamps,
 * so they are switched on before the replacement is stored and the same records are then handed
 * back to the caller.
 */
#include "runtime/journal_baseline.h"

#include <utility>

#include "annotation_core/document/document_snapshot.h"

namespace quorrin {

JournalBaseline record_journal_baseline(DocumentReplacement& replacement) {
    DocumentService staging;  // publishes nothing
    replacement.journal_revisions = true;
    staging.replace(std::move(replacement));
    // The provider holds staging by reference, so this journal must not outlive it. A cap of 1 is
    // enough for the single entry.
    SnapshotCommandService journal(1, [&staging] { return DocumentSnapshot::of_document(staging); });
    JournalBaseline baseline;
    baseline.entry = journal.record("", staging.shapes);
    baseline.visibility = staging.visibility;
    baseline.groups = staging.groups;
    baseline.layer_order = staging.layer_order;
    baseline.label_classes = staging.label_classes;
    baseline.active_class_index = staging.active_class_index;
    baseline.calibration = staging.calibration;
    baseline.extensions = staging.extensions;

    replacement = staging.take_replacement();
    return baseline;
}

bool journal_baseline_fits(const JournalBaseline& baseline, const DocumentService& document) {
    const SharedRecordList& recorded = baseline.entry.snapshot;
    const DocumentSnapshot* stored = baseline.entry.document_snapshot.get();
    const std::vector<ShapeRecord>& live = document.shapes;
    // Equal sizes keep every index in the loop below inside all three lists; an entry without a
    // document never fits.
    if (!stored || recorded.size() != live.size() || stored->source_revisions.size() != live.size()) {
        return false;
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
        // Equal stamps are equal data.
        if (!(recorded[i]->revision == live[i].revision) || recorded[i]->pixels != live[i].pixels ||
            !(stored->source_revisions[i] == live[i].revision)) {
            return false;
        }
    }
    return baseline.visibility == document.visibility && identical_json(baseline.groups, document.groups) &&
           baseline.layer_order == document.layer_order &&
           identical_json(baseline.label_classes, document.label_classes) &&
           baseline.active_class_index == document.active_class_index &&
           identical_json(baseline.calibration, document.calibration) &&
           identical_json(baseline.extensions, document.extensions);
}

}  // namespace quorrin
