// Switches the active tool and cancels unfinished input; the toolbar, the transform controller
// and Escape reach the tools through it.
#pragma once

#include <map>
#include <string>

namespace quorrin {

class OstrealApp;

class ToolController {
public:
    // Canvas cursor per tool; a tool not listed gets "arrow".
    static const std::map<std::string, std::string> CURSORS;

    explicit ToolController(OstrealApp& application) : app_(application) {}
    ToolController(const ToolController&) = delete;
    ToolController& operator=(const ToolController&) = delete;

    // Switches to `tool_name` and returns the tool active before, also when refused: without
    // an image nothing changes; a read-only document allows only "pan" and "select".
    std::string activate(const std::string& tool_name);
    // Drops every tool's unfinished input and every selection; the tool stays.
    void cancel();

private:
    OstrealApp& app_;
};

}  // namespace quorrin
