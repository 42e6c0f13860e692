// The workspace auto-annotation window.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class WorkspaceProposalBatchView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
