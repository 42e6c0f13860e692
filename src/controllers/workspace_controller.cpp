#include "controllers/workspace_controller.h"

#include "annotation_core/errors.h"
#include "annotation_core/workspace_service.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {

void WorkspaceController::show_manager() {
    if (!app_._ensure_workspace_service().data) {
        app_.prompts().show_info("Workspace", "Open or create a workspace first.");
        return;
    }
    throw NotAvailableError("The workspace manager");
}

void WorkspaceController::show_batch_export() {
    if (!app_._ensure_workspace_service().data) {
        app_.prompts().show_info("Workspace Export", "Open a workspace first.");
        return;
    }
    throw NotAvailableError("Workspace batch export");
}

}  // namespace quorrin
