// The production workflow profiles window.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class WorkflowProfileView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
