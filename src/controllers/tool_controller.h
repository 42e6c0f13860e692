// Activation of the drawing tools and cancelling the unfinished input.
#pragma once

#include <string>

#include "controllers/not_available.h"

namespace quorrin {

class OstrealApp;

class ToolController {
public:
    explicit ToolController(OstrealApp& application) : app_(application) {}
    ToolController(const ToolController&) = delete;
    ToolController& operator=(const ToolController&) = delete;

    void activate(const std::string& tool_name) { throw NotAvailableError("Tool activation"); }
    void cancel() {}

private:
    OstrealApp& app_;
};

}  // namespace quorrin
