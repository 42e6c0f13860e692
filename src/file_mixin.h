// Shape serialisation and the drawing and pixel-CSV readers of the open image.
#pragma once

#include "app_facet.h"

namespace quorrin {

class FileMixin : public AppFacet<FileMixin> {
};

}  // namespace quorrin
