#include "app/workspace_mixin.h"

#include <fmt/format.h>

#include "annotation_core/errors.h"
#include "annotation_core/timestamps.h"
#include "annotation_core/workspace_service.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {

std::string WorkspaceMixin::_workspace_progress_text() {
    WorkspaceService& workspace = self()._ensure_workspace_service();
    if (!workspace.data) return "";
    const Json& items = workspace.items();
    const std::size_t count = items.size();
    std::size_t approved = 0;
    for (const Json& item : items) {
        if (item.is_object() && item.value("status", Json()) == "Approved") ++approved;
    }
    const long long position = workspace.current_index ? *workspace.current_index + 1 : 0;
    return fmt::format("Image {}/{} | Approved {}/{}", position, count, approved, count);
}

void WorkspaceMixin::_update_workspace_ui() {
    // The workspace menu entries, the navigation buttons and the manager window are not part
    // of the window yet; the status line is all there is to bring in step.
    self().update_status_bar();
}

bool WorkspaceMixin::save_workspace(bool silent) {
    if (!self()._ensure_workspace_service().data) {
        if (!silent) self().prompts().show_info("Workspace", "No multi-image workspace is open.");
        return false;
    }
    if (self()._workspace_read_only) {
        if (!silent) {
            self().prompts().show_info(
                "Read-Only Workspace",
                "This workspace contains unsupported fields and cannot be changed by this version.");
        }
        return true;
    }
    throw NotAvailableError("Saving a workspace");
}

bool WorkspaceMixin::save_workspace_manifest() {
    if (!self()._ensure_workspace_service().data) return false;
    throw NotAvailableError("Saving a workspace manifest");
}

bool WorkspaceMixin::close_workspace() {
    if (!self()._ensure_workspace_service().data) return false;
    throw NotAvailableError("Closing a workspace");
}

void WorkspaceMixin::_detach_workspace() {
    auto& app = self();
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.data) return;
    workspace.detach();
    app._workspace_read_only = false;
    app._clear_document_schema_state();
    _update_workspace_ui();
    app._apply_document_access_mode();
    app.update_window_title();
}

void WorkspaceMixin::next_workspace_image() { step_workspace_image(1); }
void WorkspaceMixin::previous_workspace_image() { step_workspace_image(-1); }

void WorkspaceMixin::step_workspace_image(long long offset) {
    WorkspaceService& workspace = self()._ensure_workspace_service();
    if (!workspace.data || workspace.items().empty()) return;
    const auto target = workspace.adjacent_index(offset);
    if (!target || target == workspace.current_index) return;
    throw NotAvailableError("Switching workspace images");
}

std::string WorkspaceMixin::_workspace_now() const { return iso_local_seconds(); }

}  // namespace quorrin
