// Automatic object discovery on one image and across a workspace, with its change center and
// production profiles.
#pragma once

#include <memory>

#include "views/auto_annotation_change_view.h"
#include "views/object_proposal_view.h"
#include "views/workflow_profile_view.h"
#include "views/workspace_proposal_batch_view.h"

namespace quorrin {

class OstrealApp;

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
    // Its windows are not part of the program yet: nothing opens.
    void show() {}
    void show_workspace_batch() {}
    void show_change_center() {}
    void show_workflow_profiles() {}

private:
    OstrealApp& app_;
    std::unique_ptr<ObjectProposalView> view_;
    std::unique_ptr<WorkspaceProposalBatchView> batch_view_;
    std::unique_ptr<AutoAnnotationChangeView> change_view_;
    std::unique_ptr<WorkflowProfileView> profile_view_;
};

}  // namespace quorrin
