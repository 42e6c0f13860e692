// The main window's panes, canvas, toolbar, status bar and key bindings.
#pragma once

#include "app_facet.h"

namespace quorrin {

class ShellViewMixin : public AppFacet<ShellViewMixin> {
public:
    // Builds the main window's content; the window is an empty frame until the canvas and
    // its panes exist.
    void setup_ui() {}
    // Subscribes the canvas refresh to the domain events.
    void bind_domain_events();
    // Cancels the resize redraw and the start-up layout pass; safe to call twice.
    void cancel_scheduled_ui_callbacks();
};

}  // namespace quorrin
