// Annotation quality of the open document: the scan of the live document, the profile in
// force and its storage (the open workspace's manifest, else memory), the approval check
// of a workspace item, and what the Quality Control window does: safe repairs, the CSV
// report, framing a shape, approving the open item.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"

namespace quorrin {

class AnnotationQAMixin : public AppFacet<AnnotationQAMixin> {
public:
    static constexpr const auto& QA_LABELS = quorrin::QA_LABELS;

    // Every finding of the live document, sorted; changes nothing. Raises the normalisation
    // error of a stored profile that is not valid.
    Json scan_annotation_quality();
    // The workspace's stored profile when it has one, else the in-memory one, normalised.
    Json get_annotation_quality_profile();
    // Normalises and stores the profile (in memory, and in the open workspace's manifest);
    // returns it. Refuses read-only documents and workspaces; a failed manifest write leaves
    // both copies as they were and passes on.
    Json save_annotation_quality_profile(const Json& profile);
    // The gate for approving workspace items: exactly the open item, and no quality error.
    Json validate_workspace_approval(const std::vector<long long>& indices);

    // Opens or raises the Quality Control window; nothing without an image or working image,
    // or for a read-only document.
    void show_annotation_quality_control();
    // The rule profile dialog, modal over the Quality Control window (the main window when
    // none is open); `refresh` runs after a successful save.
    QWidget* show_annotation_quality_rules(std::function<void()> refresh = nullptr);
    // Repairs the fixable findings (a fresh scan without `findings`; findings naming a shape
    // past the list are skipped) and returns the number of repairs. Boxes for a read-only
    // document and for nothing to repair.
    long long apply_safe_annotation_fixes(const std::optional<Json>& findings = std::nullopt);
    // Asks for a path and writes the report of `findings` (a fresh scan without them); false
    // when cancelled or the write failed (boxed, an earlier file kept).
    bool export_annotation_qa_report(const std::optional<Json>& findings = std::nullopt);
    // Saves, then sets the open item "Approved" with its modified_at and writes the manifest.
    // ValueError for a read-only workspace, no open item or a failed gate; OsError when the
    // item cannot be saved or the manifest write fails, leaving the item as it was.
    Json approve_current_workspace_item();
    // Selects, shows and frames one shape; nothing for an index outside the list.
    void _qa_focus_polygon(std::optional<long long> index);

    // The last saved profile; null until one is saved.
    Json annotation_quality_profile;
    // The Quality Control window; null once closed.
    QPointer<QWidget> qa_window;
};

}  // namespace quorrin
