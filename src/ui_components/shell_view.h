// The main window: panes, canvas with its scroll bars, side panel and measurement table
// places, toolbar, status bar, menu bar, wheel and key bindings, and the empty-canvas logo.
#pragma once

#include <string>
#include <vector>

#include "app/app_facet.h"
#include "ports/pointer_event.h"
#include "ui_components/key_router.h"

namespace quorrin {

class ShellViewMixin : public AppFacet<ShellViewMixin> {
public:
    // Builds the main window once; does nothing without a root window.
    void setup_ui();
    // The canvas's resize handler: with an image, one redraw 60 ms after the last resize;
    // otherwise the logo stays centred.
    void center_logo(const PointerEvent& event);
    // The scroll bars' commands: the canvas paints only its visible part, so each redraws.
    void _hbar_scroll();
    void _vbar_scroll();
    // Subscribes the canvas refresh to the domain events; the tokens.
    std::vector<int> bind_domain_events();
    // Cancels the resize redraw and the start-up layout pass; safe to call twice.
    void cancel_scheduled_ui_callbacks();

    // Toolbar.
    void prepare_tool_icons();
    void create_toolbar();
    void toggle_toolbar_buttons(bool enable = true);
    // Gives the active tool's button the sunken look.
    void update_tool_buttons();
    // Activates a tool through the tool controller; the previously active tool.
    std::string set_tool(const std::string& tool_name);

    // The key bindings of the main window, in the order they are made.
    std::vector<KeyBinding> key_bindings();

private:
    void place_logo(int width, int height);
};

}  // namespace quorrin
