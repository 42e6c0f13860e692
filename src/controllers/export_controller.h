// The single-image exports of the File menu (pixel CSV, dataset formats, masks, canvas
// images) and the per-image batch run.
#pragma once

#include <memory>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/json/json_types.h"
#include "controllers/canvas_export_adapter.h"
#include "ports/export_port.h"

namespace quorrin {

class CancellationToken;
class OstrealApp;
class ReportProgress;

class ExportController {
public:
    ExportController(OstrealApp& application, std::unique_ptr<ExportPort> port)
        : app_(application), port_(std::move(port)),
          adapter_(std::make_unique<CanvasExportAdapter>(application)) {}
    ExportController(const ExportController&) = delete;
    ExportController& operator=(const ExportController&) = delete;

    CanvasExportAdapter& adapter() const { return *adapter_; }
    // Each: true when a file was written; false when there was nothing to export, the dialog
    // was cancelled or writing failed (the box says which).
    bool export_csv();
    bool export_labelme();
    bool export_voc();
    bool export_coco();
    bool export_yolo();
    bool export_svg();
    bool export_dxf();
    bool save_mask(bool as_color = false);
    bool export_canvas(bool full_resolution = false);

    // The per-image batch over a detached source: safe on a worker thread, it reads nothing
    // of the application. TaskCancelled at the token's safe points; see run_batch_export.
    static Json run_batch(const BatchExportSource& source, const BatchExportRequest& request,
                          const CancellationToken* cancel_token = nullptr,
                          const ReportProgress* progress = nullptr);
    void show_batch_dialog() { port_->batch_export_dialog(); }

private:
    OstrealApp& app_;
    std::unique_ptr<ExportPort> port_;
    std::unique_ptr<CanvasExportAdapter> adapter_;
};

}  // namespace quorrin
