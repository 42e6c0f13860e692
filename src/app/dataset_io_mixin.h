// Dataset imports (COCO, YOLO) onto the current image.
#pragma once

#include "app/app_facet.h"

namespace quorrin {

class DatasetIOMixin : public AppFacet<DatasetIOMixin> {
};

}  // namespace quorrin
