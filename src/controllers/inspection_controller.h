// The golden-template inspection and its recipe windows.
#pragma once

#include <memory>

#include "views/inspection_view.h"

namespace quorrin {

class OstrealApp;

class InspectionController {
public:
    InspectionController(OstrealApp& application, std::unique_ptr<InspectionView> view)
        : app_(application), view_(std::move(view)) {}
    InspectionController(const InspectionController&) = delete;
    InspectionController& operator=(const InspectionController&) = delete;

    InspectionView& view() const { return *view_; }
    // Its window is not part of the program yet: nothing opens.
    void show() {}
    void show_recipe() {}

private:
    OstrealApp& app_;
    std::unique_ptr<InspectionView> view_;
};

}  // namespace quorrin
