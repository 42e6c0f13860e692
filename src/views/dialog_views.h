// The dialogs' windows (help, preferences, image adjustments, calibration); reads and writes
// the application object's fields.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class DialogViews : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
