// Automatic object discovery on one image and across a workspace, with its change center and
// production profiles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document_records.h"
#include "annotation_core/json_types.h"
#include "annotation_core/proposal_semantics.h"
#include "views/auto_annotation_change_view.h"
#include "views/object_proposal_view.h"
#include "views/workflow_profile_view.h"
#include "views/workspace_proposal_batch_view.h"

class QWidget;

namespace quorrin {

class OstrealApp;

// One analysis's proposals; apply recognises the list by identity, never by content.
using ProposalAnalyses = std::shared_ptr<const std::vector<AnalyzedObjectProposal>>;

struct ProposalSettings {
    double minimum_area_percent = 0.25;
    double sensitivity = 60.0;
    double maximum_objects = 20;  // taken as a whole number by the detector
    bool exclude_annotated = true;
};

class ObjectProposalController {
public:
    // The last three views may be absent.
    ObjectProposalController(OstrealApp& application, std::unique_ptr<ObjectProposalView> view,
                             std::unique_ptr<WorkspaceProposalBatchView> batch_view = nullptr,
                             std::unique_ptr<AutoAnnotationChangeView> change_view = nullptr,
                             std::unique_ptr<WorkflowProfileView> profile_view = nullptr)
        : app_(application),
          view_(std::move(view)),
          batch_view_(std::move(batch_view)),
          change_view_(std::move(change_view)),
          profile_view_(std::move(profile_view)) {}
    ObjectProposalController(const ObjectProposalController&) = delete;
    ObjectProposalController& operator=(const ObjectProposalController&) = delete;

    ObjectProposalView& view() const { return *view_; }
    WorkspaceProposalBatchView* batch_view() const { return batch_view_.get(); }
    AutoAnnotationChangeView* change_view() const { return change_view_.get(); }
    WorkflowProfileView* profile_view() const { return profile_view_.get(); }
    // The "Discover Multiple Objects" window, opened (or raised) through the view.
    QWidget* show();
    // Its windows are not part of the program yet: nothing opens.
    void show_workspace_batch() {}
    void show_change_center() {}
    void show_workflow_profiles() {}

    // Proposals with their fits and class suggestions on the working image, the existing
    // shapes' area left out when asked; records what they were computed from. ValueError with
    // the user's sentence.
    ProposalAnalyses analyze(const ProposalSettings& settings = {});
    // Adds the proposals at `selected` positions of `analyses` (the list the latest analysis
    // returned) as shapes, in one command and one undo step; a position's class comes from
    // `class_overrides` (-1: none), else its suggestion. Returns the new shapes' indices.
    // Refuses with ValueError, changing nothing, when the image, the shapes or the classes
    // changed since that analysis.
    std::vector<ShapeIndex> apply(const ProposalAnalyses& analyses, std::vector<long long> selected,
                                  const std::map<long long, long long>& class_overrides = {},
                                  bool convert_geometry = true);

    struct ClassAttributes {
        std::string name;
        std::string color;
        long long class_index = -1;
        std::string group;
    };
    // Name, colour, class and group of one new shape of class `class_index` (-1 or an index
    // naming no class: a newly drawn shape's), counting `reserved_names` as taken.
    ClassAttributes _class_attributes(long long class_index,
                                      const std::vector<std::string>& reserved_names);

    // SHA-256 hex of the working image's RGB bytes, computed once per image generation.
    std::string image_digest();

private:
    // What the latest single-image analysis was computed from; it only guards the next apply.
    struct AnalysisContext {
        ProposalAnalyses analyses;
        std::string image_digest;
        std::vector<Json> shapes;  // serialize_shape of every shape, in order
        Json classes;              // a deep copy
    };
    std::vector<Json> persisted_shapes();

    OstrealApp& app_;
    std::unique_ptr<ObjectProposalView> view_;
    std::unique_ptr<WorkspaceProposalBatchView> batch_view_;
    std::unique_ptr<AutoAnnotationChangeView> change_view_;
    std::unique_ptr<WorkflowProfileView> profile_view_;
    std::optional<AnalysisContext> _single_analysis_context;
    struct DigestCache {
        std::uint64_t generation = 0;
        std::string digest;  // empty: nothing cached
    } digest_cache_;
};

}  // namespace quorrin
