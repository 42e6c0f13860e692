// The engineering-geometry recognition window.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class PrimitiveFitView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
