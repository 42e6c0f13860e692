/*
 * Opens the workspace manager and the batch export dialog, at most one of each, and refreshes the
 * manager. The application object's window fields are the shared state: a show call raises the
 * window found there, and otherwise builds one and stores it. Both show calls need an open
 * workspace and tell the user when there is none, while the refresh then returns silently.
 */
#include "views/workspace_views.h"

#include <algorithm>

#include <QScreen>

#include "annotation_core/workspace/workspace_service.h"
#include "platform/ui_helpers.h"
#include "platform/window_placement.h"
#include "ports/prompts.h"
#include "views/feature_window.h"
#include "views/workspace_export_dialog.h"
#include "views/workspace_manager_window.h"
#include "app/ostreal_app.h"

namespace quorrin {

// Screens below 640x480 count as that size, so the window can be larger than a very small screen.
// The minimums are capped by the chosen size and never exceed it. 1920x1080 gives 1180x760 at
// (370, 160); 800x600 gives 752x500 at (24, 50), with 752x500 as the minimum too.
WorkspaceManagerGeometry WorkspaceViews::_workspace_manager_geometry(int screen_width,
                                                                     int screen_height) {
    const int w = std::max(640, screen_width);
    const int h = std::max(480, screen_height);
    const int width = std::min(1180, std::max(640, w - 48));
    const int height = std::min(760, std::max(460, h - 100));
    return {width,
            height,
            std::min(820, width),
            std::min(500, height),
            std::max(0, (w - width) / 2),
            std::max(0, (h - height) / 2)};
}

void WorkspaceViews::show_workspace_batch_export_dialog() {
    OstrealApp& app = this->app();
    if (!app._ensure_workspace_service().data) {
        app.prompts().show_info("Workspace Export", "Open a workspace first.");
        return;
    }
    if (QWidget* open = app.workspace_export_window) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new WorkspaceExportDialog(app, app.root());
    app.workspace_export_window = dialog;
    dialog->show();
}

void WorkspaceViews::show_workspace_manager() {
    OstrealApp& app = this->app();
    if (!app._ensure_workspace_service().data) {
        app.prompts().show_info("Workspace", "Open or create a workspace first.");
        return;
    }
    if (QWidget* open = app.workspace_manager_window) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new WorkspaceManagerWindow(app, app.root());
    // Stands in when there is no main window or its screen is not found.
    QRect screen(0, 0, 1920, 1080);
    if (const QScreen* shown = app.root() ? screen_of(*app.root()) : nullptr) {
        screen = shown->geometry();
    }
    const WorkspaceManagerGeometry geometry =
        _workspace_manager_geometry(screen.width(), screen.height());
    size_by_layout(window, {geometry.width, geometry.height}, {geometry.min_width, geometry.min_height});
    // The place is on the main window's screen, which need not start at the desktop's origin.
    window->move(screen.x() + geometry.x, screen.y() + geometry.y);
    set_dark_titlebar(window, is_windows_dark_mode());
    app.workspace_manager_window = window;
    window->show();
    window->refresh();
}

void WorkspaceViews::_refresh_workspace_manager() {
    OstrealApp& app = this->app();
    if (!app._ensure_workspace_service().data) return;
    // The cast gives null for an empty field as well as for another window type, so neither is
    // refreshed.
    if (auto* window = dynamic_cast<WorkspaceManagerWindow*>(app.workspace_manager_window.data())) {
        window->refresh();
    }
}

}  // namespace quorrin
