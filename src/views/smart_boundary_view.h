// The smart boundary window.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class SmartBoundaryView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
