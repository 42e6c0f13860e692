// The composition root: one of every service of the program, built once per application
// object, and the notifier through which the services publish. The controllers are built on
// the first request, so the service layer works without any window.
#pragma once

#include <memory>
#include <string>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/workspace/workspace_service.h"
#include "runtime/diagnostics.h"
#include "runtime/recovery_service.h"

namespace quorrin {

class ApplicationControllers;
class OstrealApp;

class ApplicationServices {
public:
    // Builds the services in member order: the document and selection services emit
    // document.reset and selection.changed while they are built, and notify needs the
    // diagnostics and the bus for them.
    explicit ApplicationServices(OstrealApp& app);
    ~ApplicationServices();
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    // Records the event in the diagnostics ring, then publishes it; the published event, or
    // null while a bus transaction holds it.
    std::shared_ptr<const DomainEvent> notify(const std::string& event_name,
                                              Json payload = Json::object());
    // Built on the first call; the same object afterwards.
    ApplicationControllers& controllers();

    OstrealApp& app;
    DiagnosticsService diagnostics;
    RecoveryService recovery;
    EventBus events;
    DocumentService document;
    SelectionService selection;
    DocumentCommandService document_commands;
    WorkspaceService workspace;
    ToolStateService tool_state;

private:
    Notifier notifier();
    std::unique_ptr<ApplicationControllers> controllers_;
};

}  // namespace quorrin
