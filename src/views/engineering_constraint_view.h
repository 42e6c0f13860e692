// The engineering geometric constraints window.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class EngineeringConstraintView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
