// Recognition of engineering geometry (lines, arcs, circles) in traced shapes.
#pragma once

#include <memory>

#include "views/primitive_fit_view.h"

namespace quorrin {

class OstrealApp;

class PrimitiveFitController {
public:
    PrimitiveFitController(OstrealApp& application, std::unique_ptr<PrimitiveFitView> view)
        : app_(application), view_(std::move(view)) {}
    PrimitiveFitController(const PrimitiveFitController&) = delete;
    PrimitiveFitController& operator=(const PrimitiveFitController&) = delete;

    PrimitiveFitView& view() const { return *view_; }
    // Its window is not part of the program yet: nothing opens.
    void show() {}

private:
    OstrealApp& app_;
    std::unique_ptr<PrimitiveFitView> view_;
};

}  // namespace quorrin
