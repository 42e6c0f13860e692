// Image-driven boundary refinement.
#pragma once

#include <memory>

#include "views/smart_boundary_view.h"

namespace quorrin {

class OstrealApp;

class SmartBoundaryController {
public:
    SmartBoundaryController(OstrealApp& application, std::unique_ptr<SmartBoundaryView> view)
        : app_(application), view_(std::move(view)) {}
    SmartBoundaryController(const SmartBoundaryController&) = delete;
    SmartBoundaryController& operator=(const SmartBoundaryController&) = delete;

    SmartBoundaryView& view() const { return *view_; }
    // Its window is not part of the program yet: nothing opens.
    void show() {}

private:
    OstrealApp& app_;
    std::unique_ptr<SmartBoundaryView> view_;
};

}  // namespace quorrin
