// The Boolean merge, subtract and split tools.
#pragma once

#include "app_facet.h"

namespace quorrin {

class BooleanToolsMixin : public AppFacet<BooleanToolsMixin> {
};

}  // namespace quorrin
