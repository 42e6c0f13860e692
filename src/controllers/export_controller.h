// The single-image exports (pixel CSV, dataset formats, masks, canvas captures).
#pragma once

#include <memory>

#include "annotation_core/errors.h"

namespace quorrin {

class OstrealApp;

// Renders the canvas for the image exports.
class CanvasExportAdapter {
public:
    explicit CanvasExportAdapter(OstrealApp& application) : app_(application) {}

private:
    OstrealApp& app_;
};

class ExportController {
public:
    explicit ExportController(OstrealApp& application)
        : app_(application), adapter_(std::make_unique<CanvasExportAdapter>(application)) {}
    ExportController(const ExportController&) = delete;
    ExportController& operator=(const ExportController&) = delete;

    CanvasExportAdapter& adapter() const { return *adapter_; }
    bool export_csv() { throw NotAvailableError("Export CSV"); }
    bool export_labelme() { throw NotAvailableError("LabelMe export"); }
    bool export_voc() { throw NotAvailableError("Pascal VOC export"); }
    bool export_coco() { throw NotAvailableError("COCO export"); }
    bool export_yolo() { throw NotAvailableError("YOLO export"); }
    bool export_svg() { throw NotAvailableError("SVG export"); }
    bool export_dxf() { throw NotAvailableError("DXF export"); }
    bool save_mask(bool as_color) { throw NotAvailableError("Mask export"); }
    bool export_canvas(bool full_resolution) { throw NotAvailableError("Canvas export"); }

private:
    OstrealApp& app_;
    std::unique_ptr<CanvasExportAdapter> adapter_;
};

}  // namespace quorrin
