// The multi-image workspace commands of the application object.
#pragma once

#include <string>

#include "app/app_facet.h"

namespace quorrin {

class WorkspaceMixin : public AppFacet<WorkspaceMixin> {
public:
    // "" without a workspace; else "Image <position>/<count> | Approved <approved>/<count>".
    std::string _workspace_progress_text();
    // Brings the workspace entries, the navigation and the status line in step.
    void _update_workspace_ui();
    // False without a workspace, true without writing for a read-only one; boxes unless silent.
    bool save_workspace(bool silent = false);
    // False without a workspace.
    bool save_workspace_manifest();
    bool close_workspace();
    // Closes the open workspace without saving anything; nothing without one.
    void _detach_workspace();
    // Nothing without a workspace or without an item beside the current one.
    void next_workspace_image();
    void previous_workspace_image();
    // Local time to the second without offset: every workspace time stamp.
    std::string _workspace_now() const;

private:
    void step_workspace_image(long long offset);
};

}  // namespace quorrin
