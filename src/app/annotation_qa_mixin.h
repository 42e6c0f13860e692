// Annotation quality of the open document: the scan of the live document, the profile in
// force and its storage (the open workspace's manifest, else memory), and the approval check
// of a workspace item.
#pragma once

#include <optional>
#include <vector>

#include "annotation_core/json_types.h"
#include "annotation_core/quality_rules.h"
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

    // The last saved profile; null until one is saved.
    Json annotation_quality_profile;
};

}  // namespace quorrin
