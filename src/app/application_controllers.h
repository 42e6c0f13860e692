// The eighteen controllers, each with the view or port it works through, built once in this
// order. Constructors only keep their arguments, so the whole set can be built before any
// widget exists; windows, subscriptions and timers start later.
#pragma once

#include "controllers/background_task_controller.h"
#include "controllers/canvas_controller.h"
#include "controllers/dialog_controller.h"
#include "controllers/drawing_interaction_controller.h"
#include "controllers/engineering_constraint_controller.h"
#include "controllers/error_controller.h"
#include "controllers/export_controller.h"
#include "controllers/inspection_controller.h"
#include "controllers/inspector_controller.h"
#include "controllers/loupe_controller.h"
#include "controllers/object_proposal_controller.h"
#include "controllers/primitive_fit_controller.h"
#include "controllers/project_controller.h"
#include "controllers/recovery_controller.h"
#include "controllers/smart_boundary_controller.h"
#include "controllers/tool_controller.h"
#include "controllers/transform_controller.h"
#include "controllers/workspace_controller.h"

namespace quorrin {

class OstrealApp;

class ApplicationControllers {
public:
    explicit ApplicationControllers(OstrealApp& app);
    ApplicationControllers(const ApplicationControllers&) = delete;
    ApplicationControllers& operator=(const ApplicationControllers&) = delete;

    ErrorController errors;
    BackgroundTaskController tasks;
    CanvasController canvas;
    DrawingInteractionController drawing;
    DialogController dialogs;
    ExportController export_;  // "export" is a C++ keyword
    InspectorController inspector;
    InspectionController inspection;
    EngineeringConstraintController engineering_constraints;
    PrimitiveFitController primitive_fit;
    SmartBoundaryController smart_boundary;
    ObjectProposalController object_proposals;
    LoupeController loupe;
    ProjectController project;
    RecoveryController recovery;
    ToolController tool;
    TransformController transform;
    WorkspaceController workspace;
};

}  // namespace quorrin
