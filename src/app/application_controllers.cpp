/*
 * Builds the controller set and, in the same step, the views and ports the controllers work
 * through. Views and ports are made here and handed over as unique_ptrs, so whatever receives one
 * becomes its owner. The application object is passed by reference and must outlive the set.
 */
#include "app/application_controllers.h"

#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "interactions/drawing_events.h"
#include "views/auto_annotation_change_view.h"
#include "views/batch_export_dialog.h"
#include "views/dialog_views.h"
#include "views/engineering_constraint_view.h"
#include "views/error_view.h"
#include "views/inspection_view.h"
#include "views/object_proposal_view.h"
#include "views/primitive_fit_view.h"
#include "views/recovery_view.h"
#include "views/smart_boundary_view.h"
#include "views/task_progress_view.h"
#include "views/transform_panels_view.h"
#include "views/workflow_profile_view.h"
#include "views/workspace_proposal_batch_view.h"
#include "views/workspace_views.h"

namespace quorrin {

namespace {
// Serves the views that take the whole application; the error and recovery views take only
// app.root() and are made directly.
template <class View>
std::unique_ptr<View> view_for(OstrealApp& app) {
    return std::make_unique<View>(app);
}
}  // namespace

// Members are built in the order the class declares them, whatever order this list has, so the two
// are kept alike. No controller constructor may reach for a sibling through app, since the set is
// complete only when this returns.
ApplicationControllers::ApplicationControllers(OstrealApp& app)
    : errors(app.root(), app._ensure_application_services().diagnostics,
             std::make_unique<ErrorReportView>(app.root()), app.scheduler()),
      tasks(app, task_progress_windows()),
      canvas(app),
      drawing(std::make_unique<DrawingEventsPort>(app, std::make_unique<DrawingEvents>(app))),
      dialogs(std::make_unique<DialogViewsPort>(app, view_for<DialogViews>(app))),
      export_(app, std::make_unique<BatchExportDialogPort>(app)),
      inspector(app),
      inspection(app, view_for<InspectionView>(app)),
      engineering_constraints(app, view_for<EngineeringConstraintView>(app)),
      primitive_fit(app, view_for<PrimitiveFitView>(app)),
      smart_boundary(app, view_for<SmartBoundaryView>(app)),
      object_proposals(app, view_for<ObjectProposalView>(app),
                       view_for<WorkspaceProposalBatchView>(app),
                       view_for<AutoAnnotationChangeView>(app), view_for<WorkflowProfileView>(app)),
      loupe(app),
      project(app),
      recovery(app, app._ensure_application_services().recovery,
               std::make_unique<RecoveryView>(app.root()), app.scheduler()),
      tool(app),
      transform(std::make_unique<TransformPanelsPort>(app, view_for<TransformPanelsView>(app))),
      workspace(app, view_for<WorkspaceViews>(app)) {}

}  // namespace quorrin
