// The golden-template inspection window.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class InspectionView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
