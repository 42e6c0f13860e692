// Rectangle, circle, ellipse, ruler, angle and perspective gestures.
#pragma once

#include "app_facet.h"

namespace quorrin {

class MeasurementToolsMixin : public AppFacet<MeasurementToolsMixin> {
};

}  // namespace quorrin
