// The public names of the document core in one include: the records, the services behind the
// application object, the event bus and the auto-annotation journal.
#pragma once

#include "annotation_core/annotation_state.h"
#include "annotation_core/auto_annotation_history.h"
#include "annotation_core/document_command_service.h"
#include "annotation_core/document_records.h"
#include "annotation_core/document_service.h"
#include "annotation_core/event_bus.h"
#include "annotation_core/image_processing_service.h"
#include "annotation_core/mask_operation_service.h"
#include "annotation_core/selection_service.h"
#include "annotation_core/tool_state_service.h"
#include "annotation_core/workspace_service.h"
