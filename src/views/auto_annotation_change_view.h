// The auto-annotation change center.
#pragma once

#include "views/app_view.h"

namespace quorrin {

class AutoAnnotationChangeView : public AppView {
public:
    using AppView::AppView;
};

}  // namespace quorrin
