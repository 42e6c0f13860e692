// The Transform and Node Editor panels.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class TransformPanelsView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
