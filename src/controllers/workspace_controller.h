// The multi-image workspace manager and workspace batch export windows.
#pragma once

#include <memory>

#include "views/workspace_views.h"

namespace quorrin {

class OstrealApp;

class WorkspaceController {
public:
    WorkspaceController(OstrealApp& application, std::unique_ptr<WorkspaceViews> view)
        : app_(application), view_(std::move(view)) {}
    WorkspaceController(const WorkspaceController&) = delete;
    WorkspaceController& operator=(const WorkspaceController&) = delete;

    WorkspaceViews& view() const { return *view_; }
    // Without a workspace they say so; the windows are not part of the program yet.
    void show_manager();
    void show_batch_export();

private:
    OstrealApp& app_;
    std::unique_ptr<WorkspaceViews> view_;
};

}  // namespace quorrin
