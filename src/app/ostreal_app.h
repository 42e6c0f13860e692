// The one application object: the state core and every feature facet joined, in lookup order.
#pragma once

#include "app/annotation_qa_mixin.h"
#include "app/base_app.h"
#include "app/batch_export_mixin.h"
#include "app/dataset_io_mixin.h"
#include "drawing_tools/drawing_mixin.h"
#include "app/file_mixin.h"
#include "app/transform_tools_mixin.h"
#include "ui_components/ui_mixin.h"
#include "app/workspace_mixin.h"

namespace quorrin {

class OstrealApp : public BaseApp,
                   public UIMixin,
                   public DrawingMixin,
                   public FileMixin,
                   public AnnotationQAMixin,
                   public DatasetIOMixin,
                   public BatchExportMixin,
                   public WorkspaceMixin,
                   public TransformToolsMixin {
public:
    // `root` may be null (no window), as in tests.
    OstrealApp(QMainWindow* root, ApplicationPorts ports);
};

}  // namespace quorrin
