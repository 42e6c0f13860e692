// The window of the per-image batch export, behind a port so the export controller does not
// include its view.
#pragma once

#include "ports/ports.h"

class QWidget;

namespace quorrin {

class ExportPort : public PortBase {
public:
    // The "Batch Export" window, built or raised; nothing when it could not be opened.
    virtual QWidget* batch_export_dialog() = 0;

protected:
    using PortBase::PortBase;
};

}  // namespace quorrin
