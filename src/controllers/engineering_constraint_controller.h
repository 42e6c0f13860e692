// Exact geometric constraints between two shapes: analysis plans one exact adjustment of the
// target and changes nothing; applying re-checks both shapes against the plan, then replaces
// the target in one command with one undo entry.
#pragma once

#include <memory>
#include <string_view>

#include "annotation_core/assist/engineering_constraints.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

class OstrealApp;
class EngineeringConstraintController;

// The constraints window as the controller sees it; the dialog of src/views implements it.
class EngineeringConstraintViewPort {
public:
    virtual ~EngineeringConstraintViewPort() = default;
    // Opens the one dialog over `controller`, or raises the open one.
    virtual void show(EngineeringConstraintController& controller) = 0;
};

class EngineeringConstraintController {
public:
    EngineeringConstraintController(OstrealApp& application,
                                    std::unique_ptr<EngineeringConstraintViewPort> view)
        : app_(application), view_(std::move(view)) {}
    EngineeringConstraintController(const EngineeringConstraintController&) = delete;
    EngineeringConstraintController& operator=(const EngineeringConstraintController&) = delete;

    EngineeringConstraintViewPort& view() const { return *view_; }
    void show();
    // The plan for the live shapes at the two indices. ValueError for an index outside the
    // shape list, a locked shape or group, or what the solver refuses.
    constraints::ConstraintPlan analyze(long long reference_index, long long target_index,
                                        std::string_view constraint_type);
    // Puts the plan's target in place and returns it. ValueError for a read-only document, a
    // changed shape list or shape, or a lock taken after the analysis.
    Json apply(const constraints::ConstraintPlan& plan);

private:
    OstrealApp& app_;
    std::unique_ptr<EngineeringConstraintViewPort> view_;
};

}  // namespace quorrin
