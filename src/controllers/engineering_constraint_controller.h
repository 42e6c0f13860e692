// Engineering geometric constraints between shapes.
#pragma once

#include <memory>

#include "views/engineering_constraint_view.h"

namespace quorrin {

class OstrealApp;

class EngineeringConstraintController {
public:
    EngineeringConstraintController(OstrealApp& application, std::unique_ptr<EngineeringConstraintView> view)
        : app_(application), view_(std::move(view)) {}
    EngineeringConstraintController(const EngineeringConstraintController&) = delete;
    EngineeringConstraintController& operator=(const EngineeringConstraintController&) = delete;

    EngineeringConstraintView& view() const { return *view_; }
    // Its window is not part of the program yet: nothing opens.
    void show() {}

private:
    OstrealApp& app_;
    std::unique_ptr<EngineeringConstraintView> view_;
};

}  // namespace quorrin
