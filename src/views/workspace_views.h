// The workspace manager window; reads and writes the application object's fields (the open
// window is the application object's `workspace_manager_window`).
#pragma once

#include "ports/view_ports.h"
#include "views/app_view.h"

namespace quorrin {

// Size and place of the manager window on a screen of a given size.
struct WorkspaceManagerGeometry {
    int width, height, min_width, min_height, x, y;
    friend bool operator==(const WorkspaceManagerGeometry&, const WorkspaceManagerGeometry&) = default;
};

class WorkspaceViews : public AppView, public WorkspaceManagerPort {
public:
    using AppView::AppView;

    void show_workspace_manager() override;
    void _refresh_workspace_manager() override;
    void show_workspace_batch_export_dialog() override;
    static WorkspaceManagerGeometry _workspace_manager_geometry(int screen_width, int screen_height);
};

}  // namespace quorrin
