// The shapes made from a mask, built but not yet in the document: the Boolean tools add them
// one command each, an import gathers thousands and adds them in one command.
#pragma once

#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/mask_operation_service.h"
#include "drawing_tools/boolean_tools.h"

namespace quorrin {

// One visible, unlocked shape per region (image coordinates), with the region's pixel list,
// named N, N_1, N_2... after `props.name`, in the regions' order.
std::vector<ShapeRecord> region_shape_records(const std::vector<MaskRegion>& regions,
                                              const MaskShapeProperties& props);
// The shapes of the 0/255 mask: regions from 10 pixels², outlines within 1 pixel, holes kept.
std::vector<ShapeRecord> mask_shape_records(const MaskPatch& mask, const MaskShapeProperties& props);

}  // namespace quorrin
