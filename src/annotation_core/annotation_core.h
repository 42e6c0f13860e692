// The public names of the document core in one include: the records, the services behind the
// application object, the event bus and the auto-annotation journal.
#pragma once

#include "annotation_core/assist/auto_annotation_history.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/geometry/image_processing_service.h"
#include "annotation_core/geometry/mask_operation_service.h"
#include "annotation_core/workspace/workspace_service.h"
