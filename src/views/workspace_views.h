// The workspace manager and batch export windows; reads and writes the application
// object's fields.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class WorkspaceViews : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
