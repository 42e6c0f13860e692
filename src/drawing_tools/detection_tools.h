// Image adjustment preview and automatic polygon detection.
#pragma once

#include "app_facet.h"

namespace quorrin {

class DetectionToolsMixin : public AppFacet<DetectionToolsMixin> {
};

}  // namespace quorrin
