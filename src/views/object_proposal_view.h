// The object discovery window.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class ObjectProposalView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
