// The annotation quality control window.
#pragma once

#include "app/app_facet.h"

namespace quorrin {

class AnnotationQAMixin : public AppFacet<AnnotationQAMixin> {
};

}  // namespace quorrin
